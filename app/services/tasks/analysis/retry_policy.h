#pragma once
// The automatic retry rules of analysis requests: the base delays by error
// code, the random stretch of a scheduled delay, and the texts that tell the
// user about a coming retry.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/domain/errors.h"

namespace kovra {

// The base delay of a retryable error whose delay table is used up while the
// automatic-recovery budget is off.
inline constexpr double BATCH_RECOVERY_COOLDOWN_SECONDS = 18.0;

// Speed text of a task that waits while the service is in maintenance, and
// the start of its maintenance timeline line.
inline constexpr std::string_view MAINTENANCE_WAIT_MESSAGE = "云端服务恢复中";
// Speed text of a task whose analysis waits for an automatic retry while the
// automatic-recovery budget runs.
inline constexpr std::string_view RECOVERY_WAIT_SPEED_TEXT = "等待云端恢复";
// The failure text of a task whose analysis ended because automatic recovery
// was given up (the budget spent, or the server's policy said stop).
inline constexpr std::string_view AUTOMATIC_RECOVERY_STOPPED_MESSAGE =
    "云端连接持续异常，已暂停自动恢复；可稍后继续处理";

// The base delays in seconds of the automatic retries of `code`, in the
// order they are used; empty for a code that is not retried automatically
// (also for codes whose own retryable flag is set).
std::span<const double> base_retry_delays(ErrorCode code);

// `base` stretched by 2.5 % to 7.5 %, never shortened: base × (1.025 +
// u × 0.05) with u the random source's value clamped to 0..1. A source that
// fails raises std::runtime_error("analysis retry random source failed"); a
// value that is not finite raises InvalidValue("analysis retry random unit
// must be finite").
double jittered_retry_delay(double base, const std::function<double()>& random_unit);

// "云端服务恢复中（下次尝试：N 秒后）", N the delay rounded up to whole seconds.
std::string maintenance_retry_message(double retry_delay);
// "<message>（第 i 次，d 秒后重试）", d in general number form.
std::string retry_timeline_message(std::string_view error_message, int retry_index, double retry_delay);
// "等待云端恢复" while the budget runs, else "分析重试 i/n".
std::string retry_speed_text(bool budget_on, int retry_index, int retry_limit);

// Six significant digits, fixed notation for decimal exponents -4 to 5 and
// exponent notation otherwise (3.2e-05), trailing zeros dropped: 2.0 -> "2",
// 18.123456 -> "18.1235". Independent of the process locale.
std::string general_number_text(double value);

}  // namespace kovra
