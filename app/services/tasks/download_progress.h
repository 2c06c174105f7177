#pragma once
// How a task's download shows on its row: byte progress mapped onto the
// download band of the task's progress (45 to 94 %), reports of an
// unchanged percentage held back for 0.25 s, the downloaded-size text, the
// step once the video is published, and the automatic resume notice.

#include <cstdint>
#include <string>
#include <string_view>

namespace kovra {

inline constexpr int DOWNLOAD_PROGRESS_START = 45;
inline constexpr int DOWNLOAD_PROGRESS_END = 94;
inline constexpr double DOWNLOAD_UPDATE_INTERVAL_SECONDS = 0.25;

// min(94, 45 + ⌊min(1, downloaded ÷ total) × 49⌋), 45 without a known size;
// negative counts count as 0.
int download_band_progress(std::int64_t downloaded, std::int64_t total);

// The task's progress once `done` of `total` resources are published:
// min(95, 45 + ⌊done ÷ max(1, total) × 50⌋).
int published_resource_progress(std::int64_t done, std::int64_t total);

// Decimal units: "1.2 GB", "3.4 MB" (one decimal), "15 KB" (none), "999 B";
// the unit is chosen before rounding (999999 gives "1000 KB"), halves go to
// the even neighbour, a negative count is "0 B".
std::string format_downloaded_size(std::int64_t byte_count);

// The progress reports of one task run: the first always goes out, a
// changed percentage at once, an unchanged one only 0.25 s after the last
// report that went out.
class ProgressThrottle {
 public:
  // Whether a report of `progress` at `now` (monotonic seconds) goes out;
  // one that does becomes the last report.
  bool admit(int progress, double now);

 private:
  int last_progress_ = DOWNLOAD_PROGRESS_START - 1;
  double last_update_ = 0.0;
};

// "2", or "2/5" with an attempt limit (0: none).
std::string resume_attempt_text(std::int64_t attempt, std::int64_t limit);
// The row's notice while an interrupted download is retried: "自动续传 2".
inline constexpr std::string_view RESUME_SPEED_PREFIX = "自动续传 ";
std::string resume_speed_text(std::int64_t attempt, std::int64_t limit);
// Its timeline line: "网络连接波动，正在从断点继续（第 2 次）".
std::string resume_timeline_message(std::int64_t attempt, std::int64_t limit);

}  // namespace kovra
