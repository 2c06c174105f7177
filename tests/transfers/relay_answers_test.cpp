/*
 * Tests how raise_relay_error turns a relay's error answer into a TransferFailure, and how
 * relay_resource_binding checks the binding header. answer_of builds each HttpResponse from an
 * in-process transport, so no network is used. relay_failure runs the answer through
 * raise_relay_error and returns the caught failure. The cases pin down which status and code pairs
 * map to a failure kind, that gateway statuses skip the body, that any other body is UNSAFE, and
 * that reading stops early. Every failure here keeps the partial file.
 */
#include "app/transfers/relay_answers.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/platform/http_client.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::transfers {
namespace {

// Every request gets this one answer whatever it asks for, so the relay URL only serves to make
// send() run.
HttpResponse answer_of(InProcessAnswer answer) {
  HttpClient client(
      HttpClientOptions{.transport = InProcessTransport([answer](const HttpRequest&) { return answer; })});
  return client.send(HttpRequest{.url = "https://relay.example.com/relay"});
}

// Checks in one place that every relay error keeps the partial file, so the callers only check the
// kind and the fields.
TransferFailure relay_failure(int status, std::string body, HttpHeaders headers = {}) {
  HttpResponse response = answer_of({.status = status, .headers = std::move(headers), .body = to_bytes(body)});
  try {
    raise_relay_error(response);
  } catch (const TransferFailure& failure) {
    EXPECT_TRUE(failure.preserve_partial);
    return failure;
  }
}

TEST(RelayErrorTest, MapsEachAcceptedCodeOfItsStatus) {
  // A code is accepted only together with its own status: AUTH_REQUIRED with 401, ACCOUNT_DISABLED
  // with 403, RELAY_TOKEN_EXPIRED with 410, RESOURCE_UNAVAILABLE with 424, ANALYSIS_BUSY with 429
  // and INVALID_REQUEST with 400.
  const auto auth = relay_failure(401, R"({"code":"AUTH_REQUIRED"})");
  EXPECT_EQ(auth.kind, TransferFailureKind::AUTHORIZATION);
  EXPECT_EQ(auth.account_error, ErrorCode::AUTH_REQUIRED);

  const auto disabled = relay_failure(403, R"({"code": "ACCOUNT_DISABLED"})");
  EXPECT_EQ(disabled.kind, TransferFailureKind::AUTHORIZATION);
  EXPECT_EQ(disabled.account_error, ErrorCode::ACCOUNT_DISABLED);

  // An expired relay token is an authorization failure that sets relay_token_expired and carries
  // no account_error.
  const auto expired = relay_failure(410, R"({"code":"RELAY_TOKEN_EXPIRED"})");
  EXPECT_EQ(expired.kind, TransferFailureKind::AUTHORIZATION);
  EXPECT_TRUE(expired.relay_token_expired);
  EXPECT_FALSE(expired.account_error);

  const auto unavailable = relay_failure(424, R"({"code":"RESOURCE_UNAVAILABLE"})");
  EXPECT_EQ(unavailable.kind, TransferFailureKind::UNAVAILABLE);
  EXPECT_EQ(unavailable.media_reason, MediaFailureReason::UNAVAILABLE);

  EXPECT_EQ(relay_failure(429, R"({"code":"ANALYSIS_BUSY"})").kind, TransferFailureKind::TRANSIENT);
  EXPECT_EQ(relay_failure(400, R"({"code":"INVALID_REQUEST"})").kind, TransferFailureKind::UNSAFE);

  // A valid body padded to exactly the limit is still read whole.
  std::string padded = R"({"code":"AUTH_REQUIRED"})";
  // Trailing spaces are JSON whitespace, so a body of exactly MAX_RELAY_ERROR_BODY_BYTES still
  // parses, while the 1025-byte case in RefusesEveryOtherBodyAsUnsafe is refused.
  padded.resize(MAX_RELAY_ERROR_BODY_BYTES, ' ');
  EXPECT_EQ(relay_failure(401, padded).kind, TransferFailureKind::AUTHORIZATION);
  // The encoding name is matched without regard to case, but a leading space (" identity" below)
  // is refused.
  EXPECT_EQ(relay_failure(401, R"({"code":"AUTH_REQUIRED"})", {{"Content-Encoding", "IDENTITY"}}).kind,
            TransferFailureKind::AUTHORIZATION);
}

// 502, 503 and 504 map to TRANSIENT from the status alone. body_source flags any read, so
// body_read proves the body is never pulled.
TEST(RelayErrorTest, GatewayStatusesFailTransientWithoutReadingTheBody) {
  for (int status : {502, 503, 504}) {
    bool body_read = false;
    HttpResponse response = answer_of({.status = status, .body_source = [&] {
                                         body_read = true;
                                         return to_bytes("{\"code\":\"NETWORK_UNSTABLE\"}");
                                       }});
    try {
      raise_relay_error(response);
    } catch (const TransferFailure& failure) {
      EXPECT_EQ(failure.kind, TransferFailureKind::TRANSIENT);
      EXPECT_TRUE(failure.preserve_partial);
    }
    EXPECT_FALSE(body_read) << status;
  }
}

// Each case breaks one rule: a code under the wrong status, an extra member, a duplicate key, a
// non-string code, an array, non-JSON text, a trailing non-UTF-8 byte, a body too long (read or
// declared), or an encoding other than identity.
TEST(RelayErrorTest, RefusesEveryOtherBodyAsUnsafe) {
  const struct {
    int status;
    std::string body;
    HttpHeaders headers;
  } cases[] = {
      {500, R"({"code":"AUTH_REQUIRED"})", {}},
      {404, R"({"code":"RESOURCE_UNAVAILABLE"})", {}},
      {401, R"({"code":"ACCOUNT_DISABLED"})", {}},  // not a code of 401
      {401, R"({"code":"AUTH_REQUIRED","detail":"x"})", {}},
      {401, R"({"code":"AUTH_REQUIRED","code":"AUTH_REQUIRED"})", {}},
      {401, R"({"code":401})", {}},
      {401, R"(["AUTH_REQUIRED"])", {}},
      {401, "not json", {}},
      {401, "{\"code\":\"AUTH_REQUIRED\"}\xff", {}},
      {401, R"({"code":"AUTH_REQUIRED"})" + std::string(1001, ' '), {}},  // 1025 bytes, no length declared
      {401, R"({"code":"AUTH_REQUIRED"})", {{"Content-Length", "1025"}}},
      {401, R"({"code":"AUTH_REQUIRED"})", {{"Content-Encoding", "gzip"}}},
      {401, R"({"code":"AUTH_REQUIRED"})", {{"Content-Encoding", " identity"}}},
  };
  for (const auto& c : cases) {
    const auto failure = relay_failure(c.status, c.body, c.headers);
    EXPECT_EQ(failure.kind, TransferFailureKind::UNSAFE) << c.status << " " << c.body.substr(0, 60);
    // No refused body may leak an account error, even when its code names one.
    EXPECT_FALSE(failure.account_error);
  }
}

// The source never runs dry: each piece is 4096 bytes, already more than the 1025 bytes refused
// above, so a second read would mean the limit is not applied.
TEST(RelayErrorTest, StopsReadingAnEndlessBodyAfterOnePiece) {
  std::size_t pieces = 0;
  HttpResponse response = answer_of({.status = 401, .body_source = [&] {
                                       ++pieces;
                                       return Bytes(4096, ' ');
                                     }});
  EXPECT_THROW(raise_relay_error(response), TransferFailure);
  EXPECT_EQ(pieces, 1u);
}

// The binding must be exactly 64 characters from 0-9a-f. 63 or 65 characters, upper case, a
// leading space or a 'g' are refused as UNSAFE, and so is a missing header.
TEST(RelayBindingTest, AcceptsExactlySixtyFourLowerCaseHexDigits) {
  const std::string binding(64, 'a');
  EXPECT_EQ(relay_resource_binding(answer_of({.headers = {{"X-Kovra-Relay-Resource-Binding", binding}}})), binding);
  for (const std::string& value :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), " " + binding, std::string(64, 'g')}) {
    try {
      relay_resource_binding(answer_of({.headers = {{"X-Kovra-Relay-Resource-Binding", value}}}));
      ADD_FAILURE() << value;
    } catch (const TransferFailure& failure) {
      EXPECT_EQ(failure.kind, TransferFailureKind::UNSAFE);
      EXPECT_TRUE(failure.preserve_partial);
    }
  }
  EXPECT_THROW(relay_resource_binding(answer_of({})), TransferFailure);
}

}  // namespace
}  // namespace kovra::transfers
