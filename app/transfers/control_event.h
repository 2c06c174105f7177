#pragma once
// A flag that one thread sets or clears and others test or wait on: the
// pause, cancel and keep-partial signals of a running task. The task service
// owns and sets them; a transfer only reads them.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kovra::transfers {

class ControlEvent {
 public:
  ControlEvent() = default;
  ControlEvent(const ControlEvent&) = delete;
  ControlEvent& operator=(const ControlEvent&) = delete;

  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

  // Blocks until the flag is set or `limit` has passed; answers whether it is set.
  bool wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace kovra::transfers
