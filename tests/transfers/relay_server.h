/*
 * A test relay on the TLS test server: the server's handler is answer(), which logs each request
 * under mutex_ for requests(), then decides in order by path, by Authorization header and by
 * Range. server_ is declared last, so content_, binding_ and the mutex are built before the
 * handler can run and outlive it.
 */
#pragma once
// A relay endpoint for tests on the TLS test server: it serves one media
// file to a request with the right bearer token (byte ranges, a strong entity
// tag and the resource-binding header) and refuses other tokens with the
// relay's error answers.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/tls_fixtures.h"
#include "tests/transfers/local_tls.h"
#include "tests/transfers/media_host.h"

namespace kovra::transfers::testing {

inline constexpr const char* RELAY_PATH = "/media/downloader/v1/relay";
inline constexpr const char* GOOD_RELAY_TOKEN = "relay.good_token-1";

class RelayServer {
 public:
  // The binding is the hex SHA-256 of a fixed URL. Tests read it through binding() to compare it
  // with what the client saw.
  explicit RelayServer(std::string content, devsupport::TlsServerOptions options = {})
      : content_(std::move(content)),
        binding_(sha256_hex("https://media.example.com/original.mp4")),
        server_(with_local_credential(std::move(options)),
                [this](const devsupport::ServerRequest& request) { return answer(request); }) {}

  std::string url() const { return local_url(server_.port(), RELAY_PATH, LOCAL_RELAY_HOST); }
  const std::string& binding() const { return binding_; }

  // Returns a copy under the lock, because the server's handler may append while a test reads.
  std::vector<devsupport::ServerRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static devsupport::TlsServerOptions with_local_credential(devsupport::TlsServerOptions options) {
    options.certificate_file = local_credential().certificate;
    options.private_key_file = local_credential().private_key;
    return options;
  }

  // The body holds one "code" member and nothing else, the only shape the relay error parser
  // accepts.
  static devsupport::ServerResponse error(int status, const std::string& code) {
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = "{\"code\":\"" + code + "\"}"};
  }

  devsupport::ServerResponse answer(const devsupport::ServerRequest& request) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // A wrong path is refused before the token is looked at.
    if (request.target != RELAY_PATH) return error(400, "INVALID_REQUEST");
    static const std::map<std::string, std::pair<int, std::string>> refusals{
        {"Bearer expired.token", {410, "RELAY_TOKEN_EXPIRED"}}, {"Bearer disabled.token", {403, "ACCOUNT_DISABLED"}},
        {"Bearer busy.token", {429, "ANALYSIS_BUSY"}},          {"Bearer gone.token", {424, "RESOURCE_UNAVAILABLE"}},
        {"Bearer down.token", {503, "NETWORK_UNSTABLE"}},
    };
    const std::string authorization = request.header("Authorization");
    if (const auto refusal = refusals.find(authorization); refusal != refusals.end()) {
      return error(refusal->second.first, refusal->second.second);
    }
    // Any other token, a missing header included, gets 401 AUTH_REQUIRED.
    if (authorization != std::string("Bearer ") + GOOD_RELAY_TOKEN) return error(401, "AUTH_REQUIRED");

    devsupport::ServerResponse response{.headers = {{"Content-Type", "video/mp4"},
                                                    {"ETag", "\"relay-v1\""},
                                                    {"X-Kovra-Relay-Resource-Binding", binding_}}};
    // Only the start of the range is read: stoull stops at '-'. For "bytes=100-" on 1000 bytes the
    // answer is 206 with "bytes 100-999/1000" and 900 bytes. Without a Range header the answer is
    // 200 with the whole content.
    std::size_t start = 0;
    const std::string range = request.header("Range");
    if (range.starts_with("bytes=")) start = std::stoull(range.substr(6));
    // A start at or past the end gets 416 with the total. With empty content this happens even
    // without a Range header, since 0 >= 0.
    if (start >= content_.size()) {
      response.status = 416;
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content_.size()));
      return response;
    }
    if (!range.empty()) {
      response.status = 206;
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                         std::to_string(content_.size() - 1) + "/" +
                                                         std::to_string(content_.size()));
    }
    response.body = content_.substr(start);
    return response;
  }

  std::string content_;
  std::string binding_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<devsupport::ServerRequest> requests_;
  devsupport::TlsTestServer server_;
};

}  // namespace kovra::transfers::testing
