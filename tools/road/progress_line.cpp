/*
 * Shows one download's progress as a percentage, sizes and a speed. On a terminal it redraws a
 * single line in place, at most every 100 ms; otherwise it prints the line once at finish. The
 * speed comes from a deque of time and byte samples: update appends a sample and trims the front,
 * start_from resets the deque at a resume offset, and bytes_per_second divides the byte change by
 * the time between the oldest and newest samples.
 */
#include "tools/road/progress_line.h"

#include <algorithm>

#include "app/models/task_state.h"

namespace kovra::road {
namespace {

constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};
// The speed is that of the last two seconds, so it follows the connection.
constexpr std::chrono::seconds SPEED_WINDOW{2};
constexpr std::string_view CLEAR_TO_END = "\033[K";

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal), clock_(std::move(clock)) {
  recent_.push_back({clock_(), 0});
}

void ProgressLine::start_from(std::int64_t offset) {
  downloaded_ = offset;
  recent_.assign(1, {clock_(), offset});
}

void ProgressLine::update(std::int64_t downloaded, std::int64_t total) {
  const auto now = clock_();
  downloaded_ = downloaded;
  total_ = total;
  recent_.push_back({now, downloaded});
  while (recent_.size() > 2 && now - recent_[1].time >= SPEED_WINDOW) recent_.pop_front();
  if (terminal_ && (!drawn_ || now - last_draw_ >= REDRAW_INTERVAL)) {
    last_draw_ = now;
    draw();
  }
}

void ProgressLine::finish() {
  if (terminal_) {
    draw();
  } else {
    out_ << "  " << text();
  }
  out_ << std::endl;
  drawn_ = false;
}

void ProgressLine::interrupt() {
  if (terminal_ && drawn_) out_ << std::endl;
  drawn_ = false;
}

std::string ProgressLine::text() const {
  std::string line;
  if (total_ > 0) {
    // Capped at 100 in case downloaded exceeds total.
    line = std::to_string(std::min<std::int64_t>(100, downloaded_ * 100 / total_)) + "% · " +
           DownloadTask::format_file_size(downloaded_) + " / " + DownloadTask::format_file_size(total_);
  } else {
    line = DownloadTask::format_file_size(downloaded_);
  }
  return line + " · " + DownloadTask::format_file_size(bytes_per_second()) + "/s";
}

void ProgressLine::draw() {
  out_ << "\r  " << text() << CLEAR_TO_END << std::flush;
  drawn_ = true;
}

std::int64_t ProgressLine::bytes_per_second() const {
  const Sample& oldest = recent_.front();
  const Sample& newest = recent_.back();
  const double seconds = std::chrono::duration<double>(newest.time - oldest.time).count();
  if (seconds <= 0) return 0;
  return static_cast<std::int64_t>(static_cast<double>(newest.bytes - oldest.bytes) / seconds);
}

}  // namespace kovra::road
