#pragma once
// The write-out of a growing file while it is still being written.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kovra::transfers {

// Hands a file's written pages to the disk in whole windows: the writer
// starts the write-out of each window as it completes, and a thread of its
// own waits for the windows in order, drops their clean pages and, every few
// windows, makes the device keep what it has, so that the sync before
// publication finds little left to do. Never submits a page that is still
// being filled.
class WriteBehind {
 public:
  static constexpr std::int64_t DEFAULT_WINDOW = 8 * 1024 * 1024;
  // Windows on their way to the disk at most; the writer waits beyond.
  static constexpr std::size_t MAX_UNSETTLED = 8;
  // The device is asked to keep what it has after this many windows.
  static constexpr std::size_t WINDOWS_PER_FLUSH = 8;

  // `fd`: the file, already holding `size` bytes that are not this writer's
  // concern. A window that is no multiple of the page size leaves the
  // write-out to the system. Throws std::system_error when the thread cannot start.
  WriteBehind(int fd, std::int64_t size, std::int64_t window = DEFAULT_WINDOW);
  // Stops without waiting for the windows still on their way.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // `bytes` more were appended. Throws posix::FileError when the disk
  // reported a failed write of an earlier window.
  void appended(std::int64_t bytes);

 private:
  void settle();
  void settle_window(std::int64_t start, std::size_t settled);

  int fd_;
  std::int64_t window_;
  std::int64_t size_;
  std::int64_t submitted_;  // bytes before this offset are on their way to the disk
  bool enabled_ = true;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::int64_t> unsettled_;  // starts of submitted windows, oldest first
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace kovra::transfers
