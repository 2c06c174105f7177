/*
 * Implements SingleShotTimer on a QTimer set to single-shot mode with a fixed interval; start,
 * stop and is_active forward directly to it.
 */
#include "app/services/rename/single_shot_timer.h"

#include <QTimer>

namespace kovra {
namespace {

class QtSingleShotTimer final : public SingleShotTimer {
 public:
  explicit QtSingleShotTimer(std::chrono::milliseconds interval) {
    timer_.setSingleShot(true);
    timer_.setInterval(interval);
  }

  void start() override { timer_.start(); }
  void stop() override { timer_.stop(); }
  bool is_active() const override { return timer_.isActive(); }
  void set_handler(std::function<void()> handler) override {
    // Dropping every earlier timeout connection first keeps a second set_handler call from adding
    // a handler beside the old one.
    QObject::disconnect(&timer_, &QTimer::timeout, nullptr, nullptr);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(handler));
  }

 private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<SingleShotTimer> make_single_shot_timer(std::chrono::milliseconds interval) {
  return std::make_unique<QtSingleShotTimer>(interval);
}

}  // namespace kovra
