/*
 * Builds and validates ApiSettings from options, then derives from the stored values the API host,
 * the relay address, the public key ring and the TLS context. Every check throws
 * ConfigurationError through require, and the constructor turns any failure at all into that error
 * too. Packaged builds ignore the key, test host, CA bundle and web address options, so the only
 * service host they accept is the production one.
 */
#include "app/api/settings.h"

#include <algorithm>
#include <charconv>

#include "app/api/link_parts.h"
#include "app/api/v3_envelope.h"
#include "app/build_config.h"
#include "app/build_flavour.h"
#include "app/domain/errors.h"
#include "app/domain/resource.h"
#include "app/domain/text.h"
#include "app/platform/application_paths.h"

namespace kovra {
namespace {

constexpr double DEFAULT_TIMEOUT_SECONDS = 20.0;
constexpr double DEFAULT_ANALYSIS_TIMEOUT_SECONDS = 110.0;
constexpr double MAX_ANALYSIS_TIMEOUT_SECONDS = 300.0;
// 2097152 bytes is 2 MiB.
constexpr std::int64_t DEFAULT_MAX_RESPONSE_BYTES = 2097152;
constexpr std::int64_t MIN_RESPONSE_BYTES = 1024;
// The configured skew must equal this exactly.
constexpr std::int64_t REQUIRED_CLOCK_SKEW_MS = 60000;

// What the rules below need of an address: scheme and host in lower case,
// the port as a number, and whether the other parts are there at all (an
// empty query, as in "https://h?", is still a query).
struct AddressParts {
  std::string scheme;
  bool has_user_info = false;
  std::string host;
  std::optional<int> port;
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

// Refuses (ConfigurationError) an address whose authority cannot be split
// and a port that is not a number from 0 to 65535; an empty port counts as
// none.
AddressParts split_address(std::string_view address) {
  const std::optional<LinkParts> link = split_link(address);
  if (!link) throw ConfigurationError();
  AddressParts parts;
  parts.scheme = text::ascii_lower(link->scheme.value_or(""));
  parts.has_user_info = link->user_info.has_value();
  parts.host = text::ascii_lower(link->host);
  parts.path = std::string(link->path);
  parts.has_query = link->query.has_value();
  parts.has_fragment = link->fragment.has_value();
  if (link->port && !link->port->empty()) {
    const std::string_view port = *link->port;
    int number = -1;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
      throw ConfigurationError();
    }
    parts.port = number;
  }
  return parts;
}

bool is_host_name(std::string_view host) { return text::full_match(HOST_PATTERN, host); }

void require(bool ok) {
  if (!ok) throw ConfigurationError();
}

// An address of the service: its production host (default port only) or a
// trusted test host (any port), https, nothing but scheme, host and port.
void require_service_address(const AddressParts& address, const std::string& production_host,
                             const std::set<std::string>& trusted) {
  // Host is checked before scheme, so an unknown host fails even over https. The production host
  // accepts only no port or 443; a trusted test host accepts any port. A bare "/" path is allowed.
  const bool production = address.host == production_host;
  require(production || trusted.contains(address.host));
  require(!production || !address.port || *address.port == 443);
  require(address.scheme == "https");
  require(!address.has_user_info);
  require(address.path.empty() || address.path == "/");
  require(!address.has_query && !address.has_fragment);
  require(is_host_name(address.host));
}

std::string without_trailing_slashes(std::string address) {
  while (address.ends_with('/')) address.pop_back();
  return address;
}

}  // namespace

std::filesystem::path legacy_public_key_path() { return api_resources_directory() / LEGACY_KEY_FILE; }

ApiSettings::ApiSettings() : ApiSettings(Options{}) {}

// The catch-all turns filesystem errors and any other failure in the checks into
// ConfigurationError.
ApiSettings::ApiSettings(const Options& options) {
  try {
    const std::string production_host = build::API_HOST;
    const std::string production_web_host = build::WEB_HOST;
    const std::filesystem::path legacy_path = legacy_public_key_path();
    const std::string base_url = options.base_url.value_or("https://" + production_host);
#if KOVRA_PACKAGED_BUILD
    const std::filesystem::path public_key_path = legacy_path;
    const std::optional<KeyPathRing> public_key_paths;
    const std::string current_key_id(DEFAULT_V3_CURRENT_KEY_ID);
    const std::set<std::string> test_hosts;
    const std::filesystem::path ca_bundle_path = build::CA_BUNDLE_PATH;
    const std::string web_base_url = "https://" + production_web_host;
#else
    const std::filesystem::path public_key_path = options.public_key_path.value_or(legacy_path);
    const std::optional<KeyPathRing>& public_key_paths = options.public_key_paths;
    const std::string current_key_id = options.current_key_id.value_or(std::string(DEFAULT_V3_CURRENT_KEY_ID));
    const std::set<std::string>& test_hosts = options.trusted_test_hosts;
    const std::filesystem::path ca_bundle_path = options.ca_bundle_path.value_or(build::CA_BUNDLE_PATH);
    const std::string web_base_url = options.web_base_url.value_or("https://" + production_web_host);
#endif
    const double timeout_seconds = options.timeout_seconds.value_or(DEFAULT_TIMEOUT_SECONDS);
    const double analysis_timeout_seconds = options.analysis_timeout_seconds.value_or(DEFAULT_ANALYSIS_TIMEOUT_SECONDS);
    const std::int64_t max_response_bytes = options.max_response_bytes.value_or(DEFAULT_MAX_RESPONSE_BYTES);
    const std::int64_t max_clock_skew_ms = options.max_clock_skew_ms.value_or(REQUIRED_CLOCK_SKEW_MS);

    std::set<std::string> trusted;
    // Hosts are lower-cased because split_address lower-cases the host it compares against them.
    for (const std::string& host : test_hosts) trusted.insert(text::ascii_lower(host));
    require_service_address(split_address(base_url), production_host, trusted);
    require(std::all_of(trusted.begin(), trusted.end(), is_host_name));
    const AddressParts web_address = split_address(web_base_url);
    require_service_address(web_address, production_web_host, trusted);

    // NaN fails every comparison and is refused with the rest.
    require(timeout_seconds > 0);
    // With a 20 s timeout, an analysis timeout of 110 s passes, while 10 s or 301 s is refused.
    require(analysis_timeout_seconds >= timeout_seconds);
    require(analysis_timeout_seconds <= MAX_ANALYSIS_TIMEOUT_SECONDS);
    require(max_response_bytes >= MIN_RESPONSE_BYTES);
    require(max_clock_skew_ms == REQUIRED_CLOCK_SKEW_MS);

    require(v3_envelope::is_key_id(current_key_id));
    // Checked in every build although only a changed path is ever read: a
    // package without its legacy key file is incomplete.
    require(std::filesystem::is_regular_file(public_key_path));

    if (public_key_paths) {
      const KeyPathRing& ring = *public_key_paths;
      // An explicit ring holds one or two entries with distinct valid key ids, one of which is the
      // current key id; insert().second is false on a duplicate.
      require(!ring.empty() && ring.size() <= 2);
      require(
          std::any_of(ring.begin(), ring.end(), [&](const KeyPath& entry) { return entry.key_id == current_key_id; }));
      std::set<std::string> ids;
      for (const KeyPath& entry : ring) {
        require(v3_envelope::is_key_id(entry.key_id) && ids.insert(entry.key_id).second);
      }
    }

    base_url_ = without_trailing_slashes(base_url);
    web_base_url_ = without_trailing_slashes(web_base_url);
    web_host_ = web_address.host;
    public_key_path_ = public_key_path;
    public_key_paths_ = public_key_paths;
    current_key_id_ = current_key_id;
    trusted_test_hosts_ = std::move(trusted);
    timeout_seconds_ = timeout_seconds;
    analysis_timeout_seconds_ = analysis_timeout_seconds;
    max_response_bytes_ = max_response_bytes;
    max_clock_skew_ms_ = max_clock_skew_ms;
    ca_bundle_path_ = ca_bundle_path;
  } catch (...) {
    throw ConfigurationError();
  }
}

// Re-derives the host from the stored base address and returns the empty text if that fails.
std::string ApiSettings::api_host() const {
  try {
    return split_address(base_url_).host;
  } catch (const ConfigurationError&) {
    return {};
  }
}

std::string ApiSettings::relay_target_url() const {
#if KOVRA_PACKAGED_BUILD
  return std::string(RELAY_TARGET_URL);
#else
  // The relay endpoint follows the configured API address, port included, so
  // a local stand-in on an ephemeral port is reachable.
  const AddressParts parts = split_address(base_url_);
  std::string authority = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  if (parts.port && *parts.port != 443) authority += ":" + std::to_string(*parts.port);
  return "https://" + authority + "/media/downloader/v1/relay";
#endif
}

// True only when no explicit ring is set and the single key path is still the legacy file.
bool ApiSettings::uses_built_in_key_ring() const {
  return !public_key_paths_ && public_key_path_ == legacy_public_key_path();
}

// An explicit ring wins; a changed single path becomes a one-entry ring under the current key id;
// otherwise the built-in paths from the resources directory are used.
KeyPathRing ApiSettings::v3_public_key_paths() const {
  if (public_key_paths_) return *public_key_paths_;
  if (!uses_built_in_key_ring()) return {{current_key_id_, public_key_path_}};
  return built_in_key_paths(api_resources_directory());
}

PublicKeyRing ApiSettings::load_public_key_ring() const {
  return load_key_ring(v3_public_key_paths(), current_key_id_, uses_built_in_key_ring());
}

TlsSettings ApiSettings::tls_settings() const { return TlsSettings{.ca_bundle = ca_bundle_path_}; }

TlsClientContext ApiSettings::create_tls_context() const { return create_tls13_context(ca_bundle_path_); }

}  // namespace kovra
