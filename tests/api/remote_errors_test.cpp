/*
 * Checks how a backend error answer becomes a ClientError. raise_remote_error takes the parsed
 * error body and a RemoteErrorContext that says what the request asked for: a schema version,
 * scheduling advice, a policy and its request id. It then either raises the named code or refuses
 * the whole answer as a protocol error. The tests compare what outcome reports with a code name,
 * REFUSED or "accepted". Later tests cover raise_if_plain_gateway_failure, which tells an unsealed
 * gateway page from a sealed answer, and reported_quota_schema, which reads the schema marker of a
 * quota payload.
 */
#include "app/api/remote_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/answer_outcome.h"

namespace kovra {
namespace {

using testing::json_of;
using testing::outcome;

// The text outcome yields when an answer is refused as a protocol error rather than raised as a
// named code; the quota test maps a ProtocolError to the same text so that every case compares
// plain strings.
constexpr const char* REFUSED = "protocol error";
// Every context carries this request id, and a policy must name it as its diagnostic_id; a policy
// naming any other id is refused.
constexpr const char* REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// What each kind of operation's request asked for.
const RemoteErrorContext ACCOUNT{.request_id = REQUEST_ID};  // login, logout, tickets, grants
// Bootstrap asks for a policy but not for scheduling advice, so it accepts a fitting policy yet
// refuses any advice.
const RemoteErrorContext BOOTSTRAP{.schema_version = 3, .policy_requested = true, .request_id = REQUEST_ID};
// Analysis asks only for scheduling advice; a policy is refused unless the context also sets
// policy_requested, as ANALYSIS_OPTED_IN does.
const RemoteErrorContext ANALYSIS{.schema_version = 3, .scheduling_requested = true, .request_id = REQUEST_ID};
const RemoteErrorContext ANALYSIS_OPTED_IN{
    .schema_version = 3, .scheduling_requested = true, .policy_requested = true, .request_id = REQUEST_ID};
// Release declares schema 3 but asks for neither advice nor a policy, so both are refused.
const RemoteErrorContext RELEASE{.schema_version = 3, .request_id = REQUEST_ID};

// Parses the error text, runs raise_remote_error under the given context and returns what outcome
// reports: a code name or REFUSED.
std::string refusal(const char* error, const RemoteErrorContext& context) {
  return outcome([&] { raise_remote_error(json_of(error), context); });
}

// Builds a policy with a fixed wait action, wait time, attempt count and message, plus the given
// category, reason and diagnostic id. The defaults name REQUEST_ID, so the result fits an
// ANALYSIS_BUSY answer under the shared contexts when its category is capacity.
Json policy(const char* category, const char* reason = "CAPACITY_BUSY", const char* diagnostic_id = REQUEST_ID) {
  Json value = json_of(R"({"version": 1, "action": "wait", "retry_after_seconds": 5, "max_attempts": 1,
                           "message": "云端繁忙，请稍候"})");
  value["category"] = category;
  value["reason"] = reason;
  value["diagnostic_id"] = diagnostic_id;
  return value;
}

// Only these ten codes pass through by name. Other upper-case codes, a lower-case spelling, a
// non-string or null code, a missing code, a non-object answer and any extra member are all
// refused under ACCOUNT.
TEST(RemoteError, NamesOnlyTheCodesTheBackendMayReturn) {
  const std::vector<std::pair<const char*, std::string>> cases{
      {R"({"code": "AUTH_REQUIRED"})", "AUTH_REQUIRED"},
      {R"({"code": "INVALID_CREDENTIALS"})", "INVALID_CREDENTIALS"},
      {R"({"code": "ACCOUNT_DISABLED"})", "ACCOUNT_DISABLED"},
      {R"({"code": "ENTITLEMENT_REQUIRED"})", "ENTITLEMENT_REQUIRED"},
      {R"({"code": "DAILY_QUOTA_EXHAUSTED"})", "DAILY_QUOTA_EXHAUSTED"},
      {R"({"code": "MATERIAL_UNSUPPORTED"})", "MATERIAL_UNSUPPORTED"},
      {R"({"code": "ANALYSIS_BUSY"})", "ANALYSIS_BUSY"},
      {R"({"code": "NETWORK_UNSTABLE"})", "NETWORK_UNSTABLE"},
      {R"({"code": "TICKET_EXPIRED"})", "TICKET_EXPIRED"},
      {R"({"code": "RESOURCE_UNAVAILABLE"})", "RESOURCE_UNAVAILABLE"},
      {R"({"code": "PROTOCOL_ERROR"})", REFUSED},
      {R"({"code": "GATEWAY_TIMEOUT"})", REFUSED},
      {R"({"code": "INTERNAL_ERROR"})", REFUSED},
      {R"({"code": "analysis_busy"})", REFUSED},
      {R"({"code": 7})", REFUSED},
      {R"({"code": null})", REFUSED},
      {R"({})", REFUSED},
      {R"([])", REFUSED},
      // Nothing but the code where nothing else was asked for.
      {R"({"code": "AUTH_REQUIRED", "detail": "x"})", REFUSED},
      {R"({"code": "AUTH_REQUIRED", "schema_version": 3})", REFUSED},
  };
  // Each case runs under ACCOUNT, which asked for nothing beyond the code.
  for (const auto& [error, expected] : cases) EXPECT_EQ(refusal(error, ACCOUNT), expected) << error;

  // A bare ANALYSIS_BUSY is retryable yet carries no wait, reason or policy, and its user message
  // is the code's stock message.
  try {
    raise_remote_error(json_of(R"({"code": "ANALYSIS_BUSY"})"), ACCOUNT);
  } catch (const ClientError& error) {
    EXPECT_TRUE(error.retryable());
    EXPECT_FALSE(error.retry_after_seconds().has_value());
    EXPECT_FALSE(error.scheduling_reason().has_value());
    EXPECT_FALSE(error.policy().has_value());
    EXPECT_EQ(error.user_message(), user_message(ErrorCode::ANALYSIS_BUSY));
  }
}

// Under schema 2 a bare code is accepted, while under schema 3 the answer must carry
// schema_version 3. A null marker under schema 2 is refused rather than read as absent.
TEST(RemoteError, CarriesTheSchemaMarkerExactlyWhenTheAnswerIsInSchema3) {
  RemoteErrorContext older = ANALYSIS;
  older.schema_version = 2;
  EXPECT_EQ(refusal(R"({"code": "ANALYSIS_BUSY"})", older), "ANALYSIS_BUSY");
  EXPECT_EQ(refusal(R"({"code": "ANALYSIS_BUSY"})", ANALYSIS), REFUSED);
  EXPECT_EQ(refusal(R"({"code": "ANALYSIS_BUSY", "schema_version": 3})", ANALYSIS), "ANALYSIS_BUSY");
  EXPECT_EQ(refusal(R"({"code": "ANALYSIS_BUSY", "schema_version": null})", older), REFUSED);
}

// The cases mark the bounds of advice. Maintenance is accepted with version 2 up to 360 seconds
// but not with version 1; capacity is accepted up to 60 seconds; recovering is accepted with
// version 1 only on NETWORK_UNSTABLE. The wait must be a positive integer, all three members are
// required, no other member is allowed, and a code outside these pairs refuses any advice.
TEST(RemoteError, AcceptsSchedulingAdviceOnlyWhereAskedAndOnlyWhereItFits) {
  // Builds a schema 3 error answer with the given code and the parsed advice as its scheduling
  // member.
  const auto with_advice = [](const char* code, const char* advice) {
    Json error = json_of(R"({"schema_version": 3})");
    error["code"] = code;
    error["scheduling"] = json_of(advice);
    return error;
  };
  struct Case {
    const char* code;
    const char* advice;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "maintenance", "retry_after_seconds": 360})", "ANALYSIS_BUSY"},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "maintenance", "retry_after_seconds": 361})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 1, "reason": "maintenance", "retry_after_seconds": 30})", REFUSED},
      {"NETWORK_UNSTABLE", R"({"version": 2, "reason": "maintenance", "retry_after_seconds": 30})", REFUSED},
      {"NETWORK_UNSTABLE", R"({"version": 1, "reason": "recovering", "retry_after_seconds": 1})", "NETWORK_UNSTABLE"},
      {"ANALYSIS_BUSY", R"({"version": 1, "reason": "capacity", "retry_after_seconds": 60})", "ANALYSIS_BUSY"},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity", "retry_after_seconds": 61})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity", "retry_after_seconds": 0})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity", "retry_after_seconds": 5.0})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity", "retry_after_seconds": true})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity", "retry_after_seconds": null})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": null, "retry_after_seconds": 5})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "later", "retry_after_seconds": 5})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": true, "reason": "capacity", "retry_after_seconds": 5})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 3, "reason": "capacity", "retry_after_seconds": 5})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity", "retry_after_seconds": 5, "x": 1})", REFUSED},
      {"ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity"})", REFUSED},
      {"AUTH_REQUIRED", R"({"version": 2, "reason": "capacity", "retry_after_seconds": 5})", REFUSED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { raise_remote_error(with_advice(c.code, c.advice), ANALYSIS); }), c.expected)
        << c.code << " " << c.advice;
  }
  // Bootstrap and release never ask for advice.
  const Json advice = with_advice("ANALYSIS_BUSY", R"({"version": 2, "reason": "capacity", "retry_after_seconds": 5})");
  // The same advice that ANALYSIS accepts is refused here, because these contexts leave
  // scheduling_requested unset.
  EXPECT_EQ(outcome([&] { raise_remote_error(advice, BOOTSTRAP); }), REFUSED);
  EXPECT_EQ(outcome([&] { raise_remote_error(advice, RELEASE); }), REFUSED);

  // Accepted advice is exposed on the raised error as its wait of 300 seconds and its reason.
  try {
    raise_remote_error(
        with_advice("ANALYSIS_BUSY", R"({"version": 2, "reason": "maintenance", "retry_after_seconds": 300})"),
        ANALYSIS);
    FAIL() << "no error raised";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.code(), ErrorCode::ANALYSIS_BUSY);
    EXPECT_EQ(error.retry_after_seconds(), 300);
    EXPECT_EQ(error.scheduling_reason(), "maintenance");
  }
}

// A policy is accepted only where the context set policy_requested, as BOOTSTRAP and
// ANALYSIS_OPTED_IN do. It must also match the code's category and name the request's id.
TEST(RemoteError, AttachesAPolicyOnlyWhereAskedAndOnlyOnceChecked) {
  // Builds a schema 3 error answer with the given code and the policy moved in as its policy
  // member.
  const auto with_policy = [](const char* code, Json value) {
    Json error = json_of(R"({"schema_version": 3})");
    error["code"] = code;
    error["policy"] = std::move(value);
    return error;
  };
  const Json busy = with_policy("ANALYSIS_BUSY", policy("capacity"));
  EXPECT_EQ(outcome([&] { raise_remote_error(busy, ANALYSIS); }), REFUSED) << "not opted in";
  EXPECT_EQ(outcome([&] { raise_remote_error(busy, RELEASE); }), REFUSED) << "not opted in";
  EXPECT_EQ(outcome([&] { raise_remote_error(busy, ANALYSIS_OPTED_IN); }), "ANALYSIS_BUSY");
  EXPECT_EQ(outcome([&] { raise_remote_error(busy, BOOTSTRAP); }), "ANALYSIS_BUSY");
  // A policy must match the code's category and name this request.
  EXPECT_EQ(outcome([&] { raise_remote_error(with_policy("ANALYSIS_BUSY", policy("quota")), BOOTSTRAP); }), REFUSED);
  // Differs from REQUEST_ID only in its first character, yet it is refused as naming another
  // request.
  const Json other_request =
      with_policy("ANALYSIS_BUSY", policy("capacity", "CAPACITY_BUSY", "1f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(outcome([&] { raise_remote_error(other_request, BOOTSTRAP); }), REFUSED);

  // With both a policy and advice, the policy's diagnostic id and message reach the error while
  // the wait comes from the advice: 9 rather than the policy's 5.
  Json both = with_policy("ANALYSIS_BUSY", policy("capacity"));
  both["scheduling"] = json_of(R"({"version": 2, "reason": "capacity", "retry_after_seconds": 9})");
  try {
    raise_remote_error(both, ANALYSIS_OPTED_IN);
    FAIL() << "no error raised";
  } catch (const ClientError& error) {
    ASSERT_TRUE(error.policy().has_value());
    EXPECT_EQ(error.policy()->diagnostic_id(), REQUEST_ID);
    EXPECT_EQ(error.user_message(), "云端繁忙，请稍候");
    EXPECT_EQ(error.retry_after_seconds(), 9);
  }
}

// Statuses 502, 503, 504 and 524 without sealing marks are raised as gateway failures, whatever
// the body: 502 and 503 as GATEWAY_UNAVAILABLE, 504 and 524 as GATEWAY_TIMEOUT. Any of the listed
// headers, in any letter case, or any listed top-level body member makes the answer count as
// sealed, and every other status passes.
TEST(GatewayPage, IsToldFromASealedAnswerByHeadersAndBody) {
  const auto judged = [](int status, HttpHeaders headers, std::string body) {
    return outcome([&] { raise_if_plain_gateway_failure(status, headers, body); });
  };
  // A body nested 300 brackets deep is refused outright, while 100 levels still reads as an
  // ordinary gateway page, so the depth limit lies between the two.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(judged(502, {}, ""), "GATEWAY_UNAVAILABLE");
  EXPECT_EQ(judged(503, {}, "Service Unavailable"), "GATEWAY_UNAVAILABLE");
  EXPECT_EQ(judged(504, {}, "[]"), "GATEWAY_TIMEOUT");
  EXPECT_EQ(judged(524, {}, R"({"error": 1})"), "GATEWAY_TIMEOUT");
  EXPECT_EQ(judged(502, {}, R"({"a": 1, "a": 2})"), "GATEWAY_UNAVAILABLE");  // not JSON
  EXPECT_EQ(judged(502, {}, shallow), "GATEWAY_UNAVAILABLE");
  EXPECT_EQ(judged(502, {}, deep), REFUSED);
  for (const char* header : {"X-Encrypted", "x-key-id", "X-REQUEST-ID", "X-Session-Key", "x-timestamp-ms"}) {
    EXPECT_EQ(judged(503, {{header, "1"}}, ""), "accepted") << header;
  }
  for (const char* member : {"salt", "nonce", "ciphertext", "tag", "payload"}) {
    Json body = json_of(R"({"error": 1})");
    // A member holding null is enough, since only its presence is tested.
    body[member] = nullptr;
    EXPECT_EQ(judged(504, {}, body.dump()), "accepted") << member;
  }
  for (int status : {200, 302, 404, 429, 500, 501, 505, 523}) EXPECT_EQ(judged(status, {}, ""), "accepted") << status;
}

// An absent or null marker reads as schema 2, and only the integer 3 reads as schema 3. The value
// 2, any other number or type, and a non-object payload all raise a ProtocolError.
TEST(QuotaSchema, IsReadFromTheMarker) {
  const std::vector<std::pair<const char*, std::string>> cases{
      {R"({})", "2"},
      {R"({"schema_version": null})", "2"},
      {R"({"schema_version": 3})", "3"},
      {R"({"schema_version": 2})", REFUSED},
      {R"({"schema_version": 4})", REFUSED},
      {R"({"schema_version": 3.0})", REFUSED},
      {R"({"schema_version": "3"})", REFUSED},
      {R"({"schema_version": true})", REFUSED},
      {R"([3])", REFUSED},
  };
  for (const auto& [payload, expected] : cases) {
    std::string result;
    try {
      result = std::to_string(reported_quota_schema(json_of(payload)));
    } catch (const ProtocolError&) {
      result = REFUSED;
    }
    EXPECT_EQ(result, expected) << payload;
  }
}

}  // namespace
}  // namespace kovra
