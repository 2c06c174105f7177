#pragma once
// The HTTP side of one product download: one client for all of its media
// requests, so connections to a host are reused. Every request is a GET to a
// media address, its host resolved here and the connection pinned to a
// checked public address while TLS still verifies the host name; the
// connected peer is checked before the answer is used. No redirect is
// followed by the client and nothing is taken from the environment. Each
// request carries the run's fixed headers and a Cookie header computed
// afresh from the run's jar for its own address; cookies that answers set go
// into the same jar.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/build_flavour.h"
#include "app/platform/http_client.h"
#include "app/product/media_cookie_jar.h"
#include "app/transfers/public_address.h"

namespace kovra::product {

// How media requests reach the network.
struct MediaNetworkOptions {
  transfers::Resolver resolver = transfers::system_resolver;
  HttpTimeouts timeouts{.connect = std::chrono::seconds(15),
                        .read = std::chrono::seconds(30),
                        .write = std::chrono::seconds(30),
                        .pool = std::chrono::seconds(30)};
#if !KOVRA_PACKAGED_BUILD
  // Development seams, so that tests reach a local TLS server under the
  // platform's host names: loopback admitted, the run's test CA trusted, and
  // every connection made to this port in place of 443.
  transfers::AddressPolicy address_policy;
  std::optional<std::filesystem::path> ca_bundle;
  std::optional<std::uint16_t> media_port;
#endif
};

// A media host's address that may not be used (not public, or not what the
// connection reached), or a name that could not be resolved.
class MediaAddressError : public std::runtime_error {
 public:
  MediaAddressError() : std::runtime_error("media host address refused") {}
};

// An answer outside 200 to 399.
class MediaStatusError : public std::runtime_error {
 public:
  explicit MediaStatusError(int status)
      : std::runtime_error("media answer status " + std::to_string(status)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class MediaSession {
 public:
  // `headers` go with every request. Throws HttpTransportError for unusable
  // TLS settings.
  MediaSession(const MediaNetworkOptions& options, HttpHeaders headers, MediaCookieJar jar);

  // Sends a GET for `url` (a media address) and returns once the answer's
  // status and headers are there, its body unread; a redirect comes back as
  // it is. `cancel_requested` is polled while the exchange waits and ends it
  // with HttpTransportError(CANCELLED). Throws MediaAddressError and the
  // HTTP client's errors.
  HttpResponse get(const std::string& url, std::function<bool()> cancel_requested);

  const MediaCookieJar& jar() const { return jar_; }
  void close();

 private:
  std::string request_url(const std::string& url) const;

  const MediaNetworkOptions options_;
  HttpHeaders headers_;
  MediaCookieJar jar_;
  HttpClient client_;
};

}  // namespace kovra::product
