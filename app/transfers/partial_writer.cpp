/*
 * One background thread drains a byte-bounded queue of pieces into the partial file while the
 * handing thread keeps appending. The two share the queue, its byte count, a pool of spent
 * buffers, the stop flag and the first failure, all under one mutex and one condition variable.
 * Only the handing thread tracks the sizes still to report and delivers them in settle. Finish is
 * the closing call: it settles, joins the thread, completes the write-behind, then syncs.
 */
#include "app/transfers/partial_writer.h"

#include "app/platform/posix_file.h"
#include "app/platform/thread_name.h"

namespace kovra::transfers {

PartialWriter::PartialWriter(int fd, std::int64_t size, std::int64_t window, Written written, std::size_t queue_bytes,
                             const TransferFileOps& ops)
    : fd_(fd),
      queue_bytes_(queue_bytes),
      written_(std::move(written)),
      ops_(ops),
      write_behind_(fd, size, window, ops),
      handed_size_(size),
      thread_([this] { run(); }) {}

PartialWriter::~PartialWriter() { stop(); }

void PartialWriter::append(Bytes piece) {
  if (piece.empty()) return;
  const std::size_t size = piece.size();
  {
    std::unique_lock lock(mutex_);
    wait_for_disk(ops_, lock, changed_,
                  [&] { return failure_ || queued_size_ == 0 || queued_size_ + size <= queue_bytes_; });
    if (failure_) std::rethrow_exception(failure_);
    queued_size_ += size;
    queued_.push_back(std::move(piece));
  }
  changed_.notify_all();
  // Read and written without the lock, since only the handing thread uses these.
  handed_size_ += static_cast<std::int64_t>(size);
  unreported_.push_back(handed_size_);
}

Bytes PartialWriter::spare_buffer() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  Bytes buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

bool PartialWriter::idle() {
  std::lock_guard lock(mutex_);
  return failure_ || queued_size_ == 0;
}

void PartialWriter::settle() {
  {
    std::unique_lock lock(mutex_);
    wait_for_disk(ops_, lock, changed_, [&] { return failure_ || queued_size_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }
  while (!unreported_.empty()) {
    const std::int64_t size = unreported_.front();
    unreported_.pop_front();
    if (written_) written_(size);
  }
}

void PartialWriter::finish() {
  settle();
  // The thread is joined before write_behind_ finishes, so appended is no longer running while the
  // write-out completes.
  stop();
  write_behind_.finish();
  ops_.fdatasync(fd_);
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
    // Dropping the queued pieces wakes no one by itself; every wait also ends on failure_, so
    // queued_size_ is left unchanged.
    queued_.clear();
  }
  changed_.notify_all();
}

void PartialWriter::write_pieces() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    // Stopping ends the loop only once the queue is empty, so every piece handed over is written
    // before the thread exits.
    if (queued_.empty()) return;
    Bytes piece = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    ops_.write_all(fd_, piece.data(), piece.size());
    write_behind_.appended(static_cast<std::int64_t>(piece.size()));
    lock.lock();
    queued_size_ -= piece.size();
    spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

}  // namespace kovra::transfers
