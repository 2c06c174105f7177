// KovraApiClient over real TLS to a local HTTPS server that plays the
// backend: the transport road end to end, and how its failures surface.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <future>

#include "tests/api/backend_fixture.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_limit.h"
#include "tests/support/zlib_compress.h"

namespace kovra {
namespace {

using testing::outcome;
using testing::PeerRequest;
using testing::ServerRequest;
using testing::ServerResponse;
using testing::TlsTestServer;

// The outcome text of a call refused as a protocol error.
constexpr const char* REFUSED = "protocol error";
// The service side of the envelope, holding one shared RSA key under each of the current and next
// key ids, so it can open the client's requests and seal answers.
const testing::EnvelopePeer PEER({{testing::TEST_CURRENT_KEY_ID, testing::shared_rsa_key(0)},
                                  {testing::TEST_NEXT_KEY_ID, testing::shared_rsa_key(1)}});

// Maximum compression: the largest decoded size for the fewest bytes sent.
std::string gzip(const std::string& data) { return testing::zlib_compress(data, 31, Z_BEST_COMPRESSION); }

// Opens the request as the service and answers "revoked" (a logout).
ServerResponse revoke(const ServerRequest& request) {
  HttpHeaders headers;
  for (const auto& [name, value] : request.headers) headers.add(name, value);
  // The request headers are copied into HttpHeaders first, because the peer opens the envelope
  // from target, headers and body together.
  const PeerRequest opened = PEER.open_request(request.target, headers, request.body);
  const testing::SealedAnswer sealed =
      PEER.seal_answer(opened, PEER.answer_to(opened, 200, testing::json_of(R"({"revoked": true})"), testing::NOW_MS));
  ServerResponse response{.status = 200, .body = sealed.raw};
  // The sealed answer's headers must go out with the sealed body for the client to open it.
  for (const auto& [name, value] : sealed.headers) response.headers.emplace_back(name, value);
  return response;
}

constexpr double WAIT_SECONDS = static_cast<double>(testing::WAIT_LIMIT.count());

class TlsClientTest : public ::testing::Test {
 protected:
  // A client for the server's port on 127.0.0.1, with time limits of the
  // wait limit unless a test of a limit sets a short one.
  std::unique_ptr<KovraApiClient> client_for(std::uint16_t port, double timeout_seconds = WAIT_SECONDS,
                                             std::int64_t max_response_bytes = 2097152) {
    auto options = testing::test_settings_options(keys_);
    options.base_url = "https://127.0.0.1:" + std::to_string(port);
    options.web_base_url = "https://127.0.0.1:" + std::to_string(port);
    options.trusted_test_hosts = {"127.0.0.1"};
    options.timeout_seconds = timeout_seconds;
    options.analysis_timeout_seconds = timeout_seconds;
    options.max_response_bytes = max_response_bytes;
    // The client's clock is fixed at NOW_MS, matching the time stamps revoke() writes.
    return std::make_unique<KovraApiClient>(ApiSettings(options),
                                            KovraApiClient::Options{.clock_ms = [] { return testing::NOW_MS; }});
  }

  std::string logout(KovraApiClient& client) {
    return outcome([&] { client.logout(credential_); });
  }

  testing::TestKeyFiles keys_;
  SessionCredential credential_{"session-token-1"};
};

TEST_F(TlsClientTest, ExchangesOverTls13AndKeepsTheConnection) {
  TlsTestServer server(testing::localhost_server_options(), revoke);
  auto client = client_for(server.port());
  EXPECT_EQ(logout(*client), "accepted");
  EXPECT_EQ(logout(*client), "accepted");
  // Two requests over one accepted connection show the client keeps the connection open between
  // exchanges.
  EXPECT_EQ(server.requests_handled(), 2u);
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(TlsClientTest, AnyPeerItCannotTrustIsAnUnstableNetwork) {
  const auto& pki = testing::test_pki();
  struct Case {
    const char* name;
    testing::TlsServerOptions server;
  };
  std::vector<Case> cases{
      {"untrusted CA",
       {.certificate_file = pki.untrusted().certificate, .private_key_file = pki.untrusted().private_key}},
      {"another host",
       {.certificate_file = pki.wrong_host().certificate, .private_key_file = pki.wrong_host().private_key}},
      {"TLS 1.2 only", testing::localhost_server_options()},
  };
  // The last case keeps the default localhost certificate but lets the server speak only TLS 1.2.
  cases.back().server.protocols = testing::TlsProtocols::TLS_1_2_ONLY;
  for (const Case& c : cases) {
    TlsTestServer server(c.server, revoke);
    auto client = client_for(server.port());
    // Every trust failure reads as NETWORK_UNSTABLE, for logout and the announcement alike, and
    // the server never sees a request.
    EXPECT_EQ(logout(*client), "NETWORK_UNSTABLE") << c.name;
    EXPECT_EQ(outcome([&] { client->announcement(); }), "NETWORK_UNSTABLE") << c.name;
    EXPECT_EQ(server.requests_handled(), 0u) << c.name;
  }
  // A free loopback port, so no server answers there at all.
  auto nobody = client_for(testing::free_loopback_port());
  EXPECT_EQ(logout(*nobody), "NETWORK_UNSTABLE");
}

TEST_F(TlsClientTest, AnAnswerThatDoesNotComeInTimeIsAnUnstableNetwork) {
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  TlsTestServer server(testing::localhost_server_options(), [release](const ServerRequest& request) {
    // Without the client's limit, the answer would come at the end of the
    // wait limit, and the logout would succeed.
    release.wait_for(testing::WAIT_LIMIT);
    return revoke(request);
  });
  // A 0.3-second limit expires long before the handler is released.
  auto client = client_for(server.port(), /*timeout_seconds=*/0.3);
  EXPECT_EQ(logout(*client), "NETWORK_UNSTABLE");
  // Releasing the handler lets the server finish instead of waiting out the whole wait limit.
  released.set_value();
}

TEST_F(TlsClientTest, TheAnswerCapCountsDecodedBytes) {
  // Small on the wire, large once decoded: a gateway page of blanks.
  std::atomic<std::size_t> decoded_size = 0;
  TlsTestServer server(testing::localhost_server_options(), [&](const ServerRequest&) {
    return ServerResponse{.status = 502,
                          .headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}},
                          .body = gzip(std::string(decoded_size, ' '))};
  });
  // The answer cap is set to 1024 bytes.
  auto client = client_for(server.port(), WAIT_SECONDS, /*max_response_bytes=*/1024);
  decoded_size = 2048;
  // 2048 decoded blanks still surface as GATEWAY_UNAVAILABLE.
  EXPECT_EQ(logout(*client), "GATEWAY_UNAVAILABLE");
  decoded_size = 200000;
  // 200000 decoded blanks are refused as a protocol error, although the compressed body is small,
  // so the decoded size is what the cap counts.
  EXPECT_EQ(logout(*client), REFUSED);
}

TEST_F(TlsClientTest, FetchesTheAnnouncementFromTheWebAddress) {
  TlsTestServer server(testing::localhost_server_options(), [](const ServerRequest& request) {
    // Anything but a GET of this exact path answers 404, so success shows the client used this
    // method and path on the web address.
    if (request.method != "GET" || request.target != "/api/client/v382/announcement")
      return ServerResponse{.status = 404};
    return ServerResponse{
        .headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Content-Encoding", "gzip"}},
        .body = gzip(R"({"id": 7, "content": " 今日 维护 ", "updated_at": "2024-05-01"})")};
  });
  auto client = client_for(server.port());
  // The gzip-encoded JSON is decoded, and the content loses its outer blanks but keeps the inner
  // one.
  EXPECT_EQ(client->announcement(), "今日 维护");
}

}  // namespace
}  // namespace kovra
