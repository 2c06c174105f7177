#include "app/transfers/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/posix_file.h"
#include "app/platform/thread_name.h"

namespace kovra::transfers {
namespace {

std::int64_t page_size() {
  static const std::int64_t size = [] {
    const long reported = ::sysconf(_SC_PAGESIZE);
    return reported > 0 ? static_cast<std::int64_t>(reported) : std::int64_t{4096};
  }();
  return size;
}

// Errors that mean the disk lost written data, as opposed to a file system
// that cannot take these hints.
bool is_write_failure(int error_number) {
  return error_number == EIO || error_number == ENOSPC || error_number == EDQUOT;
}

// Runs one call of the write-out: a lost write ends the download, any other
// refusal only means that the hint was not taken. True when the call succeeded.
template <typename Call>
bool hand_to_disk(Call&& call) {
  try {
    call();
    return true;
  } catch (const posix::FileError& error) {
    if (is_write_failure(error.error_number())) throw;
    return false;
  }
}

}  // namespace

WriteBehind::WriteBehind(int fd, std::int64_t size, std::int64_t window, const TransferFileOps& ops)
    : fd_(fd),
      window_(window),
      // The page that holds the old end is complete once the first window is.
      first_window_(size - size % page_size()),
      size_(size),
      ops_(ops) {
#if !defined(__linux__)
  enabled_ = false;
#endif
  if (window_ <= 0 || window_ % page_size() != 0) enabled_ = false;
  if (!enabled_) return;
  thread_ = std::thread([this] { run(); });
  try {
    flush_thread_ = std::thread([this] { run_flushes(); });
  } catch (...) {
    stop();
    throw;
  }
}

WriteBehind::~WriteBehind() { stop(); }

void WriteBehind::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (flush_thread_.joinable()) flush_thread_.join();
}

void WriteBehind::appended(std::int64_t bytes) {
  size_ += bytes;
  if (!enabled_) return;
  const std::int64_t complete = (size_ - first_window_) / window_;
  std::unique_lock lock(mutex_);
  if (complete == complete_) return;
  wait_for_disk(ops_, lock, changed_, [&] { return failure_ || complete - settled_ <= MAX_UNSETTLED; });
  if (failure_) std::rethrow_exception(failure_);
  complete_ = complete;
  lock.unlock();
  changed_.notify_all();
}

void WriteBehind::finish() {
  if (enabled_) {
    {
      std::unique_lock lock(mutex_);
      draining_ = true;
      changed_.notify_all();
      wait_for_disk(ops_, lock, changed_, [&] { return failure_ || settled_ == complete_; });
    }
    stop();
  }
  // Both threads have stopped: nothing can set the failure any more.
  if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::run() {
  platform::set_current_thread_name("kovra-settle");
  std::unique_lock lock(mutex_);
  try {
    while (true) {
      changed_.wait(lock, [&] {
        return stopping_ || submitted_ < complete_ || submitted_ - settled_ >= WINDOWS_IN_FLIGHT ||
               (draining_ && settled_ < submitted_);
      });
      if (stopping_) return;
      // Start the next complete window while there is room, else wait for the oldest.
      const bool start = submitted_ < complete_ && submitted_ - settled_ < WINDOWS_IN_FLIGHT;
      const std::int64_t index = start ? submitted_++ : settled_;
      lock.unlock();
      if (start) {
        start_window(index);
      } else {
        wait_for_window(index);
      }
      lock.lock();
      if (!start) {
        ++settled_;
        changed_.notify_all();
      }
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    failure_ = std::current_exception();
    changed_.notify_all();
  }
}

void WriteBehind::run_flushes() {
  platform::set_current_thread_name("kovra-flush");
  std::unique_lock lock(mutex_);
  try {
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || flush_asked_ > flushed_; });
      if (stopping_) return;
      const std::int64_t asked = flush_asked_;
      lock.unlock();
      hand_to_disk([&] { ops_.fdatasync(fd_); });
      lock.lock();
      flushed_ = asked;
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    failure_ = std::current_exception();
    changed_.notify_all();
  }
}

void WriteBehind::start_window(std::int64_t index) {
#if defined(__linux__)
  // Only starts the write-out; most failures show when the window is waited for.
  hand_to_disk([&] { ops_.sync_file_range(fd_, window_start(index), window_, SYNC_FILE_RANGE_WRITE); });
#else
  (void)index;
#endif
}

void WriteBehind::wait_for_window(std::int64_t index) {
#if defined(__linux__)
  const std::int64_t start = window_start(index);
  const bool written = hand_to_disk([&] {
    ops_.sync_file_range(fd_, start, window_,
                         SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  });
  // The window is on the disk: its pages are clean and nobody reads them now.
  if (written) hand_to_disk([&] { ops_.posix_fadvise(fd_, start, window_, POSIX_FADV_DONTNEED); });
  // A disk with a write cache may still hold the windows only there; asking
  // it to keep them as they come spreads that work over the download. The
  // request runs on a thread of its own: a sync can take a long while, and
  // the next windows go on being written out meanwhile.
  if ((index + 1) % WINDOWS_PER_FLUSH == 0) {
    {
      std::lock_guard lock(mutex_);
      flush_asked_ = index + 1;
    }
    changed_.notify_all();
  }
#else
  (void)index;
#endif
}

}  // namespace kovra::transfers
