// The task engine under real concurrency: a batch on the pool of three
// threads sends its first analyses in submission order, one at a time, and
// controls issued from another thread while runs report, wait and end
// never deadlock and leave every task settled, its newest report showing it
// as it is. (Also run under the thread and address sanitizers:
// scripts/sanitize.sh thread TaskEngineThreads.)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "tests/services/tasks/task_engine_fixture.h"

namespace kovra {
namespace {

using testing::EngineHarness;
using testing::eventually;
using testing::ScriptedDownloads;

// A download that reports many chunks before it publishes, polling its
// task's pause and cancel as the manager does.
DownloadOutcome chunked_download(const AnalysisResult& result, const DownloadOptions& options) {
  constexpr int CHUNKS = 40;
  for (int chunk = 1; chunk <= CHUNKS; ++chunk) {
    while (options.pause_event->is_set() && !options.cancel_event->is_set()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (options.cancel_event->is_set()) {
      throw DownloadBatchFailure(transfers::TransferFailureKind::CANCELLED, {});
    }
    options.progress(chunk * 100, CHUNKS * 100);
    std::this_thread::yield();
  }
  return ScriptedDownloads::publish(result, options);
}

std::vector<int> numbers(int count) {
  std::vector<int> all;
  for (int n = 1; n <= count; ++n) all.push_back(n);
  return all;
}

TEST(TaskEngineThreadsTest, ABatchOfTenOnThreeThreadsAsksInSubmissionOrder) {
  EngineHarness h;
  for (int i = 0; i < 10; ++i) h.downloads.then(chunked_download);
  const auto tasks = h.create(numbers(10));
  h.service->start_all(tasks);
  for (const DownloadTask& task : tasks) ASSERT_TRUE(h.wait_for_status(task.id, TaskStatus::COMPLETED));
  std::vector<std::string> ids;
  for (const DownloadTask& task : tasks) ids.push_back(task.id);
  EXPECT_EQ(h.gateway->requested_ids(), ids);
  EXPECT_EQ(h.gateway->max_in_flight(), 1);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.store->size(), 0u);
}

TEST(TaskEngineThreadsTest, ControlsFromAnotherThreadNeverDeadlockAndLeaveEveryTaskSettled) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EngineHarness h;
    for (int i = 0; i < 40; ++i) h.downloads.then(chunked_download);
    const auto tasks = h.create(numbers(10));
    h.service->start_all(tasks);

    std::atomic<bool> stop{false};
    std::thread controller([&] {
      std::mt19937 random(static_cast<unsigned>(round));
      std::uniform_int_distribution<std::size_t> pick(0, tasks.size() - 1);
      std::uniform_int_distribution<int> action(0, 5);
      while (!stop) {
        const std::string& id = tasks[pick(random)].id;
        switch (action(random)) {
          case 0:
          case 1:
            h.service->pause(id);
            break;
          case 2:
          case 3:
            h.service->resume(id);
            break;
          case 4:
            h.service->retry(id);
            break;
          default:
            if (pick(random) == 0) h.service->cancel(id);
            break;
        }
        std::this_thread::yield();
      }
    });
    // The controller is stopped and joined on every way out of this scope:
    // a failed assertion must not leave a joinable thread behind.
    struct StopAndJoin {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~StopAndJoin() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    } stop_and_join{stop, controller};
    // Let the runs and the controls meet for a while, then shut down from
    // this thread while the controller keeps going. Progress reports are
    // throttled, so a round whose tasks all settled early stops reporting.
    const auto all_settled = [&] {
      return std::none_of(tasks.begin(), tasks.end(), [&](const DownloadTask& task) { return h.task(task.id).is_active(); });
    };
    ASSERT_TRUE(eventually([&] { return h.log.update_count() > 200 || all_settled(); }));
    const auto completions = h.service->shutdown(true);
    stop = true;
    controller.join();
    for (const auto& completion : completions) completion.wait();
    EXPECT_TRUE(h.service->running_task_ids().empty());
    for (const DownloadTask& task : tasks) {
      const DownloadTask settled = h.task(task.id);
      EXPECT_FALSE(settled.is_active()) << to_text(settled.status);
      // A task stopped for later keeps its record; a cancelled one does not.
      if (settled.status == TaskStatus::FAILED && settled.can_retry) {
        EXPECT_TRUE(h.store->record(task.id));
      }
      if (settled.status == TaskStatus::CANCELLED) {
        EXPECT_FALSE(h.store->record(task.id));
      }
    }
    // The analysis slot lets one request through at a time. None at all is
    // fine: the controls may have paused or cancelled every task before its
    // analysis began.
    EXPECT_LE(h.gateway->max_in_flight(), 1);

    // Whichever thread reported, the reports' revisions rise in the order
    // the task's states came about, and each task's newest report shows it
    // as it is: a receiver that keeps the newest report of each task, in
    // whatever order the reports reach it, shows every task as it is.
    const std::vector<DownloadTask> reports = h.log.updates();
    for (std::size_t i = 1; i < reports.size(); ++i) ASSERT_LT(reports[i - 1].revision, reports[i].revision) << i;
    for (const DownloadTask& task : tasks) {
      const DownloadTask settled = h.task(task.id);
      const std::vector<DownloadTask> own = h.log.updates(task.id);
      ASSERT_FALSE(own.empty());
      EXPECT_EQ(own.back().status, settled.status);
      EXPECT_EQ(own.back().revision, settled.revision) << "the engine's copy carries its last stamp";
    }
  }
}

}  // namespace
}  // namespace kovra
