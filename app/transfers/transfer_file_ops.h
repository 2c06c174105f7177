#pragma once
// The file calls with which a download writes its partial file, hands it to
// the disk and publishes it, behind one narrow interface so that tests can
// fail any of them (a disk that reports EIO, a full file system) or hold
// them (a disk that stalls) at a chosen point. The partial's writer, its
// write-out, the checkpoint record's replacement and the publication make
// these calls through it; the system's calls cost one virtual call each.
//
// Every failure is a posix::FileError carrying the system's error number.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kovra::transfers {

class TransferFileOps {
 public:
  virtual ~TransferFileOps() = default;

  // Writes all of `data` at the descriptor's position, going on after a
  // short write or a signal.
  virtual void write_all(int fd, const std::uint8_t* data, std::size_t size) const;
  // sync_file_range(2) with `flags`, retried after a signal. Does nothing
  // where the system has no such call.
  virtual void sync_file_range(int fd, std::int64_t offset, std::int64_t size, unsigned int flags) const;
  // posix_fadvise(2); the error it returns is thrown.
  virtual void posix_fadvise(int fd, std::int64_t offset, std::int64_t size, int advice) const;
  // fdatasync(2), or fsync(2) where the system has no fdatasync.
  virtual void fdatasync(int fd) const;
  virtual void fsync(int fd) const;
  // Renames the entry `from` of the folder `folder_fd` to `to` in the same
  // folder in one step: over whatever is there when `replace`, else only
  // when nothing is (EEXIST).
  virtual void rename(int folder_fd, const std::string& from, const std::string& to, bool replace) const;

  // A thread of the download is about to wait for the disk: for a piece
  // still being written, or for windows still being written out. The
  // system's does nothing; a test's stalled disk may let a held call go.
  virtual void waiting_for_disk() const;
};

// The plain system calls.
const std::shared_ptr<const TransferFileOps>& system_transfer_file_ops();

// Waits on `changed` until `done()` holds, telling `ops` before each wait.
// `lock` holds the mutex that guards what `done` reads.
template <typename Done>
void wait_for_disk(const TransferFileOps& ops, std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   Done&& done) {
  while (!done()) {
    lock.unlock();
    ops.waiting_for_disk();
    lock.lock();
    if (!done()) changed.wait(lock);
  }
}

}  // namespace kovra::transfers
