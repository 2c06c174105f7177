#include "app/domain/error_policy.h"

#include <gtest/gtest.h>

#include "app/domain/errors.h"

namespace kovra {
namespace {

constexpr const char* REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

Json policy_json() {
  return Json{{"version", 1},
              {"category", "capacity"},
              {"reason", "CAPACITY_BUSY"},
              {"diagnostic_id", REQUEST_ID},
              {"action", "wait"},
              {"retry_after_seconds", 30},
              {"max_attempts", 2},
              {"message", "云端繁忙，请稍候"}};
}

ErrorPolicy parse(const Json& value, ErrorCode code = ErrorCode::ANALYSIS_BUSY) {
  return parse_error_policy(value, code, REQUEST_ID);
}

Json with(const char* member, Json value) {
  Json policy = policy_json();
  policy[member] = std::move(value);
  return policy;
}

TEST(ErrorPolicy, AcceptsWellFormedPolicy) {
  const ErrorPolicy policy = parse(policy_json());
  EXPECT_EQ(policy.category(), "capacity");
  EXPECT_EQ(policy.reason(), "CAPACITY_BUSY");
  EXPECT_EQ(policy.diagnostic_id(), REQUEST_ID);
  EXPECT_EQ(policy.action(), "wait");
  EXPECT_EQ(policy.retry_after_seconds(), 30);
  EXPECT_EQ(policy.max_attempts(), 2);
  EXPECT_EQ(policy.message(), "云端繁忙，请稍候");

  const ClientError error(ErrorCode::ANALYSIS_BUSY, {.policy = policy});
  EXPECT_EQ(error.user_message(), "云端繁忙，请稍候");
  EXPECT_TRUE(error.retryable());
  EXPECT_EQ(error.repr(), "ClientError(code='ANALYSIS_BUSY')");
}

TEST(ErrorPolicy, RefusesMalformedObjects) {
  Json extra = policy_json();
  extra["extra"] = 1;
  Json missing = policy_json();
  missing.erase("message");
  const std::vector<Json> refused{
      Json::array(), Json("text"), Json(3), Json(nullptr), extra, missing,
      with("version", 2), with("version", 1.0), with("version", true),
      with("category", "network"),
      with("reason", "capacity_busy"), with("reason", std::string(65, 'A')),
      with("action", "Wait"), with("action", std::string(33, 'a')),
      with("diagnostic_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"),
      with("diagnostic_id", "0f8fad5b-d9cb-169f-a165-70867728950e"),
      with("diagnostic_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"),
      with("retry_after_seconds", -1), with("retry_after_seconds", 2147483648LL),
      with("retry_after_seconds", true), with("max_attempts", 1.5),
      with("message", ""), with("message", std::string(161, 'x')),
      with("message", "line\nbreak"), with("message", "tab\there"), with("message", "a@b"),
      with("message", "a/b"), with("message", "rtl \u202e override"), with("message", "visit kovra.cn now"),
      with("message", "file report.pdf"),
  };
  for (const Json& value : refused) {
    EXPECT_THROW(parse(value), ProtocolError) << value.dump();
  }
}

TEST(ErrorPolicy, CategoryFollowsTheCode) {
  EXPECT_NO_THROW(parse(with("category", "delivery"), ErrorCode::TICKET_EXPIRED));
  EXPECT_NO_THROW(parse(with("category", "delivery"), ErrorCode::RESOURCE_UNAVAILABLE));
  EXPECT_THROW(parse(policy_json(), ErrorCode::TICKET_EXPIRED), ProtocolError);
}

TEST(ErrorPolicy, MessageBoundariesAndAllowedCharacters) {
  EXPECT_NO_THROW(parse(with("message", std::string(160, 'x'))));
  std::string chinese;
  for (int i = 0; i < 160; ++i) chinese += "中";
  EXPECT_NO_THROW(parse(with("message", chinese)));
  EXPECT_NO_THROW(parse(with("message", "right-to-left mark \u200f ok")));
  for (const char* fine : {"version 2.5 now", "a.b single letter", "中文.中文"}) {
    EXPECT_NO_THROW(parse(with("message", fine))) << fine;
  }
}

TEST(ErrorPolicy, UnknownReasonAndActionAreNeutralised) {
  const ErrorPolicy unknown = parse(with("reason", "SOMETHING_NEW"));
  EXPECT_EQ(unknown.reason(), "UNKNOWN");
  EXPECT_EQ(unknown.message(), user_message(ErrorCode::ANALYSIS_BUSY));

  Json delivery = with("category", "delivery");
  delivery["reason"] = "SOMETHING_NEW";
  EXPECT_EQ(parse(delivery, ErrorCode::RESOURCE_UNAVAILABLE).message(),
            user_message(ErrorCode::DOWNLOAD_DELIVERY_FAILED));

  EXPECT_EQ(parse(with("action", "dance")).action(), "stop");
}

TEST(ErrorPolicy, NumbersAreCapped) {
  EXPECT_EQ(parse(with("retry_after_seconds", 0)).retry_after_seconds(), 0);
  EXPECT_EQ(parse(with("retry_after_seconds", 600)).retry_after_seconds(), 60);
  EXPECT_EQ(parse(with("retry_after_seconds", 2147483647)).retry_after_seconds(), 60);
  EXPECT_EQ(parse(with("max_attempts", 5)).max_attempts(), 2);
}

TEST(ErrorPolicy, AllowsRetry) {
  Json network = with("category", "network");
  const ErrorPolicy wait = parse(network, ErrorCode::NETWORK_UNSTABLE);
  EXPECT_TRUE(wait.allows_retry(0));
  EXPECT_TRUE(wait.allows_retry(1));
  EXPECT_FALSE(wait.allows_retry(2));
  EXPECT_FALSE(wait.allows_retry(-1));

  network["action"] = "stop";
  const ErrorPolicy stop = parse(network, ErrorCode::NETWORK_UNSTABLE);
  EXPECT_FALSE(stop.allows_retry(0));

  Json delivery = with("category", "delivery");
  EXPECT_FALSE(parse(delivery, ErrorCode::TICKET_EXPIRED).allows_retry(0));
  EXPECT_FALSE(parse(with("max_attempts", 0)).allows_retry(0));
}

}  // namespace
}  // namespace kovra
