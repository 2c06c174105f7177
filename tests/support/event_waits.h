#pragma once
// Waiting for work that another thread hands back through the event loop,
// without a clock, and a single-shot timer that the test fires itself.

#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/services/rename/single_shot_timer.h"

namespace kovra::testing {

// Processes events until `done` holds; the event loop sleeps until another
// thread posts. A watchdog ends a wait that would never come true (false).
template <typename Predicate>
bool process_until(Predicate done) {
  bool expired = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&expired] { expired = true; });
  watchdog.start(30000);
  while (!done()) {
    if (expired) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A debounce timer that never runs by itself: fire() stands for its interval
// having passed.
class ManualTimer final : public SingleShotTimer {
 public:
  void start() override {
    active_ = true;
    ++starts;
  }
  void stop() override { active_ = false; }
  bool is_active() const override { return active_; }
  void set_handler(std::function<void()> handler) override { handler_ = std::move(handler); }

  // False when the timer was not running (nothing happens then).
  bool fire() {
    if (!active_) return false;
    active_ = false;
    handler_();
    return true;
  }

  int starts = 0;

 private:
  bool active_ = false;
  std::function<void()> handler_;
};

}  // namespace kovra::testing
