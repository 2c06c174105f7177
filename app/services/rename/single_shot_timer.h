#pragma once
// A single-shot timer behind a small interface, so that a debounce can be
// driven by a test instead of being waited out.

#include <chrono>
#include <functional>
#include <memory>

namespace kovra {

class SingleShotTimer {
 public:
  virtual ~SingleShotTimer() = default;
  // Starts the full interval again, also while it runs.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool is_active() const = 0;
  // The handler of the timeout; set once by the owner.
  virtual void set_handler(std::function<void()> handler) = 0;
};

// A QTimer on the calling thread.
std::unique_ptr<SingleShotTimer> make_single_shot_timer(std::chrono::milliseconds interval);

}  // namespace kovra
