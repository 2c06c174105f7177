#pragma once
// A one-shot event: set once, never reset; any thread may test it without
// blocking or wait for it. A worker-pool call sets its event when its work has
// ended, and the closing thread waits on the events of the calls that were
// still running when the window closed.

#include <condition_variable>
#include <mutex>

namespace kovra {

class CompletionEvent {
 public:
  CompletionEvent() = default;
  CompletionEvent(const CompletionEvent&) = delete;
  CompletionEvent& operator=(const CompletionEvent&) = delete;

  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

  // Blocks until the event is set, without a time limit.
  void wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace kovra
