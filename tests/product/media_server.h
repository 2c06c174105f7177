#pragma once
// A local stand-in for the platform's media hosts: one HTTPS test server
// with a test-CA certificate for the media host names below, reached through
// the download's development seams (those names resolved to 127.0.0.1,
// loopback admitted, every connection made to the server's port). Tests set
// the answer of each request target and read back every request received.

#include <netdb.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/product/product_download.h"
#include "app/transfers/public_address.h"
#include "tests/support/tls_fixtures.h"

namespace kovra::product::testing {

using kovra::testing::ResponseStream;
using kovra::testing::ServerRequest;
using kovra::testing::ServerResponse;

inline const std::vector<std::string> MEDIA_TEST_HOSTS{"p3.douyinpic.com", "p9.douyinpic.com", "v26.douyinvod.com"};
// A host off the media hosts that the server's certificate names too, so a
// request sent there would be answered: only the client's own rules refuse it.
inline const std::string FOREIGN_TEST_HOST = "cdn.example.net";

// Bodies that begin like the named media types.
inline std::string jpeg_bytes(std::size_t size) {
  std::string body = "\xff\xd8\xff\xe0" + std::string("JFIF");
  body.resize(size, 'j');
  return body;
}
inline std::string png_bytes(std::size_t size) {
  std::string body = "\x89PNG\r\n\x1a\n";
  body.resize(size, 'p');
  return body;
}
inline std::string mp4_bytes(std::size_t size) {
  std::string body = std::string("\x00\x00\x00\x18", 4) + "ftypisom" + std::string(4, '\0') + "isomiso2";
  body.resize(size, 'm');
  return body;
}

inline ServerResponse media(std::string body, std::string type = "") {
  ServerResponse response{.body = std::move(body)};
  if (!type.empty()) response.headers.emplace_back("Content-Type", std::move(type));
  return response;
}

inline ServerResponse redirect(std::string location, int status = 302) {
  return ServerResponse{.status = status, .headers = {{"Location", std::move(location)}}};
}

class MediaServer {
 public:
  using Route = std::function<ServerResponse(const ServerRequest&)>;

  MediaServer()
      : server_(server_options(), [this](const ServerRequest& request) { return answer(request); }) {}

  // Answers requests for `target` (path and query as sent) on any media host.
  void route(const std::string& target, Route answer) {
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(answer);
  }
  void route(const std::string& target, ServerResponse response) {
    route(target, [response](const ServerRequest&) { return response; });
  }

  void reset() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    requests_.clear();
  }

  std::vector<ServerRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The download's options for this server: small limits when asked.
  ProductDownloadOptions options(std::int64_t max_bytes = MAX_BYTES, std::int64_t max_total = MAX_TOTAL) const {
    ProductDownloadOptions options;
    options.network.address_policy = transfers::AddressPolicy::admitting_loopback();
    options.network.ca_bundle = kovra::testing::test_pki().ca_bundle();
    options.network.media_port = server_.port();
    // Long enough for a machine ten times slower: no test here waits for
    // one of them to run out.
    options.network.timeouts = HttpTimeouts::all(std::chrono::seconds(60));
    options.network.resolver = [](const std::string& host) -> std::vector<std::string> {
      for (const std::string& known : MEDIA_TEST_HOSTS) {
        if (host == known) return {"127.0.0.1"};
      }
      throw transfers::NameResolutionError(EAI_NONAME);
    };
    options.max_bytes = max_bytes;
    options.max_total = max_total;
    return options;
  }

 private:
  static std::vector<std::string> with_foreign_host() {
    std::vector<std::string> names = MEDIA_TEST_HOSTS;
    names.push_back(FOREIGN_TEST_HOST);
    return names;
  }
  static kovra::testing::TlsServerOptions server_options() {
    static const devsupport::ServerCredentialFiles credential =
        kovra::testing::test_pki().issue("product-media-hosts", with_foreign_host());
    kovra::testing::TlsServerOptions options = kovra::testing::localhost_server_options();
    options.certificate_file = credential.certificate;
    options.private_key_file = credential.private_key;
    return options;
  }

  ServerResponse answer(const ServerRequest& request) {
    Route route;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      const auto found = routes_.find(request.target);
      if (found != routes_.end()) route = found->second;
    }
    return route ? route(request) : ServerResponse{.status = 404, .body = "not found"};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<ServerRequest> requests_;
  kovra::testing::TlsTestServer server_;
};

// One server for the whole test program.
inline MediaServer& media_server() {
  static MediaServer server;
  return server;
}

}  // namespace kovra::product::testing
