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
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Opens the gate and waits until every held thread has left pass(): a
  // test that opens a gate and returns at once would otherwise destroy the
  // mutex that the thread it let go still has to take back on its way out.
  ~Gate() {
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return inside_ == 0; });
  }

  // Called by the held thread: announces its arrival and waits until open.
  void pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    changed_.notify_all();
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
  int inside_ = 0;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace kovra::testing
