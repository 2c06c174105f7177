#pragma once
// Writes a download's body into its partial file on a thread of its own, so
// that copying the bytes into the file and handing them to the disk overlap
// with receiving the next ones.
//
// Pieces are appended in the order they were handed over, one plain write
// after another: a process killed at any point leaves the partial holding an
// exact prefix of the body, never a hole, so its size stays the length to
// resume from. Whole windows of written pages are handed to the disk as they
// fill, and the writer waits for a window once a few newer ones are on their
// way; so the sync before publication finds little left to write, and the
// download's pages leave the page cache instead of piling up as dirty memory.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "app/domain/bytes.h"

namespace kovra::transfers {

// Hands a file's written pages to the disk in whole windows, waiting for
// each one `windows_in_flight` windows later. Never submits a page that is
// still being filled.
class WriteBehind {
 public:
  static constexpr std::int64_t DEFAULT_WINDOW = 8 * 1024 * 1024;
  static constexpr std::size_t DEFAULT_WINDOWS_IN_FLIGHT = 4;

  // `fd`: the file, already holding `size` bytes that are not this writer's concern.
  WriteBehind(int fd, std::int64_t size, std::int64_t window = DEFAULT_WINDOW,
              std::size_t windows_in_flight = DEFAULT_WINDOWS_IN_FLIGHT);

  // `bytes` more were appended. Throws posix::FileError when the disk
  // reported a failed write of a waited window.
  void appended(std::int64_t bytes);

 private:
  void submit_window();
  void settle_oldest();

  int fd_;
  std::int64_t window_;
  std::size_t windows_in_flight_;
  std::int64_t size_;
  std::int64_t submitted_;  // bytes before this offset are on their way to the disk
  std::deque<std::int64_t> in_flight_;  // starts of submitted windows, oldest first
  bool enabled_ = true;
};

class PartialWriter {
 public:
  // At most this many bytes wait for the writer; handing over more blocks.
  static constexpr std::size_t DEFAULT_QUEUE_BYTES = 4 * 1024 * 1024;

  // Appends to `fd`, an open partial positioned at its end that holds `size`
  // bytes, handing `window` bytes at a time to the disk; the descriptor must
  // outlive the writer. Throws std::system_error when the thread cannot start.
  PartialWriter(int fd, std::int64_t size, std::int64_t window = WriteBehind::DEFAULT_WINDOW,
                std::size_t queue_bytes = DEFAULT_QUEUE_BYTES);
  // Writes every piece handed over (errors are dropped: the failure that
  // ends the download early is the one to report), then stops.
  ~PartialWriter();
  PartialWriter(const PartialWriter&) = delete;
  PartialWriter& operator=(const PartialWriter&) = delete;

  // Copies `piece` for the writer; waits while the queue is full. Throws the
  // failure of an earlier write (posix::FileError) instead.
  void append(std::span<const std::uint8_t> piece);
  // Returns once every piece handed over is in the file; throws the first
  // write failure. Nothing is synced here.
  void finish();

 private:
  void run();
  void write_pieces();
  void stop();

  int fd_;
  std::size_t queue_bytes_;
  WriteBehind write_behind_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> queued_;
  std::vector<Bytes> spare_;
  std::size_t queued_size_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace kovra::transfers
