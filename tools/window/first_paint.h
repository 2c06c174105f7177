#pragma once
// Watches the application's events for the first paint of a window or any
// widget inside it, notes the wall clock of that moment, and runs an action
// a given time later (from the event loop).

#include <QObject>
#include <functional>

class QWidget;

namespace kovra::window_run {

// Nanoseconds since the epoch.
long long wall_clock_ns();

class FirstPaint : public QObject {
 public:
  // Install with QCoreApplication::installEventFilter.
  FirstPaint(QWidget* window, int delay_ms, std::function<void()> after);
  // 0 until the window has painted.
  long long at_ns() const { return at_ns_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  int delay_ms_;
  std::function<void()> after_;
  long long at_ns_ = 0;
};

}  // namespace kovra::window_run
