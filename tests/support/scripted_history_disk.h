#pragma once
// A disk for tests behind the task history's file calls (RecoveryFileOps):
// every call is made on the real file unless the test's script says
// otherwise. The test sees each call in order, with the name of the file it
// concerns, can fail the first call a rule picks with an error number (as a
// failing or full disk reports it) and can act just before a move, or fail
// it, through `before_replace`.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/storage/recovery_file_ops.h"

namespace kovra::testing {

enum class HistoryCallKind { create, write, read, fsync, replace };

struct HistoryCall {
  HistoryCallKind kind;
  std::string file;    // the name of the descriptor's file, or of the entry a move takes
  std::string target;  // the name a move gives it
  std::size_t size = 0;

  bool on_temporary() const { return file.ends_with(".tmp"); }
};

class ScriptedHistoryDisk : public recovery::RecoveryFileOps {
 public:
  using Rule = std::function<bool(const HistoryCall&)>;

  // The first call for which `rule` holds fails with `error`, without being made.
  void fail_once(Rule rule, int error) {
    std::lock_guard lock(mutex_);
    fail_rule_ = std::move(rule);
    fail_error_ = error;
    failed_ = false;
  }
  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  std::vector<HistoryCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Runs before each move the script lets through, on the calling thread;
  // what it throws fails the move.
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> before_replace;

  posix::LockedTemporary create_locked_temporary(const std::function<std::filesystem::path()>& fresh_path,
                                                 unsigned mode) const override {
    // The name is made once and handed on, so that the call names it.
    const std::filesystem::path name = fresh_path();
    pass({.kind = HistoryCallKind::create, .file = name.filename().string(), .target = {}});
    return RecoveryFileOps::create_locked_temporary([&name] { return name; }, mode);
  }
  void write_all(int fd, const std::uint8_t* data, std::size_t size) const override {
    pass({.kind = HistoryCallKind::write, .file = name_of(fd), .target = {}, .size = size});
    RecoveryFileOps::write_all(fd, data, size);
  }
  std::size_t read_at(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) const override {
    pass({.kind = HistoryCallKind::read, .file = name_of(fd), .target = {}, .size = size});
    return RecoveryFileOps::read_at(fd, into, size, offset);
  }
  void fsync(int fd) const override {
    pass({.kind = HistoryCallKind::fsync, .file = name_of(fd), .target = {}});
    RecoveryFileOps::fsync(fd);
  }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    pass({.kind = HistoryCallKind::replace, .file = from.filename().string(), .target = to.filename().string()});
    if (before_replace) before_replace(from, to);
    RecoveryFileOps::rename(from, to);
  }

 private:
  static std::string name_of(int fd) {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).filename().string();
  }

  // Logs the call and throws the scripted failure.
  void pass(HistoryCall call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (!failed_ && fail_rule_ && fail_rule_(call)) {
      failed_ = true;
      throw posix::FileError(fail_error_, "scripted disk failure");
    }
  }

  mutable std::mutex mutex_;
  mutable std::vector<HistoryCall> calls_;
  Rule fail_rule_;
  int fail_error_ = 0;
  mutable bool failed_ = false;
};

}  // namespace kovra::testing
