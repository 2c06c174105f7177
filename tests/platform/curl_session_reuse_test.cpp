// One pooled libcurl session carries exchange after exchange: whatever an
// exchange sets on the handle must be gone, and freed, before the next.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/http_client.h"
#include "tests/support/tls_fixtures.h"

namespace kovra {
namespace {

using testing::ServerRequest;
using testing::ServerResponse;
using testing::TlsTestServer;

// Blocks libcurl allocated and has not freed yet, counted through the
// allocator it is given at its process-wide set-up.
std::atomic<long> live_curl_blocks{0};

void* counted_malloc(size_t size) {
  void* block = std::malloc(size);
  if (block) ++live_curl_blocks;
  return block;
}
void counted_free(void* block) {
  if (block) --live_curl_blocks;
  std::free(block);
}
void* counted_realloc(void* block, size_t size) {
  void* moved = std::realloc(block, size);
  if (!block && moved) ++live_curl_blocks;
  if (block && !moved && size == 0) --live_curl_blocks;
  return moved;
}
char* counted_strdup(const char* text) {
  char* copy = ::strdup(text);
  if (copy) ++live_curl_blocks;
  return copy;
}
void* counted_calloc(size_t count, size_t size) {
  void* block = std::calloc(count, size);
  if (block) ++live_curl_blocks;
  return block;
}

// Sets a cookie on "/login" and echoes the cookies and the request's own
// field everywhere else, so each exchange proves the jar still works.
ServerResponse answer(const ServerRequest& request) {
  if (request.target == "/login") {
    return ServerResponse{.headers = {{"Set-Cookie", "session=abc; Path=/; Secure"}}, .body = "in"};
  }
  return ServerResponse{.body = request.header("Cookie") + "|" + request.header("X-Round")};
}

std::string read_body(HttpResponse& response) {
  std::string body;
  while (true) {
    const auto piece = response.read_chunk(64 * 1024);
    if (piece.empty()) return body;
    body.append(piece.begin(), piece.end());
  }
}

// A client of one connection, so every exchange runs on the same pooled
// session, with the options an exchange may set on it: cookies, request
// fields, a body, content decoding and a pinned address.
class CurlSessionReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TlsTestServer>(testing::localhost_server_options(), &answer);
  }
  void TearDown() override { server_->stop(); }

  static HttpClientOptions one_session_options() {
    HttpClientOptions options = testing::test_client_options();
    options.pool.max_connections = 1;
    options.decode_content = true;
    return options;
  }

  void log_in(HttpClient& client) {
    auto response = client.send(HttpRequest{.url = testing::local_url(*server_, "/login")});
    read_body(response);
  }

  // One round of exchanges; whether the server saw the jar's cookie and this
  // round's own field in every one of them.
  bool round(HttpClient& client, int number) {
    const std::string tag = std::to_string(number);
    std::vector<HttpRequest> requests;
    requests.push_back(HttpRequest{.url = testing::local_url(*server_, "/get"), .headers = {{"X-Round", tag}}});
    HttpRequest post{.method = "POST", .url = testing::local_url(*server_, "/post"), .headers = {{"X-Round", tag}}};
    post.body = Bytes(100, 'x');
    requests.push_back(std::move(post));
    requests.push_back(HttpRequest{.url = testing::local_url(*server_, "/pinned"),
                                   .headers = {{"X-Round", tag}},
                                   .pinned_address = "127.0.0.1"});
    bool as_sent = true;
    for (auto& request : requests) {
      auto response = client.send(std::move(request));
      as_sent = read_body(response) == "session=abc|" + tag && as_sent;
    }
    return as_sent;
  }

  std::unique_ptr<TlsTestServer> server_;
};

// Counts libcurl's own live allocations around many exchanges on one pooled
// session: an exchange that leaves anything behind on the handle, freed or
// merely forgotten, makes the count grow with the number of exchanges. The
// counting allocator can only be installed before libcurl's first use, so
// the check runs in a fresh process of this test program.
TEST_F(CurlSessionReuseTest, ExchangesOnOneSessionLeaveNoLibcurlAllocationsBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, counted_malloc, counted_free, counted_realloc, counted_strdup,
                                 counted_calloc) != CURLE_OK) {
          std::fputs("libcurl set-up failed\n", stderr);
          std::exit(1);
        }
        constexpr int SETTLING_ROUNDS = 3;
        constexpr int COUNTED_ROUNDS = 40;
        constexpr long COUNTED_EXCHANGES = COUNTED_ROUNDS * 3;
        long settled = 0;
        long after = 0;
        bool as_sent = true;
        {
          HttpClient client(one_session_options());
          log_in(client);
          // The connection, the TLS session and the caches are made here.
          for (int number = 0; number < SETTLING_ROUNDS; ++number) as_sent = round(client, number) && as_sent;
          settled = live_curl_blocks;
          for (int number = SETTLING_ROUNDS; number < SETTLING_ROUNDS + COUNTED_ROUNDS; ++number) {
            as_sent = round(client, number) && as_sent;
          }
          after = live_curl_blocks;
        }
        // std::exit skips the fixture's tear-down; the server goes first so
        // the leak checker of a sanitized run finds nothing of it at exit.
        server_->stop();
        server_.reset();
        std::fprintf(stderr, "live libcurl blocks: %ld settled, %ld after %ld more exchanges; requests %s\n", settled,
                     after, COUNTED_EXCHANGES, as_sent ? "as sent" : "NOT as sent");
        // Zero would mean libcurl was set up before the counter was installed.
        // The caches may swap an entry now and then, but a block left behind
        // by each exchange grows the count by the number of exchanges.
        const bool no_growth = settled > 0 && after - settled < COUNTED_EXCHANGES / 10;
        std::exit(no_growth && as_sent ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kovra
