/*
 * Turns download counts into what a task row shows. Byte progress maps onto the 45–94 band, and
 * published resources onto a step capped at 95. Sizes use decimal units, a throttle drops repeated
 * percentages within 0.25 s, and the resume texts are built here. The throttle works on monotonic
 * seconds its caller supplies and keeps no lock of its own.
 */
#include "app/services/tasks/download_progress.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "app/services/tasks/task_service.h"

namespace kovra {
namespace {

// Fixed-point text with `decimals` places, independent of the process
// locale (Qt sets it from the user's); halves round to even.
std::string fixed_text(double value, int decimals) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                    decimals);
  // The buffer is wide enough for the magnitudes written here, at most a few digits before the
  // point.
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

// Example: 500 of 1000 bytes gives 45 + ⌊0.5 × 49⌋ = 69, and a finished download gives 45 + 49 =
// 94.
int download_band_progress(std::int64_t downloaded, std::int64_t total) {
  downloaded = std::max<std::int64_t>(0, downloaded);
  total = std::max<std::int64_t>(0, total);
  // An unknown size holds the bar at the start of the band instead of dividing by zero.
  if (total == 0) return DOWNLOAD_PROGRESS_START;
  const double ratio = std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(total));
  const int band = DOWNLOAD_PROGRESS_END - DOWNLOAD_PROGRESS_START;
  // The ratio is already capped at 1, so the outer min only keeps the result inside the band.
  return std::min(DOWNLOAD_PROGRESS_END, DOWNLOAD_PROGRESS_START + static_cast<int>(ratio * band));
}

int published_resource_progress(std::int64_t done, std::int64_t total) {
  // Example: 1 of 2 resources gives 45 + 25 = 70. All published gives 95, the cap. A total of 0 is
  // treated as 1, so 0 done gives 45.
  const double share = static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(1, total));
  return std::min(95, DOWNLOAD_PROGRESS_START + static_cast<int>(share * 50));
}

std::string format_downloaded_size(std::int64_t byte_count) {
  const std::int64_t n = std::max<std::int64_t>(0, byte_count);
  const double value = static_cast<double>(n);
  // Thresholds are checked from the largest unit down, so 1,500,000 bytes becomes "1.5 MB", not
  // "1500 KB".
  if (n >= 1'000'000'000) return fixed_text(value / 1e9, 1) + " GB";
  if (n >= 1'000'000) return fixed_text(value / 1e6, 1) + " MB";
  if (n >= 1'000) return fixed_text(value / 1e3, 0) + " KB";
  return std::to_string(n) + " B";
}

bool ProgressThrottle::admit(int progress, double now) {
  // Example: 60 at 1.0 s goes out; 60 again at 1.1 s is held back; 60 at 1.3 s or 61 at 1.1 s goes
  // out. The first report always passes because the initial last value, 44, lies below the band.
  if (progress == last_progress_ && now - last_update_ < DOWNLOAD_UPDATE_INTERVAL_SECONDS) return false;
  last_progress_ = progress;
  last_update_ = now;
  return true;
}

std::string resume_attempt_text(std::int64_t attempt, std::int64_t limit) {
  // A limit of 0 means the number of attempts is not bounded, so only the attempt number is shown.
  return limit != 0 ? std::to_string(attempt) + "/" + std::to_string(limit) : std::to_string(attempt);
}

std::string resume_speed_text(std::int64_t attempt, std::int64_t limit) {
  return std::string(RESUME_SPEED_PREFIX) + resume_attempt_text(attempt, limit);
}

// A queued or active task counts as waiting on the service while its analysis is pending or while
// its row shows the automatic-resume notice. Any other status never counts.
bool waits_on_service(const DownloadTask& task) {
  if (task.status != TaskStatus::QUEUED && task.status != TaskStatus::ACTIVE) return false;
  return task.analysis_waiting || task.speed_text.starts_with(RESUME_SPEED_PREFIX);
}

std::string resume_timeline_message(std::int64_t attempt, std::int64_t limit) {
  return "网络连接波动，正在从断点继续（第 " + resume_attempt_text(attempt, limit) + " 次）";
}

}  // namespace kovra
