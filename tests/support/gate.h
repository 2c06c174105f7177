#pragma once
// A point inside a call where a test takes over: the call announces that it
// has arrived and waits until the test opens the gate. Lets tests interleave
// threads deterministically, without sleeping.

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "tests/support/wait_limit.h"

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

  // Called by the test: waits until the held thread has arrived. A thread
  // that has not arrived within the wait limit never will: the test ends
  // with an exception that says so.
  void wait_until_arrived() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, WAIT_LIMIT, [this] { return arrived_; })) {
      throw std::runtime_error("gave up after 60 s waiting for a held call to arrive at its gate");
    }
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
