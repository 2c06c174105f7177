/*
 * Checks wait_for_analysis_retry against a manual clock. An ordinary wait moves the test clock by
 * its delay. It ends early with NETWORK_UNSTABLE when the download's budget runs out, and with
 * "cancelled" when the control event is set. Each test goes through the fixture's wait, which
 * builds the waiters from the clock and passes a check that throws detail::Cancelled once the
 * event is set. outcome_of turns the result into the text the tests compare. An injected
 * retry_wait takes the place of stepping the clock, and a faulty one surfaces as a runtime_error.
 */
#include "app/services/tasks/analysis/analysis_retry_wait.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/tasks/task_interruptions.h"
#include "tests/services/tasks/analysis/analysis_scheduling_fixture.h"

namespace kovra {
namespace {

using testing::ManualClock;
using testing::outcome_of;

// The download's budget, spent at `deadline` on the test clock.
struct Budget {
  // Reference to the fixture's clock, so every read sees the time the wait has reached.
  ManualClock& clock;
  double deadline;
  int reads = 0;
  // Each read is counted. At 1e-9 seconds or less left, the read throws, so a reading exactly at
  // the deadline counts as spent. The lambda captures this, so the Budget must outlive the wait.
  std::function<double()> remaining() {
    return [this] {
      ++reads;
      const double left = deadline - clock.now();
      if (left <= 1e-9) throw ClientError(ErrorCode::NETWORK_UNSTABLE);
      return left;
    };
  }
};

class AnalysisRetryWaitTest : public ::testing::Test {
 protected:
  // An empty remaining means no budget, and an empty retry_wait leaves the stepping to the clock's
  // waiter.
  std::string wait(double delay, const std::function<double()>& remaining = {}, EventWait retry_wait = {}) {
    const AnalysisRetryWaiters waiters{.event_wait = clock_.waiter(), .retry_wait = std::move(retry_wait)};
    return outcome_of([&] {
      wait_for_analysis_retry(
          delay, cancel_,
          [this] {
            if (cancel_.is_set()) throw detail::Cancelled();
          },
          remaining, waiters);
    });
  }

  ManualClock clock_{0.0};
  transfers::ControlEvent cancel_;
};

TEST_F(AnalysisRetryWaitTest, AWaitLastsItsDelay) {
  EXPECT_EQ(wait(3.5), "ok");
  EXPECT_DOUBLE_EQ(clock_.now(), 3.5);
}

// A delay of 5 with 1.2 s of budget stops at 1.2 on the clock. Reading at least every 0.05 s gives
// 1.2 / 0.05 = 24 reads or more.
TEST_F(AnalysisRetryWaitTest, AWaitNeverOutlastsTheDownloadsBudget) {
  Budget budget{clock_, 1.2};
  EXPECT_EQ(wait(5.0, budget.remaining()), "NETWORK_UNSTABLE");
  EXPECT_NEAR(clock_.now(), 1.2, 1e-9);
  EXPECT_GE(budget.reads, 24) << "the budget is read at least every 0.05 s";
}

// The clock already sits at the deadline, so the first read throws and the clock never moves.
TEST_F(AnalysisRetryWaitTest, ASpentBudgetEndsTheWaitBeforeItBegins) {
  clock_.set(10.0);
  Budget budget{clock_, 10.0};
  EXPECT_EQ(wait(5.0, budget.remaining()), "NETWORK_UNSTABLE");
  EXPECT_EQ(clock_.now(), 10.0);
  EXPECT_EQ(budget.reads, 1);
}

// Even with a zero delay the budget is read twice, before and after. A negative delay with the
// event set still reports the cancel.
TEST_F(AnalysisRetryWaitTest, AnEmptyWaitStillChecksTheCancelAndTheBudget) {
  Budget budget{clock_, 100.0};
  EXPECT_EQ(wait(0.0, budget.remaining()), "ok");
  EXPECT_EQ(budget.reads, 2);
  cancel_.set();
  EXPECT_EQ(wait(-1.0), "cancelled");
}

// With the event already set, no time passes, with or without a budget.
TEST_F(AnalysisRetryWaitTest, ACancelEndsTheWait) {
  cancel_.set();
  EXPECT_EQ(wait(30.0), "cancelled");
  Budget budget{clock_, 100.0};
  EXPECT_EQ(wait(30.0, budget.remaining()), "cancelled");
  EXPECT_EQ(clock_.now(), 0.0);
}

// 2 s of budget cut the delay of 5 to one call of 2.0. The injected waiter does not move the
// clock, so the read afterwards still finds 2 s left and the wait ends "ok".
TEST_F(AnalysisRetryWaitTest, AnInjectedWaiterTakesTheWholeDelayInOneCall) {
  std::vector<double> calls;
  const EventWait injected = [&](const transfers::ControlEvent& event, double seconds) {
    calls.push_back(seconds);
    return event.is_set();
  };
  Budget budget{clock_, 2.0};
  EXPECT_EQ(wait(5.0, budget.remaining(), injected), "ok");
  EXPECT_EQ(calls, (std::vector<double>{2.0}));
  EXPECT_EQ(budget.reads, 2) << "the budget is read before and after, not during";
}

// A waiter that returns true while the event is not set, or that throws, becomes a runtime_error
// with a fixed text. The waiter's own exception text is not passed on.
TEST_F(AnalysisRetryWaitTest, AFaultyInjectedWaiterIsAnInternalFailure) {
  struct Case {
    EventWait waiter;
    const char* message;
  };
  const std::vector<Case> cases{
      {[](const transfers::ControlEvent&, double) { return true; }, "analysis retry wait stopped without cancellation"},
      {[](const transfers::ControlEvent&, double) -> bool { throw std::logic_error("waiter broke"); },
       "analysis retry wait failed"},
  };
  for (const Case& c : cases) {
    try {
      wait_for_analysis_retry(1.0, cancel_, [] {}, {}, {.event_wait = clock_.waiter(), .retry_wait = c.waiter});
      // Reached only if the call returned normally.
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace kovra
