/*
 * Tests the batch turn chain. link_batch ties tasks into one order that shares a single control,
 * release hands the turn on, clear detaches a task, stop_on_quota stops the whole batch, and
 * wait_for_batch_request_turn polls until a task may send its request. No wait here sleeps:
 * CountingPoll answers at once and counts the polls that found the event still unset, and Flags
 * turns three booleans into the checks the turn wait runs between polls.
 */
#include "app/services/tasks/analysis/batch_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/services/tasks/task_interruptions.h"
#include "tests/services/tasks/analysis/analysis_scheduling_fixture.h"

namespace kovra {
namespace {

using testing::outcome_of;

// A poll that answers at once, counting the polls that timed out.
struct CountingPoll {
  // Tests read this count to tell a wait that passed without polling (0) from one that left after
  // exactly one poll (1).
  std::atomic<int> timed_out{0};
  // The returned wait ignores its length and never blocks; it answers true only if the event is
  // already set.
  EventWait wait() {
    return [this](const transfers::ControlEvent& event, double) {
      if (event.is_set()) return true;
      ++timed_out;
      return false;
    };
  }
};

// Each flag drives one of the checks the turn wait runs; the lambdas capture this, so the Flags
// must outlive the checks it hands out.
struct Flags {
  bool cancelled = false;
  bool superseded = false;
  bool paused = false;
  BatchTurnChecks checks() {
    return {.raise_if_cancelled =
                [this] {
                  if (cancelled) throw detail::Cancelled();
                },
            .raise_if_work_inactive =
                [this] {
                  if (superseded) throw detail::SupersededWork();
                },
            .paused = [this] { return paused; }};
  }
};

// The first task has no predecessor, and each later task waits on the event its predecessor sets
// on release, so releasing the first task opens only the second, not the third.
TEST(BatchTurns, LinkingChainsTheTasksInOrderUnderOneStop) {
  BatchTurn first, second, third;
  link_batch({&first, &second, &third});
  EXPECT_FALSE(first.predecessor());
  ASSERT_TRUE(second.predecessor());
  ASSERT_TRUE(third.predecessor());
  EXPECT_EQ(first.control(), second.control());
  EXPECT_EQ(second.control(), third.control());

  first.release();
  EXPECT_TRUE(second.predecessor()->is_set());
  EXPECT_FALSE(third.predecessor()->is_set());
  second.release();
  EXPECT_TRUE(third.predecessor()->is_set());
}

// A second release leaves the state as the first did, and a task made alone with ensure_control
// has no successor to open, so release only marks its response as released.
TEST(BatchTurns, HandingOnTwiceSetsTheEventOnceAndATaskAloneIsOnlyMarked) {
  BatchTurn first, second;
  link_batch({&first, &second});
  first.release();
  first.release();
  EXPECT_TRUE(first.response_released());
  EXPECT_TRUE(second.predecessor()->is_set());

  BatchTurn alone;
  alone.ensure_control();
  alone.release();
  EXPECT_TRUE(alone.response_released());
}

// clear sets the next task's predecessor event, so a detached task never blocks the chain, and
// then empties every field of its own.
TEST(BatchTurns, DetachingATaskLetsTheNextOneGoAndResetsEveryField) {
  BatchTurn first, second;
  link_batch({&first, &second});
  first.mark_request_started();
  first.clear();
  EXPECT_TRUE(second.predecessor()->is_set());
  EXPECT_FALSE(first.predecessor());
  EXPECT_FALSE(first.control());
  EXPECT_FALSE(first.request_started());
  EXPECT_FALSE(first.response_released());

  // Detached, it ignores its old batch's stop.
  second.stop_on_quota(ErrorCode::DAILY_QUOTA_EXHAUSTED);
  // After clear the task has no control, so neither the old batch's stop nor its own stop_on_quota
  // reaches it.
  EXPECT_NO_THROW(first.raise_if_quota_stopped());
  first.stop_on_quota(ErrorCode::DAILY_QUOTA_EXHAUSTED);
  EXPECT_NO_THROW(first.raise_if_quota_stopped());
}

// ANALYSIS_BUSY is not a quota code, so it leaves the batch running; once DAILY_QUOTA_EXHAUSTED
// stops the batch, the later ENTITLEMENT_REQUIRED does not replace it, and the raised error
// carries that code's plain message, no server policy and no retry.
TEST(BatchTurns, OnlyQuotaCodesStopABatchAndTheFirstCodeStays) {
  BatchTurn first, second;
  link_batch({&first, &second});
  first.stop_on_quota(ErrorCode::ANALYSIS_BUSY);
  EXPECT_NO_THROW(second.raise_if_quota_stopped());
  first.stop_on_quota(ErrorCode::DAILY_QUOTA_EXHAUSTED);
  second.stop_on_quota(ErrorCode::ENTITLEMENT_REQUIRED);
  try {
    second.raise_if_quota_stopped();
    FAIL() << "a stopped batch passed";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.code(), ErrorCode::DAILY_QUOTA_EXHAUSTED);
    EXPECT_EQ(error.user_message(), user_message(ErrorCode::DAILY_QUOTA_EXHAUSTED));
    EXPECT_FALSE(error.policy());
    EXPECT_FALSE(error.retryable());
  }
}

// Even with every flag set and the batch stopped, the first task and a task whose predecessor
// already released return "ok"; timed_out staying at 0 shows neither one polled.
TEST(BatchTurns, TheFirstTaskAndATaskWhosePredecessorHandedOnPassAtOnceWhateverTheirState) {
  CountingPoll poll;
  Flags flags{.cancelled = true, .superseded = true, .paused = true};
  BatchTurn first, second;
  link_batch({&first, &second});
  EXPECT_EQ(outcome_of([&] { wait_for_batch_request_turn(first, flags.checks(), poll.wait()); }), "ok");
  first.release();
  first.stop_on_quota(ErrorCode::DAILY_QUOTA_EXHAUSTED);
  EXPECT_EQ(outcome_of([&] { wait_for_batch_request_turn(second, flags.checks(), poll.wait()); }), "ok");
  EXPECT_EQ(poll.timed_out.load(), 0);
}

TEST(BatchTurns, AWaitingTaskLeavesWithinOnePollInTheOrderOfTheChecks) {
  struct Case {
    Flags flags;
    bool stopped;
    std::string expected;
  };
  // Each case leaves after the one poll that times out, and the rows clear the flags one by one to
  // show the checks' order: cancelled, then superseded, then a quota stop, then pause.
  const std::vector<Case> cases{
      {{.cancelled = true, .superseded = true, .paused = true}, true, "cancelled"},
      {{.superseded = true, .paused = true}, true, "superseded"},
      {{.paused = true}, true, "DAILY_QUOTA_EXHAUSTED"},
      {{.paused = true}, false, "paused"},
  };
  for (Case c : cases) {
    BatchTurn first, second;
    link_batch({&first, &second});
    if (c.stopped) first.stop_on_quota(ErrorCode::DAILY_QUOTA_EXHAUSTED);
    CountingPoll poll;
    EXPECT_EQ(outcome_of([&] { wait_for_batch_request_turn(second, c.flags.checks(), poll.wait()); }), c.expected);
    EXPECT_EQ(poll.timed_out.load(), 1) << c.expected;
  }
}

// The wait polls in 0.05-second steps; the poll releases the first task on its third call, so that
// poll sees the event set and the wait ends with polls at 3.
TEST(BatchTurns, AWaitingTaskGoesOnWhenItsPredecessorHandsOn) {
  BatchTurn first, second;
  link_batch({&first, &second});
  Flags flags;
  int polls = 0;
  const EventWait poll = [&](const transfers::ControlEvent& event, double seconds) {
    EXPECT_EQ(seconds, 0.05);
    if (++polls == 3) first.release();
    return event.is_set();
  };
  EXPECT_EQ(outcome_of([&] { wait_for_batch_request_turn(second, flags.checks(), poll); }), "ok");
  EXPECT_EQ(polls, 3);
}

}  // namespace
}  // namespace kovra
