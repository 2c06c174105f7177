/*
 * Maps error codes to their base retry delays, stretches a delay by a random 2.5 % to 7.5 %, and
 * builds the user-facing retry texts. Numbers in these texts are written by std::to_chars, which
 * does not depend on the process locale.
 */
#include "app/services/tasks/analysis/retry_policy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "app/domain/value_errors.h"

namespace kovra {

namespace {

// Delays of transient network and gateway failures, in the order they are used.
constexpr std::array<double, 3> NETWORK_DELAYS{2.0, 5.0, 10.0};
// A busy analysis service waits longer than a network failure, starting at 18 s.
constexpr std::array<double, 2> BUSY_DELAYS{18.0, 30.0};

}  // namespace

// Every code not listed falls to the default case and gets an empty span, so it gets no automatic
// retry.
std::span<const double> base_retry_delays(ErrorCode code) {
  switch (code) {
    case ErrorCode::NETWORK_UNSTABLE:
    case ErrorCode::GATEWAY_TIMEOUT:
    case ErrorCode::GATEWAY_UNAVAILABLE:
      return NETWORK_DELAYS;
    case ErrorCode::ANALYSIS_BUSY:
      return BUSY_DELAYS;
    default:
      return {};
  }
}

// Example: a base of 10 s and a unit of 0.5 give 10 × (1.025 + 0.025) = 10.5 s. A unit of 0 gives
// 10.25 s and a unit of 1 gives 10.75 s.
double jittered_retry_delay(double base, const std::function<double()>& random_unit) {
  double value = 0.0;
  try {
    // An empty source is treated like a source that threw, so both reach the caller as the same
    // runtime_error.
    if (!random_unit) throw std::bad_function_call();
    value = random_unit();
  } catch (const std::exception&) {
    // The source's own failure says nothing the caller can use.
    throw std::runtime_error("analysis retry random source failed");
  }
  if (!std::isfinite(value)) throw InvalidValue("analysis retry random unit must be finite");
  // Values outside 0..1 are clamped, so the stretch stays between 2.5 % and 7.5 %.
  const double unit = std::min(1.0, std::max(0.0, value));
  return base * (1.025 + unit * 0.05);
}

std::string maintenance_retry_message(double retry_delay) {
  // The delay is rounded up, so 17.2 s shows as 18. A negative delay shows as 0.
  const auto seconds = static_cast<long long>(std::ceil(std::max(0.0, retry_delay)));
  return std::string(MAINTENANCE_WAIT_MESSAGE) + "（下次尝试：" + std::to_string(seconds) + " 秒后）";
}

std::string retry_timeline_message(std::string_view error_message, int retry_index, double retry_delay) {
  return std::string(error_message) + "（第 " + std::to_string(retry_index) + " 次，" +
         general_number_text(retry_delay) + " 秒后重试）";
}

std::string retry_speed_text(bool budget_on, int retry_index, int retry_limit) {
  if (budget_on) return std::string(RECOVERY_WAIT_SPEED_TEXT);
  return "分析重试 " + std::to_string(retry_index) + "/" + std::to_string(retry_limit);
}

std::string general_number_text(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
  // If the buffer is too small, to_chars reports an error; that case gives "0" instead of an empty
  // or partial string.
  if (result.ec != std::errc()) return "0";
  return std::string(buffer.data(), result.ptr);
}

}  // namespace kovra
