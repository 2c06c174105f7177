// The unsealed announcement fetch of KovraApiClient, served in-process.

#include <gtest/gtest.h>

#include "tests/api/backend_fixture.h"

namespace kovra {
namespace {

using testing::BackendTest;
using testing::outcome;
using testing::repeated;

// The text outcome() gives for an answer the client refuses; every malformed answer below expects
// it.
constexpr const char* REFUSED = "protocol error";

class AnnouncementTest : public BackendTest {
 protected:
  // The handler captures status, body and content type by copy, so it outlives this call. A null
  // content_type sends no Content-Type header at all.
  void serve(int status, std::string body, std::optional<std::string> content_type = "application/json") {
    backend_.respond_raw([=](const HttpRequest&) {
      InProcessAnswer answer{.status = status, .body = to_bytes(body)};
      if (content_type) answer.headers.add("Content-Type", *content_type);
      return answer;
    });
  }
  // The notice text, or how the fetch failed.
  std::string fetch() {
    std::string text;
    const std::string result = outcome([&] { text = client_->announcement(); });
    // Any outcome other than "accepted" is returned as it stands, so a single string compares
    // success and failure.
    return result == "accepted" ? "text: " + text : result;
  }
  // content goes through Json::dump, so quotes, NUL and non-ASCII text reach the body as valid
  // JSON. id and updated_at are pasted raw, so a test can put any literal in their place,
  // including a wrong one.
  static std::string document(const std::string& content, const std::string& id = "1",
                              const std::string& updated_at = "null") {
    Json value = Json::object();
    value["content"] = content;
    return R"({"id": )" + id + R"(, "content": )" + value.at("content").dump() + R"(, "updated_at": )" + updated_at +
           "}";
  }
};

TEST_F(AnnouncementTest, GetsTheDocumentFromTheWebHostAndFoldsItsWhiteSpace) {
  // Leading and trailing white space is dropped and the inner newline and tab become one space.
  // The ideographic space counts as white space too.
  serve(200, document("  两个\n\t词\u3000"));
  EXPECT_EQ(fetch(), "text: 两个 词");
  const HttpRequest request = backend_.last().http;
  EXPECT_EQ(request.method, "GET");
  // The fetch goes to the web host, not the API host. It is a plain GET with no body and no
  // envelope header.
  EXPECT_EQ(request.url, "https://www.kovra.test/api/client/v382/announcement");
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(request.headers.get("Accept"), "application/json");
  EXPECT_FALSE(request.headers.contains("X-Encrypted"));

  // An empty notice, or one of white space only such as a no-break space and CR LF, gives empty
  // text rather than a failure.
  serve(200, document("", "0"));
  EXPECT_EQ(fetch(), "text: ");
  serve(200, document(" \u00a0\r\n "));
  EXPECT_EQ(fetch(), "text: ");
  // A paragraph separator folds to a single space like any other white space.
  serve(200, document("a  b\u2029c"));
  EXPECT_EQ(fetch(), "text: a b c");
}

TEST_F(AnnouncementTest, AnythingButA200IsTheNetworksFailure) {
  // Even 204 and 304, which are not failures in HTTP, count as NETWORK_UNSTABLE here, and so does
  // a redirect.
  for (int status : {204, 304, 302, 404, 500, 503}) {
    serve(status, document("x"), "application/json");
    EXPECT_EQ(fetch(), "NETWORK_UNSTABLE") << status;
  }
  serve(302, "", "text/html");
  EXPECT_EQ(fetch(), "NETWORK_UNSTABLE");
  for (HttpFailureKind kind : {HttpFailureKind::CONNECT_FAILED, HttpFailureKind::CERTIFICATE_VERIFICATION,
                               HttpFailureKind::READ_TIMEOUT, HttpFailureKind::CONTENT_DECODING}) {
    backend_.respond_raw([kind](const HttpRequest&) -> InProcessAnswer { throw HttpTransportError(kind); });
    EXPECT_EQ(fetch(), "NETWORK_UNSTABLE") << to_text(kind);
  }
  // A failure while the body streams, after the status has arrived, counts the same as one before
  // it.
  backend_.respond_raw([](const HttpRequest&) {
    return InProcessAnswer{.headers = {{"Content-Type", "application/json"}}, .body_source = []() -> Bytes {
                             throw HttpTransportError(HttpFailureKind::CONNECTION_CLOSED);
                           }};
  });
  EXPECT_EQ(fetch(), "NETWORK_UNSTABLE");
}

TEST_F(AnnouncementTest, TakesOnlyJsonOfAtMostTheByteLimit) {
  // The media type is matched without regard to case, surrounding spaces or parameters. A missing
  // or empty header is refused, and so are other JSON-like types.
  const std::vector<std::pair<std::optional<std::string>, std::string>> types{
      {"application/json", "text: x"},
      {"Application/JSON; charset=UTF-8", "text: x"},
      {" application/json ;charset=utf-8", "text: x"},
      {"text/json", REFUSED},
      {"application/problem+json", REFUSED},
      {"text/plain", REFUSED},
      {"", REFUSED},
      {std::nullopt, REFUSED},
  };
  for (const auto& [type, expected] : types) {
    serve(200, document("x"), type);
    EXPECT_EQ(fetch(), expected) << type.value_or("(none)");
  }
  // White space between the members keeps the document valid at any size.
  const std::string base = document("");
  const auto of_size = [&](std::size_t size) {
    // Pads with spaces just before the closing brace, so the body is exactly size bytes and stays
    // valid JSON.
    return std::string(base).insert(base.size() - 1, size - base.size(), ' ');
  };
  // 16384 bytes is accepted and one byte more is refused, however little content there is.
  serve(200, of_size(16384));
  EXPECT_EQ(fetch(), "text: ");
  serve(200, of_size(16385));
  EXPECT_EQ(fetch(), REFUSED);
}

TEST_F(AnnouncementTest, RefusesADocumentThatBreaksItsShape) {
  // Content may hold 1000 three-byte characters but not 1001 spaces, so characters are counted and
  // folding comes later. id must be a non-negative integer up to 18446744073709551615. updated_at
  // is null or a string of at most 64 characters that need not be a date. The object needs exactly
  // these three members, each once, with no BOM, no trailing value, no NUL and valid UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases{
      {document(repeated("字", 1000)), "text: " + repeated("字", 1000)},
      {document(repeated(" ", 1001)), REFUSED},  // counted before folding
      {document(std::string("a\0b", 3)), REFUSED},
      {document("x", "true"), REFUSED},
      {document("x", "-1"), REFUSED},
      {document("x", "1.5"), REFUSED},
      {document("x", "\"1\""), REFUSED},
      {document("x", "18446744073709551615"), "text: x"},
      {document("x", "1", "\"" + repeated("u", 64) + "\""), "text: x"},
      {document("x", "1", "\"" + repeated("u", 65) + "\""), REFUSED},
      {document("x", "1", "\"not a date\""), "text: x"},
      {document("x", "1", "5"), REFUSED},
      {R"({"id": 1, "content": "x"})", REFUSED},
      {R"({"id": 1, "content": "x", "updated_at": null, "extra": 0})", REFUSED},
      {R"({"id": 1, "id": 2, "content": "x", "updated_at": null})", REFUSED},
      {R"([{"id": 1, "content": "x", "updated_at": null}])", REFUSED},
      {"\xEF\xBB\xBF" + document("x"), REFUSED},
      {document("x") + " []", REFUSED},
      {"", REFUSED},
      {R"({"id": 1, "content": "\xff", "updated_at": null})", REFUSED},
  };
  for (const auto& [body, expected] : cases) {
    serve(200, body);
    EXPECT_EQ(fetch(), expected) << body.substr(0, 60);
  }
}

}  // namespace
}  // namespace kovra
