/*
 * Checks HttpClient against a local TLS test server. Each test sets respond_ to shape the answers,
 * while the server records every request it sees for seen() to return. The tests cover how
 * requests go out, how bodies come back in pieces and under size limits, content decoding,
 * redirects, pinned addresses, the cookie jar, each time limit and the cancel check, TLS failures,
 * URL schemes, proxies, connection reuse and expiry, closing answers and clients, shared use
 * across threads, and broken answers. Failures are checked with expect_failure, which also asserts
 * that the error text names no URL or host.
 */
#include "app/platform/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/domain/value_errors.h"
#include "tests/support/loopback_port.h"
#include "tests/support/tls_fixtures.h"
#include "tests/support/wait_limit.h"
#include "tests/support/zlib_compress.h"

namespace kovra {
namespace {

using namespace std::chrono_literals;
using testing::free_loopback_port;
using testing::ResponseStream;
using testing::ServerRequest;
using testing::ServerResponse;
using testing::TlsServerOptions;
using testing::TlsTestServer;
using testing::zlib_compress;
using ::testing::HasSubstr;
using ::testing::Not;

// Bytes that do not compress to nothing, the same on every run.
std::string pattern_text(std::size_t size) {
  // The text is the same on every run yet not a few repeated bytes, so compressed sizes and piece
  // boundaries are reproducible.
  std::string text(size, '\0');
  std::uint32_t state = 2463534242u;
  // Each step is an xorshift of the state by 13, 17 and 5 bits; the low four bits pick one of
  // sixteen letters from 'a' on.
  for (auto& c : text) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>('a' + state % 16);
  }
  return text;
}

// Both overloads turn body bytes into a string, so they compare directly against expected texts.
std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// read_chunk returns an empty piece only at the end of the body, which ends the loop; the chunk
// size defaults to 64 KiB.
std::string read_body(HttpResponse& answer, std::size_t chunk = 64 * 1024) {
  std::string body;
  while (true) {
    const auto piece = answer.read_chunk(chunk);
    if (piece.empty()) return body;
    body.append(piece.begin(), piece.end());
  }
}

std::string zstd_compress(const std::string& data) {
  // ZSTD_compressBound gives the largest size the output can have, and the string is then cut to
  // the size ZSTD_compress returns, here at level 1.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
  return out;
}

// gzip and deflate differ only in the value handed to zlib_compress; every other encoding name is
// compressed with zstd.
std::string compress(const std::string& encoding, const std::string& data) {
  if (encoding == "gzip") return zlib_compress(data, 31);
  if (encoding == "deflate") return zlib_compress(data, 15);
  return zstd_compress(data);
}

// Runs `action` and expects a transport failure of `kind` whose text names
// neither the URL nor the host.
template <typename Action>
void expect_failure(HttpFailureKind kind, Action action) {
  // If the action returns normally, ADD_FAILURE records that the failure never came; an exception
  // of any other type leaves the test and fails it.
  try {
    action();
    ADD_FAILURE() << "expected " << to_text(kind);
  } catch (const HttpTransportError& error) {
    // Kinds are compared as texts so that a mismatch prints readable names.
    EXPECT_EQ(to_text(error.kind()), to_text(kind));
    EXPECT_THAT(error.what(), Not(HasSubstr("https")));
    EXPECT_THAT(error.what(), Not(HasSubstr("localhost")));
    EXPECT_THAT(error.what(), Not(HasSubstr("127.0.0.1")));
  }
}

// The method is left at its default, which the server sees as GET.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// A TLS test server on localhost whose answers come from `respond`, set by
// each test, and which records every request it saw.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = start_server(testing::localhost_server_options()); }
  void TearDown() override { server_->stop(); }

  std::unique_ptr<TlsTestServer> start_server(TlsServerOptions options) {
    // The handler runs on the server's threads, so seen_ is filled under mutex_; tests assign
    // respond_ only between sends.
    return std::make_unique<TlsTestServer>(std::move(options), [this](const ServerRequest& request) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(request);
      }
      return respond_(request);
    });
  }

  // Returns a copy taken under the lock, so callers can index it while the server keeps recording.
  std::vector<ServerRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string url(std::string_view path) const { return testing::local_url(*server_, path); }

  // Tests that never set respond_ get "hello" with the default status.
  std::function<ServerResponse(const ServerRequest&)> respond_ = [](const ServerRequest&) {
    return ServerResponse{.body = "hello"};
  };
  std::unique_ptr<TlsTestServer> server_;

 private:
  std::mutex mutex_;
  std::vector<ServerRequest> seen_;
};

// A streamed answer that sends `head` and then stalls until the server stops.
ServerResponse stalling_after(std::string head, std::string declared_length = "100000000") {
  // The declared length is far longer than head, so the client keeps waiting for the rest;
  // wait_for_stop returns only when the server stops or after an hour.
  return ServerResponse{.headers = {{"Content-Length", declared_length}}, .stream = [head](ResponseStream& out) {
                          out.write(head);
                          out.wait_for_stop(1h);
                        }};
}

// A test of one time limit sets that one short and every other far beyond
// any wait of the test, so only the limit under test can end the exchange;
// its verdict is the kind of failure, never how long it took.
constexpr auto FAR_LIMIT = 10min;

// Every limit starts at FAR_LIMIT, and a test then shortens the one it is about.
HttpClientOptions far_limits() {
  HttpClientOptions options = testing::test_client_options();
  options.timeouts = HttpTimeouts::all(FAR_LIMIT);
  return options;
}

// A cancel check that gives up after the wait limit: an exchange that the
// limit under test failed to end then fails as CANCELLED instead of hanging,
// and the test names the failure it expected.
std::function<bool()> give_up_after_the_wait_limit() {
  // The deadline is fixed when the check is made, not when it is first called, so a check is made
  // just before each send it guards.
  const auto deadline = std::chrono::steady_clock::now() + testing::WAIT_LIMIT;
  return [deadline] { return std::chrono::steady_clock::now() >= deadline; };
}

TEST_F(HttpClientTest, RequestsReachTheServerAsSentAndAnswersKeepEveryHeader) {
  respond_ = [](const ServerRequest& request) {
    if (request.target == "/hello") {
      // Two headers whose names differ only in case; get_all("X-MULTI") must return both, in the
      // order sent.
      return ServerResponse{.headers = {{"X-Multi", "one"}, {"x-multi", "two"}}, .body = "hello"};
    }
    return ServerResponse{.status = 201, .body = "created"};
  };
  HttpClientOptions options = testing::test_client_options();
  options.default_headers = HttpHeaders{{"Accept", "application/json"}, {"X-Default", "d"}};
  HttpClient client(options);

  auto hello = client.send(get(url("/hello")));
  EXPECT_EQ(hello.status(), 200);
  EXPECT_EQ(hello.headers().get_all("X-MULTI"), (std::vector<std::string>{"one", "two"}));
  // peer reports the address and port the client actually connected to.
  EXPECT_EQ(hello.peer(), (PeerAddress{"127.0.0.1", server_->port()}));
  EXPECT_EQ(read_body(hello), "hello");

  // A body over a mebibyte goes out at once: no 100-continue round trip.
  const std::string payload = pattern_text(2 * 1024 * 1024 + 1);
  // The body is two MiB and one byte, and the Expect header checked below must be absent.
  HttpRequest post{.method = "POST", .url = url("/submit"), .body = to_bytes(payload)};
  post.headers.add("Content-Type", "application/json");
  post.headers.add("Accept", "text/plain");
  auto created = client.send(post);
  EXPECT_EQ(created.status(), 201);
  EXPECT_EQ(read_body(created), "created");

  // A POST with no body goes out with Content-Length 0 and no Content-Type, as the checks on
  // requests[2] show.
  auto empty_post = client.send(HttpRequest{.method = "POST", .url = url("/empty")});
  EXPECT_EQ(read_body(empty_post), "created");
  auto head = client.send(HttpRequest{.method = "HEAD", .url = url("/hello")});
  // A HEAD answer carries the length of the body it describes, 5 for "hello", but reading it
  // yields nothing.
  EXPECT_EQ(head.headers().get("Content-Length"), "5");
  EXPECT_EQ(read_body(head), "");

  const auto requests = seen();
  // Four requests were sent: /hello, /submit, /empty and the HEAD.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("X-Default"), "d");
  EXPECT_EQ(requests[0].header("User-Agent"), "Kovra");
  EXPECT_EQ(requests[0].header("Host"), "localhost:" + std::to_string(server_->port()));
  // With decode_content off, no Accept-Encoding goes out, so the server never compresses.
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "");

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, payload);
  EXPECT_EQ(requests[1].header("Content-Length"), std::to_string(payload.size()));
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // The request's own Accept replaces the default header of that name, while X-Default is still
  // added.
  EXPECT_EQ(requests[1].header("Accept"), "text/plain");
  EXPECT_EQ(requests[1].header("X-Default"), "d");
  EXPECT_EQ(requests[1].header("Expect"), "");

  EXPECT_EQ(requests[2].header("Content-Length"), "0");
  EXPECT_EQ(requests[2].header("Content-Type"), "");  // no form type made up for the caller
  EXPECT_EQ(requests[3].method, "HEAD");
}

TEST_F(HttpClientTest, MalformedRequestsAreRefusedBeforeSending) {
  HttpClient client(testing::test_client_options());
  // The method must be upper case and a GET may carry no body; a pin must be a bare IP address, so
  // a name, a bracketed IPv6 address, a shortened dotted form, an address with a port and an empty
  // text are all refused before anything is sent.
  EXPECT_THROW(client.send(HttpRequest{.method = "get", .url = url("/")}), InvalidValue);
  EXPECT_THROW(client.send(HttpRequest{.method = "GET", .url = url("/"), .body = to_bytes("x")}), InvalidValue);
  for (const char* pin : {"localhost", "[::1]", "1.2.3", "127.0.0.1:443", ""}) {
    EXPECT_THROW(client.send(HttpRequest{.url = url("/"), .pinned_address = pin}), InvalidValue) << pin;
  }
  // No refused request reached the server.
  EXPECT_TRUE(seen().empty());
}

TEST_F(HttpClientTest, BodyComesInPiecesOfExactlyTheChosenSizeReadOrTaken) {
  struct Case {
    std::size_t body_size;
    std::size_t chunk_size;
    bool chunked_transfer;
  };
  // The cases cover an empty body, one-byte pieces, a piece larger than the whole body, sizes that
  // do not divide the body and a body of exactly one piece, each with a declared length and with
  // chunked transfer.
  const std::vector<Case> cases{
      {0, 10, false},          {1, 1, false},           {3001, 1, true},         {5000, 100000, false},
      {1000003, 65536, false}, {1000003, 65536, true},  {1000003, 262144, true}, {262144, 262144, false},
  };
  const std::string whole = pattern_text(1000003);
  respond_ = [&](const ServerRequest& request) {
    // The body size comes from the query after '=', e.g. "/fixed?size=3001" serves the first 3001
    // bytes of whole.
    const std::size_t size = std::stoul(request.target.substr(request.target.find('=') + 1));
    const std::string body = whole.substr(0, size);
    if (request.target.starts_with("/fixed")) return ServerResponse{.body = body};
    // Odd write sizes, so the pieces never line up with what arrives.
    return ServerResponse{.stream = [body](ResponseStream& out) {
      // Writes of 7777 bytes, so the server's writes and the client's pieces never line up.
      for (std::size_t at = 0; at < body.size(); at += 7777) out.write(std::string_view(body).substr(at, 7777));
    }};
  };
  HttpClient client(testing::test_client_options());
  for (const auto& c : cases) {
    // Pieces taken into buffers of their own (every other one, with the
    // previous taken piece handed back as the spare) must not disturb the
    // pieces read in between.
    for (const bool taking : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.body_size << " bytes in pieces of " << c.chunk_size
                                        << (c.chunked_transfer ? ", chunked" : "") << (taking ? ", taken" : ""));
      auto answer = client.send(get(url((c.chunked_transfer ? "/streamed?size=" : "/fixed?size=") +
                                        std::to_string(c.body_size))));
      std::string body;
      std::vector<std::size_t> sizes;
      Bytes spare;
      for (std::size_t index = 0;; ++index) {
        std::string piece;
        // On even indexes take_chunk fills a buffer of its own, reusing the spare; the piece is
        // copied out before that buffer becomes the spare for the next take.
        if (taking && index % 2 == 0) {
          Bytes taken = answer.take_chunk(c.chunk_size, std::move(spare));
          piece = as_text(taken);
          spare = std::move(taken);
        } else {
          piece = as_text(answer.read_chunk(c.chunk_size));
        }
        if (piece.empty()) break;
        sizes.push_back(piece.size());
        body += piece;
      }
      EXPECT_EQ(body, whole.substr(0, c.body_size));
      // Every piece but the last has exactly the chosen size: 1000003 bytes in pieces of 65536
      // give 15 full pieces and a last one of 16963.
      for (std::size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], c.chunk_size) << "piece " << i;
      if (!sizes.empty()) {
        EXPECT_LE(sizes.back(), c.chunk_size);
      }
      // A read after the end stays empty instead of failing.
      EXPECT_TRUE(answer.read_chunk(c.chunk_size).empty());
    }
  }
}

TEST_F(HttpClientTest, ReadAllRefusesABodyPastTheLimitCountingDecodedBytes) {
  const std::string body = pattern_text(1000);
  const std::string zeros(1024 * 1024, '0');
  respond_ = [&](const ServerRequest& request) {
    if (request.target == "/bomb") {
      return ServerResponse{.headers = {{"Content-Encoding", "gzip"}}, .body = zlib_compress(zeros, 31)};
    }
    return ServerResponse{.body = body};
  };
  HttpClient client(testing::test_client_options());
  auto exact = client.send(get(url("/body")));
  // A limit equal to the body's size is accepted: 1000 bytes under a limit of 1000.
  EXPECT_EQ(as_text(exact.read_all(1000)), body);

  auto over = client.send(get(url("/body")));
  // One byte over the limit throws HttpBodyTooLarge, and the answer is closed afterwards.
  EXPECT_THROW(over.read_all(999), HttpBodyTooLarge);
  EXPECT_TRUE(over.closed());

  HttpClientOptions decoding = testing::test_client_options();
  decoding.decode_content = true;
  HttpClient decoding_client(decoding);
  auto small_on_the_wire = decoding_client.send(get(url("/bomb")));
  // /bomb is a MiB of zeros, small once gzipped, but the limit counts decoded bytes, so 64 KiB is
  // too little and a limit of the full decoded size passes.
  EXPECT_THROW(small_on_the_wire.read_all(64 * 1024), HttpBodyTooLarge);
  auto whole = decoding_client.send(get(url("/bomb")));
  EXPECT_EQ(as_text(whole.read_all(zeros.size())), zeros);
}

TEST_F(HttpClientTest, ContentIsDecodedOnlyWhenTheClientAsksForIt) {
  const std::string original = pattern_text(300000);
  respond_ = [&](const ServerRequest& request) {
    const std::string encoding = request.target.substr(1);
    return ServerResponse{.headers = {{"Content-Encoding", encoding}}, .body = compress(encoding, original)};
  };
  HttpClientOptions decoding = testing::test_client_options();
  decoding.decode_content = true;
  HttpClient decoding_client(decoding);
  HttpClient raw_client(testing::test_client_options());

  // Each encoding is fetched twice: the decoding client asks for it in Accept-Encoding and gets
  // the original; the raw client asks for nothing and gets the compressed bytes as sent.
  for (const std::string encoding : {"gzip", "deflate", "zstd"}) {
    SCOPED_TRACE(encoding);
    auto decoded = decoding_client.send(get(url("/" + encoding)));
    EXPECT_EQ(read_body(decoded, 10000), original);
    EXPECT_THAT(seen().back().header("Accept-Encoding"), HasSubstr(encoding));

    auto raw = raw_client.send(get(url("/" + encoding)));
    EXPECT_EQ(read_body(raw, 10000), compress(encoding, original));
    EXPECT_EQ(seen().back().header("Accept-Encoding"), "");
  }

  // A body that claims gzip but is not gzip fails as CONTENT_DECODING on the decoding client,
  // whether at the send or during the read.
  respond_ = [](const ServerRequest&) {
    return ServerResponse{.headers = {{"Content-Encoding", "gzip"}}, .body = "this is not gzip at all"};
  };
  expect_failure(HttpFailureKind::CONTENT_DECODING, [&] {
    auto broken = decoding_client.send(get(url("/broken")));
    read_body(broken);
  });
}

TEST_F(HttpClientTest, RedirectsComeBackAsTheyAre) {
  HttpClient client(testing::test_client_options());
  // Each redirect status comes back with its Location and body, and the server sees only /start,
  // so the client never follows the redirect.
  for (const int status : {301, 302, 303, 307, 308}) {
    respond_ = [status](const ServerRequest&) {
      return ServerResponse{.status = status, .headers = {{"Location", "/elsewhere"}}, .body = "moved"};
    };
    auto answer = client.send(get(url("/start")));
    EXPECT_EQ(answer.status(), status);
    EXPECT_EQ(answer.headers().get("location"), "/elsewhere");
    EXPECT_EQ(read_body(answer), "moved");
  }
  for (const auto& request : seen()) EXPECT_EQ(request.target, "/start");
}

TEST_F(HttpClientTest, APinnedConnectionGoesToTheAddressAndVerifiesTheUrlHostName) {
  // A certificate for a name that resolves nowhere, served by a second server on this machine.
  const auto media = testing::test_pki().issue("media", {"media.kovra.test"});
  auto media_server = start_server(TlsServerOptions{.certificate_file = media.certificate,
                                                    .private_key_file = media.private_key});
  HttpClient client(testing::test_client_options());
  const std::string media_port = std::to_string(media_server->port());

  // The made-up name is never looked up: the pin decides where to connect.
  auto answer = client.send(
      HttpRequest{.url = "https://media.kovra.test:" + media_port + "/file", .pinned_address = "127.0.0.1"});
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.peer(), (PeerAddress{"127.0.0.1", media_server->port()}));
  EXPECT_EQ(seen().back().header("Host"), "media.kovra.test:" + media_port);

  // Nobody listens on 127.0.0.2, so the name's own address plays no part.
  expect_failure(HttpFailureKind::CONNECT_FAILED, [&] {
    client.send(HttpRequest{.url = url("/"), .pinned_address = "127.0.0.2"});
  });
  // The localhost certificate names 127.0.0.1 too, yet it is checked against
  // the URL's host name, not the pinned address.
  expect_failure(HttpFailureKind::CERTIFICATE_VERIFICATION, [&] {
    // The URL names media.kovra.test but the port is the localhost server's, whose certificate
    // does not name it, so verification fails.
    client.send(HttpRequest{.url = "https://media.kovra.test:" + std::to_string(server_->port()) + "/",
                            .pinned_address = "127.0.0.1"});
  });
  media_server->stop();
}

TEST_F(HttpClientTest, APinnedIpv6ConnectionReportsItsPeer) {
  std::unique_ptr<TlsTestServer> v6_server;
  // start_server throws when ::1 cannot be bound, and the test then skips instead of failing.
  try {
    auto options = testing::localhost_server_options();
    options.bind_address = "::1";
    v6_server = start_server(options);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  HttpClient client(testing::test_client_options());
  auto answer = client.send(
      HttpRequest{.url = "https://localhost:" + std::to_string(v6_server->port()) + "/", .pinned_address = "::1"});
  // The peer address of an IPv6 connection is reported without brackets.
  EXPECT_EQ(answer.peer(), (PeerAddress{"::1", v6_server->port()}));
  EXPECT_EQ(read_body(answer), "hello");
  v6_server->stop();
}

TEST_F(HttpClientTest, TheCookieJarKeepsCookiesUntilEmptied) {
  respond_ = [](const ServerRequest& request) {
    if (request.target == "/login") {
      return ServerResponse{.headers = {{"Set-Cookie", "session=abc; Path=/; Secure"}}, .body = "in"};
    }
    return ServerResponse{.body = request.header("Cookie")};
  };
  HttpClient client(testing::test_client_options());
  auto cookie_sent = [&] {
    auto answer = client.send(get(url("/check")));
    return read_body(answer);
  };
  // The jar starts empty, and the login's Set-Cookie is stored and sent on later requests.
  EXPECT_EQ(cookie_sent(), "");
  auto login = client.send(get(url("/login")));
  read_body(login);
  EXPECT_EQ(cookie_sent(), "session=abc");
  // The stored cookie is host-only for localhost (include_subdomains false) with path "/".
  EXPECT_EQ(client.cookies(), (std::vector<HttpCookie>{{"localhost", false, "/", true, "session", "abc"}}));

  // After clear_cookies nothing is listed or sent, while set_cookie adds a cookie by hand.
  client.clear_cookies();
  EXPECT_TRUE(client.cookies().empty());
  EXPECT_EQ(cookie_sent(), "");

  client.set_cookie({.domain = "localhost", .name = "manual", .value = "1"});
  EXPECT_EQ(cookie_sent(), "manual=1");
  // An empty name, a tab in the value and a domain with a leading dot are each refused with
  // InvalidValue.
  EXPECT_THROW(client.set_cookie({.domain = "localhost", .name = ""}), InvalidValue);
  EXPECT_THROW(client.set_cookie({.domain = "localhost", .name = "a", .value = "x\ty"}), InvalidValue);
  EXPECT_THROW(client.set_cookie({.domain = ".localhost", .name = "a"}), InvalidValue);
}

TEST_F(HttpClientTest, CookiesGoOnlyToTheirDomainAndPath) {
  const auto media = testing::test_pki().issue("kovra-test", {"kovra.test", "media.kovra.test", "evilkovra.test"});
  auto media_server = start_server(
      TlsServerOptions{.certificate_file = media.certificate, .private_key_file = media.private_key});
  respond_ = [](const ServerRequest& request) { return ServerResponse{.body = request.header("Cookie")}; };
  HttpClient client(testing::test_client_options());
  // wide covers kovra.test and its subdomains, host_only the exact name only, media_only the media
  // host only, foreign a different domain, and deep only paths under /private.
  client.set_cookie({.domain = "kovra.test", .include_subdomains = true, .name = "wide", .value = "1"});
  client.set_cookie({.domain = "kovra.test", .name = "host_only", .value = "2"});
  client.set_cookie({.domain = "media.kovra.test", .name = "media_only", .value = "3"});
  client.set_cookie({.domain = "other.test", .include_subdomains = true, .name = "foreign", .value = "4"});
  client.set_cookie(
      {.domain = "kovra.test", .include_subdomains = true, .path = "/private", .name = "deep", .value = "5"});

  auto cookies_for = [&](const std::string& host, const std::string& path) {
    auto answer = client.send(HttpRequest{.url = "https://" + host + ":" + std::to_string(media_server->port()) + path,
                                          .pinned_address = "127.0.0.1"});
    return read_body(answer);
  };
  // Cookies of equally long paths come in libcurl's order, so compare sets.
  auto set_of = [](const std::string& header) {
    // Splits the Cookie header on "; " and sorts, so the comparison ignores order.
    std::vector<std::string> cookies;
    for (std::size_t at = 0; at < header.size();) {
      const auto end = std::min(header.find("; ", at), header.size());
      cookies.push_back(header.substr(at, end - at));
      at = end + 2;
    }
    std::sort(cookies.begin(), cookies.end());
    return cookies;
  };
  using Cookies = std::vector<std::string>;
  EXPECT_EQ(set_of(cookies_for("media.kovra.test", "/public")), (Cookies{"media_only=3", "wide=1"}));
  // /private/x gets all three kovra.test cookies, with deep first for its longer path.
  const std::string deep = cookies_for("kovra.test", "/private/x");
  EXPECT_TRUE(deep.starts_with("deep=5; ")) << deep;  // the longest path goes first
  EXPECT_EQ(set_of(deep), (Cookies{"deep=5", "host_only=2", "wide=1"}));
  // "/privateer" only starts with "/private" and is not under it, so deep is left out.
  EXPECT_EQ(set_of(cookies_for("kovra.test", "/privateer")), (Cookies{"host_only=2", "wide=1"}));
  // evilkovra.test ends in kovra.test but is not a subdomain of it, so it gets no cookie.
  EXPECT_EQ(cookies_for("evilkovra.test", "/private"), "");
  media_server->stop();
}

TEST_F(HttpClientTest, ConnectLimitEndsAHandshakeThatNeverStarts) {
  // A socket that listens but never accepts: the kernel completes TCP, TLS never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  // The backlog completes TCP connections that the test never accepts, so the TLS handshake waits.
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  HttpClient client(far_limits());
  HttpRequest request = get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  // The request's own timeouts replace the client's, and connect is the only short one.
  request.timeouts = HttpTimeouts::all(FAR_LIMIT);
  request.timeouts->connect = 300ms;  // the request's own limit, the only short one
  request.cancel_requested = give_up_after_the_wait_limit();
  expect_failure(HttpFailureKind::CONNECT_TIMEOUT, [&] { client.send(request); });
  ::close(listener);
}

TEST_F(HttpClientTest, ReadLimitEndsAnAnswerThatStalls) {
  respond_ = [this](const ServerRequest& request) {
    // This handler blocks until the server stops, so no head arrives and the send fails as
    // READ_TIMEOUT.
    if (request.target == "/no-answer") {
      server_->wait_for_stop(1h);
      return ServerResponse{};
    }
    return stalling_after("first bytes");
  };
  HttpClient client(far_limits());
  HttpRequest request = get(url("/no-answer"));
  request.timeouts = HttpTimeouts::all(FAR_LIMIT);
  request.timeouts->read = 300ms;  // the request's own limit wins
  request.cancel_requested = give_up_after_the_wait_limit();
  expect_failure(HttpFailureKind::READ_TIMEOUT, [&] { client.send(request); });

  // The head comes at once and must arrive within the limit: a second is
  // far more than a loaded machine takes for it. The trickle floor, which
  // would also end the stall, has a test of its own.
  request.url = url("/stalls-mid-body");
  request.timeouts->read = 1s;
  // floor_bytes of 0 keeps the trickle floor out of this part of the test.
  request.timeouts->floor_bytes = 0;
  request.cancel_requested = give_up_after_the_wait_limit();
  auto answer = client.send(request);
  // The two reads take the eleven bytes that came with the head; the next read waits on the stall.
  EXPECT_EQ(as_text(answer.read_chunk(5)), "first");
  EXPECT_EQ(as_text(answer.read_chunk(6)), " bytes");
  expect_failure(HttpFailureKind::READ_TIMEOUT, [&] { answer.read_chunk(5); });
  // A failed answer fails again on each further read.
  expect_failure(HttpFailureKind::READ_TIMEOUT, [&] { answer.read_chunk(5); });  // the answer stays failed
}

// The server's own pauses add up to more than the read limit, while each
// one stays far below it (a loaded machine adds to a pause, rarely tenfold).
TEST_F(HttpClientTest, ReadLimitCountsSilenceNotTheWholeAnswer) {
  respond_ = [](const ServerRequest&) {
    return ServerResponse{.stream = [](ResponseStream& out) {
      // Twelve writes with a pause of 100 ms after each make 1.2 s, above the 1 s limit, yet no
      // single silence comes near it, so the body arrives whole.
      for (int i = 0; i < 12; ++i) {
        out.write("piece ");
        out.wait_for_stop(100ms);  // all told 1.2 s
      }
    }};
  };
  HttpClientOptions options = testing::test_client_options();
  options.timeouts.read = 1s;
  options.timeouts.floor_bytes = 0;  // the trickle floor has a test of its own
  HttpClient client(options);
  auto answer = client.send(get(url("/slow")));
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += "piece ";
  EXPECT_EQ(read_body(answer), expected);
}

// One byte (or one header line) now and then never trips the inactivity
// limit; the floor ends such an exchange once a whole window has brought
// less than it asks for. The trickles' own pauses add up to more than the
// window, so without the floor they would succeed; a small answer that
// comes at once ends well within the window, loaded machine or not.
TEST_F(HttpClientTest, ASenderThatTricklesRunsIntoTheFloor) {
  respond_ = [](const ServerRequest& request) {
    if (request.target == "/header-lines") {
      // libcurl hands over whole lines: each one is activity.
      return ServerResponse{.raw_stream = [](ResponseStream& out) {
        out.write("HTTP/1.1 200 OK\r\n");
        for (int line = 0; line < 75; ++line) {
          // A failed write or a stop of the server ends the stream early, so a client that gave up
          // does not keep the handler running.
          if (!out.write("X-Line: " + std::to_string(line) + "\r\n") || out.wait_for_stop(20ms)) return;
        }
        out.write("Content-Length: 2\r\n\r\nok");
      }};
    }
    if (request.target == "/body-bytes") {
      // 75 single bytes 20 ms apart: the head arrives whole, so the floor ends the exchange while
      // the body is being read.
      return ServerResponse{.headers = {{"Content-Length", "75"}}, .stream = [](ResponseStream& out) {
                              for (int i = 0; i < 75; ++i) {
                                if (!out.write("x") || out.wait_for_stop(20ms)) return;
                              }
                            }};
    }
    return ServerResponse{.body = "small and at once"};
  };
  HttpClientOptions options = testing::test_client_options();
  options.timeouts.floor_window = 1s;
  options.timeouts.floor_bytes = 1024;
  HttpClient client(options);

  // Without the floor both would take 1.5 s and succeed.
  expect_failure(HttpFailureKind::READ_TIMEOUT, [&] { client.send(get(url("/header-lines"))); });
  auto answer = client.send(get(url("/body-bytes")));
  expect_failure(HttpFailureKind::READ_TIMEOUT, [&] { read_body(answer); });

  // A small answer that comes at once is not held to the floor.
  auto quick = client.send(get(url("/at-once")));
  EXPECT_EQ(read_body(quick), "small and at once");
}

TEST_F(HttpClientTest, WriteLimitEndsARequestTheServerDoesNotRead) {
  auto options = testing::localhost_server_options();
  // The server never reads request bodies, so once the socket buffers fill the upload stalls until
  // the write limit ends it.
  options.ignore_request_bodies = true;
  auto deaf_server = start_server(options);
  HttpClientOptions client_options = far_limits();
  client_options.timeouts.write = 300ms;
  HttpClient client(client_options);
  // Far more than the socket buffers hold.
  HttpRequest request{.method = "POST",
                      .url = "https://localhost:" + std::to_string(deaf_server->port()) + "/upload",
                      .body = Bytes(32 * 1024 * 1024, 'x'),
                      .cancel_requested = give_up_after_the_wait_limit()};
  expect_failure(HttpFailureKind::WRITE_TIMEOUT, [&] { client.send(std::move(request)); });
  deaf_server->stop();
}

TEST_F(HttpClientTest, PoolLimitEndsAWaitForAFreeConnection) {
  respond_ = [](const ServerRequest& request) {
    // /held keeps the only connection busy, since its body never ends.
    return request.target == "/held" ? stalling_after("x") : ServerResponse{.body = "free"};
  };
  HttpClientOptions options = testing::test_client_options();
  options.pool.max_connections = 1;
  options.timeouts.pool = 200ms;
  HttpClient client(options);

  auto held = client.send(get(url("/held")));
  // Nothing but the pool's limit fails a send as POOL_TIMEOUT.
  expect_failure(HttpFailureKind::POOL_TIMEOUT, [&] { client.send(get(url("/free"))); });

  // Closing the held answer frees the pool, so the next send succeeds.
  held.close();
  auto freed = client.send(get(url("/free")));
  EXPECT_EQ(read_body(freed), "free");
}

TEST_F(HttpClientTest, CancelCheckEndsAWaitingExchange) {
  std::atomic<bool> server_waiting{false};
  // The cancel check turns true as soon as the handler is entered, so the cancel ends the wait
  // long before any limit.
  respond_ = [&](const ServerRequest&) {
    server_waiting = true;
    server_->wait_for_stop(1h);
    return ServerResponse{};
  };
  // Without the cancel, the read limit would end the wait as READ_TIMEOUT.
  HttpClient client(testing::test_client_options());
  HttpRequest request = get(url("/slow"));
  request.cancel_requested = [&] { return server_waiting.load(); };
  expect_failure(HttpFailureKind::CANCELLED, [&] { client.send(request); });
}

TEST_F(HttpClientTest, TlsFailuresAreToldApart) {
  struct Case {
    const char* name;
    devsupport::ServerCredentialFiles credentials;
    testing::TlsProtocols protocols;
    TlsVersion client_minimum;
    std::optional<HttpFailureKind> failure;
  };
  const auto& pki = testing::test_pki();
  // A CA outside the bundle and a certificate for another host both fail verification; a server
  // without TLS 1.3 fails the handshake against a minimum of 1.3, yet succeeds once the client
  // allows 1.2.
  const std::vector<Case> cases{
      {"CA outside the bundle", pki.untrusted(), testing::TlsProtocols::TLS_1_3_ONLY, TlsVersion::TLS_1_3,
       HttpFailureKind::CERTIFICATE_VERIFICATION},
      {"certificate for another host", pki.wrong_host(), testing::TlsProtocols::TLS_1_3_ONLY, TlsVersion::TLS_1_3,
       HttpFailureKind::CERTIFICATE_VERIFICATION},
      {"server without TLS 1.3", pki.localhost(), testing::TlsProtocols::TLS_1_2_ONLY, TlsVersion::TLS_1_3,
       HttpFailureKind::TLS_HANDSHAKE},
      {"TLS 1.2 when the client allows it", pki.localhost(), testing::TlsProtocols::TLS_1_2_ONLY,
       TlsVersion::TLS_1_2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start_server(TlsServerOptions{.certificate_file = c.credentials.certificate,
                                                .private_key_file = c.credentials.private_key,
                                                .protocols = c.protocols});
    HttpClientOptions options = testing::test_client_options();
    options.tls.min_version = c.client_minimum;
    HttpClient client(options);
    const auto request = get("https://localhost:" + std::to_string(server->port()) + "/");
    if (c.failure) {
      expect_failure(*c.failure, [&] { client.send(request); });
    } else {
      auto answer = client.send(request);
      EXPECT_EQ(read_body(answer), "hello");
    }
    server->stop();
  }
}

TEST_F(HttpClientTest, AnUnusableCaBundleIsRefusedUpFront) {
  const auto not_a_bundle = testing::test_pki().folder() / "not-a-bundle.pem";
  { std::ofstream(not_a_bundle) << "no certificate here\n"; }
  // A missing file and a file without a certificate are both refused when the client is built, as
  // TLS_CONFIGURATION.
  for (const auto& bundle : {testing::test_pki().folder() / "missing.pem", not_a_bundle}) {
    HttpClientOptions options = testing::test_client_options();
    options.tls.ca_bundle = bundle;
    expect_failure(HttpFailureKind::TLS_CONFIGURATION, [&] { HttpClient client(options); });
  }
  HttpClientOptions inverted = testing::test_client_options();
  // A maximum of TLS 1.2 with the test options' minimum left unchanged is refused with
  // InvalidValue.
  inverted.tls.max_version = TlsVersion::TLS_1_2;
  EXPECT_THROW(HttpClient client(inverted), InvalidValue);
}

TEST_F(HttpClientTest, OnlyHttpsUrlsAreRequested) {
  HttpClient client(testing::test_client_options());
  const std::string port = std::to_string(server_->port());
  // Plain http in any case, other schemes, a URL without a scheme, https without a host and an
  // empty text are all refused.
  for (const std::string& refused : {"http://localhost:" + port + "/", "HTTP://localhost:" + port + "/",
                                    std::string("ftp://localhost/"), std::string("file:///etc/hostname"),
                                    "localhost:" + port + "/", std::string("https://"), std::string("")}) {
    SCOPED_TRACE(refused);
    expect_failure(HttpFailureKind::UNSUPPORTED_URL, [&] { client.send(get(refused)); });
  }
  // No refused URL opened a connection.
  EXPECT_EQ(server_->connections_accepted(), 0u);
  // The https scheme is matched regardless of case.
  auto upper_case_scheme = client.send(get("HTTPS://localhost:" + port + "/"));
  EXPECT_EQ(read_body(upper_case_scheme), "hello");
}

TEST_F(HttpClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  // Every proxy variable points at a free loopback port where nothing listens, so a client that
  // used one could not reach the server.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  const std::vector<const char*> names{"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) ::setenv(name, dead_proxy.c_str(), 1);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  HttpClient client(testing::test_client_options());
  std::optional<HttpResponse> answer;
  EXPECT_NO_THROW(answer = client.send(get(url("/"))));
  // The variables are removed before the assertions, so a failure cannot leave them set for later
  // tests.
  for (const char* name : names) ::unsetenv(name);
  ASSERT_TRUE(answer);
  EXPECT_EQ(read_body(*answer), "hello");
}

TEST_F(HttpClientTest, ConnectionsAreReusedOnlyWhenTheClientSaysSo) {
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reuse" : "no reuse");
    auto server = start_server(testing::localhost_server_options());
    HttpClientOptions options = testing::test_client_options();
    options.reuse_connections = reuse;
    HttpClient client(options);
    for (int i = 0; i < 3; ++i) {
      auto answer = client.send(get("https://localhost:" + std::to_string(server->port()) + "/"));
      EXPECT_EQ(read_body(answer), "hello");
    }
    // With reuse the three requests share one connection; without it each opens its own.
    EXPECT_EQ(server->connections_accepted(), reuse ? 1u : 3u);
    server->stop();
  }
}

// The same pause between two requests, after which a client with a short
// expiry connects anew and one with an expiry far beyond the pause (the
// control) reuses its connection.
TEST_F(HttpClientTest, AnIdleConnectionIsNotKeptPastItsExpiry) {
  // Each call builds a new client, counts the connections it opens over two fetches and returns
  // that count.
  const auto connections_over_a_pause = [&](std::chrono::milliseconds idle_expiry) {
    HttpClientOptions options = testing::test_client_options();
    options.pool.idle_expiry = idle_expiry;
    HttpClient client(options);
    auto fetch = [&] {
      auto answer = client.send(get(url("/")));
      return read_body(answer);
    };
    const std::size_t before = server_->connections_accepted();
    fetch();
    // Nothing stops the server, so this returns after 250 ms, longer than the short expiry and far
    // shorter than the long one.
    server_->wait_for_stop(250ms);  // nothing stops it: this only lets the connection age
    fetch();
    return server_->connections_accepted() - before;
  };
  EXPECT_EQ(connections_over_a_pause(testing::WAIT_LIMIT), 1u);
  EXPECT_EQ(connections_over_a_pause(100ms), 2u);
}

TEST_F(HttpClientTest, AnAnswerClosedEarlyTakesItsConnectionAlong) {
  const std::string big = pattern_text(8 * 1024 * 1024);
  respond_ = [&](const ServerRequest& request) {
    return ServerResponse{.body = request.target == "/big" ? big : "small"};
  };
  HttpClient client(testing::test_client_options());
  auto answer = client.send(get(url("/big")));
  // Only 1000 bytes of eight MiB are read before the close, so the connection cannot be reused.
  EXPECT_EQ(answer.read_chunk(1000).size(), 1000u);
  answer.close();
  // A second close is harmless, while reading after close throws TypeMisuse.
  answer.close();
  EXPECT_THROW(answer.read_chunk(1000), TypeMisuse);

  auto next = client.send(get(url("/small")));
  EXPECT_EQ(read_body(next), "small");
  // The next answer needed a new connection: two in all.
  EXPECT_EQ(server_->connections_accepted(), 2u);
}

TEST_F(HttpClientTest, AClosedClientRefusesToSendButOpenAnswersStayReadable) {
  const std::string big = pattern_text(4 * 1024 * 1024);
  respond_ = [&](const ServerRequest&) { return ServerResponse{.body = big}; };
  auto client = std::make_unique<HttpClient>(testing::test_client_options());
  auto answer = client->send(get(url("/big")));
  // The client closes twice without error while an answer of four MiB is still open.
  client->close();
  client->close();
  EXPECT_TRUE(client->closed());
  EXPECT_THROW(client->send(get(url("/big"))), HttpClientClosed);
  // Destroying the client leaves the open answer readable to its end.
  client.reset();  // the answer outlives its client
  EXPECT_EQ(read_body(answer, 100000), big);
}

TEST_F(HttpClientTest, ManyThreadsShareOneClientWithinItsPool) {
  respond_ = [](const ServerRequest& request) { return ServerResponse{.body = request.target}; };
  HttpClientOptions options = testing::test_client_options();
  options.pool.max_connections = 3;
  HttpClient client(options);
  std::atomic<int> correct{0};
  std::vector<std::thread> threads;
  // Eight threads send ten requests each through one client with three connections; the server
  // echoes the target, so each thread checks that its own path came back.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto answer = client.send(get(url(path)));
        if (read_body(answer) == path) ++correct;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(correct, 80);
  // The pool never opens more than its three connections.
  EXPECT_LE(server_->connections_accepted(), 3u);
}

TEST_F(HttpClientTest, BrokenAnswersAreProtocolOrClosedConnectionFailures) {
  HttpClient client(testing::test_client_options());
  respond_ = [](const ServerRequest&) { return ServerResponse{.raw = "this is not HTTP\r\n\r\n"}; };
  // Text that is not HTTP fails at the send as PROTOCOL.
  expect_failure(HttpFailureKind::PROTOCOL, [&] { client.send(get(url("/"))); });

  respond_ = [](const ServerRequest&) {
    // The head promises 100 bytes but only nine arrive before the close, so the status reads fine
    // and the body read fails as CONNECTION_CLOSED.
    return ServerResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut short"};
  };
  auto cut = client.send(get(url("/")));
  EXPECT_EQ(cut.status(), 200);
  expect_failure(HttpFailureKind::CONNECTION_CLOSED, [&] { read_body(cut); });
}

// Without a length or chunks, only the server's TLS close_notify tells the
// end of the body from a connection cut in the middle of it.
TEST_F(HttpClientTest, ABodyThatRunsUntilTheCloseMustEndWithCloseNotify) {
  HttpClient client(testing::test_client_options());
  // The body has neither a length nor chunks; cut decides whether the server closes without
  // close_notify.
  const auto undeclared = [](bool cut) {
    return ServerResponse{
        .raw_stream = [](ResponseStream& out) { out.write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\nbody bytes"); },
        .cut_without_close_notify = cut};
  };
  respond_ = [&](const ServerRequest& request) { return undeclared(request.target == "/cut"); };

  auto cut = client.send(get(url("/cut")));
  EXPECT_EQ(cut.status(), 200);
  expect_failure(HttpFailureKind::CONNECTION_CLOSED, [&] { read_body(cut); });

  auto clean = client.send(get(url("/clean")));
  EXPECT_EQ(read_body(clean), "body bytes");

  // A declared length needs no alert: the length tells the end. So does a
  // served range, which its reader checks against what arrived.
  respond_ = [](const ServerRequest&) {
    // The declared length ends this body, so closing without close_notify still reads "counted".
    return ServerResponse{.body = "counted", .close_connection = true, .cut_without_close_notify = true};
  };
  auto counted = client.send(get(url("/counted")));
  EXPECT_EQ(read_body(counted), "counted");
  respond_ = [](const ServerRequest&) {
    return ServerResponse{.raw_stream =
                              [](ResponseStream& out) {
                                // The range 0-9 promises ten bytes and ten arrive, so the cut
                                // after them is not a failure.
                                out.write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/20\r\n\r\n0123456789");
                              },
                          .cut_without_close_notify = true};
  };
  auto ranged = client.send(get(url("/ranged")));
  EXPECT_EQ(read_body(ranged), "0123456789");
}

}  // namespace
}  // namespace kovra

