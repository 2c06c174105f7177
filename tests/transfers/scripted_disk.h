#pragma once
// A disk for tests behind the download's file calls (TransferFileOps): every
// call is made on the real file unless the test's script says otherwise. A
// script can fail one chosen call with an error number, as a failing or full
// disk reports it once, and hold chosen calls, as a stalled disk would: a
// held call waits until a releasing call is made, or, without one, until the
// engine says it waits for the disk. Tests observe each call as it is made.
//
// Rules are told every call in the order the calls are made (under the
// disk's lock), so they may keep state to pick "the first call after ...".

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/transfers/transfer_file_ops.h"

namespace kovra::transfers::testing {

enum class DiskOp { write, sync_file_range, posix_fadvise, fdatasync, fsync, rename };

struct DiskCall {
  DiskOp op;
  std::string thread;       // the calling thread's name
  std::string file;         // the name of the descriptor's file, or the entry a rename moves
  std::string target;       // the entry a rename moves to
  bool read_only = false;   // the descriptor was opened for reading only
  std::int64_t offset = 0;  // write: the file position; sync_file_range, posix_fadvise: the range's start
  std::int64_t size = 0;
  unsigned int flags = 0;   // sync_file_range's flags

  bool on(std::string_view suffix) const { return file.ends_with(suffix); }
  bool on_partial() const { return on(".part"); }
};

using DiskRule = std::function<bool(const DiskCall&)>;

class ScriptedDisk : public TransferFileOps {
 public:
  // The first call for which `rule` holds fails with `error`, without being made.
  void fail_once(DiskRule rule, int error) {
    std::lock_guard lock(mutex_);
    fail_rule_ = std::move(rule);
    fail_error_ = error;
  }
  // Calls for which `rule` holds wait until a call for which `release` holds
  // has been made (from then on the held calls pass), or, without
  // `release`, each until the engine next waits for the disk.
  void hold(DiskRule rule, DiskRule release = nullptr) {
    std::lock_guard lock(mutex_);
    hold_rule_ = std::move(rule);
    release_rule_ = std::move(release);
    released_ = false;
  }
  // Lets every held call go and holds nothing more.
  void stop_holding() {
    {
      std::lock_guard lock(mutex_);
      hold_rule_ = nullptr;
      released_ = true;
    }
    changed_.notify_all();
  }
  // Told of every call before it is made, on the calling thread, outside the lock.
  void watch(std::function<void(const DiskCall&)> watcher) {
    std::lock_guard lock(mutex_);
    watcher_ = std::move(watcher);
  }

  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // The waits the engine announced, each of which let one held call go.
  std::int64_t waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::vector<DiskCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void write_all(int fd, const std::uint8_t* data, std::size_t size) const override {
    DiskCall call = described(DiskOp::write, fd);
    call.offset = ::lseek(fd, 0, SEEK_CUR);
    call.size = static_cast<std::int64_t>(size);
    pass(call);
    TransferFileOps::write_all(fd, data, size);
  }
  void sync_file_range(int fd, std::int64_t offset, std::int64_t size, unsigned int flags) const override {
    DiskCall call = described(DiskOp::sync_file_range, fd);
    call.offset = offset;
    call.size = size;
    call.flags = flags;
    pass(call);
    TransferFileOps::sync_file_range(fd, offset, size, flags);
  }
  void posix_fadvise(int fd, std::int64_t offset, std::int64_t size, int advice) const override {
    DiskCall call = described(DiskOp::posix_fadvise, fd);
    call.offset = offset;
    call.size = size;
    pass(call);
    TransferFileOps::posix_fadvise(fd, offset, size, advice);
  }
  void fdatasync(int fd) const override {
    pass(described(DiskOp::fdatasync, fd));
    TransferFileOps::fdatasync(fd);
  }
  void fsync(int fd) const override {
    pass(described(DiskOp::fsync, fd));
    TransferFileOps::fsync(fd);
  }
  void rename(int folder_fd, const std::string& from, const std::string& to, bool replace) const override {
    DiskCall call = described(DiskOp::rename, -1);
    call.file = from;
    call.target = to;
    pass(call);
    TransferFileOps::rename(folder_fd, from, to, replace);
  }
  void waiting_for_disk() const override {
    {
      std::lock_guard lock(mutex_);
      ++waits_;
    }
    changed_.notify_all();
  }

 private:
  static DiskCall described(DiskOp op, int fd) {
    DiskCall call{.op = op};
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    call.thread = name;
    if (fd >= 0) {
      std::error_code ignored;
      call.file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).filename().string();
      call.read_only = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    }
    return call;
  }

  // Logs the call, applies the script to it and waits while it is held;
  // throws the scripted failure.
  void pass(const DiskCall& call) const {
    std::function<void(const DiskCall&)> watcher;
    {
      std::unique_lock lock(mutex_);
      calls_.push_back(call);
      watcher = watcher_;
      if (release_rule_ && release_rule_(call)) {
        released_ = true;
        changed_.notify_all();
      }
      if (!failed_ && fail_rule_ && fail_rule_(call)) {
        failed_ = true;
        throw posix::FileError(fail_error_, "scripted disk failure");
      }
      if (hold_rule_ && hold_rule_(call)) {
        if (release_rule_) {
          changed_.wait(lock, [&] { return released_; });
        } else {
          // One announced wait of the engine lets one held call go; a wait
          // announced before the call arrived counts too.
          changed_.wait(lock, [&] { return released_ || waits_ > used_waits_; });
          if (!released_) ++used_waits_;
        }
      }
    }
    if (watcher) watcher(call);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<DiskCall> calls_;
  DiskRule fail_rule_;
  int fail_error_ = 0;
  mutable bool failed_ = false;
  DiskRule hold_rule_;
  DiskRule release_rule_;
  mutable bool released_ = false;
  mutable std::int64_t waits_ = 0;
  mutable std::int64_t used_waits_ = 0;
  std::function<void(const DiskCall&)> watcher_;
};

}  // namespace kovra::transfers::testing
