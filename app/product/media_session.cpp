/*
 * Sends the media GETs of one download. Each request resolves its host, pins the connection to the
 * first admitted address and checks the peer it actually reached. Only after that are the answer's
 * cookies filed into the run's jar. Because cookies are stored before get returns, a redirect
 * answer's Set-Cookie already shapes the Cookie header of the next hop that fetch_asset requests.
 */
#include "app/product/media_session.h"

#include "app/build_config.h"
#include "app/product/product_urls.h"
#include "app/transfers/ip_address.h"
#include "app/transfers/pinned_request.h"
#include "app/transfers/transfer_failure.h"
#include "app/transfers/url_parts.h"

namespace kovra::product {
namespace {

HttpClientOptions client_options(const MediaNetworkOptions& options) {
  HttpClientOptions client;
  client.tls = TlsSettings{.ca_bundle = build::CA_BUNDLE_PATH,
                           .min_version = TlsVersion::TLS_1_2,
                           .max_version = TlsVersion::TLS_1_3};
#if !KOVRA_PACKAGED_BUILD
  // Only non-packaged builds may replace the build's CA bundle.
  if (options.ca_bundle) client.tls.ca_bundle = *options.ca_bundle;
#endif
  client.timeouts = options.timeouts;
  client.reuse_connections = true;
  client.decode_content = true;
  client.user_agent = "Mozilla/5.0";
  return client;
}

const transfers::AddressPolicy& address_policy(const MediaNetworkOptions& options) {
#if !KOVRA_PACKAGED_BUILD
  return options.address_policy;
#else
  // Packaged builds ignore the options and use a default-constructed policy. It is held static so
  // the returned reference stays valid.
  static const transfers::AddressPolicy PUBLIC_ONLY;
  (void)options;
  return PUBLIC_ONLY;
#endif
}

}  // namespace

MediaSession::MediaSession(const MediaNetworkOptions& options, HttpHeaders headers, MediaCookieJar jar)
    : options_(options), headers_(std::move(headers)), jar_(std::move(jar)), client_(client_options(options)) {}

std::string MediaSession::request_url(const std::string& url) const {
#if !KOVRA_PACKAGED_BUILD
  if (options_.media_port) {
    transfers::UrlParts parts = transfers::split_url(url);
    parts.authority = split_product_url(url).host + ":" + std::to_string(*options_.media_port);
    return transfers::wire_url(transfers::join_url(parts));
  }
#endif
  return transfers::wire_url(url);
}

HttpResponse MediaSession::get(const std::string& url, std::function<bool()> cancel_requested) {
  const transfers::AddressPolicy& policy = address_policy(options_);
  const std::string host = split_product_url(url).host;
  transfers::IpAddress address;
  try {
    address = transfers::resolve_public_addresses(host, options_.resolver, policy).front();
  } catch (const transfers::TransferFailure&) {
    throw MediaAddressError();
  }

  HttpRequest request{.method = "GET", .url = request_url(url), .headers = headers_};
  // Removes any Cookie among the fixed headers, so only the jar's header goes out.
  request.headers.remove("Cookie");
  if (const auto cookie = jar_.header_for(url)) request.headers.add("Cookie", *cookie);
  request.pinned_address = address.address_text();
  request.cancel_requested = std::move(cancel_requested);

  // The client's own jar stays empty: cookies go out only from the run's jar.
  client_.clear_cookies();
  HttpResponse response = client_.send(std::move(request));
  try {
    transfers::validate_connected_peer(response, address, false, policy);
  } catch (const transfers::TransferFailure&) {
    throw MediaAddressError();
  }
  jar_.store_answer_cookies(url, response.headers());
  return response;
}

void MediaSession::close() { client_.close(); }

}  // namespace kovra::product
