#pragma once
// A point inside a call where a test takes over: the call announces that it
// has arrived and waits until the test opens the gate. Lets tests interleave
// threads deterministically, without sleeping.

#include <condition_variable>
#include <mutex>

namespace kovra::testing {

class Gate {
 public:
  // Called by the held thread: announces its arrival and waits until open.
  void pass() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }

  // Called by the test: waits until the held thread has arrived.
  void wait_until_arrived() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return arrived_; });
  }

  // Lets the held thread go on; opening twice is harmless, so clean-up code
  // may open every gate whatever the test did.
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace kovra::testing
