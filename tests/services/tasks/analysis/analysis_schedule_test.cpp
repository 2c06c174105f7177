/*
 * Tests AnalysisSchedule, which turns each analysis answer into the next allowed time. Successes
 * keep or halve the spacing, and failures follow a delay table per error code, stretched by
 * jitter. A counted failure starts a recovery budget. The budget is spent by its deadline or by
 * the fortieth counted failure, and a spent budget makes check_recovery and plan_wait throw the
 * failure's ClientError. Maintenance answers open windows that are waited in full and move the
 * deadline later. Probes attached for requests in flight, and maintenance clocks opened and closed
 * around a pause, count how much of that time was confirmed maintenance. Every reading comes from
 * the fixture's manual clock and the jitter from unit_.
 */
#include "app/services/tasks/analysis/analysis_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/domain/value_errors.h"
#include "tests/services/tasks/analysis/analysis_scheduling_fixture.h"

namespace kovra {
namespace {

using testing::maintenance_error;
using testing::ManualClock;

// A fixed id handed to server_policy by the cases that need a policy.
constexpr const char* REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr double EPSILON = 1e-9;

class AnalysisScheduleTest : public ::testing::Test {
 protected:
  // random_unit reads unit_ at each call, so a later change of unit_ also reaches schedules
  // already made.
  std::shared_ptr<AnalysisSchedule> make(double spacing = 2.0, double timeout = 600.0) {
    return std::make_shared<AnalysisSchedule>(AnalysisScheduleSettings{.base_spacing_seconds = spacing,
                                                                       .recovery_timeout_seconds = timeout,
                                                                       .clock = clock_.reader(),
                                                                       .random_unit = [this] { return unit_; }});
  }
  // Seconds from now to the next-allowed time.
  double gap(const AnalysisSchedule& schedule) const { return schedule.snapshot().next_at - clock_.now(); }

  ManualClock clock_;
  // With unit_ at 1.0 the stretch is × 1.075, as the 3.225 and 129.0 cases show.
  double unit_ = 0.0;  // the smallest stretch: × 1.025
};

// A spacing that is NaN or infinite falls back to 2.0, and a negative one becomes 0. A timeout of
// 0 is accepted and turns the budget off. Anything outside 0 .. 600, or NaN, is refused with one
// message.
TEST_F(AnalysisScheduleTest, SettingsAreNormalisedOrRefused) {
  EXPECT_EQ(make(std::nan(""))->base_spacing(), 2.0);
  EXPECT_EQ(make(std::numeric_limits<double>::infinity())->base_spacing(), 2.0);
  EXPECT_EQ(make(-5.0)->base_spacing(), 0.0);
  EXPECT_EQ(make(2.0, 0.0)->recovery_timeout(), 0.0);
  EXPECT_EQ(make(2.0, 600.0)->snapshot().spacing, 2.0);
  for (const double timeout : {-1.0, 600.5, std::nan("")}) {
    try {
      make(2.0, timeout);
      ADD_FAILURE() << "accepted " << timeout;
    } catch (const InvalidValue& error) {
      EXPECT_STREQ(error.what(), "analysis recovery timeout must be between 0 and 600");
    }
  }
}

// The reading is checked before any state changes, so next_at keeps its starting 0.
TEST_F(AnalysisScheduleTest, AClockThatIsNotFiniteIsRefusedBeforeAnythingChanges) {
  const auto schedule = make();
  clock_.set(std::numeric_limits<double>::infinity());
  try {
    schedule->record_response(nullptr, 0);
    FAIL() << "an infinite reading was accepted";
  } catch (const InvalidValue& error) {
    EXPECT_STREQ(error.what(), "analysis recovery clock must be finite");
  }
  EXPECT_EQ(schedule->snapshot().next_at, 0.0);
}

// A success is not stretched: the gap is exactly the 2 s spacing, and no countdown is shown.
TEST_F(AnalysisScheduleTest, ASuccessKeepsTheBaseSpacingAndShowsNoSeconds) {
  const auto schedule = make();
  schedule->record_response(nullptr, 0);
  EXPECT_EQ(schedule->snapshot().spacing, 2.0);
  EXPECT_NEAR(gap(*schedule), 2.0, EPSILON);
  const AnalysisWaitPlan plan = schedule->plan_wait();
  EXPECT_NEAR(plan.delay, 2.0, EPSILON);
  EXPECT_FALSE(plan.seconds_to_show);
  EXPECT_FALSE(plan.maintenance);
}

// Spacing grows × 1.5 per failure, 2 → 3 → 4.5 → 6.75 …, while the gap follows the code's table
// stretched by 1.025. For example, the third NETWORK_UNSTABLE failure waits 10 × 1.025 = 10.25 s.
TEST_F(AnalysisScheduleTest, ConsecutiveFailuresFollowTheDelayTableOfTheirCode) {
  struct Row {
    ErrorCode code;
    std::vector<double> delay_bases;
  };
  const std::vector<double> spacings{3.0, 4.5, 6.75, 10.125, 15.1875};
  for (const Row& row : std::vector<Row>{{ErrorCode::NETWORK_UNSTABLE, {3.0, 5.0, 10.0, 30.0, 60.0}},
                                         {ErrorCode::ANALYSIS_BUSY, {18.0, 30.0, 30.0, 60.0, 60.0}}}) {
    const auto schedule = make();
    for (std::size_t i = 0; i < row.delay_bases.size(); ++i) {
      clock_.set(schedule->snapshot().next_at);  // each failure comes when it was allowed
      const ClientError error(row.code);
      schedule->record_response(&error, static_cast<int>(i));
      EXPECT_NEAR(gap(*schedule), row.delay_bases[i] * 1.025, EPSILON) << to_text(row.code) << " #" << i + 1;
      EXPECT_NEAR(schedule->snapshot().spacing, spacings[i], EPSILON);
      EXPECT_EQ(schedule->snapshot().recovery_failures, static_cast<int>(i) + 1);
    }
  }
}

TEST_F(AnalysisScheduleTest, TheFirstNetworkFailureStartsTheBudgetAndTheCountdown) {
  for (const double unit : {0.0, 1.0}) {
    unit_ = unit;
    const auto schedule = make();
    const double now = clock_.now();
    const ClientError error(ErrorCode::NETWORK_UNSTABLE);
    schedule->record_response(&error, 0);
    const AnalysisScheduleState state = schedule->snapshot();
    EXPECT_NEAR(state.next_at - now, unit == 0.0 ? 3.075 : 3.225, EPSILON);
    EXPECT_EQ(state.recovery_failures, 1);
    EXPECT_EQ(state.recovery_code, ErrorCode::NETWORK_UNSTABLE);
    ASSERT_TRUE(state.recovery_deadline);
    EXPECT_NEAR(*state.recovery_deadline, now + 600.0, EPSILON);
    EXPECT_EQ(schedule->plan_wait().seconds_to_show, 4);
  }
  // Counting down, never below 1.
  unit_ = 0.0;
  clock_.set(2000.0);
  const auto schedule = make();
  const ClientError error(ErrorCode::NETWORK_UNSTABLE);
  schedule->record_response(&error, 0);
  std::vector<int> shown;
  // From 3.075 s left, steps of 1 s leave 2.075, 1.075 and 0.075, shown as 4, 3, 2, 1. The next
  // step takes the delay to zero and ends the loop.
  while (schedule->plan_wait().delay > 0.0) {
    shown.push_back(*schedule->plan_wait().seconds_to_show);
    clock_.advance(1.0);
  }
  EXPECT_EQ(shown, (std::vector<int>{4, 3, 2, 1}));
}

// Two busy failures without a clock step raise the spacing to 4.5. The quota answer then halves it
// to 2.25 and clears the whole recovery, with an unstretched gap.
TEST_F(AnalysisScheduleTest, AnAnswerNotRetriedAutomaticallyCountsLikeASuccess) {
  const auto schedule = make();
  const ClientError busy(ErrorCode::ANALYSIS_BUSY);
  schedule->record_response(&busy, 0);
  schedule->record_response(&busy, 1);
  ASSERT_NEAR(schedule->snapshot().spacing, 4.5, EPSILON);
  clock_.set(schedule->snapshot().next_at);
  const ClientError quota(ErrorCode::DAILY_QUOTA_EXHAUSTED);
  schedule->record_response(&quota, 0);
  const AnalysisScheduleState state = schedule->snapshot();
  EXPECT_EQ(state.recovery_failures, 0);
  EXPECT_FALSE(state.recovery_code);
  EXPECT_FALSE(state.recovery_deadline);
  EXPECT_NEAR(state.spacing, 2.25, EPSILON);
  EXPECT_NEAR(gap(*schedule), 2.25, EPSILON);
}

// 2 × 1.5⁹ ≈ 76.9 passes the cap, so nine failures hold 60. Halving gives 30, 15, 7.5, 3.75, and
// then 1.875, which is below the base, so the spacing returns to 2.
TEST_F(AnalysisScheduleTest, SuccessesAfterTheLongestSpacingHalveItBackToTheBase) {
  const auto schedule = make();
  const ClientError error(ErrorCode::NETWORK_UNSTABLE);
  for (int i = 0; i < 9; ++i) schedule->record_response(&error, i);
  ASSERT_EQ(schedule->snapshot().spacing, 60.0);
  std::vector<double> spacings;
  for (int i = 0; i < 5; ++i) {
    schedule->record_response(nullptr, 0);
    spacings.push_back(schedule->snapshot().spacing);
  }
  EXPECT_EQ(spacings, (std::vector<double>{30.0, 15.0, 7.5, 3.75, 2.0}));
}

// 100 × 1.5 = 150 is capped to 60. Halving 60 gives 30, which is below the base, so the spacing
// returns to 100.
TEST_F(AnalysisScheduleTest, ABaseSpacingAboveTheCapIsCappedAfterAnErrorAndComesBackAfterASuccess) {
  const auto schedule = make(100.0);
  const ClientError error(ErrorCode::NETWORK_UNSTABLE);
  schedule->record_response(&error, 0);
  EXPECT_EQ(schedule->snapshot().spacing, 60.0);
  schedule->record_response(nullptr, 0);
  EXPECT_EQ(schedule->snapshot().spacing, 100.0);
}

TEST_F(AnalysisScheduleTest, ServerAdviceRaisesTheStepDelay) {
  struct Case {
    const char* name;
    ClientError error;
    double delay_base;
  };
  // A hint or a policy above the table's 18 s raises the step, and a lower hint leaves 18. With a
  // policy present, the 120 s hint is not applied and the policy's 20 is.
  const std::vector<Case> cases{
      {"capacity hint 45",
       ClientError(ErrorCode::ANALYSIS_BUSY, {.retry_after_seconds = 45, .scheduling_reason = std::string("capacity")}),
       45.0},
      {"recovering hint 10 below the table",
       ClientError(ErrorCode::ANALYSIS_BUSY,
                   {.retry_after_seconds = 10, .scheduling_reason = std::string("recovering")}),
       18.0},
      {"policy 60",
       ClientError(ErrorCode::ANALYSIS_BUSY,
                   {.policy = testing::server_policy(ErrorCode::ANALYSIS_BUSY, REQUEST_ID, "wait", 2, 60)}),
       60.0},
      {"maintenance advice with a policy is an ordinary busy answer",
       ClientError(ErrorCode::ANALYSIS_BUSY,
                   {.retry_after_seconds = 120,
                    .scheduling_reason = std::string("maintenance"),
                    .policy = testing::server_policy(ErrorCode::ANALYSIS_BUSY, REQUEST_ID, "wait", 2, 20)}),
       20.0},
  };
  for (const Case& c : cases) {
    const auto schedule = make();
    // None of these counts as maintenance, not even the "maintenance" reason, because that case
    // carries a policy, so no window opens.
    EXPECT_FALSE(AnalysisSchedule::is_maintenance(&c.error)) << c.name;
    schedule->record_response(&c.error, 0);
    EXPECT_NEAR(gap(*schedule), c.delay_base * 1.025, EPSILON) << c.name;
    EXPECT_EQ(schedule->snapshot().maintenance_until, 0.0) << c.name;
  }
}

// With the timeout at 0 the caller's retry index picks the step: 3, 5, 10, then 18 from index 3
// on. No failure is counted, yet the code is kept.
TEST_F(AnalysisScheduleTest, WithTheBudgetOffTheStepFollowsTheCallersIndexAndNothingIsCounted) {
  const auto schedule = make(2.0, 0.0);
  const ClientError error(ErrorCode::NETWORK_UNSTABLE);
  std::vector<double> bases;
  for (const int retry_index : {0, 1, 2, 3, 4}) {
    clock_.set(schedule->snapshot().next_at);
    schedule->record_response(&error, retry_index);
    bases.push_back(gap(*schedule) / 1.025);
  }
  ASSERT_EQ(bases.size(), 5u);
  EXPECT_NEAR(bases[0], 3.0, EPSILON);
  EXPECT_NEAR(bases[1], 5.0, EPSILON);
  EXPECT_NEAR(bases[2], 10.0, EPSILON);
  EXPECT_NEAR(bases[3], 18.0, EPSILON);  // past the table: the cooldown
  EXPECT_NEAR(bases[4], 18.0, EPSILON);
  const AnalysisScheduleState state = schedule->snapshot();
  EXPECT_EQ(state.recovery_failures, 0);
  EXPECT_FALSE(state.recovery_deadline);
  EXPECT_EQ(state.recovery_code, ErrorCode::NETWORK_UNSTABLE);
  // Forty-five more failures still cannot spend a budget that is off.
  for (int i = 0; i < 45; ++i) schedule->record_response(&error, i);
  EXPECT_NO_THROW(schedule->check_recovery());
}

// A 120 s hint waits 123 s or 129 s, depending on the jitter, and the window ends at the next
// allowed time. Spacing, failure count and deadline stay untouched, though the code becomes
// ANALYSIS_BUSY.
TEST_F(AnalysisScheduleTest, AMaintenanceAnswerOpensAWindowWithoutTouchingTheBudget) {
  for (const double unit : {0.0, 1.0}) {
    unit_ = unit;
    const auto schedule = make();
    const double now = clock_.now();
    const ClientError error = maintenance_error(120);
    ASSERT_TRUE(AnalysisSchedule::is_maintenance(&error));
    schedule->record_response(&error, 0);
    const AnalysisScheduleState state = schedule->snapshot();
    EXPECT_NEAR(state.next_at - now, unit == 0.0 ? 123.0 : 129.0, EPSILON);
    EXPECT_EQ(state.maintenance_started_at, now);
    EXPECT_EQ(state.maintenance_until, state.next_at);
    EXPECT_EQ(state.spacing, 2.0);
    EXPECT_EQ(state.recovery_failures, 0);
    EXPECT_FALSE(state.recovery_deadline);
    EXPECT_EQ(state.recovery_code, ErrorCode::ANALYSIS_BUSY);
    EXPECT_TRUE(schedule->in_maintenance());
  }
}

TEST_F(AnalysisScheduleTest, TheRecoveryDeadlineCutsOrdinaryWaitsButNotMaintenance) {
  const auto schedule = make(2.0, 5.0);
  const ClientError error(ErrorCode::ANALYSIS_BUSY);
  schedule->record_response(&error, 0);  // 18.45 s to wait, 5 s of budget
  AnalysisWaitPlan plan = schedule->plan_wait();
  EXPECT_NEAR(plan.delay, 5.0, EPSILON);
  EXPECT_EQ(plan.seconds_to_show, 19);  // the countdown still runs to the next-allowed time

  // After the same busy failure, a maintenance window is waited in full, 100 × 1.025 = 102.5 s,
  // well past the 5 s deadline.
  const auto maintained = make(2.0, 5.0);
  maintained->record_response(&error, 0);
  const ClientError maintenance = maintenance_error(100);
  maintained->record_response(&maintenance, 0);
  plan = maintained->plan_wait();
  EXPECT_TRUE(plan.maintenance);
  EXPECT_NEAR(plan.delay, 102.5, EPSILON);
}

// The second request's 10 s flight counts only from the later of its start and the end of the last
// window. Starting 4 s after the window it adds all 10. Starting 4 s before the window's end it
// adds 10 − 4 = 6, so no second is counted twice.
TEST_F(AnalysisScheduleTest, AMaintenanceAnswerCountsTheRequestsFlightAfterTheLastWindow) {
  struct Case {
    double window_end_from_start;
    double added;
  };
  for (const Case& c : std::vector<Case>{{-4.0, 10.0}, {4.0, 6.0}}) {
    const auto schedule = make();
    // An earlier window, made to end where the case wants it.
    const double first_answer = 1000.0;
    clock_.set(first_answer);
    const ClientError first = maintenance_error(20);  // window 1000 .. 1020.5
    schedule->record_response(&first, 0);
    const double window_end = schedule->snapshot().maintenance_until;
    const double request_start = window_end - c.window_end_from_start;
    const double answer = request_start + 10.0;
    // Read just before the second answer, this holds the first window's full 20.5 s. The
    // difference below is then only what the second answer adds.
    const double before = schedule->maintenance_elapsed(answer - 1e-6);  // the whole first window
    clock_.set(answer);
    const ClientError second = maintenance_error(20);
    schedule->record_response(&second, 0, request_start);
    EXPECT_NEAR(schedule->snapshot().maintenance_elapsed_seconds - before, c.added, 1e-5) << c.window_end_from_start;
  }
}

// The open window counts up to the reading and stops at its end: 5 at 105, all 10.25 at 500.
TEST_F(AnalysisScheduleTest, MaintenanceElapsedCountsTheOpenWindowOnlyUpToItsEnd) {
  const auto schedule = make();
  EXPECT_EQ(schedule->maintenance_elapsed(), 0.0);
  clock_.set(100.0);
  const ClientError error = maintenance_error(10);  // window 100 .. 110.25
  schedule->record_response(&error, 0);
  EXPECT_NEAR(schedule->maintenance_elapsed(105.0), 5.0, EPSILON);
  EXPECT_NEAR(schedule->maintenance_elapsed(500.0), 10.25, EPSILON);
  // A reading taken before the window opened sees only the earlier total.
  EXPECT_EQ(schedule->maintenance_elapsed(90.0), 0.0);
}

// The failure at 1000 puts the deadline at 1600. A probe attached at the deadline keeps the check
// passing. Once it finishes, the check throws the ClientError of the failure that started the
// budget, without a policy and with that code's standard message.
TEST_F(AnalysisScheduleTest, TheBudgetCheckPassesUntilTheBudgetIsSpent) {
  const auto schedule = make();
  clock_.set(1000.0);
  EXPECT_NO_THROW(schedule->check_recovery());  // no budget running, whatever the time
  const ClientError error(ErrorCode::GATEWAY_TIMEOUT);
  schedule->record_response(&error, 0);  // deadline at budget time 1600
  clock_.set(1599.999);
  EXPECT_NO_THROW(schedule->check_recovery());
  clock_.set(1600.0);  // exactly at the deadline
  schedule->attach_probe(1600.0);
  EXPECT_NO_THROW(schedule->check_recovery()) << "a request in flight may still prove to be maintenance";
  schedule->finish_probe();
  try {
    schedule->check_recovery();
    FAIL() << "the spent budget passed";
  } catch (const ClientError& stop) {
    EXPECT_EQ(stop.code(), ErrorCode::GATEWAY_TIMEOUT);
    EXPECT_FALSE(stop.policy());
    EXPECT_EQ(stop.user_message(), user_message(ErrorCode::GATEWAY_TIMEOUT));
  }
  EXPECT_TRUE(schedule->recovery_exhausted());
  clock_.set(0.0);  // spent stays spent, whatever the time
  EXPECT_THROW(schedule->check_recovery(), ClientError);
}

// The deadline at 1600 moves by the 48 × 1.025 = 49.2 s window to 1649.2, so 1649.1 passes and
// 1649.3 fails.
TEST_F(AnalysisScheduleTest, ConfirmedMaintenanceMovesTheDeadlineLater) {
  const auto schedule = make();
  clock_.set(1000.0);
  const ClientError error(ErrorCode::NETWORK_UNSTABLE);
  schedule->record_response(&error, 0);
  clock_.set(1100.0);
  const ClientError maintenance = maintenance_error(48);  // 49.2 s of window
  schedule->record_response(&maintenance, 0);
  clock_.set(1600.0);
  EXPECT_NO_THROW(schedule->check_recovery());
  clock_.set(1649.1);
  EXPECT_NO_THROW(schedule->check_recovery());
  clock_.set(1649.3);
  EXPECT_THROW(schedule->check_recovery(), ClientError);
}

// The clock never moves here, so the count alone spends the budget: 39 failures leave it running
// and the 40th spends it. plan_wait then throws the failure's code instead of planning.
TEST_F(AnalysisScheduleTest, TheFortiethCountedFailureSpendsTheBudget) {
  const auto schedule = make();
  const ClientError error(ErrorCode::ANALYSIS_BUSY);
  for (int i = 0; i < 39; ++i) schedule->record_response(&error, i);
  EXPECT_FALSE(schedule->recovery_exhausted());
  EXPECT_NO_THROW(schedule->check_recovery());
  schedule->record_response(&error, 39);
  EXPECT_TRUE(schedule->recovery_exhausted());
  try {
    schedule->plan_wait();
    FAIL() << "a spent budget let a wait go on";
  } catch (const ClientError& stop) {
    EXPECT_EQ(stop.code(), ErrorCode::ANALYSIS_BUSY);
  }
}

// Keeping the cooldown keeps the code and the next allowed time, and clears only the spent flag,
// the deadline and the count. The plain reset also drops the code.
TEST_F(AnalysisScheduleTest, AResetClearsTheBudgetAndKeepsTheCodeOnlyWhenAsked) {
  const auto schedule = make();
  const ClientError error(ErrorCode::NETWORK_UNSTABLE);
  for (int i = 0; i < 40; ++i) schedule->record_response(&error, i);
  const double next_at = schedule->snapshot().next_at;
  schedule->reset_recovery(/*preserve_cooldown=*/true);
  AnalysisScheduleState state = schedule->snapshot();
  EXPECT_FALSE(state.recovery_exhausted);
  EXPECT_FALSE(state.recovery_deadline);
  EXPECT_EQ(state.recovery_failures, 0);
  EXPECT_EQ(state.recovery_code, ErrorCode::NETWORK_UNSTABLE);
  EXPECT_EQ(state.next_at, next_at);
  schedule->reset_recovery();
  EXPECT_FALSE(schedule->snapshot().recovery_code);
}

// One failure leaves a budget running, and rearm does not touch it. After forty failures rearm
// clears the spent flag and the count but keeps the code.
TEST_F(AnalysisScheduleTest, RearmingTouchesOnlyASpentBudget) {
  const auto schedule = make();
  const ClientError error(ErrorCode::NETWORK_UNSTABLE);
  schedule->record_response(&error, 0);
  schedule->rearm_spent_budget();
  EXPECT_EQ(schedule->snapshot().recovery_failures, 1) << "a running budget is left alone";
  for (int i = 1; i < 40; ++i) schedule->record_response(&error, i);
  schedule->rearm_spent_budget();
  const AnalysisScheduleState state = schedule->snapshot();
  EXPECT_FALSE(state.recovery_exhausted);
  EXPECT_EQ(state.recovery_failures, 0);
  EXPECT_EQ(state.recovery_code, ErrorCode::NETWORK_UNSTABLE);
}

// The two worked examples of the maintenance clock, with windows of 10.25 s
// (a hint of 10 stretched by the smallest jitter).
TEST_F(AnalysisScheduleTest, AMaintenanceClockCountsConfirmedMaintenanceWithinItsLife) {
  const auto schedule = make();
  const ClientError maintenance = maintenance_error(10);
  clock_.set(100.0);
  // The clock's life starts at 100, after the schedule was made.
  const MaintenanceClock clock = schedule->new_maintenance_clock();
  clock_.set(104.0);
  schedule->attach_probe(104.0);
  clock_.set(107.0);
  schedule->record_response(&maintenance, 0, 104.0);  // +3, window 107 .. 117.25
  schedule->finish_probe();
  clock_.set(110.0);
  // At 110 the clock holds 3 s of the flight from 104 to 107 plus 3 s of the window from 107 to
  // 110.
  EXPECT_NEAR(clock.elapsed(), 6.0, EPSILON);
  clock_.set(120.0);
  // At 120 the window counts only to its end at 117.25: 3 + 10.25 = 13.25. Calling the clock gives
  // the same value as elapsed.
  EXPECT_NEAR(clock(), 13.25, EPSILON);

  clock_.set(125.0);
  schedule->attach_probe(125.0);
  const auto probe = schedule->snapshot().probe;
  clock_.set(128.0);
  // Closing at 128 with a probe in flight since 125 keeps 13.25 confirmed and 3 s pending, and
  // later readings stop growing.
  const MaintenancePause pause = clock.close();
  EXPECT_NEAR(pause.confirmed_seconds, 13.25, EPSILON);
  EXPECT_EQ(pause.pending_probe, probe);
  EXPECT_NEAR(pause.pending_seconds, 3.0, EPSILON);
  EXPECT_NEAR(clock.elapsed(), 13.25, EPSILON);
  clock_.set(131.0);
  schedule->record_response(&maintenance, 0, 125.0);
  schedule->finish_probe();
  // The maintenance answer for the pending probe adds only its 3 s up to the close, not the 6 s to
  // 131: 13.25 + 3 = 16.25.
  EXPECT_NEAR(clock.elapsed(), 16.25, EPSILON);
  // Closing again gives the same pause.
  const MaintenancePause again = clock.close();
  EXPECT_EQ(again.pending_probe, pause.pending_probe);
  EXPECT_EQ(again.confirmed_seconds, pause.confirmed_seconds);
}

// The flight began at 96 but counts only from the clock's start at 100, so 2 s of flight plus the
// 10.25 s window give 12.25.
TEST_F(AnalysisScheduleTest, AMaintenanceClockCountsARequestInFlightAtItsStartOnlyFromTheStart) {
  const auto schedule = make();
  clock_.set(96.0);
  schedule->attach_probe(96.0);
  clock_.set(100.0);
  const MaintenanceClock clock = schedule->new_maintenance_clock();
  EXPECT_EQ(clock.elapsed(), 0.0);
  clock_.set(102.0);
  const ClientError maintenance = maintenance_error(10);  // window 102 .. 112.25
  schedule->record_response(&maintenance, 0, 96.0);
  schedule->finish_probe();
  clock_.set(115.0);
  EXPECT_NEAR(clock.elapsed(), 12.25, EPSILON);
}

TEST_F(AnalysisScheduleTest, AMaintenanceClockNeverCountsWhatLiesOutsideItsLife) {
  const auto schedule = make();
  const ClientError maintenance = maintenance_error(10);
  clock_.set(100.0);
  schedule->record_response(&maintenance, 0);  // window 100 .. 110.25
  clock_.set(105.0);
  const MaintenanceClock inside = schedule->new_maintenance_clock();
  clock_.set(108.0);
  // Opened at 105 inside the window and closed at 108, the clock holds 3 s, and nothing after the
  // close adds to it.
  EXPECT_NEAR(inside.close().confirmed_seconds, 3.0, EPSILON) << "the rest of the window is not part of the pause";
  clock_.set(200.0);
  EXPECT_NEAR(inside.elapsed(), 3.0, EPSILON);

  // A request that started before the clock and is unanswered at the close.
  clock_.set(300.0);
  schedule->attach_probe(300.0);
  clock_.set(305.0);
  const MaintenanceClock short_lived = schedule->new_maintenance_clock();
  clock_.set(309.0);
  // The pending 4 s run from the clock's start at 305, not from the probe's start at 300.
  const MaintenancePause pause = short_lived.close();
  EXPECT_EQ(pause.confirmed_seconds, 0.0);
  EXPECT_NEAR(pause.pending_seconds, 4.0, EPSILON);
  schedule->finish_probe();
  // An answer that is not maintenance leaves the pending seconds out.
  EXPECT_EQ(short_lived.elapsed(), 0.0);
}

}  // namespace
}  // namespace kovra
