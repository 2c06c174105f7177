// The task service's controls with a scripted gateway, store and download:
// creation with its records, the restart restore, starting, pausing,
// resuming, cancelling and retrying tasks, their owners, the sign-out
// suspension and the shut-down.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/domain/enum_text.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/services/tasks/analysis/retry_policy.h"
#include "app/services/tasks/download_progress.h"
#include "app/transfers/checkpoint_record.h"
#include "app/services/tasks/task_messages.h"
#include "app/services/tasks/task_owner.h"
#include "tests/services/tasks/task_engine_fixture.h"

namespace kovra {
namespace {

using testing::AnalysisShape;
using testing::EngineHarness;
using testing::eventually;
using testing::Gate;
using testing::material_line;
using testing::ScriptedDownloads;
using transfers::TransferFailureKind;

// Fixed task ids shared by the store records and the history entries that the restore and retry
// tests build separately, so the two can be matched and the restored tasks compared in order.
const std::string ID_A = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string ID_B = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string ID_C = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string ID_D = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
const std::string ID_E = "9b2a8c1e-3f4d-4e5a-8b6c-7d8e9f0a1b2c";
const std::string ID_F = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// The owner that a record gets when no recovery subject is set; the creation test expects every
// new record to compare equal to it.
RecoveryOwner machine_owner() { return RecoveryOwner::machine(testing::SCHEDULING_DIGEST.reveal()); }

// Keeps the timeline messages in order, so a test can check the last line that a control appended.
std::vector<std::string> timeline_messages(const DownloadTask& task) {
  std::vector<std::string> messages;
  for (const auto& entry : task.timeline) messages.push_back(entry.message);
  return messages;
}

// Retired means the store marks the id as terminal and also holds no record for it, so a later
// restore has nothing to bring back.
bool retired(const EngineHarness& h, const std::string& id) { return h.store->terminal(id) && !h.store->record(id); }

// A record of `id` in the harness's output folder, owned by the device.
RecoveryRecord stored_record(const EngineHarness& h, const std::string& id, int link = 1, const std::string& stem = "1") {
  // `link` picks the material line, so the retry tests can tell which record an analysis read. An
  // empty `stem` gives a record without a stem. `now` only fixes the creation time; no test
  // compares it.
  return RecoveryRecord::create({.task_id = id,
                                 .material = material_line(link),
                                 .output_dir = h.output.path(),
                                 .owner = machine_owner(),
                                 .now = DateTime(2026, 9, 1, 2, 0, 0, 0, 0),
                                 .filename_stem = stem,
                                 .use_analysis_title = true});
}

// Builds a task the way the restore receives it from the saved history. Title and stem are fixed,
// and the caller sets status and error fields. Progress and can_retry keep their defaults unless
// the test sets them.
DownloadTask history_task(const std::string& id, TaskStatus status, const std::string& code = "",
                          const std::string& message = "") {
  DownloadTask task({.id = id, .title = "AI智能素材 03", .filename_stem = "1"});
  task.status = status;
  task.error_code = code;
  task.error_message = message;
  return task;
}

// A download that holds after its first progress report and ends as the
// manager ends a cancelled transfer when the task was cancelled meanwhile.
std::shared_ptr<Gate> hold_download(ScriptedDownloads& downloads) {
  auto gate = std::make_shared<Gate>();
  downloads.then([gate](const AnalysisResult& result, const DownloadOptions& options) {
    // Reports 0 of 4096 bytes before holding, so the task is already in its download stage when
    // the test sees the gate arrive.
    options.progress(0, 4096);
    gate->pass();
    // The cancel flag is read only after the test opens the gate. A cancel made while the download
    // is held therefore ends it as a cancelled transfer; otherwise the result is published as
    // usual.
    if (options.cancel_event->is_set()) throw DownloadBatchFailure(TransferFailureKind::CANCELLED, {});
    return ScriptedDownloads::publish(result, options);
  });
  return gate;
}

// ---- creation ---------------------------------------------------------------------------

TEST(TaskServiceTest, EveryTaskOfASubmissionIsRecordedBeforeAnyIsAnnounced) {
  EngineHarness h;
  // DirectConnection runs the slot inside each emit, so the store size it records is the size at
  // the moment each task is announced.
  std::vector<std::size_t> records_at_announcement;
  QObject::connect(
      h.service.get(), &TaskService::task_created, h.service.get(),
      [&](const DownloadTask&) { records_at_announcement.push_back(h.store->size()); }, Qt::DirectConnection);
  const std::string fingerprint(64, 'f');
  // The CRLF, the empty line and the whitespace-only line are dropped, which leaves three tasks.
  // The last line has no link but still becomes a task, with an empty submitted_link.
  const std::string pasted = material_line(1) + "\r\n\n  \n" + material_line(2) + "\n" + "no link here";
  const auto tasks = h.service->create_tasks(
      pasted, h.output.path(),
      {.sequence_start = 4, .source_fingerprints = std::vector<std::string>(3, fingerprint)});

  ASSERT_EQ(tasks.size(), 3u);
  // Three records at every announcement: all three saves finished before the first task_created
  // was emitted.
  EXPECT_EQ(records_at_announcement, (std::vector<std::size_t>{3, 3, 3}));
  EXPECT_EQ(h.log.created().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const DownloadTask& task = tasks[i];
    EXPECT_TRUE(text::is_canonical_uuid4(task.id));
    // Titles count from 01 by position, while stems start at sequence_start, so the tasks get
    // stems 4, 5 and 6.
    EXPECT_EQ(task.title, "AI智能素材 0" + std::to_string(i + 1));
    EXPECT_EQ(task.filename_stem, std::to_string(4 + i));
    EXPECT_EQ(task.status, TaskStatus::QUEUED);
    EXPECT_EQ(task.source_fingerprint, fingerprint);
    const RecoveryRecord record = *h.store->record(task.id);
    EXPECT_EQ(record.owner(), machine_owner());
    EXPECT_TRUE(record.use_analysis_title());
    EXPECT_EQ(record.filename_stem(), task.filename_stem);
    EXPECT_EQ(record.output_dir(), h.output.path());
    // The expiry is exactly RECOVERY_TTL_SECONDS after creation; both times are compared in
    // milliseconds, hence the factor of 1000.
    EXPECT_EQ(record.expires_at().unix_ms() - record.created_at().unix_ms(), RECOVERY_TTL_SECONDS * 1000);
  }
  EXPECT_EQ(tasks[0].submitted_link, "https://v.douyin.com/Engine1/");
  EXPECT_EQ(h.store->record(tasks[0].id)->material(), material_line(1));
  EXPECT_EQ(tasks[2].submitted_link, "");
  // The caller holds copies.
  DownloadTask copy = tasks[0];
  copy.title = "changed";
  EXPECT_EQ(h.service->task(tasks[0].id)->title, "AI智能素材 01");
  // Creating tasks only queues them; no run begins until start or start_all.
  EXPECT_TRUE(h.service->running_task_ids().empty());
}

TEST(TaskServiceTest, AFailedSaveRetiresEveryRecordOfTheSubmissionTheFailedOneIncluded) {
  EngineHarness h;
  // The third save fails after its data was written. The failing task's record therefore exists
  // too, and it must be retired along with the first two.
  h.store->fail_save_at = 3;
  h.store->written_before_failing = true;
  try {
    h.create({1, 2, 3});
    ADD_FAILURE() << "the submission was accepted";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.code(), ErrorCode::RECOVERY_STORAGE_ERROR);
  }
  std::vector<std::string> saved;
  // Each "save <id>" entry names a task the service tried to save, including the one whose save
  // failed.
  for (const std::string& entry : h.store->log()) {
    if (entry.starts_with("save ")) saved.push_back(entry.substr(5));
  }
  ASSERT_EQ(saved.size(), 3u);
  for (const std::string& id : saved) {
    EXPECT_TRUE(retired(h, id)) << "no ghost task at the next start";
    EXPECT_FALSE(h.service->task(id));
  }
  // The submission throws, so no task of it is announced.
  EXPECT_TRUE(h.log.created().empty());
}

TEST(TaskServiceTest, SubmissionsWithoutAUsableStoreOrWithOversizedRecordsCreateNothing) {
  {
    // Without a store, tasks are still created and run to completion; only the recovery records
    // are missing.
    EngineHarness h({.with_store = false});
    const auto tasks = h.create({1});
    ASSERT_EQ(tasks.size(), 1u);
    h.service->start_all(tasks);
    ASSERT_TRUE(h.wait_for_status(tasks[0].id, TaskStatus::COMPLETED));
  }
  {
    testing::TemporaryFolder output;
    const auto gateway = std::make_shared<testing::EngineGateway>();
    // Built directly on UnavailableRecoveryStore: a paste with a material line throws
    // RecoveryStorageError, while a paste of blank lines returns an empty list without throwing.
    FunctionalTaskService service({.analysis_gateway = gateway,
                                   .machine_digest = testing::SCHEDULING_DIGEST,
                                   .client_version = "V2.3",
                                   .recovery_store = std::make_shared<UnavailableRecoveryStore>()});
    EXPECT_THROW(service.create_tasks(material_line(1), output.path()), RecoveryStorageError);
    EXPECT_TRUE(service.create_tasks("\n \n", output.path()).empty());
  }
  {
    EngineHarness h;
    // The oversized prefix is rejected as InvalidValue before any save or announcement, so the
    // store log stays empty.
    EXPECT_THROW(h.create({1}, {.filename_prefix = std::string(181, 'p')}), InvalidValue);
    EXPECT_TRUE(h.store->log().empty());
    EXPECT_TRUE(h.log.created().empty());
  }
}

TEST(TaskServiceTest, ATimeoutOutOfRangeFailsConstruction) {
  // A value just above 600, a negative value, infinity and NaN must each make construction throw
  // with this message. ADD_FAILURE flags any value that was accepted.
  for (double timeout : {600.0001, -0.5, std::numeric_limits<double>::infinity(), std::nan("")}) {
    try {
      EngineHarness h({.tweak = [timeout](TaskServiceOptions& options) {
        options.analysis_recovery_timeout_seconds = timeout;
      }});
      ADD_FAILURE() << timeout;
    } catch (const InvalidValue& error) {
      EXPECT_STREQ(error.what(), "analysis recovery timeout must be between 0 and 600");
    }
  }
}

// ---- restart restore ----------------------------------------------------------------------

TEST(TaskServiceTest, TheRestoreTakesBackUnfinishedTasksWithLiveRecordsAndRetiresEndedOnes) {
  EngineHarness h;
  // Five records match history entries. ID_F has a record but no history entry, and its empty stem
  // tests the defaults.
  for (const std::string& id : {ID_A, ID_B, ID_C, ID_D, ID_E}) h.store->add(stored_record(h, id));
  h.store->add(stored_record(h, ID_F, 6, ""));  // the history lost this task
  // An expired record is not restored; its id goes to the download discard instead, as the
  // assertion after the restore checks.
  h.store->expired.push_back(stored_record(h, "00000000-0000-4000-8000-000000000009"));
  const std::vector<DownloadTask> history = {
      history_task(ID_A, TaskStatus::COMPLETED),
      history_task(ID_B, TaskStatus::ACTIVE),
      history_task(ID_C, TaskStatus::FAILED, "NETWORK_UNSTABLE", "网络"),
      history_task(ID_D, TaskStatus::FAILED, "DAILY_QUOTA_EXHAUSTED", "额度用完"),
      history_task(ID_E, TaskStatus::FAILED, "MATERIAL_UNSUPPORTED", "x"),
      history_task("00000000-0000-4000-8000-000000000042", TaskStatus::ACTIVE),  // no record
  };
  // A completed task is retired, and so is MATERIAL_UNSUPPORTED. B (active), C (network) and D
  // (quota) come back in history order, then F from its record alone. The history entry without a
  // record is dropped.
  const auto restored = h.service->restore_recoverable_tasks(history);

  std::vector<std::string> ids;
  for (const DownloadTask& task : restored) ids.push_back(task.id);
  EXPECT_EQ(ids, (std::vector<std::string>{ID_B, ID_C, ID_D, ID_F}));
  EXPECT_TRUE(retired(h, ID_A));
  EXPECT_TRUE(retired(h, ID_E));
  EXPECT_FALSE(h.service->task(ID_A));
  EXPECT_FALSE(h.service->task("00000000-0000-4000-8000-000000000042"));
  EXPECT_EQ(h.downloads.discards(), std::vector<std::string>{"00000000-0000-4000-8000-000000000009"});

  const auto by_id = [&](const std::string& id) { return *h.service->task(id); };
  // An interrupted active task becomes a LOCAL_STORAGE_ERROR failure with the unfinished-download
  // message. C keeps its code but gets INTERRUPTED_RECOVERY_MESSAGE, and D keeps its own message.
  EXPECT_EQ(by_id(ID_B).error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_EQ(by_id(ID_B).error_message, UNFINISHED_DOWNLOAD_MESSAGE);
  EXPECT_EQ(by_id(ID_C).error_code, "NETWORK_UNSTABLE");
  EXPECT_EQ(by_id(ID_C).error_message, INTERRUPTED_RECOVERY_MESSAGE);
  EXPECT_EQ(by_id(ID_D).error_message, "额度用完");
  // Without a history entry, F gets the plain title and the stem "download", not the record's
  // empty stem.
  EXPECT_EQ(by_id(ID_F).title, "AI智能素材");
  EXPECT_EQ(by_id(ID_F).filename_stem, "download");
  for (const DownloadTask& task : restored) {
    EXPECT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_TRUE(task.can_retry);
  }
  // The restore reports nothing and contacts no gateway; the caller gets the tasks only as the
  // return value.
  EXPECT_TRUE(h.log.updates().empty());
  EXPECT_TRUE(h.gateway->calls().empty());
}

// After a restart a task shows the share of its file its partial holds, the
// one its next run resumes from, not what the history last saved of it.
TEST(TaskServiceTest, ARestoredTaskShowsTheShareOfItsFileOnDisk) {
  EngineHarness h;
  for (const std::string& id : {ID_A, ID_B, ID_F}) h.store->add(stored_record(h, id));
  // A partial as the transfer engine leaves it: sparse, so gigabytes cost nothing here.
  const auto leave_partial = [&](const std::string& id, std::int64_t on_disk, std::int64_t total) {
    const std::filesystem::path partial = h.output.path() / (id + "_video_direct.mp4.part");
    std::ofstream(partial).close();
    std::filesystem::resize_file(partial, static_cast<std::uintmax_t>(on_disk));
    transfers::write_checkpoint(partial, {.validator = "\"v1\"", .total = total});
  };
  // 2,000,000,000 of 3,000,000,000 bytes gives 77 on the download band rather than the 66 of the
  // plain byte ratio. The history's 50 is ignored.
  leave_partial(ID_A, 2'000'000'000, 3'000'000'000);
  // 1,536 bytes is shown as "2 KB".
  leave_partial(ID_F, 1'536, 4'096);  // the history lost this one
  DownloadTask crashed = history_task(ID_A, TaskStatus::ACTIVE);
  crashed.progress = 50;  // the history's last save, older than the file
  DownloadTask without_partial = history_task(ID_B, TaskStatus::ACTIVE);
  without_partial.progress = 60;

  const auto restored = h.service->restore_recoverable_tasks({crashed, without_partial});
  ASSERT_EQ(restored.size(), 3u);
  const DownloadTask a = h.task(ID_A);
  EXPECT_EQ(a.progress, download_band_progress(2'000'000'000, 3'000'000'000));
  EXPECT_EQ(a.progress, 77);
  EXPECT_EQ(a.downloaded_text, "2.0 GB");
  EXPECT_EQ(a.total_bytes, 3'000'000'000);
  EXPECT_EQ(restored[0].progress, a.progress) << "the window gets the same copy";
  EXPECT_EQ(restored[0].downloaded_text, a.downloaded_text);
  const DownloadTask f = h.task(ID_F);
  EXPECT_EQ(f.progress, download_band_progress(1'536, 4'096));
  EXPECT_EQ(f.downloaded_text, "2 KB");
  // Nothing on disk: no size is claimed.
  EXPECT_EQ(h.task(ID_B).downloaded_text, "");
  // A partial on disk only changes the figures shown; every restored task is still a
  // LOCAL_STORAGE_ERROR failure.
  for (const DownloadTask& task : restored) EXPECT_EQ(task.error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_TRUE(h.log.updates().empty());
}

TEST(TaskServiceTest, ARestoreWhoseStoreCannotBeReadTakesNothingBack) {
  EngineHarness h;
  h.store->add(stored_record(h, ID_A));
  // When the load fails, the restore returns nothing and knows no task, and the record stays in
  // the store.
  h.store->fail_load = true;
  EXPECT_TRUE(h.service->restore_recoverable_tasks({history_task(ID_A, TaskStatus::ACTIVE)}).empty());
  EXPECT_FALSE(h.service->task(ID_A));
  EXPECT_TRUE(h.store->record(ID_A));
}

// ---- start ------------------------------------------------------------------------------------

TEST(TaskServiceTest, OnlyAQueuedTaskStartsAndOnlyOnce) {
  EngineHarness h;
  const auto tasks = h.create({1, 2});
  // The first task's download holds; the second's goes through.
  const auto gate = std::make_shared<Gate>();
  // Two scripted downloads, one for each task, taken in order. The lambda holds only for the first
  // task's id, so it does not matter which task takes which script.
  for (int i = 0; i < 2; ++i) {
    h.downloads.then([gate, held = tasks[0].id](const AnalysisResult& result, const DownloadOptions& options) {
      if (options.task_id == held) gate->pass();
      return ScriptedDownloads::publish(result, options);
    });
  }
  // The first task appears twice in the list; only one run may come of it.
  h.service->start_all({tasks[0], tasks[0], tasks[1]});
  gate->wait_until_arrived();
  // Task 1 runs; its second entry in the list and a second start change nothing.
  const std::size_t reports = h.log.update_count(tasks[0].id);
  h.service->start(tasks[0].id);
  // An unknown id is ignored.
  h.service->start("00000000-0000-4000-8000-000000000001");
  // An unchanged update count shows that neither the second entry nor the repeated start reported
  // anything.
  EXPECT_EQ(h.log.update_count(tasks[0].id), reports);
  gate->open();
  ASSERT_TRUE(h.wait_for_status(tasks[0].id, TaskStatus::COMPLETED));
  ASSERT_TRUE(h.wait_for_status(tasks[1].id, TaskStatus::COMPLETED));
  ASSERT_TRUE(h.wait_idle());
  // A completed task does not start again.
  h.service->start_all(tasks);
  h.service->start(tasks[0].id);
  // Each task asked the gateway once; starting completed tasks again asked nothing.
  EXPECT_EQ(h.gateway->requested_ids(), (std::vector<std::string>{tasks[0].id, tasks[1].id}));
}

TEST(TaskServiceTest, ATaskOfAnotherIdentityWaitsForItsOwner) {
  EngineHarness h;
  // With a subscriber set before creation, the record's owner is that user rather than the
  // machine.
  h.service->set_recovery_subject(QuotaScope::SUBSCRIBER_DAILY, "20001", "a@kovra.test");
  const auto tasks = h.create({1});
  EXPECT_EQ(h.store->record(tasks[0].id)->owner(), RecoveryOwner::user("20001"));

  h.service->set_recovery_subject(QuotaScope::SUBSCRIBER_DAILY, "20002", "b@kovra.test");
  // Under another subscriber, start_all refuses the task at once. It becomes a retryable failure,
  // its record is kept, and the gateway is never called.
  h.service->start_all(tasks);
  const DownloadTask refused = h.task(tasks[0].id);
  EXPECT_EQ(refused.status, TaskStatus::FAILED);
  EXPECT_EQ(refused.error_message, OWNER_MISMATCH_MESSAGE);
  EXPECT_EQ(refused.error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_TRUE(refused.can_retry);
  EXPECT_TRUE(h.store->record(tasks[0].id));
  EXPECT_TRUE(h.gateway->calls().empty());

  // Signed out: still not the owner.
  h.service->set_recovery_subject(QuotaScope::NONE);
  h.service->retry(tasks[0].id);
  EXPECT_EQ(h.task(tasks[0].id).error_message, OWNER_MISMATCH_MESSAGE);
  EXPECT_TRUE(h.task(tasks[0].id).can_retry);

  // The owner again, now known by its e-mail too: the retry reloads the
  // record and runs the task from its partial files.
  h.service->set_recovery_subject(QuotaScope::ACCOUNT_LIFETIME, " 20001 ", "A@kovra.test");
  h.service->retry(tasks[0].id);
  ASSERT_TRUE(h.wait_for_status(tasks[0].id, TaskStatus::COMPLETED));
  // The analysis reads the material stored in the record.
  EXPECT_EQ(h.gateway->calls("analyze").front().argument, material_line(1));
}

// ---- pause and resume ----------------------------------------------------------------------------

TEST(TaskServiceTest, ADownloadPausesAndResumesInPlace) {
  EngineHarness h;
  const auto gate = hold_download(h.downloads);
  const std::string id = h.start_one();
  gate->wait_until_arrived();
  const std::size_t before = h.log.update_count(id);
  h.service->pause(id);
  EXPECT_EQ(h.task(id).status, TaskStatus::PAUSED);
  EXPECT_EQ(timeline_messages(h.task(id)).back(), DOWNLOAD_PAUSED_LINE);
  h.service->pause(id);  // already paused
  // Exactly one report for the first pause; the second pause added none.
  EXPECT_EQ(h.log.update_count(id), before + 1);
  h.service->resume(id);
  EXPECT_EQ(h.task(id).status, TaskStatus::ACTIVE);
  EXPECT_EQ(timeline_messages(h.task(id)).back(), RESUMING_DOWNLOAD_LINE);
  h.service->resume(id);  // already active
  // One more report for the resume; the repeated resume added none.
  EXPECT_EQ(h.log.update_count(id), before + 2);
  gate->open();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  // The download resumed in place, without a new analysis.
  EXPECT_EQ(h.gateway->calls("analyze").size(), 1u);
}

TEST(TaskServiceTest, ATaskPausedInItsAnalysisWaitGivesUpItsTurnAndStartsAgainOnResume) {
  EngineHarness h;
  // Holds the first analysis answer, so the second task waits behind it.
  const auto first_answer = h.gateway->then_hold();
  const auto tasks = h.create({1, 2});
  h.service->start_all(tasks);
  first_answer->wait_until_arrived();
  const std::string second = tasks[1].id;
  // The second task waits for the first one's analysis.
  ASSERT_TRUE(eventually([&] {
    const DownloadTask task = h.task(second);
    return task.analysis_waiting && task.stage == TaskStage::MATCHING;
  }));
  h.service->pause(second);
  EXPECT_EQ(h.task(second).status, TaskStatus::PAUSED);
  EXPECT_EQ(timeline_messages(h.task(second)).back(), ANALYSIS_WAIT_PAUSED_LINE);
  // Its run ends on the pause and leaves the task as the pause left it.
  ASSERT_TRUE(eventually([&] { return !h.service->running_task_ids().contains(second); }));
  EXPECT_EQ(h.task(second).status, TaskStatus::PAUSED);

  const std::size_t before = h.log.update_count(second);
  h.service->resume(second);
  // Queued again, then at once started anew (its new run may report on).
  const auto reports = h.log.updates(second);
  // At least two new reports: QUEUED, then ACTIVE from the new run. More may follow as that run
  // goes on.
  ASSERT_GE(reports.size(), before + 2);
  EXPECT_EQ(reports[before].status, TaskStatus::QUEUED);
  EXPECT_EQ(timeline_messages(reports[before]).back(), WAITING_FOR_ANALYSIS_LINE);
  EXPECT_EQ(reports[before + 1].status, TaskStatus::ACTIVE);
  EXPECT_TRUE(reports[before + 1].analysis_waiting);
  first_answer->open();
  ASSERT_TRUE(h.wait_for_status(tasks[0].id, TaskStatus::COMPLETED));
  ASSERT_TRUE(h.wait_for_status(second, TaskStatus::COMPLETED));
  // Each task reached the gateway once, so the paused wait never sent its own request.
  EXPECT_EQ(h.gateway->requested_ids(), (std::vector<std::string>{tasks[0].id, second}));
}

TEST(TaskServiceTest, APauseDuringTheStageWalkIsIgnored) {
  Gate in_pause;
  EngineHarness h({.tweak = [&](TaskServiceOptions& options) {
    // A one-second stage delay whose wait is replaced by the gate, so the run holds inside the
    // stage walk.
    options.ai_stage_delay_seconds = [] { return 1.0; };
    options.ai_stage_wait = [&](double) { in_pause.pass(); };
  }});
  const std::string id = h.start_one();
  in_pause.wait_until_arrived();
  const std::size_t before = h.log.update_count(id);
  h.service->pause(id);
  // During the stage walk the pause is ignored: the status stays ACTIVE and nothing is reported.
  EXPECT_EQ(h.task(id).status, TaskStatus::ACTIVE);
  EXPECT_EQ(h.log.update_count(id), before);
  in_pause.open();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
}

TEST(TaskServiceTest, AResumeBehindARunStillQueuedIsCarriedByThatRun) {
  // With one worker, the second run waits in the pool behind the first task's held download.
  EngineHarness h({.max_workers = 1});
  const auto gate = hold_download(h.downloads);
  const std::string first = h.start_one(1);
  gate->wait_until_arrived();
  const std::string second = h.start_one(2);  // its run waits for the one thread
  h.service->pause(second);
  ASSERT_EQ(h.task(second).status, TaskStatus::PAUSED);
  h.service->resume(second);
  // A resume before the queued run has begun only puts the task back to QUEUED. That run then
  // carries it, so each task asks the gateway just once.
  EXPECT_EQ(h.task(second).status, TaskStatus::QUEUED);
  gate->open();
  ASSERT_TRUE(h.wait_for_status(first, TaskStatus::COMPLETED));
  ASSERT_TRUE(h.wait_for_status(second, TaskStatus::COMPLETED));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.gateway->requested_ids(), (std::vector<std::string>{first, second}));
}

// ---- cancel ---------------------------------------------------------------------------------------

TEST(TaskServiceTest, ACancelTakesEffectAtOnceAndTheRunEndsWithoutAnotherReport) {
  EngineHarness h;
  const auto gate = hold_download(h.downloads);
  const std::string id = h.start_one();
  gate->wait_until_arrived();
  // The cancel applies at once: status, a final can_retry, the timeline line and the retired
  // record all come before the run ends.
  h.service->cancel(id);
  const DownloadTask cancelled = h.task(id);
  EXPECT_EQ(cancelled.status, TaskStatus::CANCELLED);
  EXPECT_FALSE(cancelled.can_retry);
  EXPECT_EQ(timeline_messages(cancelled).back(), TASK_CANCELLED_LINE);
  EXPECT_TRUE(retired(h, id));
  const std::size_t reports = h.log.update_count(id);
  // Opening the gate lets the held download see the cancel flag and throw CANCELLED; that ending
  // adds no report.
  gate->open();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.log.update_count(id), reports);
  EXPECT_EQ(h.task(id).status, TaskStatus::CANCELLED);
  // The cancelled run's partial files are discarded.
  EXPECT_FALSE(h.downloads.discards().empty());
  // Nothing was published: the analysis goes back.
  EXPECT_EQ(h.gateway->calls("release").size(), 1u);
  // Final.
  h.service->retry(id);
  h.service->start(id);
  h.service->cancel(id);
  // None of the retry, start or cancel calls on the cancelled task reported anything.
  EXPECT_EQ(h.log.update_count(id), reports);
}

TEST(TaskServiceTest, CancellingARunStillWaitingInThePoolWithdrawsItAndLetsTheBatchGoOn) {
  EngineHarness h({.max_workers = 1});
  const auto gate = hold_download(h.downloads);
  const std::string first = h.start_one(1);
  gate->wait_until_arrived();
  const auto batch = h.create({2, 3});
  h.service->start_all(batch);
  // The withdrawn run never reaches the gateway, and the batch's next task takes the freed thread.
  h.service->cancel(batch[0].id);
  EXPECT_FALSE(h.service->running_task_ids().contains(batch[0].id));
  gate->open();
  ASSERT_TRUE(h.wait_for_status(batch[1].id, TaskStatus::COMPLETED));
  EXPECT_EQ(h.gateway->requested_ids(), (std::vector<std::string>{first, batch[1].id}));
}

TEST(TaskServiceTest, CancellingAFailedTaskEndsItForGood) {
  EngineHarness h;
  // A TRANSIENT download failure leaves a retryable failure whose record is kept, as the assertion
  // below checks.
  h.downloads.then_fail(TransferFailureKind::TRANSIENT);
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.store->record(id));
  // Cancelling a failed task clears its error fields and retires its record, so a later retry
  // finds nothing to run.
  h.service->cancel(id);
  const DownloadTask task = h.task(id);
  EXPECT_EQ(task.status, TaskStatus::CANCELLED);
  EXPECT_EQ(task.error_code, "");
  EXPECT_EQ(task.error_message, "");
  EXPECT_TRUE(retired(h, id));
  h.service->retry(id);
  EXPECT_EQ(h.task(id).status, TaskStatus::CANCELLED);
}

// ---- retry ----------------------------------------------------------------------------------------

TEST(TaskServiceTest, ARetryAfterARestartReadsTheRecordOnceAndContinuesTheDownload) {
  EngineHarness h;
  // Link 5 differs from the default, so the analyze argument shows that the material came from the
  // record.
  h.store->add(stored_record(h, ID_A, 5));
  h.service->restore_recoverable_tasks({history_task(ID_A, TaskStatus::ACTIVE)});
  h.service->retry(ID_A);
  ASSERT_TRUE(h.wait_for_status(ID_A, TaskStatus::COMPLETED));
  const auto log = h.store->log();
  // Two loads: the restore's and the retry's, so the retry reads the store itself rather than
  // reusing the restored copy.
  EXPECT_EQ(std::count(log.begin(), log.end(), "load"), 2);  // the restore's and the retry's
  EXPECT_EQ(h.gateway->calls("analyze").front().argument, material_line(5));
  // A continued download: no AI stages.
  EXPECT_EQ(h.log.stage_walk(ID_A), (std::vector<std::string>{"reading 0", "preparing 44", "downloading 45",
                                                              "downloading 94", "downloading 95", "verifying 98",
                                                              "completed 100"}));
  const auto lines = timeline_messages(h.task(ID_A));
  EXPECT_NE(std::find(lines.begin(), lines.end(), RESUMING_DOWNLOAD_LINE), lines.end());
  // A record with material lets the download refresh its source.
  EXPECT_TRUE(h.downloads.calls().front().allow_source_refresh);
}

TEST(TaskServiceTest, ATicketOnlyRecordResumesItsAnalysisAndCannotRenewItsSource) {
  EngineHarness h;
  RecoveryRecord::Fields fields = stored_record(h, ID_A).fields();
  // No material, only a ticket: the retry resumes the analysis with the ticket, and the download
  // may not refresh its source.
  fields.material = "";
  fields.recovery_ticket = "ticket-of-a";
  h.store->add(RecoveryRecord(fields));
  DownloadTask in_history = history_task(ID_A, TaskStatus::FAILED, "NETWORK_UNSTABLE");
  h.service->restore_recoverable_tasks({in_history});
  // An AUTHORIZATION failure that cannot be renewed becomes RECOVERY_SOURCE_EXPIRED. It is final,
  // and the record is retired.
  h.downloads.then_fail(TransferFailureKind::AUTHORIZATION);
  h.service->retry(ID_A);
  ASSERT_TRUE(h.wait_for_status(ID_A, TaskStatus::FAILED));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.gateway->calls("resume").front().argument, "ticket-of-a");
  EXPECT_FALSE(h.downloads.calls().front().allow_source_refresh);
  // Not a continued download (the failure was not a local one): AI stages.
  EXPECT_EQ(h.log.stage_walk(ID_A)[1], "reading 3");
  EXPECT_EQ(h.task(ID_A).error_code, "RECOVERY_SOURCE_EXPIRED");
  EXPECT_FALSE(h.task(ID_A).can_retry);
  EXPECT_TRUE(retired(h, ID_A));
}

TEST(TaskServiceTest, ARetryRefusesARecordThatIsMissingUnreadableOrNotTheTasks) {
  // Each case changes the store after the restore and before the retry. A missing or mismatching
  // record yields LOCAL_STORAGE_ERROR, and an unreadable store yields RECOVERY_STORAGE_ERROR.
  struct Case {
    std::string name;
    std::function<void(EngineHarness&)> change;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"no record", [](EngineHarness& h) { h.store->delete_record(ID_A); }, "LOCAL_STORAGE_ERROR"},
      {"store unreadable", [](EngineHarness& h) { h.store->fail_load = true; }, "RECOVERY_STORAGE_ERROR"},
      {"other owner",
       [](EngineHarness& h) {
         RecoveryRecord::Fields fields = stored_record(h, ID_A).fields();
         fields.owner = RecoveryOwner::machine(testing::OTHER_DIGEST_TEXT);
         h.store->add(RecoveryRecord(fields));
       },
       "LOCAL_STORAGE_ERROR"},
      {"other folder",
       [](EngineHarness& h) {
         RecoveryRecord::Fields fields = stored_record(h, ID_A).fields();
         fields.output_dir = "/elsewhere";
         h.store->add(RecoveryRecord(fields));
       },
       "LOCAL_STORAGE_ERROR"},
      {"other stem", [](EngineHarness& h) { h.store->add(stored_record(h, ID_A, 1, "2")); }, "LOCAL_STORAGE_ERROR"},
      {"other link", [](EngineHarness& h) { h.store->add(stored_record(h, ID_A, 9)); }, "LOCAL_STORAGE_ERROR"},
      {"title flag",
       [](EngineHarness& h) {
         RecoveryRecord::Fields fields = stored_record(h, ID_A).fields();
         fields.use_analysis_title = false;
         h.store->add(RecoveryRecord(fields));
       },
       "LOCAL_STORAGE_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.store->add(stored_record(h, ID_A));
    h.service->restore_recoverable_tasks({history_task(ID_A, TaskStatus::ACTIVE)});
    c.change(h);
    h.service->retry(ID_A);
    const DownloadTask task = h.task(ID_A);
    EXPECT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_EQ(task.error_code, c.code);
    // The message shown is the user message for the error code.
    EXPECT_EQ(task.error_message, user_message(from_text<ErrorCode>(c.code)));
    // Every refused retry is final and happens before any gateway call.
    EXPECT_FALSE(task.can_retry);
    EXPECT_TRUE(h.gateway->calls().empty());
  }
}

TEST(TaskServiceTest, ARecordOfAnOlderFormatWithoutAStemStillMatches) {
  EngineHarness h;
  // The record has no stem; the restored task takes "1" from the history, and the retry accepts
  // the record's empty stem as a match.
  h.store->add(stored_record(h, ID_A, 1, ""));
  // The history knows the task's own stem.
  h.service->restore_recoverable_tasks({history_task(ID_A, TaskStatus::ACTIVE)});
  ASSERT_EQ(h.task(ID_A).filename_stem, "1");
  h.service->retry(ID_A);
  ASSERT_TRUE(h.wait_for_status(ID_A, TaskStatus::COMPLETED));
}

TEST(TaskServiceTest, ARetryWaitsForThePreviousRunAndACancelDropsIt) {
  for (const bool cancel_meanwhile : {false, true}) {
    SCOPED_TRACE(cancel_meanwhile ? "cancelled meanwhile" : "restarted");
    EngineHarness h;
    const auto gate = hold_download(h.downloads);
    const std::string id = h.start_one();
    gate->wait_until_arrived();
    // The sign-out fails the task while its run still waits in the download.
    h.service->suspend_for_account_change(id);
    // The previous run is still held in its download, so the retry only queues the task; no new
    // analysis starts until that run ends.
    h.service->retry(id);
    EXPECT_EQ(h.task(id).status, TaskStatus::QUEUED);
    h.service->retry(id);  // queued already
    EXPECT_EQ(h.gateway->calls("analyze").size(), 1u);
    if (cancel_meanwhile) h.service->cancel(id);
    gate->open();
    if (cancel_meanwhile) {
      ASSERT_TRUE(h.wait_idle());
      EXPECT_EQ(h.task(id).status, TaskStatus::CANCELLED);
      // The cancel drops the queued retry, so the first analysis stays the only one.
      EXPECT_EQ(h.gateway->calls("analyze").size(), 1u);
    } else {
      ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
      // Once the held run ended, the queued retry ran a second analysis.
      EXPECT_EQ(h.gateway->calls("analyze").size(), 2u);
    }
  }
}

TEST(TaskServiceTest, ARetryRearmsASpentRecoveryBudget) {
  // A 30-second recovery timeout, with 200 scripted NETWORK_UNSTABLE failures to keep the analysis
  // failing until automatic recovery stops.
  EngineHarness h({.tweak = [](TaskServiceOptions& options) { options.analysis_recovery_timeout_seconds = 30.0; }});
  for (int i = 0; i < 200; ++i) h.gateway->then_fail(ClientError(ErrorCode::NETWORK_UNSTABLE));
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.task(id).error_message, AUTOMATIC_RECOVERY_STOPPED_MESSAGE);
  EXPECT_TRUE(h.task(id).can_retry);
  // Once spent, the budget would fail every request at once; the retry asks
  // the service again.
  const std::size_t asked = h.gateway->calls("analyze").size();
  h.service->retry(id);
  // The retry reached the gateway again instead of failing at once.
  ASSERT_TRUE(eventually([&] { return h.gateway->calls("analyze").size() > asked; }));
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
}

// ---- account change and shut-down ------------------------------------------------------------------

TEST(TaskServiceTest, ASignOutSuspendsARunningTaskKeepingItsRecordAndPartialFiles) {
  EngineHarness h;
  const auto gate = hold_download(h.downloads);
  const std::string id = h.start_one();
  gate->wait_until_arrived();
  const DownloadTask before = h.task(id);
  // Suspension fails the task at once with the owner-mismatch message and leaves its stage and
  // progress as they were.
  h.service->suspend_for_account_change(id);
  const DownloadTask suspended = h.task(id);
  EXPECT_EQ(suspended.status, TaskStatus::FAILED);
  EXPECT_EQ(suspended.error_message, OWNER_MISMATCH_MESSAGE);
  EXPECT_EQ(suspended.error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_TRUE(suspended.can_retry);
  EXPECT_EQ(suspended.stage, before.stage);
  EXPECT_EQ(suspended.progress, before.progress);
  const std::size_t reports = h.log.update_count(id);
  // Suspending a task that already failed does nothing.
  h.service->suspend_for_account_change(id);  // failed already
  gate->open();
  ASSERT_TRUE(h.wait_idle());
  // The held run ends without reporting, keeps the record and discards no partial file.
  EXPECT_EQ(h.log.update_count(id), reports);
  EXPECT_TRUE(h.store->record(id));
  EXPECT_TRUE(h.downloads.discards().empty());
}

TEST(TaskServiceTest, TheShutDownTurnsUnfinishedTasksIntoRetryableFailuresThatKeepTheirRecords) {
  std::atomic<bool> in_wait{false};
  EngineHarness h({.max_workers = 2, .tweak = [&](TaskServiceOptions& options) {
                     // Flags the wait, then spins until the task's cancel event is set. Only the
                     // shut-down sets it here, which releases the waiting task.
                     options.analysis_retry_wait = [&](const transfers::ControlEvent& cancel, double) {
                       in_wait = true;
                       while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       return true;
                     };
                   }});
  // A completed task keeps its fields.
  const std::string done = h.start_one(9);
  ASSERT_TRUE(h.wait_for_status(done, TaskStatus::COMPLETED));
  ASSERT_TRUE(h.wait_idle());

  const auto gate = hold_download(h.downloads);
  const std::string downloading = h.start_one(1);
  gate->wait_until_arrived();
  // The second task's analysis fails with maintenance_error(300), which puts it into the
  // maintenance wait shown in speed_text.
  h.gateway->then_fail(testing::maintenance_error(300));
  const std::string waiting = h.start_one(2);
  ASSERT_TRUE(eventually([&] { return in_wait.load(); }));
  ASSERT_EQ(h.task(waiting).speed_text, MAINTENANCE_WAIT_MESSAGE);
  const std::string queued = h.start_one(3);  // no thread left for it

  // Four completions, as many as the tasks this test started.
  const auto completions = h.service->shutdown(false);
  EXPECT_EQ(completions.size(), 4u);
  const DownloadTask d = h.task(downloading);
  EXPECT_EQ(d.error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_EQ(d.error_message, UNFINISHED_DOWNLOAD_MESSAGE);
  const DownloadTask w = h.task(waiting);
  // The task in the maintenance wait fails as ANALYSIS_BUSY with the paused message, and its wait
  // text is cleared.
  EXPECT_EQ(w.error_code, "ANALYSIS_BUSY");
  EXPECT_EQ(w.error_message, MAINTENANCE_PAUSED_MESSAGE);
  EXPECT_EQ(w.speed_text, "");
  EXPECT_EQ(h.task(queued).error_code, "LOCAL_STORAGE_ERROR");
  for (const std::string& id : {downloading, waiting, queued}) {
    EXPECT_EQ(h.task(id).status, TaskStatus::FAILED);
    EXPECT_TRUE(h.task(id).can_retry);
    EXPECT_TRUE(h.store->record(id));
  }
  EXPECT_EQ(h.task(done).status, TaskStatus::COMPLETED);

  const std::size_t reports = h.log.update_count();
  gate->open();
  // Waiting for every completion, including the released download, adds no report after the
  // shut-down.
  for (const auto& completion : completions) completion.wait();
  EXPECT_EQ(h.log.update_count(), reports);
  EXPECT_TRUE(h.downloads.discards().empty());
  EXPECT_EQ(h.gateway->requested_ids().size(), 3u);  // the queued task never asked

  // Nothing more happens, and a second shut-down changes nothing.
  h.service->retry(downloading);
  h.service->suspend_for_account_change(waiting);
  // The default-argument shut-down returns the same four completions and reports nothing more.
  EXPECT_EQ(h.service->shutdown().size(), 4u);
  EXPECT_EQ(h.log.update_count(), reports);
}

TEST(TaskServiceTest, ReportsReachAReceiverOnTheUiThreadQueuedAsCopies) {
  EngineHarness h;
  QObject receiver;
  std::vector<DownloadTask> received;
  int quota_reports = 0;
  // The receiver lives on this thread while reports come from worker threads, so delivery is
  // queued and only happens in processEvents.
  QObject::connect(h.service.get(), &TaskService::task_updated, &receiver,
                   [&](const DownloadTask& task) { received.push_back(task); });
  QObject::connect(h.service.get(), &TaskService::quota_updated, &receiver, [&](const QuotaSummary&) { ++quota_reports; });
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  ASSERT_TRUE(eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Events are pumped until the COMPLETED report and both quota reports have arrived.
    return !received.empty() && received.back().status == TaskStatus::COMPLETED && quota_reports == 2;
  }));
  // Every update was delivered exactly once.
  EXPECT_EQ(received.size(), h.log.update_count(id));
  EXPECT_EQ(quota_reports, 2);
  // The delivered task is a copy; changing it leaves the service's task as it was.
  received.back().title = "changed";
  EXPECT_EQ(h.task(id).title, "AI智能素材 01");
}

}  // namespace
}  // namespace kovra
