#include "app/transfers/partial_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/posix_file.h"
#include "app/platform/thread_name.h"
#include "app/transfers/checkpoint_directory.h"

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

}  // namespace

WriteBehind::WriteBehind(int fd, std::int64_t size, std::int64_t window, std::size_t windows_in_flight)
    : fd_(fd),
      window_(window),
      windows_in_flight_(windows_in_flight),
      size_(size),
      // The page that holds the old end is complete once the first window is.
      submitted_(size - size % page_size()) {
#if !defined(__linux__)
  enabled_ = false;
#endif
  if (window_ <= 0 || window_ % page_size() != 0) enabled_ = false;
}

void WriteBehind::appended(std::int64_t bytes) {
  size_ += bytes;
  while (enabled_ && size_ - submitted_ >= window_) submit_window();
}

void WriteBehind::submit_window() {
#if defined(__linux__)
  // Only starts the write-out of pages that are complete; a failure here is
  // reported again when the window is waited for.
  if (::sync_file_range(fd_, submitted_, window_, SYNC_FILE_RANGE_WRITE) != 0 && !is_write_failure(errno)) {
    enabled_ = false;
    return;
  }
#endif
  in_flight_.push_back(submitted_);
  submitted_ += window_;
  if (in_flight_.size() > windows_in_flight_) settle_oldest();
}

void WriteBehind::settle_oldest() {
  const std::int64_t start = in_flight_.front();
  in_flight_.pop_front();
#if defined(__linux__)
  int result = 0;
  do {
    result = ::sync_file_range(fd_, start, window_,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (is_write_failure(errno)) fail_file(errno, "write failed");
    enabled_ = false;
    return;
  }
  // The window is on the disk: its pages are clean and nobody reads them now.
  ::posix_fadvise(fd_, start, window_, POSIX_FADV_DONTNEED);
#endif
}

PartialWriter::PartialWriter(int fd, std::int64_t size, std::int64_t window, std::size_t queue_bytes)
    : fd_(fd), queue_bytes_(queue_bytes), write_behind_(fd, size, window), thread_([this] { run(); }) {}

PartialWriter::~PartialWriter() { stop(); }

void PartialWriter::append(std::span<const std::uint8_t> piece) {
  if (piece.empty()) return;
  Bytes buffer;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || queued_size_ == 0 || queued_size_ + piece.size() <= queue_bytes_; });
    if (failure_) std::rethrow_exception(failure_);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    queued_size_ += piece.size();
  }
  // The copy runs outside the lock, while the writer goes on with its own piece.
  buffer.assign(piece.begin(), piece.end());
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(buffer));
  }
  changed_.notify_all();
}

void PartialWriter::finish() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || queued_size_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }
  stop();
}

void PartialWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PartialWriter::run() {
  platform::set_current_thread_name("kovra-writer");
  try {
    write_pieces();
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    queued_.clear();
    queued_size_ = 0;
  }
  changed_.notify_all();
}

void PartialWriter::write_pieces() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;
    Bytes piece = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    posix::write_all(fd_, piece.data(), piece.size());
    write_behind_.appended(static_cast<std::int64_t>(piece.size()));
    lock.lock();
    queued_size_ -= piece.size();
    spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

}  // namespace kovra::transfers
