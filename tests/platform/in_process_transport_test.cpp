/*
 * Checks HttpClient when its transport is a handler run in the same process. The handler gets the
 * request after the client has merged its headers, and its answer is read through the normal
 * response calls, given whole or piece by piece. Exceptions thrown by the handler or the body
 * source come out as transport failures. The client's own checks still apply: the URL scheme, the
 * read limit and close.
 */
#include "app/platform/in_process_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "app/domain/value_errors.h"
#include "app/platform/http_client.h"

namespace kovra {
namespace {

// Copies each byte into one char so bodies can be compared as text.
std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The Accept default lets the tests see default headers merged into the request the handler gets.
HttpClientOptions in_process(InProcessHandler handler) {
  HttpClientOptions options;
  options.default_headers = HttpHeaders{{"Accept", "application/json"}};
  options.transport.emplace(std::move(handler));
  return options;
}

TEST(InProcessTransport, HandlerSeesTheRequestAsTheClientWouldSendIt) {
  std::optional<HttpRequest> seen;
  HttpClient client(in_process([&](const HttpRequest& request) {
    // The request is copied out so the assertions can run after send returns.
    seen = request;
    return InProcessAnswer{.status = 202,
                           .headers = HttpHeaders{{"X-Answer", "yes"}},
                           .body = to_bytes("done"),
                           .peer = PeerAddress{"203.0.113.7", 443}};
  }));
  HttpRequest request{.method = "POST",
                      .url = "https://api.example.test/v1/op",
                      .headers = HttpHeaders{{"X-Request-Id", "r1"}},
                      .body = to_bytes("{}"),
                      .pinned_address = "203.0.113.7"};
  auto answer = client.send(request);

  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->url, "https://api.example.test/v1/op");
  EXPECT_EQ(seen->body, to_bytes("{}"));
  EXPECT_EQ(seen->pinned_address, "203.0.113.7");
  EXPECT_EQ(seen->headers.get("x-request-id"), "r1");
  // The handler sees the default header and the client's User-Agent, and no Accept-Encoding is
  // added.
  EXPECT_EQ(seen->headers.get("Accept"), "application/json");
  EXPECT_EQ(seen->headers.get("User-Agent"), "Kovra");
  EXPECT_FALSE(seen->headers.contains("Accept-Encoding"));

  EXPECT_EQ(answer.status(), 202);
  EXPECT_EQ(answer.headers().get("x-answer"), "yes");
  EXPECT_EQ(answer.peer(), (PeerAddress{"203.0.113.7", 443}));
  // The limit of 100 is above the 4 body bytes, so the whole body is returned.
  EXPECT_EQ(as_text(answer.read_all(100)), "done");
}

TEST(InProcessTransport, BodiesComeInTheCallersPiecesWhetherWholeOrStreamed) {
  const std::string whole = "abcdefghijklmnopqrstuvwxyz0123456789";
  HttpClient client(in_process([&](const HttpRequest& request) {
    // The same 36 bytes come either as one body or from a source.
    if (request.url.ends_with("/whole")) return InProcessAnswer{.body = to_bytes(whole)};
    // Pieces of uneven sizes, none of them the reader's size.
    auto pieces = std::make_shared<std::deque<std::string>>(
        std::deque<std::string>{"abcdefghijk", "l", "mnopqrstuvwxyz0123", "456789"});
    // The shared deque lets each call pop the next piece, and an empty Bytes marks the end of the
    // body.
    return InProcessAnswer{.body_source = [pieces] {
      if (pieces->empty()) return Bytes();
      Bytes piece = to_bytes(pieces->front());
      pieces->pop_front();
      return piece;
    }};
  }));
  // Pieces of 11, 1, 18 and 6 bytes are read back as 8, 8, 8, 8 and 4, the same as the whole body.
  for (const char* path : {"/whole", "/streamed"}) {
    SCOPED_TRACE(path);
    auto answer = client.send(HttpRequest{.url = std::string("https://media.example.test") + path});
    // No peer is reported when the handler gives none.
    EXPECT_FALSE(answer.peer());
    std::vector<std::string> pieces;
    for (auto piece = answer.read_chunk(8); !piece.empty(); piece = answer.read_chunk(8)) {
      pieces.push_back(as_text(piece));
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcdefgh", "ijklmnop", "qrstuvwx", "yz012345", "6789"}));
  }
}

TEST(InProcessTransport, FailuresOfTheHandlerAreTransportFailures) {
  int calls = 0;
  HttpClient client(in_process([&](const HttpRequest& request) -> InProcessAnswer {
    ++calls;
    // The failure kind thrown here comes out of send unchanged.
    if (request.url.ends_with("/refused")) throw HttpTransportError(HttpFailureKind::CONNECT_FAILED);
    // The shared flag makes the source give ten bytes once and throw on every later call.
    auto sent = std::make_shared<bool>(false);
    return InProcessAnswer{.body_source = [sent]() -> Bytes {
      if (*sent) throw HttpTransportError(HttpFailureKind::CONNECTION_CLOSED);
      *sent = true;
      return Bytes(10, 'x');
    }};
  }));
  try {
    client.send(HttpRequest{.url = "https://media.example.test/refused"});
    ADD_FAILURE() << "expected a transport failure";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.kind(), HttpFailureKind::CONNECT_FAILED);
  }

  auto answer = client.send(HttpRequest{.url = "https://media.example.test/cut"});
  EXPECT_EQ(answer.read_chunk(4).size(), 4u);
  // Even with six bytes of the first piece unread, a read of 100 ends in CONNECTION_CLOSED, and a
  // second read fails the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      answer.read_chunk(100);
      ADD_FAILURE() << "expected a transport failure";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.kind(), HttpFailureKind::CONNECTION_CLOSED);
    }
  }
  // The handler runs once per send, not once per read.
  EXPECT_EQ(calls, 2);
}

TEST(InProcessTransport, TheClientRulesStillApply) {
  int calls = 0;
  HttpClient client(in_process([&](const HttpRequest&) {
    ++calls;
    return InProcessAnswer{.body = Bytes(100, 'x')};
  }));
  try {
    // A plain http URL is refused before the handler runs, so calls stays 0.
    client.send(HttpRequest{.url = "http://api.example.test/"});
    ADD_FAILURE() << "expected a refusal";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.kind(), HttpFailureKind::UNSUPPORTED_URL);
  }
  EXPECT_EQ(calls, 0);

  auto answer = client.send(HttpRequest{.url = "https://api.example.test/"});
  // The 100-byte body is over the limit of 99.
  EXPECT_THROW(answer.read_all(99), HttpBodyTooLarge);

  client.close();
  // After close, send throws without calling the handler.
  EXPECT_THROW(client.send(HttpRequest{.url = "https://api.example.test/"}), HttpClientClosed);
  EXPECT_EQ(calls, 1);
  // A null handler is refused when the transport is built.
  EXPECT_THROW(InProcessTransport(nullptr), InvalidValue);
}

}  // namespace
}  // namespace kovra
