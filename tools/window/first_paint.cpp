/*
 * Watches the whole application's events. The first Paint event on the window, or on any widget
 * inside it, stamps the wall clock and queues the action delay_ms later. A nonzero at_ns_ stops
 * any further stamping, and returning false lets every event reach its target.
 */
#include "tools/window/first_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace kovra::window_run {

long long wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FirstPaint::FirstPaint(QWidget* window, int delay_ms, std::function<void()> after)
    : window_(window), delay_ms_(delay_ms), after_(std::move(after)) {}

bool FirstPaint::eventFilter(QObject* watched, QEvent* event) {
  if (at_ns_ == 0 && event->type() == QEvent::Paint) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget == window_ || window_->isAncestorOf(widget))) {
      at_ns_ = wall_clock_ns();
      QTimer::singleShot(delay_ms_, this, [this] { after_(); });
    }
  }
  return false;
}

}  // namespace kovra::window_run
