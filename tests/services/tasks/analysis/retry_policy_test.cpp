/*
 * Tests the analysis retry policy: the base delays for each error code, the jitter that stretches
 * a delay by a random unit, and the texts shown while retrying. The random unit is passed in as a
 * lambda, so every expected delay is exact.
 */
#include "app/services/tasks/analysis/retry_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// Copies the delays into a vector so gtest can compare them with a literal list.
std::vector<double> delays_of(ErrorCode code) {
  const auto delays = base_retry_delays(code);
  return {delays.begin(), delays.end()};
}

TEST(RetryPolicy, BaseDelaysFollowTheCodeAndAreEmptyForCodesNotRetriedAutomatically) {
  const std::vector<double> network{2.0, 5.0, 10.0};
  EXPECT_EQ(delays_of(ErrorCode::NETWORK_UNSTABLE), network);
  EXPECT_EQ(delays_of(ErrorCode::GATEWAY_TIMEOUT), network);
  EXPECT_EQ(delays_of(ErrorCode::GATEWAY_UNAVAILABLE), network);
  EXPECT_EQ(delays_of(ErrorCode::ANALYSIS_BUSY), (std::vector<double>{18.0, 30.0}));
  // Retryable by their own flag, but not by the analysis road.
  for (const ErrorCode code : {ErrorCode::DAILY_QUOTA_EXHAUSTED, ErrorCode::TICKET_EXPIRED,
                               ErrorCode::RESOURCE_UNAVAILABLE, ErrorCode::DOWNLOAD_DELIVERY_FAILED}) {
    EXPECT_TRUE(base_retry_delays(code).empty()) << to_text(code);
  }
}

TEST(RetryPolicy, JitterStretchesByTwoAndAHalfToSevenAndAHalfPercent) {
  struct Case {
    double base;
    double unit;
    double expected;
  };
  for (const Case& c : std::vector<Case>{{10.0, 0.0, 10.25},
                                         {10.0, 1.0, 10.75},
                                         {10.0, 0.5, 10.5},
                                         {10.0, -3.0, 10.25},  // clamped to 0
                                         {10.0, 7.0, 10.75},   // clamped to 1
                                         {0.0, 0.5, 0.0}}) {
    EXPECT_NEAR(jittered_retry_delay(c.base, [&] { return c.unit; }), c.expected, 1e-12) << c.base << " " << c.unit;
  }
}

// A NaN or infinite unit raises InvalidValue, and any exception from the source itself, here
// out_of_range, comes out as a runtime_error with its own message.
TEST(RetryPolicy, JitterRefusesAFaultyRandomSource) {
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    try {
      jittered_retry_delay(3.0, [bad] { return bad; });
      ADD_FAILURE() << "accepted " << bad;
    } catch (const InvalidValue& error) {
      EXPECT_STREQ(error.what(), "analysis retry random unit must be finite");
    }
  }
  try {
    jittered_retry_delay(3.0, []() -> double { throw std::out_of_range("source broke"); });
    ADD_FAILURE() << "a failing source was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "analysis retry random source failed");
  }
}

TEST(RetryPolicy, RetryTextsHaveTheirExactForm) {
  // The maintenance wait is rounded up to whole seconds (122.3 shows as 123), while the retry
  // timeline keeps up to six significant digits, as the next test sets out.
  EXPECT_EQ(maintenance_retry_message(122.3), "云端服务恢复中（下次尝试：123 秒后）");
  EXPECT_EQ(maintenance_retry_message(0.0), "云端服务恢复中（下次尝试：0 秒后）");
  EXPECT_EQ(retry_timeline_message("网络不稳定", 1, 3.075), "网络不稳定（第 1 次，3.075 秒后重试）");
  EXPECT_EQ(retry_timeline_message("网络不稳定", 2, 18.0), "网络不稳定（第 2 次，18 秒后重试）");
  // When the first argument is true, the maintenance text wins whatever the counts; otherwise the
  // text shows the attempt over the total.
  EXPECT_EQ(retry_speed_text(true, 3, 2), "等待云端恢复");
  EXPECT_EQ(retry_speed_text(false, 1, 2), "分析重试 1/2");
}

// The rows match printf's %g: six significant digits with trailing zeros dropped, and exponent
// form for values below 1e-4 or from 1e6 up.
TEST(RetryPolicy, GeneralNumberFormKeepsSixSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{2.0, "2"},
                                         {2.05, "2.05"},
                                         {18.123456, "18.1235"},
                                         {0.0, "0"},
                                         {0.0001, "0.0001"},
                                         {3.2e-05, "3.2e-05"},
                                         {123456.0, "123456"},
                                         {1234567.0, "1.23457e+06"}}) {
    EXPECT_EQ(general_number_text(c.value), c.text) << c.value;
  }
}

}  // namespace
}  // namespace kovra
