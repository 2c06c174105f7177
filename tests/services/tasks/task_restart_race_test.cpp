// A retry that queues a task again while the task's previous run is still
// ending: the run is held where it does not end on its own, the account
// goes and comes back, the retry comes, and only then is the run let go.
// The retry must stand: the task runs again, its record and its partial
// files kept for the new run.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "app/services/tasks/task_messages.h"
#include "tests/services/tasks/task_engine_fixture.h"

namespace kovra {
namespace {

using testing::EngineHarness;
using testing::Gate;

enum class HeldIn { ANALYSIS, DOWNLOAD };

class TaskRestartRaceTest : public ::testing::TestWithParam<HeldIn> {};

TEST_P(TaskRestartRaceTest, ARetryAfterTheAccountCameBackStandsWhileTheOldRunStillEnds) {
  EngineHarness h;
  h.service->set_recovery_subject(QuotaScope::SUBSCRIBER_DAILY, "20001", "a@kovra.test");
  std::shared_ptr<Gate> held;
  // Whether the old run's transfer, cancelled, was told to keep its partial.
  auto kept_partial = std::make_shared<std::atomic<bool>>(false);
  if (GetParam() == HeldIn::ANALYSIS) {
    held = h.gateway->then_hold();
  } else {
    held = std::make_shared<Gate>();
    h.downloads.then([held, kept_partial](const AnalysisResult&, const DownloadOptions& options) -> DownloadOutcome {
      held->pass();
      // Ends as a transfer does at its next control check.
      *kept_partial = options.preserve_partial_event && options.preserve_partial_event->is_set();
      throw DownloadBatchFailure(transfers::TransferFailureKind::CANCELLED, {.failed_count = 1});
    });
  }
  const std::string id = h.start_one();
  held->wait_until_arrived();

  // Signed out: the task is suspended while its run is held.
  h.service->suspend_for_account_change(id);
  h.service->set_recovery_subject(QuotaScope::NONE);
  ASSERT_EQ(h.task(id).error_message, OWNER_MISMATCH_MESSAGE);
  ASSERT_TRUE(h.task(id).can_retry);

  // The same account signs in again and retries; the old run is still held.
  h.service->set_recovery_subject(QuotaScope::SUBSCRIBER_DAILY, "20001", "a@kovra.test");
  const auto next_download = h.downloads.then_hold();
  h.service->retry(id);
  ASSERT_EQ(h.task(id).status, TaskStatus::QUEUED);
  ASSERT_EQ(h.service->running_task_ids(), std::set<std::string>{id});

  const std::size_t downloads_before = h.downloads.calls().size();
  held->open();
  // The retry's download begins, or (were the retry lost) the task ends
  // with no run left.
  ASSERT_TRUE(testing::eventually(
      [&] {
        if (h.downloads.calls().size() > downloads_before) return true;
        const TaskStatus status = h.task(id).status;
        return status != TaskStatus::QUEUED && status != TaskStatus::ACTIVE && h.service->running_task_ids().empty();
      },
      "the retry's download to begin, or the task to end"));
  EXPECT_TRUE(h.store->record(id)) << "the retried task's recovery record is gone";
  EXPECT_TRUE(h.downloads.discards().empty()) << "the retried task's partial files were discarded";
  if (GetParam() == HeldIn::DOWNLOAD) {
    EXPECT_TRUE(*kept_partial) << "the old run's transfer dropped its partial";
  }
  EXPECT_EQ(h.gateway->calls("analyze").size(), 2u);
  ASSERT_EQ(h.task(id).status, TaskStatus::ACTIVE);
  next_download->open();
  EXPECT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  EXPECT_TRUE(h.wait_idle());
}

INSTANTIATE_TEST_SUITE_P(WhereTheOldRunIsHeld, TaskRestartRaceTest,
                         ::testing::Values(HeldIn::ANALYSIS, HeldIn::DOWNLOAD),
                         [](const ::testing::TestParamInfo<HeldIn>& info) {
                           return info.param == HeldIn::ANALYSIS ? std::string("InItsAnalysis")
                                                                 : std::string("InItsDownload");
                         });

}  // namespace
}  // namespace kovra
