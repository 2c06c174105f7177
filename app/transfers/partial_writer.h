#pragma once
// Writes a download's body into its partial file on a thread of its own, so
// that copying the bytes into the file and handing them to the disk overlap
// with receiving the next ones.
//
// Pieces are appended in the order they were handed over, one plain write
// after another: a process killed at any point leaves the partial holding an
// exact prefix of the body, never a hole, so its size stays the length to
// resume from. The caller settles before it decides on the next piece:
// every piece handed over is then in the file and reported, so a reported
// size is always there, and a stop decided after a report leaves exactly
// the reported bytes. Whole windows of written pages go to the disk while
// the body still streams (WriteBehind), so the final sync finds little left
// to write and the pages do not pile up as dirty memory. The final sync runs
// on the descriptor that wrote, after every failure the write-out heard of
// has been reported: a failure the system reported once is never lost.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/domain/bytes.h"
#include "app/transfers/transfer_file_ops.h"
#include "app/transfers/write_behind.h"

namespace kovra::transfers {

class PartialWriter {
 public:
  // At most this many bytes wait for the writer; handing over more blocks.
  static constexpr std::size_t DEFAULT_QUEUE_BYTES = 4 * 1024 * 1024;

  // Told, on the thread that hands the pieces over (when it settles), the
  // partial's size after each piece once that piece is in the file: once per
  // piece, in order.
  using Written = std::function<void(std::int64_t size)>;

  // Appends to `fd`, an open partial positioned at its end that holds `size`
  // bytes, handing `window` bytes at a time to the disk; the descriptor and
  // `ops`, which makes the file calls, must outlive the writer. Throws
  // std::system_error when a thread cannot start.
  PartialWriter(int fd, std::int64_t size, std::int64_t window = WriteBehind::DEFAULT_WINDOW, Written written = {},
                std::size_t queue_bytes = DEFAULT_QUEUE_BYTES,
                const TransferFileOps& ops = *system_transfer_file_ops());
  // Writes every piece handed over, reporting nothing (errors are dropped:
  // the failure that ends the download early is the one to report), then stops.
  ~PartialWriter();
  PartialWriter(const PartialWriter&) = delete;
  PartialWriter& operator=(const PartialWriter&) = delete;

  // Hands `piece` to the writer, which keeps its buffer; waits while the
  // queue is full. Throws the failure of an earlier write (posix::FileError)
  // instead.
  void append(Bytes piece);
  // A buffer the writer is done with, to fill with the next piece (empty
  // when none is left), so that pieces reuse the same few allocations.
  Bytes spare_buffer();
  // Whether every piece handed over is in the file, or a write failed: a
  // settle now would not wait.
  bool idle();
  // Returns once every piece handed over is in the file, after reporting
  // each of them; throws the first write failure, and what `written` throws.
  void settle();
  // Settles, waits for the write-out of every complete window, stops, and
  // makes the file's data durable with a sync of its own descriptor. Throws
  // the first failure of a write, a write-out or a sync.
  void finish();

 private:
  void run();
  void write_pieces();
  void stop();

  int fd_;
  std::size_t queue_bytes_;
  Written written_;
  const TransferFileOps& ops_;
  WriteBehind write_behind_;

  // The handing thread's own: the partial's size after each piece handed
  // over and not reported yet, oldest first.
  std::deque<std::int64_t> unreported_;
  std::int64_t handed_size_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> queued_;
  std::vector<Bytes> spare_;
  std::size_t queued_size_ = 0;  // the piece being written included
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace kovra::transfers
