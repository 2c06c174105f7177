#pragma once
// The write-out of a growing file while it is still being written.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "app/transfers/transfer_file_ops.h"

namespace kovra::transfers {

// Hands a file's written pages to the disk in whole windows while the file
// still grows. The writer only tells when a window is complete; a thread of
// its own starts the write-out of each complete window at once, waits for a
// window once a few newer ones are on their way and drops its clean pages.
// Every few windows a second thread makes the device keep what it has (a
// sync), so that the sync before publication finds little left to do; the
// write-out goes on while a sync runs, since a sync can take far longer than
// writing a window.
//
// A failure that the disk reports to any of these calls (EIO, ENOSPC,
// EDQUOT) is kept until the writer hears of it: the system reports such an
// error once, so a later sync may well succeed over data that never reached
// the disk.
class WriteBehind {
 public:
  static constexpr std::int64_t DEFAULT_WINDOW = 8 * 1024 * 1024;
  // Windows written out at once before the oldest is waited for.
  static constexpr std::int64_t WINDOWS_IN_FLIGHT = 4;
  // Complete windows not yet on the disk at most; the writer waits beyond.
  // Room for a short stall of the disk without stalling the download.
  static constexpr std::int64_t MAX_UNSETTLED = 16;
  // The device is asked to keep what it has after this many windows; the
  // requests that come while a sync runs are covered by the next one.
  static constexpr std::int64_t WINDOWS_PER_FLUSH = 2;

  // `fd`: the file, already holding `size` bytes that are not this writer's
  // concern. A window that is no multiple of the page size leaves the
  // write-out to the system. `ops` makes the calls and must outlive the
  // writer. Throws std::system_error when a thread cannot start.
  WriteBehind(int fd, std::int64_t size, std::int64_t window = DEFAULT_WINDOW,
              const TransferFileOps& ops = *system_transfer_file_ops());
  // Stops without waiting for the windows still on their way (a sync that
  // has started is waited for) and without reporting a failure.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // `bytes` more were appended. Waits while MAX_UNSETTLED complete windows
  // are not on the disk yet. Throws posix::FileError when the disk reported
  // a failure of an earlier window or sync.
  void appended(std::int64_t bytes);
  // The file is complete: waits until every complete window is written out,
  // then stops (a sync that has only been asked for is left to the caller's
  // final sync). Throws the first failure the disk reported, if any.
  void finish();

 private:
  void run();
  std::int64_t window_start(std::int64_t index) const { return first_window_ + index * window_; }
  void start_window(std::int64_t index);
  void wait_for_window(std::int64_t index);
  void run_flushes();
  void stop();

  int fd_;
  std::int64_t window_;
  std::int64_t first_window_;  // the first window starts here, at a page boundary
  std::int64_t size_;
  const TransferFileOps& ops_;
  bool enabled_ = true;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t complete_ = 0;   // windows the writer has filled
  std::int64_t submitted_ = 0;  // windows whose write-out was started
  std::int64_t settled_ = 0;    // windows on the disk
  bool draining_ = false;       // the file is complete: wait for every window
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::int64_t flush_asked_ = 0;  // windows the device is to keep
  std::int64_t flushed_ = 0;      // windows the last sync started after
  std::thread thread_;
  std::thread flush_thread_;
};

}  // namespace kovra::transfers
