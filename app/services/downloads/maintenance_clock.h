#pragma once
// Confirmed server maintenance, measured by the analysis scheduling and read
// by the download orchestration, so that time the service spent in
// maintenance while a download waited for a refreshed analysis is not charged
// to the download's no-progress budget.
//
// Times are seconds on the analysis side's recovery clock.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kovra {

// One analysis request in flight. The scheduler writes it on the requesting
// task's thread while download workers of other tasks read it without a
// lock, so every field is an atomic published with release/acquire ordering.
class MaintenanceProbe {
 public:
  explicit MaintenanceProbe(double started_at) : started_at_(started_at) {}
  MaintenanceProbe(const MaintenanceProbe&) = delete;
  MaintenanceProbe& operator=(const MaintenanceProbe&) = delete;

  double started_at() const { return started_at_; }

  // When the request's answer announced maintenance; empty until then.
  std::optional<double> maintenance_response_at() const {
    if (!maintenance_answered_.load(std::memory_order_acquire)) return std::nullopt;
    return maintenance_response_at_.load(std::memory_order_acquire);
  }
  void set_maintenance_response_at(double at) {
    maintenance_response_at_.store(at, std::memory_order_release);
    maintenance_answered_.store(true, std::memory_order_release);
  }

  bool finished() const { return finished_.load(std::memory_order_acquire); }
  void set_finished() { finished_.store(true, std::memory_order_release); }

 private:
  const double started_at_;
  std::atomic<double> maintenance_response_at_{0.0};
  std::atomic<bool> maintenance_answered_{false};
  std::atomic<bool> finished_{false};
};

// What a maintenance clock measured when it was closed.
struct MaintenancePause {
  double confirmed_seconds = 0.0;
  // The request still unanswered at the close, whose overlap with the
  // clock's life counts only if its answer later announces maintenance.
  std::shared_ptr<const MaintenanceProbe> pending_probe;
  double pending_seconds = 0.0;
};

// A running measurement of confirmed maintenance, made by the scheduler's
// clock factory. Its callables take the schedule's lock themselves.
class MaintenanceClock {
 public:
  MaintenanceClock(std::function<double()> elapsed, std::function<MaintenancePause()> close)
      : elapsed_(std::move(elapsed)), close_(std::move(close)) {}

  // Seconds of confirmed maintenance since the clock opened, never negative.
  double elapsed() const { return elapsed_(); }
  double operator()() const { return elapsed_(); }
  // Ends the clock; a second close returns the same pause.
  MaintenancePause close() const { return close_(); }

 private:
  std::function<double()> elapsed_;
  std::function<MaintenancePause()> close_;
};

using MaintenanceClockFactory = std::function<MaintenanceClock()>;

}  // namespace kovra
