/*
 * Builds the client, session, transfer engine and download manager from one standin connection, in
 * dependency order. The settings come first, then the client over them and the session over the
 * client. The engine is configured with the settings' relay target, and the download manager works
 * over the engine and resolvers built from the session. The lowercased hosts of both base
 * addresses become the trusted test hosts.
 */
#include "tools/road/road_components.h"

#include <algorithm>
#include <cctype>

#include "app/platform/crypto.h"
#include "app/api/link_parts.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/storage/credential_store.h"

namespace kovra::road {
namespace {

constexpr std::string_view DEVICE_LABEL = "kovra-road development device";

// Throws ConfigurationError when the address does not split into link parts or has no host;
// lowercasing turns a host such as "LocalHost" into "localhost".
std::string lower_host_of(const std::string& address) {
  const std::optional<LinkParts> parts = split_link(address);
  if (!parts || parts->host.empty()) throw ConfigurationError();
  std::string host(parts->host);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

}  // namespace

ApiSettings standin_settings(const StandinConnection& connection) {
  ApiSettings::Options options;
  options.base_url = connection.api_base_url;
  options.web_base_url = connection.web_base_url;
  // Both hosts are needed, so an unusable API or web address throws before any component is made.
  options.trusted_test_hosts = {lower_host_of(connection.api_base_url), lower_host_of(connection.web_base_url)};
  options.ca_bundle_path = connection.ca_file;
  options.current_key_id = connection.key_id;
  options.public_key_paths = KeyPathRing{{connection.key_id, connection.public_key_file}};
  return ApiSettings(options);
}

MachineDigest development_device_digest() {
  // Hashing a fixed label gives the same lowercase hex digest in every run.
  const Bytes digest = crypto::sha256(DEVICE_LABEL);
  return MachineDigest(text::lower_hex(digest.data(), digest.size()));
}

RoadComponents build_road_components(const StandinConnection& connection) {
  const ApiSettings settings = standin_settings(connection);
  RoadComponents components;
  components.client = std::make_shared<KovraApiClient>(settings);
  components.session =
      std::make_shared<SessionService>(components.client, std::make_shared<MemoryCredentialStore>(),
                                       development_device_digest(), KOVRA_ROAD_CLIENT_VERSION, connection.web_host);

  transfers::HttpTransferOptions engine_options;
  engine_options.address_policy = transfers::AddressPolicy::admitting_loopback();
  engine_options.ca_bundle = connection.ca_file;
  // The engine relays to the target that the API settings derive, so both agree on one endpoint.
  engine_options.relay_endpoint = settings.relay_target_url();
  components.engine = std::make_shared<transfers::HttpTransfer>(std::move(engine_options));
  // Both resolvers are built from the session, so the downloads resolve through the session's
  // exchanges.
  components.downloads = std::make_shared<DownloadManager>(
      components.engine, DownloadManagerSettings{.resolver = transfer_resolver(components.session),
                                                 .relay_resolver = relay_resolver(components.session)});
  return components;
}

}  // namespace kovra::road
