#pragma once
// Waiting for work that another thread hands back through the event loop,
// without a clock, and a single-shot timer that the test fires itself.

#include <chrono>
#include <functional>
#include <source_location>
#include <string_view>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/services/rename/single_shot_timer.h"
#include "tests/support/wait_limit.h"

namespace kovra::testing {

// Processes events until `done` holds (true); the event loop sleeps until
// another thread posts. A watchdog ends a wait that would never come true
// after `limit`: then a failure at the caller's line says what it waited for,
// and the answer is false.
template <typename Predicate>
bool process_until(Predicate done, std::string_view what = "the condition to hold",
                   std::chrono::milliseconds limit = WAIT_LIMIT,
                   const std::source_location where = std::source_location::current()) {
  bool expired = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&expired] { expired = true; });
  watchdog.start(limit);
  while (!done()) {
    if (expired) {
      report_wait_ran_out(what, limit, where);
      return false;
    }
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
