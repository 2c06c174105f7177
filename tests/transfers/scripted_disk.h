#pragma once
// A disk for tests behind the download's file calls (TransferFileOps): every
// call is made on the real file unless the test's script says otherwise. A
// script can fail one chosen call with an error number, as a failing or full
// disk reports it once, and hold chosen calls, as a stalled disk would. Tests
// observe each call as it is made.
//
// Held calls queue up in the order they came and go only when the test lets
// them go: one at a time (release_oldest), all at once (stop_holding), or
// all at once when a call the test picked is made. The test's thread waits
// for what it needs before it acts (a call held, a wait the engine announced,
// an end of its own), each wait bounded by a deadline that even a very slow
// machine meets. So no hold depends on how the engine's threads happen to
// interleave: the engine's announced waits are only told to the test, never
// traded for held calls.
//
// Rules are told every call in the order the calls are made (under the
// disk's lock), so they may keep state to pick "the first call after ...".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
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

// What a test's condition sees of the disk, under the disk's lock.
struct DiskState {
  const std::deque<DiskCall>& held;  // the calls held now, oldest first
  std::int64_t waits;                // the waits for the disk the engine announced so far
};

// A test's wait for the disk passed its deadline. Every held call was let
// go first, so that the engine's threads can end and the test can fail.
class DiskDeadlineMissed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ScriptedDisk : public TransferFileOps {
 public:
  // How long a test waits for anything that must happen.
  static constexpr std::chrono::seconds DEADLINE{60};

  // The first call for which `rule` holds fails with `error`, without being made.
  void fail_once(DiskRule rule, int error) {
    std::lock_guard lock(mutex_);
    fail_rule_ = std::move(rule);
    fail_error_ = error;
  }
  // Calls for which `rule` holds wait, each in the order it came, until the
  // test lets it go. With `until`, they all go as soon as a call for which
  // `until` holds is made, and the later ones pass.
  void hold(DiskRule rule, DiskRule until = nullptr) {
    std::lock_guard lock(mutex_);
    hold_rule_ = std::move(rule);
    until_rule_ = std::move(until);
  }
  // Lets the oldest held call go. Returns the waits the engine had announced
  // by then, so that a test can tell a later wait from an earlier one. With
  // an `error`, the call fails with it instead of being made, as a disk
  // that reports a lost write only when it is waited for.
  std::int64_t release_oldest(int error = 0) {
    std::int64_t waits = 0;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) throw std::logic_error("no call of the disk is held");
      // Held calls go in the order they came: the oldest bears this number.
      if (error != 0) failing_[released_] = error;
      held_.pop_front();
      ++released_;
      waits = waits_;
    }
    changed_.notify_all();
    return waits;
  }
  // Lets every held call go and holds nothing more.
  void stop_holding() {
    {
      std::lock_guard lock(mutex_);
      stop_holding_locked();
    }
    changed_.notify_all();
  }
  // Told of every call as it passes (after any hold), on the calling thread,
  // outside the lock.
  void watch(std::function<void(const DiskCall&)> watcher) {
    std::lock_guard lock(mutex_);
    watcher_ = std::move(watcher);
  }
  // Runs on the thread that announces a wait for the disk, once the wait is
  // counted, outside the lock: the engine goes on once it returns.
  void on_wait(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_wait_ = std::move(hook);
  }

  // Waits until `ready` holds, which is asked under the disk's lock each
  // time a call comes, is held or let go, the engine announces a wait, or a
  // test pokes the disk. After DEADLINE, lets every held call go and throws
  // DiskDeadlineMissed, naming `what` the test waited for.
  void await(const std::string& what, const std::function<bool(const DiskState&)>& ready) {
    std::unique_lock lock(mutex_);
    await_locked(lock, what, ready);
  }
  // The oldest call held, once one is.
  DiskCall await_held(const std::string& what) {
    std::unique_lock lock(mutex_);
    await_locked(lock, what, [](const DiskState& state) { return !state.held.empty(); });
    return held_.front();
  }
  // Until the engine has announced more waits than `seen`.
  void await_wait_after(std::int64_t seen, const std::string& what) {
    await(what, [seen](const DiskState& state) { return state.waits > seen; });
  }
  // Has the conditions of `await` asked again: a test's state that they read
  // has changed.
  void poke() const {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // The waits for the disk the engine announced so far.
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
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      ++waits_;
      hook = on_wait_;
    }
    changed_.notify_all();
    if (hook) hook();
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

  void stop_holding_locked() const {
    hold_rule_ = nullptr;
    until_rule_ = nullptr;
    released_ = holds_;
    held_.clear();
  }

  void await_locked(std::unique_lock<std::mutex>& lock, const std::string& what,
                    const std::function<bool(const DiskState&)>& ready) {
    if (changed_.wait_for(lock, DEADLINE, [&] { return ready(DiskState{held_, waits_}); })) return;
    stop_holding_locked();
    lock.unlock();
    changed_.notify_all();
    throw DiskDeadlineMissed("waited " + std::to_string(DEADLINE.count()) + " s for " + what +
                             "; every held call of the disk was let go");
  }

  // Logs the call, applies the script to it and waits while it is held;
  // throws the scripted failure.
  void pass(const DiskCall& call) const {
    std::function<void(const DiskCall&)> watcher;
    {
      std::unique_lock lock(mutex_);
      calls_.push_back(call);
      watcher = watcher_;
      if (until_rule_ && until_rule_(call)) stop_holding_locked();
      if (!failed_ && fail_rule_ && fail_rule_(call)) {
        failed_ = true;
        changed_.notify_all();
        throw posix::FileError(fail_error_, "scripted disk failure");
      }
      if (hold_rule_ && hold_rule_(call)) {
        const std::int64_t ticket = holds_++;
        held_.push_back(call);
        changed_.notify_all();
        if (!changed_.wait_for(lock, DEADLINE, [&] { return released_ > ticket; })) {
          // Whatever was to let it go never came: the test fails, and the
          // engine is let run to its end rather than hang.
          stop_holding_locked();
          changed_.notify_all();
          ADD_FAILURE() << "a held call of the disk (" << call.thread << " on " << call.file << " at " << call.offset
                        << ") waited " << DEADLINE.count() << " s to be let go";
        }
        if (const auto failing = failing_.find(ticket); failing != failing_.end()) {
          const int error = failing->second;
          failing_.erase(failing);
          failed_ = true;
          changed_.notify_all();
          throw posix::FileError(error, "scripted disk failure");
        }
      } else {
        changed_.notify_all();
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
  mutable DiskRule hold_rule_;
  mutable DiskRule until_rule_;
  // Held calls are numbered as they come; those numbered below `released_`
  // have been let go, the others wait in `held_`.
  mutable std::deque<DiskCall> held_;
  mutable std::int64_t holds_ = 0;
  mutable std::int64_t released_ = 0;
  mutable std::int64_t waits_ = 0;
  // The held calls, by number, that fail with an error once let go.
  mutable std::map<std::int64_t, int> failing_;
  std::function<void(const DiskCall&)> watcher_;
  std::function<void()> on_wait_;
};

// Runs `work` (the engine's caller: a download, a writer) on a thread of its
// own, so that the test's thread can drive the disk meanwhile; ended() may
// be part of an await's condition, the disk being poked when the work ends.
// Going out of scope first lets every held call go and waits for the work,
// so that a test that stops early never leaves the engine held; work that
// still has not ended after the deadline aborts the test program with a
// message rather than hang it.
template <typename Result>
class InBackground {
 public:
  InBackground(ScriptedDisk& disk, std::function<Result()> work)
      : disk_(disk), future_(std::async(std::launch::async, [this, work = std::move(work)]() -> Result {
          const Ending ending{*this};
          return work();
        })) {}
  ~InBackground() {
    if (!future_.valid()) return;
    disk_.stop_holding();
    if (future_.wait_for(ScriptedDisk::DEADLINE) == std::future_status::ready) return;
    // The work waits for something other than the disk: a hang of the
    // engine, which no test may sit out.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "%s.%s: a test's work did not end %lld s after every held call of the disk was let go\n",
                 test ? test->test_suite_name() : "?", test ? test->name() : "?",
                 static_cast<long long>(ScriptedDisk::DEADLINE.count()));
    std::abort();
  }
  InBackground(const InBackground&) = delete;
  InBackground& operator=(const InBackground&) = delete;

  bool ended() const { return ended_; }
  // Waits until the work ended (naming `what` when the deadline passes) and
  // returns what it returned, or throws what it threw.
  Result result(const std::string& what) {
    disk_.await(what, [this](const DiskState&) { return ended(); });
    return future_.get();
  }

 private:
  struct Ending {
    InBackground& running;
    ~Ending() {
      running.ended_ = true;
      running.disk_.poke();
    }
  };

  ScriptedDisk& disk_;
  std::atomic<bool> ended_{false};
  std::future<Result> future_;
};

// Lets every held call go when it goes out of scope: declared after the
// engine's objects, it runs before they are destroyed, so that a test that
// stops early never joins a thread that the disk still holds.
class HoldsEndOnExit {
 public:
  explicit HoldsEndOnExit(ScriptedDisk& disk) : disk_(disk) {}
  ~HoldsEndOnExit() { disk_.stop_holding(); }
  HoldsEndOnExit(const HoldsEndOnExit&) = delete;
  HoldsEndOnExit& operator=(const HoldsEndOnExit&) = delete;

 private:
  ScriptedDisk& disk_;
};

}  // namespace kovra::transfers::testing
