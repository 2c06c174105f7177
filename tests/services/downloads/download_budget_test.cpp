// The no-progress budget of a download: its clock, the maintenance it
// leaves out, the pause-and-cancel gate and the back-off wait.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "app/services/downloads/control_waits.h"
#include "app/services/downloads/recovery_budget.h"
#include "tests/services/downloads/download_test_support.h"

namespace kovra {
namespace {

using detail::BudgetClock;
using detail::ControlWaits;
using detail::RecoveryBudget;
using testing::failure_of;
using testing::FakeTime;
using transfers::ControlEvent;
using transfers::TransferFailure;
using transfers::TransferFailureKind;

// A maintenance clock factory whose readings and pause the test sets.
struct FakeMaintenance {
  double elapsed = 0.0;
  MaintenancePause pause;
  int opened = 0;
  int closed = 0;

  MaintenanceClockFactory factory() {
    return [this] {
      ++opened;
      return MaintenanceClock([this] { return elapsed; },
                              [this] {
                                ++closed;
                                return pause;
                              });
    };
  }
};

void expect_transient_kept(const std::optional<TransferFailure>& failure, const std::string& context = "") {
  ASSERT_TRUE(failure) << context;
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT) << context;
  EXPECT_TRUE(failure->preserve_partial) << context;
}

class DownloadBudgetTest : public ::testing::Test {
 protected:
  FakeTime time_;
  BudgetClock clock_{time_.clock(), 600.0};
  ControlWaits waits_{clock_, time_.sleep()};
  RecoveryBudget budget_;
  std::shared_ptr<ControlEvent> pause_ = std::make_shared<ControlEvent>();
  std::shared_ptr<ControlEvent> cancel_ = std::make_shared<ControlEvent>();
  std::shared_ptr<ControlEvent> keep_ = std::make_shared<ControlEvent>();
  bool arm_pause_on_read_ = false;

  void wait_for_control() { waits_.wait_for_control(pause_, cancel_, &budget_, keep_); }
  // Clears the pause once `slices` sleeps have passed.
  void pause_for_slices(int slices) {
    pause_->set();
    time_.during_sleep = [this, slices, count = 0](double) mutable {
      if (++count == slices) pause_->clear();
    };
  }
};

TEST_F(DownloadBudgetTest, StartsWithTheFirstCheckAndIsSpentAtZero) {
  EXPECT_EQ(clock_.check(budget_), 600.0);
  EXPECT_EQ(budget_.last_progress_at, 1000.0);
  time_.now += 599.5;
  EXPECT_EQ(clock_.check(budget_), 0.5);
  time_.now += 0.5;
  expect_transient_kept(failure_of([&] { clock_.check(budget_); }));

  // Without a budget the clock is the plain monotonic time, whatever a
  // budget holds.
  budget_.clock_offset = 30.0;
  budget_.excluded_seconds = 7.0;
  EXPECT_EQ(clock_.now(), time_.now);
  EXPECT_EQ(clock_.now(&budget_), time_.now + 23.0);
}

TEST_F(DownloadBudgetTest, AClockThatCannotBeReadIsATransientFailure) {
  const std::vector<std::pair<std::string, MonotonicClock>> clocks{
      {"value error", [] () -> double { throw InvalidValue("clock"); }},
      {"range error", [] () -> double { throw std::out_of_range("clock"); }},
      {"infinite", [] { return std::numeric_limits<double>::infinity(); }},
      {"not a number", [] { return std::nan(""); }},
  };
  for (const auto& [name, monotonic] : clocks) {
    const BudgetClock clock(monotonic, 600.0);
    const ControlWaits waits(clock, time_.sleep());
    RecoveryBudget budget;
    expect_transient_kept(failure_of([&] { clock.now(); }), name);
    expect_transient_kept(failure_of([&] { clock.check(budget); }), name);
    expect_transient_kept(failure_of([&] { waits.wait_for_control(pause_, cancel_, &budget, keep_); }), name);
    expect_transient_kept(failure_of([&] { waits.wait_for_retry_delay(1.0, cancel_, pause_, budget, keep_); }), name);
  }
  // Any other failure of the clock is not the budget's to translate.
  const BudgetClock broken([]() -> double { throw std::runtime_error("device gone"); }, 600.0);
  EXPECT_THROW(broken.now(), std::runtime_error);
}

TEST_F(DownloadBudgetTest, LeavesConfirmedMaintenanceOfARefreshOut) {
  double reading = 7.0;
  budget_.maintenance_clock = [&] { return reading; };
  EXPECT_EQ(clock_.now(&budget_), 993.0);
  reading = -5.0;  // counts as none
  EXPECT_EQ(clock_.now(&budget_), 1000.0);
  reading = std::nan("");
  expect_transient_kept(failure_of([&] { clock_.now(&budget_); }));
}

TEST_F(DownloadBudgetTest, CountsPendingPauseSecondsOnlyOnceTheirRequestAnnouncedMaintenance) {
  auto answered = std::make_shared<MaintenanceProbe>(900.0);
  budget_.pause_maintenance_seconds = 1.0;
  budget_.pending_pause_probe = answered;
  budget_.pending_pause_seconds = 4.0;
  EXPECT_EQ(BudgetClock::pause_maintenance_overlap(budget_), 1.0) << "no answer yet";
  answered->set_maintenance_response_at(950.0);
  // Counted in each reading, but not stored while the request runs.
  EXPECT_EQ(BudgetClock::pause_maintenance_overlap(budget_), 5.0);
  EXPECT_EQ(clock_.now(&budget_), 1005.0);
  EXPECT_EQ(budget_.pause_maintenance_seconds, 1.0);
  answered->set_finished();
  EXPECT_EQ(BudgetClock::pause_maintenance_overlap(budget_), 5.0);
  EXPECT_EQ(budget_.pause_maintenance_seconds, 5.0) << "stored once it finished";
  EXPECT_EQ(budget_.pending_pause_probe, nullptr);
  EXPECT_EQ(budget_.pending_pause_seconds, 0.0);

  // A request that finishes without announcing maintenance: its seconds drop.
  auto quiet = std::make_shared<MaintenanceProbe>(960.0);
  budget_.pending_pause_probe = quiet;
  budget_.pending_pause_seconds = 3.0;
  quiet->set_finished();
  EXPECT_EQ(BudgetClock::pause_maintenance_overlap(budget_), 5.0);
  EXPECT_EQ(budget_.pending_pause_probe, nullptr);
  EXPECT_EQ(budget_.pending_pause_seconds, 0.0);
}

TEST_F(DownloadBudgetTest, APauseIsWaitedOutInSlicesAndLeftOutOfTheBudget) {
  clock_.check(budget_);
  pause_for_slices(3);
  wait_for_control();
  EXPECT_EQ(time_.sleeps, (std::vector<double>{0.05, 0.05, 0.05}));
  EXPECT_NEAR(*budget_.last_progress_at, 1000.15, 1e-9);
  EXPECT_NEAR(clock_.check(budget_), 600.0, 1e-9) << "the pause cost nothing";

  // Not paused: nothing waits, nothing moves.
  time_.sleeps.clear();
  wait_for_control();
  EXPECT_TRUE(time_.sleeps.empty());
  EXPECT_NEAR(*budget_.last_progress_at, 1000.15, 1e-9);
}

TEST_F(DownloadBudgetTest, APauseThatBeginsJustAfterTheFirstLookIsStillCredited) {
  // The pause arrives between the wait's first look at it and its loop, as
  // when the user pauses at that moment; a pause longer than the whole
  // budget must not fail the download on resume.
  const BudgetClock clock(
      [this] {
        if (arm_pause_on_read_) {
          arm_pause_on_read_ = false;
          pause_->set();
        }
        return time_.now;
      },
      600.0);
  const ControlWaits waits(clock, time_.sleep());
  clock.check(budget_);
  time_.during_sleep = [this](double) {
    time_.now += 700.0;  // a long pause, in one slice
    pause_->clear();
  };
  arm_pause_on_read_ = true;
  waits.wait_for_control(pause_, cancel_, &budget_, keep_);
  ASSERT_EQ(time_.sleeps.size(), 1u);
  EXPECT_NEAR(clock.check(budget_), 600.0, 1e-9);
}

TEST_F(DownloadBudgetTest, APauseDuringARefreshKeepsItsMaintenanceFromBeingCountedTwice) {
  FakeMaintenance maintenance;
  budget_.maintenance_clock_factory = maintenance.factory();
  clock_.check(budget_);
  auto probe = std::make_shared<MaintenanceProbe>(990.0);
  maintenance.pause = MaintenancePause{.confirmed_seconds = 2.0, .pending_probe = probe, .pending_seconds = 0.1};

  pause_for_slices(2);
  wait_for_control();
  EXPECT_EQ(maintenance.opened, 1);
  EXPECT_EQ(maintenance.closed, 1);
  EXPECT_NEAR(*budget_.last_progress_at, 1000.1, 1e-9);
  EXPECT_EQ(budget_.pause_maintenance_seconds, 2.0);
  EXPECT_EQ(budget_.pending_pause_probe, probe);
  EXPECT_NEAR(budget_.pending_pause_seconds, 0.1, 1e-9);

  // A second pause against the same unanswered request adds up.
  pause_for_slices(2);
  wait_for_control();
  EXPECT_EQ(budget_.pause_maintenance_seconds, 4.0);
  EXPECT_NEAR(budget_.pending_pause_seconds, 0.2, 1e-9);

  // A pause that ends with another unanswered request while the first runs on.
  maintenance.pause.pending_probe = std::make_shared<MaintenanceProbe>(1000.0);
  pause_for_slices(1);
  expect_transient_kept(failure_of([&] { wait_for_control(); }));
}

TEST_F(DownloadBudgetTest, ACancelEndsAWaitAndKeepsThePartialOnlyWhenAsked) {
  for (const bool keep : {true, false}) {
    keep ? keep_->set() : keep_->clear();
    cancel_->clear();
    pause_->set();
    time_.during_sleep = [this](double) { cancel_->set(); };
    const auto failure = failure_of([&] { wait_for_control(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, TransferFailureKind::CANCELLED);
    EXPECT_EQ(failure->preserve_partial, keep);
  }
}

TEST_F(DownloadBudgetTest, ARetryWaitAdvancesTheBudgetByItsWholeDelay) {
  // Nothing to wait: no sleep, but the gate is still passed.
  for (const double delay : {0.0, -1.0}) {
    waits_.wait_for_retry_delay(delay, cancel_, pause_, budget_, keep_);
    cancel_->set();
    EXPECT_THROW(waits_.wait_for_retry_delay(delay, cancel_, pause_, budget_, keep_), TransferFailure);
    cancel_->clear();
  }
  EXPECT_TRUE(time_.sleeps.empty());

  // A sleep that returns at once still costs the budget the whole delay,
  // in one call when the sleep is not the system's.
  const ControlWaits instant(clock_, [this](double seconds) { time_.sleeps.push_back(seconds); });
  clock_.check(budget_);
  instant.wait_for_retry_delay(3.0, cancel_, pause_, budget_, keep_);
  EXPECT_EQ(time_.sleeps, std::vector<double>{3.0});
  EXPECT_EQ(budget_.clock_offset, 3.0);
  EXPECT_EQ(clock_.check(budget_), 597.0);
}

TEST_F(DownloadBudgetTest, APauseDuringARetryWaitIsNotCharged) {
  clock_.check(budget_);
  // The pause begins during the back-off and lasts 100 s of slices.
  time_.during_sleep = [this, count = 0](double) mutable {
    ++count;
    if (count == 1) pause_->set();
    if (count > 1) time_.now += 0.95;  // each pause slice stands for 1 s
    if (count == 101) pause_->clear();
  };
  waits_.wait_for_retry_delay(3.0, cancel_, pause_, budget_, keep_);
  EXPECT_EQ(time_.sleeps.front(), 3.0);
  EXPECT_EQ(time_.sleeps.size(), 101u);
  EXPECT_NEAR(clock_.check(budget_), 597.0, 1e-6) << "only the back-off itself counts";
}

TEST_F(DownloadBudgetTest, WithTheSystemSleepACancelEndsALongWaitAtOnce) {
  const ControlWaits system(clock_, nullptr);
  ASSERT_TRUE(system.interruptible());
  std::thread canceller([this] { cancel_->set(); });
  const auto failure = failure_of([&] { system.wait_for_retry_delay(600.0, cancel_, pause_, budget_, keep_); });
  canceller.join();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::CANCELLED);
}

}  // namespace
}  // namespace kovra
