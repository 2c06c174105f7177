/*
 * Exercises AnalysisScheduler against fixture doubles: ScriptedAnalysis stands in for the analysis
 * gateway and records every call, ManualClock supplies the recovery clock and event waits, and
 * TaskRunDouble supplies a task run with its batch turn, pause event, reports and handed-back
 * analyses. Each test builds a scheduler with make(), scripts gateway answers with then,
 * then_fail, then_hold or otherwise, and then checks calls, reports, timeline lines and the
 * schedule snapshot. Several tests run tasks on threads through std::async to check that a single
 * request is in flight at a time and that a batch keeps its order.
 */
#include "app/services/tasks/analysis/analysis_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/domain/value_errors.h"
#include "app/services/tasks/analysis/retry_policy.h"
#include "app/services/tasks/task_interruptions.h"
#include "tests/services/tasks/analysis/analysis_scheduling_fixture.h"

namespace kovra {
namespace {

using testing::maintenance_error;
using testing::ManualClock;
using testing::outcome_of;
using testing::ScriptedAnalysis;
using testing::TaskRunDouble;

// Version-4 UUIDs, as task ids are (a server policy names its request).
const std::vector<std::string> TASK_IDS{"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                                        "16fd2706-8baf-433b-82eb-8c7fada847da", "886313e1-3b8a-4372-9b90-0c9aee199e5d",
                                        "a8098c1a-f86e-41da-a8a4-9b0fc3f5a2b9"};

// Keeps only reports that are waiting and carry a seconds value, in report order, so an empty
// result means no countdown was ever shown.
std::vector<std::optional<int>> shown_seconds(const std::vector<DownloadTask>& reports) {
  std::vector<std::optional<int>> seconds;
  for (const DownloadTask& report : reports) {
    if (report.analysis_waiting && report.analysis_wait_seconds) seconds.push_back(report.analysis_wait_seconds);
  }
  return seconds;
}

// Drops empty texts and collapses consecutive repeats, so a text reported many times in a row
// counts once; the same text after a different one is kept again.
std::vector<std::string> speed_texts(const std::vector<DownloadTask>& reports) {
  std::vector<std::string> texts;
  for (const DownloadTask& report : reports) {
    if (!report.speed_text.empty() && (texts.empty() || texts.back() != report.speed_text)) {
      texts.push_back(report.speed_text);
    }
  }
  return texts;
}

// Messages come back in timeline order, so tests can count or find exact lines.
std::vector<std::string> timeline_messages(const DownloadTask& task) {
  std::vector<std::string> messages;
  for (const TaskTimelineEntry& entry : task.timeline) messages.push_back(entry.message);
  return messages;
}

class AnalysisSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins the task clock so timeline time texts are fixed; the retry test expects "10:00:00" from
    // it.
    set_task_clock([] { return DateTime(2026, 9, 1, 10, 0, 0); });
  }
  void TearDown() override {
    // Opens every gateway gate first so a held call cannot stay held once the test ends, then
    // removes the pinned task clock.
    gateway_->open_all_gates();
    set_task_clock(nullptr);
  }

  // The random unit is fixed at 0.0 so retry delays are repeatable and tests can expect exact
  // values such as 3.075 s. The threaded tests pass real_ms of 1 to the waiter; single-thread
  // tests keep 0.
  AnalysisSchedulerOptions options(int real_ms = 0) {
    return {.recovery_clock = clock_.reader(),
            .retry_random_unit = [] { return 0.0; },
            .event_wait = clock_.waiter(real_ms)};
  }
  // Replaces any earlier scheduler. The gateway_ held at this moment is the one the scheduler
  // uses, so a test that swaps gateway_ must call make() afterwards.
  AnalysisScheduler& make(AnalysisSchedulerOptions options) {
    scheduler_ = std::make_unique<AnalysisScheduler>(
        gateway_,
        AnalysisCaller{.machine_digest = testing::SCHEDULING_DIGEST, .client_version = testing::SCHEDULING_VERSION},
        std::move(options));
    return *scheduler_;
  }
  AnalysisScheduler& make() { return make(options()); }

  // A task started on its own.
  std::unique_ptr<TaskRunDouble> lone_task(std::size_t index = 0) {
    auto task = std::make_unique<TaskRunDouble>(TASK_IDS.at(index));
    task->batch.ensure_control();
    return task;
  }
  // Turns are linked in index order, and count can be at most five because TASK_IDS.at throws
  // beyond that. The turn pointers stay valid as the vector grows because each double lives on the
  // heap behind its unique_ptr.
  std::vector<std::unique_ptr<TaskRunDouble>> batch_of(std::size_t count) {
    std::vector<std::unique_ptr<TaskRunDouble>> tasks;
    std::vector<BatchTurn*> turns;
    for (std::size_t i = 0; i < count; ++i) {
      tasks.push_back(std::make_unique<TaskRunDouble>(TASK_IDS.at(i)));
      turns.push_back(&tasks.back()->batch);
    }
    link_batch(turns);
    return tasks;
  }
  // outcome_of turns the call into text that tests compare with "ok", "cancelled", "paused" or an
  // error code name; the material is always "link".
  std::string request(TaskRunDouble& task, const DownloadRecovery& recovery = {}) {
    return outcome_of([&] { scheduler_->request_analysis(task.run(), {.material = "link"}, recovery); });
  }

  ManualClock clock_;
  std::shared_ptr<ScriptedAnalysis> gateway_ = std::make_shared<ScriptedAnalysis>();
  std::unique_ptr<AnalysisScheduler> scheduler_;
};

TEST_F(AnalysisSchedulerTest, AFirstAnalysisIsShownWaitingThenDeliveredAndHandsTheTurnOn) {
  AnalysisScheduler& scheduler = make();
  const auto task = lone_task();
  // Non-ASCII material is used to check that the argument reaches the gateway unchanged.
  const AnalysisResult result = scheduler.request_analysis(task->run(), {.material = "9.99 复制打开"});
  EXPECT_EQ(result.request_id(), task->id());

  const auto calls = gateway_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "analyze");
  EXPECT_EQ(calls[0].request_id, task->id());
  EXPECT_EQ(calls[0].argument, "9.99 复制打开");

  const auto reports = task->reports();
  ASSERT_EQ(reports.size(), 2u) << "one report for the wait, one when the slot was taken";
  EXPECT_TRUE(reports[0].analysis_waiting);
  EXPECT_FALSE(reports[0].analysis_wait_seconds);
  EXPECT_FALSE(reports[1].analysis_waiting);
  EXPECT_TRUE(task->batch.request_started());
  EXPECT_TRUE(task->batch.response_released());
  // Nothing is handed back because the answer was delivered; the cancelled and failed-bookkeeping
  // tests expect the id here instead.
  EXPECT_TRUE(task->released().empty());
  // A successful answer leaves no probe in the schedule snapshot.
  EXPECT_FALSE(scheduler.schedule().snapshot().probe);
}

TEST_F(AnalysisSchedulerTest, ATaskWithARecoveryTicketIsResumed) {
  AnalysisScheduler& scheduler = make();
  const auto task = lone_task();
  scheduler.request_analysis(task->run(), {.material = "", .recovery_ticket = TransferTicket("ticket-7")});
  const auto calls = gateway_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "resume");
  EXPECT_EQ(calls[0].argument, "ticket-7");
}

TEST_F(AnalysisSchedulerTest, TheNextRequestWaitsTheSpacingAfterAnAnswer) {
  make();
  std::vector<double> sent_at;
  // Records the manual-clock time at which each scripted answer runs, giving the send times of the
  // two requests.
  const auto stamp = [&] { sent_at.push_back(clock_.now()); };
  gateway_->then(stamp);
  gateway_->then(stamp);
  const auto first = lone_task(0);
  const auto second = lone_task(1);
  ASSERT_EQ(request(*first), "ok");
  ASSERT_EQ(request(*second), "ok");
  ASSERT_EQ(sent_at.size(), 2u);
  // On the manual clock the second send comes exactly 2.0 seconds after the first.
  EXPECT_NEAR(sent_at[1] - sent_at[0], 2.0, 1e-9);
  EXPECT_TRUE(shown_seconds(second->reports()).empty()) << "pacing alone shows no seconds";
}

TEST_F(AnalysisSchedulerTest, ARetryIsAnnouncedAndCountedDownWhileTheBudgetRuns) {
  make();
  // One network failure is scripted; the retry falls through to the default answer, so two calls
  // are expected.
  gateway_->then_fail(ClientError(ErrorCode::NETWORK_UNSTABLE));
  const auto task = lone_task();
  ASSERT_EQ(request(*task), "ok");
  EXPECT_EQ(gateway_->calls().size(), 2u);

  const auto reports = task->reports();
  // The retry wait is shown as a whole-second countdown of 4, 3, 2, 1.
  EXPECT_EQ(shown_seconds(reports), (std::vector<std::optional<int>>{4, 3, 2, 1}));
  EXPECT_EQ(speed_texts(reports), (std::vector<std::string>{"等待云端恢复"}));
  const auto messages = timeline_messages(task->task());
  // Exactly one timeline line announces the first retry, with a delay of 3.075 seconds.
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       user_message(ErrorCode::NETWORK_UNSTABLE) + "（第 1 次，3.075 秒后重试）"),
            1);
  EXPECT_EQ(task->task().timeline.back().time_text, "10:00:00");
  EXPECT_EQ(task->task().speed_text, "") << "the delivered answer clears the retry text";
}

TEST_F(AnalysisSchedulerTest, WithTheBudgetOffABusyAnswerIsRetriedTwiceThenTheCooldownHolds) {
  AnalysisSchedulerOptions settings = options();
  // A timeout of 0 turns off the time budget, leaving only the retry count: three busy answers
  // give the first call plus two retries, and the third failure is returned.
  settings.analysis_recovery_timeout_seconds = 0.0;
  AnalysisScheduler& scheduler = make(std::move(settings));
  gateway_->then_fail(ClientError(ErrorCode::ANALYSIS_BUSY), 3);
  const auto task = lone_task();
  EXPECT_EQ(request(*task), "ANALYSIS_BUSY");
  EXPECT_EQ(gateway_->calls().size(), 3u);
  EXPECT_EQ(speed_texts(task->reports()), (std::vector<std::string>{"分析重试 1/2", "分析重试 2/2"}));
  const double gap = scheduler.schedule().snapshot().next_at - clock_.now();
  // The expected gap uses the same 1.025 factor that turns 3 into 3.075 and 5 into 5.125 in the
  // other tests.
  EXPECT_NEAR(gap, BATCH_RECOVERY_COOLDOWN_SECONDS * 1.025, 1e-9) << "the next request of any task waits";
  EXPECT_TRUE(task->batch.response_released());
}

TEST_F(AnalysisSchedulerTest, AServerPolicyLimitsTheRetriesAndMarksAStop) {
  struct Case {
    std::string action;
    int calls;
    bool stopped;
  };
  // With retry_same_task the scheduler makes two calls and marks automatic recovery as stopped;
  // with stop it makes a single call and leaves the mark unset.
  for (const Case& c : std::vector<Case>{{"retry_same_task", 2, true}, {"stop", 1, false}}) {
    // A new gateway is made before make() so each case starts with no recorded calls.
    gateway_ = std::make_shared<ScriptedAnalysis>();
    make();
    const ClientError error(ErrorCode::NETWORK_UNSTABLE,
                            {.policy = testing::server_policy(ErrorCode::NETWORK_UNSTABLE, TASK_IDS[0], c.action, 1)});
    gateway_->then_fail(error, 2);
    const auto task = lone_task();
    try {
      scheduler_->request_analysis(task->run(), {.material = "link"});
      ADD_FAILURE() << c.action << ": no failure";
    } catch (const ClientError& failure) {
      EXPECT_EQ(failure.code(), ErrorCode::NETWORK_UNSTABLE);
      EXPECT_EQ(failure.automatic_recovery_stopped(), c.stopped) << c.action;
    }
    EXPECT_EQ(gateway_->calls().size(), static_cast<std::size_t>(c.calls)) << c.action;
  }
}

TEST_F(AnalysisSchedulerTest, MaintenanceIsWaitedOutWithOneRenewedTimelineLineAndCountsNoRetry) {
  AnalysisScheduler& scheduler = make();
  // The maintenance clock is taken before any request so that it covers all three maintenance
  // answers.
  const MaintenanceClock maintenance_clock = scheduler.maintenance_clock_factory()();
  // Three maintenance answers, one network failure, then the default success add up to the five
  // calls checked below.
  gateway_->then_fail(maintenance_error(5), 3);
  gateway_->then_fail(ClientError(ErrorCode::NETWORK_UNSTABLE));
  const auto task = lone_task();
  ASSERT_EQ(request(*task), "ok");
  EXPECT_EQ(gateway_->calls().size(), 5u);

  const auto messages = timeline_messages(task->task());
  const auto maintenance_lines = std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
    return message.starts_with(MAINTENANCE_WAIT_MESSAGE);
  });
  EXPECT_EQ(maintenance_lines, 1);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "云端服务恢复中（下次尝试：6 秒后）"), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      user_message(ErrorCode::NETWORK_UNSTABLE) + "（第 1 次，3.075 秒后重试）"),
            messages.end())
      << "maintenance answers leave the retry count at 0";
  const auto speeds = speed_texts(task->reports());
  EXPECT_NE(std::find(speeds.begin(), speeds.end(), std::string(MAINTENANCE_WAIT_MESSAGE)), speeds.end());
  // Three windows of 5.125 s were confirmed maintenance for a download waiting meanwhile.
  EXPECT_NEAR(maintenance_clock.elapsed(), 3 * 5.125, 1e-6);
  // The answer leaves no recovery failures counted, since maintenance answers never added any.
  EXPECT_EQ(scheduler.schedule().snapshot().recovery_failures, 0);
}

// Once the automatic-recovery budget is spent every analysis fails at once,
// until the task service re-arms it: for the user's retry, and for a new
// submission even when no task was retried.
TEST_F(AnalysisSchedulerTest, ASpentBudgetStopsEveryTaskUntilANewSubmissionOrARetryRearmsIt) {
  AnalysisScheduler& scheduler = make();
  // Every call that nothing else scripts now fails, so the first request retries until the budget
  // is spent.
  gateway_->otherwise([] { throw ClientError(ErrorCode::NETWORK_UNSTABLE); });
  const auto first = lone_task(0);
  EXPECT_EQ(request(*first), "NETWORK_UNSTABLE");
  EXPECT_TRUE(scheduler.recovery_exhausted());
  const std::size_t sent = gateway_->calls().size();
  EXPECT_GT(sent, 5u);
  EXPECT_LT(sent, 40u) << "the time budget ends it before the failure count";

  gateway_->otherwise({});  // the network is back, but nothing asks
  const auto second = lone_task(1);
  EXPECT_EQ(request(*second), "NETWORK_UNSTABLE");
  EXPECT_EQ(gateway_->calls().size(), sent) << "a spent budget sends nothing";

  // A new submission re-arms the budget as a retry does, and keeps the
  // cooldown: the new task still shows the countdown to the next-allowed time.
  TaskRunDouble fresh(TASK_IDS[3]);
  // next_at is captured to show that begin_submission re-arms the budget without clearing the
  // cooldown.
  const double next_at = scheduler.schedule().snapshot().next_at;
  scheduler.begin_submission({&fresh.batch});
  EXPECT_FALSE(scheduler.recovery_exhausted());
  EXPECT_EQ(scheduler.schedule().snapshot().next_at, next_at);
  EXPECT_EQ(request(fresh), "ok");
  EXPECT_EQ(gateway_->calls().size(), sent + 1);
  EXPECT_FALSE(shown_seconds(fresh.reports()).empty());
  EXPECT_FALSE(scheduler.schedule().snapshot().recovery_code) << "the answer ends the recovery";

  // Spent again, the user's retry re-arms it the same way.
  gateway_->otherwise([] { throw ClientError(ErrorCode::NETWORK_UNSTABLE); });
  // A fresh double for the same task id is used each time, so no state carries over from the
  // earlier runs.
  EXPECT_EQ(request(*lone_task(2)), "NETWORK_UNSTABLE");
  ASSERT_TRUE(scheduler.recovery_exhausted());
  gateway_->otherwise({});
  scheduler.rearm_recovery_budget();
  EXPECT_EQ(request(*lone_task(2)), "ok");
}

TEST_F(AnalysisSchedulerTest, AQuotaRefusalStopsTheWholeBatchAfterOneRequest) {
  make(options(/*real_ms=*/1));
  // The single scripted refusal carries a user_action policy; all later calls would succeed, so
  // any further send would show up as "ok".
  gateway_->then_fail(
      ClientError(ErrorCode::DAILY_QUOTA_EXHAUSTED,
                  {.policy = testing::server_policy(ErrorCode::DAILY_QUOTA_EXHAUSTED, TASK_IDS[0], "user_action", 0)}));
  auto tasks = batch_of(3);
  std::vector<std::future<std::string>> roads;
  for (auto& task : tasks) {
    // Each run is captured by raw pointer. tasks outlives the futures because every future is read
    // before the test ends.
    roads.push_back(std::async(std::launch::async, [&, run = task.get()] {
      try {
        scheduler_->request_analysis(run->run(), {.material = "link"});
        return std::string("ok");
      } catch (const ClientError& error) {
        // The road ends with the batch's stop, not with the answer's own error.
        return std::string(to_text(error.code())) + (error.policy() ? " with policy" : "");
      }
    }));
  }
  // Every task, including the two that never sent, ends with the quota code and no " with policy"
  // suffix.
  for (auto& road : roads) EXPECT_EQ(road.get(), "DAILY_QUOTA_EXHAUSTED");
  EXPECT_EQ(gateway_->calls().size(), 1u);
  for (auto& task : tasks) EXPECT_TRUE(task->batch.response_released());
}

TEST_F(AnalysisSchedulerTest, AnAnswerForACancelledTaskIsHandedBack) {
  make(options(/*real_ms=*/1));
  // The gate holds the gateway call open until the test releases it.
  const auto gate = gateway_->then_hold();
  const auto task = lone_task();
  auto road = std::async(std::launch::async, [&] { return request(*task); });
  // Waiting until the call arrives makes sure the cancel happens while the request is in flight,
  // not before it is sent.
  gate->wait_until_arrived();
  task->cancel();
  gate->open();
  EXPECT_EQ(road.get(), "cancelled");
  // The answer that arrived for the cancelled task is handed back under its id.
  EXPECT_EQ(task->released(), (std::vector<std::string>{task->id()}));
  EXPECT_FALSE(scheduler_->schedule().snapshot().probe);
}

TEST_F(AnalysisSchedulerTest, AStaleOrPausedFirstRequestSendsNothingAndHandsItsTurnOn) {
  make();
  const auto superseded = lone_task(0);
  superseded->supersede();
  // The wait display is the first to find the run stale.
  EXPECT_EQ(request(*superseded), "cancelled");

  const auto paused = lone_task(1);
  // The pause is set before the request, so the task never gets to send.
  paused->pause_event.set();
  EXPECT_EQ(request(*paused), "paused");

  // Neither task started a request, yet both handed their turn on, so later tasks of a batch would
  // not be blocked.
  for (const auto* task : {superseded.get(), paused.get()}) {
    EXPECT_TRUE(task->batch.response_released());
    EXPECT_FALSE(task->batch.request_started());
  }
  EXPECT_TRUE(gateway_->calls().empty());
}

TEST_F(AnalysisSchedulerTest, ATaskPausedWhileWaitingForItsTurnLeavesTheWait) {
  make(options(/*real_ms=*/1));
  auto tasks = batch_of(2);
  tasks[1]->pause_event.set();
  // The first task never hands on: its road has not run.
  EXPECT_EQ(request(*tasks[1]), "paused");
  EXPECT_TRUE(tasks[1]->batch.response_released());
}

TEST_F(AnalysisSchedulerTest, ARefreshWaitsOutAPauseAndReadsTheDownloadsBudget) {
  make();
  const auto task = lone_task();
  task->batch.mark_request_started();  // the run's first analysis was made
  task->pause_event.set();
  int resumed = 0;
  int budget_reads = 0;
  // remaining counts its reads and always returns 300 seconds, and wait_ready counts calls and
  // clears the pause so the refresh can go on.
  const DownloadRecovery recovery{.remaining = [&] { return ++budget_reads, 300.0; },
                                  .wait_ready =
                                      [&] {
                                        ++resumed;
                                        task->pause_event.clear();
                                      }};
  EXPECT_EQ(request(*task, recovery), "ok");
  // The pause is waited out through wait_ready exactly once.
  EXPECT_EQ(resumed, 1);
  EXPECT_FALSE(task->batch.response_released()) << "a refresh neither waits for nor hands on a turn";
  const int with_video = budget_reads;

  // The same refresh answered without video reads the budget once less.
  gateway_->answer_videos(false);
  clock_.advance(10.0);  // past the spacing, so that neither request waits
  budget_reads = 0;
  EXPECT_EQ(request(*task, recovery), "ok");
  // An answer without video reads the download budget once less than the same answer with video.
  EXPECT_EQ(budget_reads, with_video - 1);
}

TEST_F(AnalysisSchedulerTest, ARefreshWhoseDownloadBudgetRunsOutMeanwhileHandsTheAnswerBack) {
  make();
  const auto task = lone_task();
  task->batch.mark_request_started();
  bool answered = false;
  gateway_->then([&] { answered = true; });
  // The budget holds until the scripted answer has run and then throws, so the failure comes after
  // an analysis was obtained.
  const DownloadRecovery recovery{.remaining = [&] {
    if (answered) throw ClientError(ErrorCode::DOWNLOAD_DELIVERY_FAILED);
    return 300.0;
  }};
  EXPECT_EQ(request(*task, recovery), "DOWNLOAD_DELIVERY_FAILED");
  // The analysis obtained before the budget ran out is handed back under the task id.
  EXPECT_EQ(task->released(), (std::vector<std::string>{task->id()}));
}

// A clock that fails after the answer leaves the answer unrecorded; the
// analysis obtained is handed back all the same.
TEST_F(AnalysisSchedulerTest, AnAnswerWhoseBookkeepingFailsIsHandedBack) {
  make();
  // The clock becomes infinite only after the answer, so recording the answer fails with
  // InvalidValue.
  gateway_->then([&] { clock_.set(std::numeric_limits<double>::infinity()); });
  const auto task = lone_task();
  EXPECT_THROW(scheduler_->request_analysis(task->run(), {.material = "link"}), InvalidValue);
  EXPECT_EQ(task->released(), (std::vector<std::string>{task->id()}));
  EXPECT_TRUE(task->batch.response_released());
  EXPECT_FALSE(scheduler_->schedule().snapshot().probe);
}

// A batch of three and two tasks on their own, each on its own thread, with
// failures and retries in between: one request in flight at a time, first
// requests of the batch in batch order.
TEST_F(AnalysisSchedulerTest, TasksOnManyThreadsShareOneSlotAndABatchKeepsItsOrder) {
  make(options(/*real_ms=*/1));
  // Script: a network failure, one success, then a gateway timeout; every other call succeeds, so
  // the two failures add two calls to the five first requests.
  gateway_->then_fail(ClientError(ErrorCode::NETWORK_UNSTABLE));
  gateway_->then([] {});
  gateway_->then_fail(ClientError(ErrorCode::GATEWAY_TIMEOUT));
  auto tasks = batch_of(TASK_IDS.size());
  // Tasks 3 and 4 are taken out of the linked batch and given their own control, so they run as
  // lone tasks next to a batch of three.
  tasks[3]->batch.clear();
  tasks[3]->batch.ensure_control();
  tasks[4]->batch.clear();
  tasks[4]->batch.ensure_control();
  std::vector<std::future<std::string>> roads;
  for (auto& task : tasks) {
    roads.push_back(std::async(std::launch::async, [&, run = task.get()] { return request(*run); }));
  }
  for (auto& road : roads) EXPECT_EQ(road.get(), "ok");
  // Across all threads and retries, at most one gateway call was in flight at any time.
  EXPECT_EQ(gateway_->max_in_flight(), 1);
  // Orders task ids by their first call, so retries do not affect the batch-order check.
  std::vector<std::string> first_requests;
  for (const auto& call : gateway_->calls()) {
    if (std::find(first_requests.begin(), first_requests.end(), call.request_id) == first_requests.end()) {
      first_requests.push_back(call.request_id);
    }
  }
  const auto position = [&](const std::string& id) {
    return std::find(first_requests.begin(), first_requests.end(), id) - first_requests.begin();
  };
  EXPECT_LT(position(TASK_IDS[0]), position(TASK_IDS[1]));
  EXPECT_LT(position(TASK_IDS[1]), position(TASK_IDS[2]));
  EXPECT_EQ(gateway_->calls().size(), TASK_IDS.size() + 2);
}

}  // namespace
}  // namespace kovra
