#pragma once
// The progress of one download on one line: percent, bytes so far, the size
// and the speed. On a terminal the line is redrawn in place (at most ten
// times a second); elsewhere only the final state is written, so logs keep
// one line per download.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>

namespace kovra::road {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ProgressLine(std::ostream& out, bool terminal, Clock clock = std::chrono::steady_clock::now);

  // Where the download continues from: bytes of an earlier partial count
  // toward the progress but not toward the speed.
  void start_from(std::int64_t offset);
  // Bytes of the file so far and the size it must reach (0: unknown).
  void update(std::int64_t downloaded, std::int64_t total);
  // Writes the final state and ends the line.
  void finish();
  // Ends a line left open on the terminal, so that what follows starts on a
  // line of its own.
  void interrupt();

  // "45% · 0.9 MB / 2.1 MB · 12.3 MB/s"; without a known size only the bytes and the speed.
  std::string text() const;

 private:
  struct Sample {
    std::chrono::steady_clock::time_point time;
    std::int64_t bytes;
  };

  void draw();
  std::int64_t bytes_per_second() const;

  std::ostream& out_;
  bool terminal_;
  Clock clock_;
  std::int64_t downloaded_ = 0;
  std::int64_t total_ = 0;
  std::deque<Sample> recent_;  // the last two seconds, oldest first
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;
};

}  // namespace kovra::road
