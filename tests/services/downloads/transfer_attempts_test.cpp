// The attempt loop of one phase: retry cadence, progress marks, the attempt
// cap, the direct-phase window, relay renewals and pause restarts.

#include "app/services/downloads/transfer_attempts.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/services/downloads/download_test_support.h"

namespace kovra {
namespace {

using detail::AttemptOptions;
using detail::BudgetClock;
using detail::ControlWaits;
using detail::RecoveryBudget;
using detail::TransferAttempts;
using testing::failure_of;
using testing::fails;
using testing::FakeTime;
using testing::progresses_then_fails;
using testing::publishes;
using testing::ScriptedEngine;
using transfers::ControlEvent;
using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureKind;
using transfers::TransferResult;

using Scheduled = std::tuple<std::int64_t, std::int64_t, double>;

constexpr TransferFailureKind TRANSIENT = TransferFailureKind::TRANSIENT;

// The loop's settings.
struct Loop {
  // Attempt cap handed to TransferAttempts. When unset, retry_scheduled reports a cap of 0 and a 0
  // s delay is raised to 1 s, as the cap test below checks.
  std::optional<std::int64_t> cap;
  // Back-off delays, one per attempt. Once the list runs out the last delay repeats, so the first
  // test waits 15 s three times.
  std::vector<double> delays{1.0, 2.0, 4.0, 8.0, 15.0};
  // Budget in seconds for BudgetClock. Waits that would pass it are cut to what is left, as the 30
  // s case shows.
  double timeout = 600.0;
};

// Each run() builds a fresh loop, but engine_, budget_, scheduled_, time_ and the two events live
// on. A test that runs twice therefore sees the records and marks of its earlier run, which is why
// some checks read scheduled_.back().
class TransferAttemptsTest : public ::testing::Test {
 protected:

  TransferResult run(const AttemptOptions& phase = {}, const Loop& loop = {}) {
    // The clock and the waits share one FakeTime, so every wait advances the time that the budget
    // and the direct window read.
    const BudgetClock clock(time_.clock(), loop.timeout);
    const TransferAttempts attempts(engine_, loop.cap, loop.delays, clock, ControlWaits(clock, time_.sleep()));
    // The phase's pause and cancel events and the retry hook are always overwritten, so callers
    // pass only phase flags such as direct_phase or relay_phase.
    AttemptOptions options = phase;
    options.pause_event = pause_;
    options.cancel_event = cancel_;
    // Records each scheduled retry as (next attempt number, cap or 0, delay).
    options.retry_scheduled = [this](std::int64_t next, std::int64_t cap, double delay) {
      scheduled_.emplace_back(next, cap, delay);
    };
    return attempts.run(factory_, budget_, options);
  }

  std::optional<TransferFailure> run_failure(const AttemptOptions& phase = {}, const Loop& loop = {}) {
    // Discards the result and returns the TransferFailure that failure_of caught from run, if
    // there was one.
    return failure_of([&] { run(phase, loop); });
  }

  std::vector<std::int64_t> address_attempts() const {
    std::vector<std::int64_t> seen;
    // Reads the address_attempt of each command the engine received, in order across all runs of
    // the test.
    for (const TransferCommand& command : engine_->commands) seen.push_back(command.address_attempt);
    return seen;
  }

  FakeTime time_;
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  // Shared across runs. It keeps highest_bytes, keyed by checkpoint stem or by "checkpoint:" plus
  // a reported identity, and last_progress_at.
  RecoveryBudget budget_;
  std::shared_ptr<ControlEvent> pause_ = std::make_shared<ControlEvent>();
  std::shared_ptr<ControlEvent> cancel_ = std::make_shared<ControlEvent>();
  std::vector<Scheduled> scheduled_;
  int commands_built_ = 0;
  std::vector<std::int64_t> reported_progress_;
  // Every command carries the same checkpoint stem, so the stem's byte mark builds up across
  // tries. The progress callback records each downloaded count it is given.
  std::function<TransferCommand()> factory_ = [this] {
    ++commands_built_;
    TransferCommand command;
    command.checkpoint_stem = "task_video_abc";
    command.progress = [this](std::int64_t downloaded, std::int64_t) { reported_progress_.push_back(downloaded); };
    return command;
  };
};

TEST_F(TransferAttemptsTest, RetriesTransientFailuresAfter1_2_4_8_15_15Seconds) {
  // Seven failures, then success: attempts 2 to 8 are scheduled after 1, 2, 4, 8 and 15 s, and
  // then 15 s twice more, because the last delay repeats.
  engine_->repeat(7, fails(TRANSIENT)).then(publishes("v.mp4"));

  EXPECT_EQ(run().path, "v.mp4");

  EXPECT_EQ(scheduled_, (std::vector<Scheduled>{{2, 0, 1.0},
                                                {3, 0, 2.0},
                                                {4, 0, 4.0},
                                                {5, 0, 8.0},
                                                {6, 0, 15.0},
                                                {7, 0, 15.0},
                                                {8, 0, 15.0}}));
  EXPECT_EQ(time_.sleeps, (std::vector<double>{1.0, 2.0, 4.0, 8.0, 15.0, 15.0, 15.0}));
  EXPECT_EQ(commands_built_, 8) << "a fresh command, so a fresh grant, for every try";
  // Each try, including the first, gets its own address_attempt, numbered from 0.
  EXPECT_EQ(address_attempts(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(TransferAttemptsTest, OnlyANewHighInBytesCountsAsProgress) {
  // A try that adds bytes restarts the back-off; one that only reports the
  // bytes of its resumed partial does not, and does not move the mark.
  engine_->then(progresses_then_fails(0, 100, TRANSIENT))
      .then(fails(TRANSIENT))
      .then(progresses_then_fails(0, 300, TRANSIENT))  // 300 > 100
      .then(progresses_then_fails(300, 300, TRANSIENT))
      .then(publishes("v.mp4"));

  run();

  // Traced from t=1000. Try 1 sets a new high of 100 and waits 1 s. Try 2 adds nothing at 1001 and
  // waits 2 s. Try 3 reaches 300 at 1003, which restarts the waits at 1 s. Try 4 repeats 300 and
  // waits 2 s.
  EXPECT_EQ(time_.sleeps, (std::vector<double>{1.0, 2.0, 1.0, 2.0}));
  EXPECT_EQ(budget_.highest_bytes.at("task_video_abc"), 300);
  EXPECT_EQ(budget_.last_progress_at, 1003.0) << "the mark of the third try";
  EXPECT_EQ(reported_progress_, (std::vector<std::int64_t>{100, 300, 300})) << "every report reaches the task";
}

TEST_F(TransferAttemptsTest, ProgressIsMeasuredPerReportedCheckpointIdentity) {
  // The stem already holds a mark of 500, set at t=900.
  budget_.highest_bytes["task_video_abc"] = 500;
  budget_.last_progress_at = 900.0;
  engine_->then([](const TransferCommand& command) -> TransferResult {
    command.checkpoint_identity_observed("id-1");
    command.progress(200, 1000);  // below the stem's mark, but the first of this identity
    throw TransferFailure(TRANSIENT);
  });
  engine_->then(publishes("v.mp4"));

  run();

  // 200 is under the stem's 500, but as the first report for identity id-1 it counts as progress.
  // It moves the mark to t=1000 and leaves the stem's 500 alone.
  EXPECT_EQ(budget_.highest_bytes.at("checkpoint:id-1"), 200);
  EXPECT_EQ(budget_.highest_bytes.at("task_video_abc"), 500);
  EXPECT_EQ(budget_.last_progress_at, 1000.0);
}

TEST_F(TransferAttemptsTest, TheCapAndTheBudgetEndARunOfTransientFailures) {
  // A cap of 1: the first failure is final, without a wait.
  engine_->then(fails(TRANSIENT));
  EXPECT_EQ(run_failure({}, {.cap = 1})->kind, TRANSIENT);
  EXPECT_TRUE(scheduled_.empty());
  EXPECT_TRUE(time_.sleeps.empty());

  // A delay of 0 stays 0 under a cap, and becomes 1 s without one.
  engine_->then(fails(TRANSIENT)).then(publishes("v.mp4"));
  // The second run reuses scheduled_, so only the last entry belongs to it.
  run({}, {.cap = 3, .delays = {0.0}});
  EXPECT_EQ(scheduled_.back(), (Scheduled{2, 3, 0.0}));
  engine_->then(fails(TRANSIENT)).then(publishes("v.mp4"));
  run({}, {.delays = {0.0}});
  EXPECT_EQ(scheduled_.back(), (Scheduled{2, 0, 1.0}));
}

TEST_F(TransferAttemptsTest, WithoutTheDirectWindowOnlyTheBudgetEndsTransientFailures) {
  // 30 s of budget: waits of 1, 2, 4 and 8 s, then the last 15 s are cut to
  // what is left.
  engine_->repeat(6, fails(TRANSIENT));
  // 1+2+4+8 s leave 15 s of the 30 s budget, so the 20 s delay is cut to 15 s and the budget ends
  // the run.
  const auto failure = run_failure({}, {.delays = {1.0, 2.0, 4.0, 8.0, 20.0}, .timeout = 30.0});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_FALSE(failure->media_reason);
  EXPECT_EQ(time_.sleeps, (std::vector<double>{1.0, 2.0, 4.0, 8.0, 15.0}));
}

TEST_F(TransferAttemptsTest, ADirectPhaseGivesUpAfter120SecondsWithoutProgress) {
  // The engine's FORBIDDEN reason is not what the phase reports: it ends with NETWORK once the
  // window closes.
  engine_->repeat(30, fails(TRANSIENT, {.media_reason = MediaFailureReason::FORBIDDEN}));
  const auto failure = run_failure({.direct_phase = true});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_EQ(failure->media_reason, MediaFailureReason::NETWORK);
  // FakeTime starts at 1000, and the 120 s window with no progress ends the phase at 1120 even
  // though failures remain scripted.
  EXPECT_DOUBLE_EQ(time_.now, 1120.0);
  double waited = 0.0;
  for (double sleep : time_.sleeps) waited += sleep;
  EXPECT_DOUBLE_EQ(waited, 120.0) << "the waits are cut to the window";
}

TEST_F(TransferAttemptsTest, TheDirectWindowOpensWithTheFirstTransfer) {
  // Grants fail for 150 s before any transfer starts: no window yet.
  int refused = 0;
  // Grant failures thrown by the factory until t=1150 outlast the 120 s window, yet the direct
  // phase goes on because no transfer has started.
  factory_ = [&] {
    if (time_.now < 1150.0) {
      ++refused;
      throw TransferFailure(TRANSIENT);
    }
    return TransferCommand{};
  };
  engine_->then(publishes("v.mp4"));
  EXPECT_EQ(run({.direct_phase = true}).path, "v.mp4");
  EXPECT_GT(refused, 5);
  EXPECT_EQ(address_attempts(), std::vector<std::int64_t>{0}) << "a failed grant starts no transfer";
}

TEST_F(TransferAttemptsTest, TheRelayRenewsItsTokenOnceAndRestartsAfterAPause) {
  engine_->then(fails(TransferFailureKind::AUTHORIZATION, {.preserve_partial = true, .relay_token_expired = true}))
      .then([this](const TransferCommand&) -> TransferResult {
        pause_->set();  // the user pauses; the relay stops
        throw TransferFailure(TRANSIENT, {.preserve_partial = true, .paused = true});
      })
      .then(publishes("v.mp4"));
  // Each wait clears the pause, so the first 0.05 s wait is enough to restart the relay.
  time_.during_sleep = [this](double) { pause_->clear(); };

  EXPECT_EQ(run({.relay_phase = true}).path, "v.mp4");
  EXPECT_TRUE(scheduled_.empty()) << "neither counts as an attempt";
  EXPECT_EQ(time_.sleeps, std::vector<double>{0.05}) << "only the pause was waited";
  EXPECT_EQ(commands_built_, 3);
  EXPECT_EQ(address_attempts(), (std::vector<std::int64_t>{0, 1, 2}));

  // A second expiry in one phase is final.
  engine_->repeat(2, fails(TransferFailureKind::AUTHORIZATION, {.relay_token_expired = true}));
  const auto failure = run_failure({.relay_phase = true});
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->relay_token_expired);
}

TEST_F(TransferAttemptsTest, ACancelDuringARelayPauseEndsThePhase) {
  engine_->then([this](const TransferCommand&) -> TransferResult {
    pause_->set();
    throw TransferFailure(TRANSIENT, {.preserve_partial = true, .paused = true});
  });
  // A cancel set during the pause wait ends the phase with CANCELLED instead of restarting it.
  time_.during_sleep = [this](double) { cancel_->set(); };
  EXPECT_EQ(run_failure({.relay_phase = true})->kind, TransferFailureKind::CANCELLED);
}

TEST_F(TransferAttemptsTest, AnAccountErrorBecomesAClientErrorAndOtherKindsAreFinal) {
  // The account error wins over the expired relay token and surfaces as a ClientError carrying
  // that code.
  engine_->then(fails(TRANSIENT, {.relay_token_expired = true, .account_error = ErrorCode::ACCOUNT_DISABLED}));
  try {
    run({.relay_phase = true});
    ADD_FAILURE() << "accepted";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.code(), ErrorCode::ACCOUNT_DISABLED);
  }

  // A kind other than TRANSIENT ends the phase at once with the engine's own failure, and nothing
  // is waited.
  engine_->then(fails(TransferFailureKind::UNAVAILABLE, {.source_expired = true}));
  const auto failure = run_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::UNAVAILABLE);
  EXPECT_TRUE(failure->source_expired) << "the engine's failure itself";
  EXPECT_TRUE(time_.sleeps.empty());
}

}  // namespace
}  // namespace kovra
