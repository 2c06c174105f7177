// The worker run of a started task, through the task service with a
// scripted gateway, store and download: the stage walk, the commit, the
// download's callbacks, the analysis title, and what every failure leaves on
// the task, its recovery record and the analysis.

#include <gtest/gtest.h>

#include "app/domain/enum_text.h"
#include "app/services/tasks/analysis/retry_policy.h"
#include "app/services/tasks/task_messages.h"
#include "app/services/tasks/worker_steps.h"
#include "tests/services/tasks/task_engine_fixture.h"

namespace kovra {
namespace {

using testing::AnalysisShape;
using testing::EngineHarness;
using testing::eventually;
using testing::ScriptedDownloads;
using transfers::TransferFailureKind;

// Copies each timeline entry's message in order, so a test can look for a notice with std::find
// without depending on where it sits.
std::vector<std::string> timeline_messages(const DownloadTask& task) {
  std::vector<std::string> messages;
  for (const auto& entry : task.timeline) messages.push_back(entry.message);
  return messages;
}

// A task counts as retired only when the store marks it terminal and also holds no recovery record
// for it; the tests expect this after a completion or after a failure that cannot be retried.
bool retired(const EngineHarness& h, const std::string& id) { return h.store->terminal(id) && !h.store->record(id); }

// ---- the main road ---------------------------------------------------------------------

TEST(TaskWorkerTest, ARunWalksItsStagesDownloadsAndCommits) {
  EngineHarness h;
  // Three videos, two images, a title padded with spaces and holding a newline and a double space,
  // and a best candidate of 3000 bytes; the checks below trace each of these into the task and the
  // download call.
  h.gateway->shape = AnalysisShape{.videos = 3, .images = 2, .title = "  我的\n新  视频 ", .best_size = 3000};
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  ASSERT_TRUE(h.wait_idle());

  // Each entry is a stage name and its progress. The first "downloading 45" is the stage itself,
  // while 94 and 95 come from the scripted publication's own reports, as the throttling test below
  // shows.
  EXPECT_EQ(h.log.stage_walk(id),
            (std::vector<std::string>{"reading 0", "reading 3", "recognizing 8", "analyzing 14", "matching 21",
                                      "matched 28", "optimizing 34", "delivering 40", "preparing 44", "downloading 45",
                                      "downloading 94", "downloading 95", "verifying 98", "completed 100"}));
  const DownloadTask task = h.task(id);
  // The task counts the one delivered video and no images, although the download call below
  // received all three video candidates.
  EXPECT_EQ(task.media.video_count, 1);
  EXPECT_EQ(task.media.image_count, 0);
  // The stem is trimmed and each run of whitespace becomes one space, so "  我的\n新  视频 " becomes
  // "我的 新 视频". The same stem names the single file and is passed to the download.
  EXPECT_EQ(task.filename_stem, "我的 新 视频");
  EXPECT_EQ(task.downloaded_files, std::vector<std::string>{"我的 新 视频.mp4"});
  EXPECT_EQ(task.total_bytes, 3000);
  EXPECT_FALSE(task.can_retry);

  // The download got the video only, named after the title.
  const auto calls = h.downloads.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].video_count, 3u);
  EXPECT_EQ(calls[0].image_count, 0u);
  EXPECT_EQ(calls[0].filename_stem, "我的 新 视频");
  EXPECT_TRUE(calls[0].allow_source_refresh);
  EXPECT_TRUE(calls[0].has_maintenance_clock);
  // Before the download the task showed the best candidate's size.
  for (const DownloadTask& report : h.log.updates(id)) {
    if (report.stage == TaskStage::MATCHED) {
      EXPECT_EQ(report.total_bytes, 3000);
    }
  }

  // Record: saved with the title's stem, then retired; quota after the
  // analysis, then after the account refresh; nothing handed back.
  EXPECT_TRUE(retired(h, id));
  EXPECT_TRUE(h.gateway->calls("release").empty());
  ASSERT_EQ(h.gateway->calls("refresh").size(), 1u);
  // Two quota reports in order: 40 from the analysis, then 44 from the account refresh after
  // completion. On the second report the displayed quota equals the account's quota.
  const auto quotas = h.log.quotas();
  ASSERT_EQ(quotas.size(), 2u);
  EXPECT_EQ(quotas[0].quota().remaining(), 40);
  EXPECT_EQ(quotas[1].quota().remaining(), 44);
  EXPECT_EQ(quotas[1].display_quota(), quotas[1].quota());
}

TEST(TaskWorkerTest, TheAiPauseFollowsEveryAiStageButReading) {
  std::mutex mutex;
  std::vector<std::pair<std::string, double>> waits;
  FunctionalTaskService* service = nullptr;
  std::string id;
  EngineHarness h({.tweak = [&](TaskServiceOptions& options) {
    // The configured delay is 0.2 s, yet every recorded wait below is 1.0 s, so the wait length is
    // not passed straight through from this option.
    options.ai_stage_delay_seconds = [] { return 0.2; };
    options.ai_stage_wait = [&](double seconds) {
      const std::lock_guard lock(mutex);
      // Each wait records the stage the task is in at that moment, read through the service.
      // `service` is only assigned after the harness is built, so this hook must not fire before
      // start_all.
      waits.emplace_back(std::string(to_text(service->task(id)->stage)), seconds);
    };
  }});
  service = h.service.get();
  const auto tasks = h.create({1});
  id = tasks.front().id;
  h.service->start_all(tasks);
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  const std::lock_guard lock(mutex);
  // Reading gets no pause. Each of the six stages after it gets exactly one pause.
  EXPECT_EQ(waits, (std::vector<std::pair<std::string, double>>{{"recognizing", 1.0},
                                                                 {"analyzing", 1.0},
                                                                 {"matching", 1.0},
                                                                 {"matched", 1.0},
                                                                 {"optimizing", 1.0},
                                                                 {"delivering", 1.0}}));
}

TEST(TaskWorkerTest, AnAnalysisWithoutVideoFailsTheTaskAfterItsQuotaReport) {
  EngineHarness h;
  // No video candidates, only images, so the run cannot match anything.
  h.gateway->shape = AnalysisShape{.videos = 0, .images = 2};
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
  ASSERT_TRUE(h.wait_idle());
  const DownloadTask task = h.task(id);
  EXPECT_EQ(task.error_code, "MATERIAL_UNSUPPORTED");
  EXPECT_EQ(task.error_message, "素材不支持或没有可用视频");
  EXPECT_FALSE(task.can_retry);
  // The task fails while still at the MATCHING stage, and no download is attempted.
  EXPECT_EQ(task.stage, TaskStage::MATCHING);
  EXPECT_TRUE(retired(h, id));
  // The analysis is handed back once, because nothing was downloaded from it.
  EXPECT_EQ(h.gateway->calls("release").size(), 1u);
  // The analysis's quota, then the release's.
  ASSERT_EQ(h.log.quotas().size(), 2u);
  EXPECT_EQ(h.log.quotas()[0].quota().remaining(), 40);
  EXPECT_TRUE(h.downloads.calls().empty());
  // A retry never runs it again.
  h.service->retry(id);
  EXPECT_EQ(h.task(id).status, TaskStatus::FAILED);
  EXPECT_EQ(h.gateway->calls("analyze").size(), 1u);
}

TEST(TaskWorkerTest, APrefixKeepsTheStemAndANumberedTaskFallsBackToItsTitle) {
  EngineHarness h;
  h.gateway->shape = AnalysisShape{.title = "标题"};
  // A filename prefix takes precedence over the analysis title: the stem is the prefix, not "标题".
  const std::string prefixed = h.start_one(1, {.filename_prefix = std::string("风景")});
  ASSERT_TRUE(h.wait_for_status(prefixed, TaskStatus::COMPLETED));
  EXPECT_EQ(h.downloads.calls().back().filename_stem, "风景");
  // No title from the analysis: the numbered stem stays.
  h.gateway->shape = AnalysisShape{.title = " \t"};
  const std::string numbered = h.start_one(2, {.sequence_start = 7});
  ASSERT_TRUE(h.wait_for_status(numbered, TaskStatus::COMPLETED));
  EXPECT_EQ(h.downloads.calls().back().filename_stem, "7");
  ASSERT_TRUE(h.wait_idle());
  // Only the titled task's record was saved again.
  const auto log = h.store->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "save " + prefixed), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "save " + numbered), 1);
}

TEST(TaskWorkerTest, AStemThatCannotBeSavedIsNotTakenSoTheRecordStillMatches) {
  EngineHarness h;
  h.gateway->shape = AnalysisShape{.title = "新标题"};
  const auto tasks = h.create({1});
  const std::string id = tasks.front().id;
  // Saves fail from here on, so the run cannot persist a new stem taken from the title.
  h.store->fail_saves = true;
  // A transient failure leaves the task retryable and keeps its record, so the retry below has
  // something to read.
  h.downloads.then_fail(TransferFailureKind::TRANSIENT);
  h.service->start_all(tasks);
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
  ASSERT_TRUE(h.wait_idle());
  // Because the save failed, the download, the task and the record all keep the old numbered stem
  // "1" instead of "新标题".
  EXPECT_EQ(h.downloads.calls().front().filename_stem, "1");
  EXPECT_EQ(h.task(id).filename_stem, "1");
  EXPECT_EQ(h.store->record(id)->filename_stem(), "1");

  // The retry reads the record back (the failure dropped the link from
  // memory) and finds it in agreement with the task.
  h.store->fail_saves = false;
  // With saves working again, the retry's run takes the title's stem and completes.
  h.service->retry(id);
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  EXPECT_EQ(h.task(id).filename_stem, "新标题");
}

// ---- the download's callbacks ----------------------------------------------------------------

TEST(TaskWorkerTest, DownloadReportsAreThrottledAndCarryTheirNotices) {
  EngineHarness h;
  h.downloads.then([&h](const AnalysisResult& result, const DownloadOptions& options) {
    // Progress time is read from the harness's progress clock, so `at` moves it to 100 s plus an
    // offset and makes the 0.25 s throttle window deterministic.
    auto at = [&h](double seconds) { h.progress_clock = 100.0 + seconds; };
    at(0.0);
    options.progress(0, 1000);    // 45, the first goes out
    at(0.1);
    options.progress(10, 1000);   // 45 again within 0.25 s: held back
    options.progress(21, 1000);   // 46 at once
    // The scheduled retry and the recovery status each produce an immediate report whose speed
    // text holds the notice, and each adds a line to the timeline.
    options.retry_scheduled(2, 0, 1.0);
    options.recovery_status("正在尝试其他可用资源");
    at(0.2);
    options.progress(21, 0);      // no size: 45, a change, goes out
    at(0.45);
    // The expected values fit a mapping of bytes onto 45–94 with the fraction dropped. 500/1000
    // gives 45 + 24.5, so 69; 21/1000 gives 46.03, so 46; 10/1000 gives 45.49, so 45.
    options.progress(500, 1000);  // 69
    return ScriptedDownloads::publish(result, options);
  });
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));

  std::vector<std::tuple<int, std::string, std::string>> seen;
  for (const DownloadTask& report : h.log.updates(id)) {
    // Only DOWNLOADING reports are kept, each as progress, speed text and downloaded-size text.
    if (report.stage == TaskStage::DOWNLOADING) seen.emplace_back(report.progress, report.speed_text, report.downloaded_text);
  }
  const std::vector<std::tuple<int, std::string, std::string>> expected = {
      {45, "", ""},                                // the stage itself
      {45, "", "0 B"},
      {46, "", "21 B"},
      {46, "自动续传 2", "21 B"},
      {46, "正在尝试其他可用资源", "21 B"},
      {45, "", "21 B"},
      {69, "", "500 B"},
      // the publication's own reports
      {45, "", "0 B"},
      {94, "", "4 KB"},
      {95, "", "4 KB"},
  };
  EXPECT_EQ(seen, expected);
  const auto lines = timeline_messages(h.task(id));
  // The retry notice reaches the timeline as a full sentence carrying the attempt number 2.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "网络连接波动，正在从断点继续（第 2 次）"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "正在尝试其他可用资源"), lines.end());
}

TEST(TaskWorkerTest, ARefreshDuringTheDownloadAsksAgainAndReportsItsQuota) {
  EngineHarness h;
  // The answers are served in order: the first to the run's analysis, the second (quota 39) to the
  // refresh made during the download.
  h.gateway->then_answer({.videos = 2, .images = 1});
  h.gateway->then_answer({.videos = 2, .images = 1, .quota_left = 39});
  std::optional<AnalysisResult> refreshed;
  h.downloads.then([&refreshed](const AnalysisResult& result, const DownloadOptions& options) {
    // The refresh is given a budget of 60 and a no-op callback; its result is kept so the test can
    // inspect it.
    refreshed = options.refresh_analysis_with_budget([] { return 60.0; }, [] {});
    return ScriptedDownloads::publish(result, options);
  });
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  ASSERT_TRUE(refreshed);
  // The refresh answer included an image, but the refreshed result is video-only and keeps the
  // task id as its request id.
  EXPECT_EQ(refreshed->kind(), MediaKind::VIDEO);
  EXPECT_TRUE(refreshed->images().empty());
  EXPECT_EQ(refreshed->request_id(), id);
  EXPECT_EQ(h.gateway->calls("analyze").size(), 2u);
  // The second quota report is the refresh's 39. There is no release because the download
  // completed.
  EXPECT_EQ(h.log.quotas()[1].quota().remaining(), 39);
  EXPECT_TRUE(h.gateway->calls("release").empty());
}

TEST(TaskWorkerTest, ARefreshWithoutVideoFailsTheTaskAndHandsBackOnlyTheFirstAnalysis) {
  EngineHarness h;
  h.gateway->then_answer({});
  h.gateway->then_answer({.videos = 0, .images = 1});
  h.downloads.then([](const AnalysisResult&, const DownloadOptions& options) -> DownloadOutcome {
    // A refresh that finds no video must not return; it leaves the download callback by throwing,
    // and ADD_FAILURE catches any return.
    options.refresh_analysis();
    ADD_FAILURE() << "a refresh without video returned";
    return {};
  });
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.task(id).error_code, "MATERIAL_UNSUPPORTED");
  // Three quota reports: the first analysis, the refresh, and the release.
  EXPECT_EQ(h.log.quotas().size(), 3u);  // first analysis, refresh, the release
  // Two analyses ran, but only one release is made.
  ASSERT_EQ(h.gateway->calls("release").size(), 1u);
}

// ---- failures -------------------------------------------------------------------------------

TEST(TaskWorkerTest, ClientErrorsOfTheDownloadBecomeTaskFailures) {
  struct Case {
    std::string name;
    // The error is built from the task id because the resource case needs a delivery policy made
    // for that id.
    std::function<ClientError(const std::string& id)> error;
    std::string code;
    std::string message;
    bool can_retry;
    // Whether the failed task must carry both a diagnostic id and a diagnostic reason.
    bool diagnostics;
  };
  const std::vector<Case> cases = {
      {"resource gone",
       [](const std::string& id) {
         // An unavailable resource surfaces as DOWNLOAD_DELIVERY_FAILED; it stays retryable and
         // carries diagnostics.
         return ClientError(ErrorCode::RESOURCE_UNAVAILABLE, {.policy = testing::delivery_policy(id)});
       },
       "DOWNLOAD_DELIVERY_FAILED", user_message(ErrorCode::DOWNLOAD_DELIVERY_FAILED), true, true},
      {"quota", [](const std::string&) { return ClientError(ErrorCode::DAILY_QUOTA_EXHAUSTED); },
       "DAILY_QUOTA_EXHAUSTED", user_message(ErrorCode::DAILY_QUOTA_EXHAUSTED), true, false},
      {"protocol", [](const std::string&) { return ClientError(ErrorCode::PROTOCOL_ERROR); }, "PROTOCOL_ERROR",
       user_message(ErrorCode::PROTOCOL_ERROR), false, false},
  };
  // Each case gets a fresh harness, so releases and records never leak from one case into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.downloads.then([&c](const AnalysisResult& result, const DownloadOptions&) -> DownloadOutcome {
      // Throwing from inside the download makes the failure land at the DOWNLOADING stage.
      throw c.error(result.request_id());
    });
    const std::string id = h.start_one();
    ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
    ASSERT_TRUE(h.wait_idle());
    const DownloadTask task = h.task(id);
    EXPECT_EQ(task.error_code, c.code);
    EXPECT_EQ(task.error_message, c.message);
    EXPECT_EQ(task.can_retry, c.can_retry);
    EXPECT_EQ(task.diagnostic_id.empty(), !c.diagnostics);
    EXPECT_EQ(task.diagnostic_reason.empty(), !c.diagnostics);
    EXPECT_EQ(task.stage, TaskStage::DOWNLOADING);
    // Retryable failures keep the recovery record; the protocol error retires it.
    EXPECT_EQ(retired(h, id), !c.can_retry);
    // Every case hands the analysis back exactly once, retryable or not.
    EXPECT_EQ(h.gateway->calls("release").size(), 1u);
  }
}

TEST(TaskWorkerTest, AnExpiredSessionFailsTheTaskThenAsksTheWindowToCheckTheSession) {
  EngineHarness h;
  // The very first analyze call fails, so the run ends before any analysis result exists.
  h.gateway->then_fail(ClientError(ErrorCode::AUTH_REQUIRED));
  const std::string id = h.start_one();
  // The test waits on the session-invalidation count rather than a status, because that signal
  // comes last.
  ASSERT_TRUE(eventually([&] { return h.log.session_invalidations() == 1; }));
  ASSERT_TRUE(h.wait_idle());
  const DownloadTask task = h.task(id);
  EXPECT_EQ(task.error_code, "AUTH_REQUIRED");
  EXPECT_TRUE(task.can_retry);  // it still holds its link
  EXPECT_TRUE(h.store->record(id));
  // Nothing was analysed, so nothing is handed back.
  EXPECT_TRUE(h.gateway->calls("release").empty());
  // The last event is the invalidation and the one before it is the task's update, so the failure
  // is published before the window is asked to check the session.
  const auto events = h.log.events();
  EXPECT_EQ(events.back(), "session_invalidated");
  EXPECT_EQ(events[events.size() - 2], "update " + id);
}

TEST(TaskWorkerTest, DownloadFailuresByKind) {
  struct Case {
    TransferFailureKind kind;
    // How many files the failing download reports as already published.
    int published;
    std::string code;
    bool can_retry;
    // Whether the analysis is handed back. This does not follow can_retry: LOCAL keeps it while
    // AUTHORIZATION returns it, and both are retryable.
    bool released;
  };
  const Case cases[] = {
      {TransferFailureKind::TRANSIENT, 2, "NETWORK_UNSTABLE", true, false},
      {TransferFailureKind::UNSAFE, 0, "PROTOCOL_ERROR", false, true},
      {TransferFailureKind::LOCAL, 0, "LOCAL_STORAGE_ERROR", true, false},
      {TransferFailureKind::AUTHORIZATION, 0, "DOWNLOAD_DELIVERY_FAILED", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_text(c.kind)));
    EngineHarness h;
    CompletedResources published;
    // Builds published resources v1→p1.mp4, v2→p2.mp4 and so on, under the harness output
    // directory, up to `published`.
    for (int i = 1; i <= c.published; ++i) published.emplace_back("v" + std::to_string(i), h.output.path() / ("p" + std::to_string(i) + ".mp4"));
    h.downloads.then_fail(c.kind, {.completed_count = c.published, .failed_count = 1, .completed_resources = published});
    const std::string id = h.start_one();
    ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
    ASSERT_TRUE(h.wait_idle());
    const DownloadTask task = h.task(id);
    EXPECT_EQ(task.error_code, c.code);
    EXPECT_EQ(task.can_retry, c.can_retry);
    EXPECT_EQ(retired(h, id), !c.can_retry);
    EXPECT_EQ(h.gateway->calls("release").size(), c.released ? 1u : 0u);
    // The task lists exactly the files the failed download had already published.
    EXPECT_EQ(task.downloaded_files.size(), static_cast<std::size_t>(c.published));
    // Only the transient case goes on to retry, and only its message and file names are checked.
    if (c.kind == TransferFailureKind::TRANSIENT) {
      EXPECT_EQ(task.error_message, "网络连接持续异常，已暂停自动续传；可稍后继续下载");
      EXPECT_EQ(task.downloaded_files, (std::vector<std::string>{"p1.mp4", "p2.mp4"}));
      // The retry hands what was published to the next download.
      h.service->retry(id);
      ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
      // The next download receives the same published resources, so they are not fetched again.
      EXPECT_EQ(h.downloads.calls().back().completed_resources, published);
    }
  }
}

TEST(TaskWorkerTest, ACancelledDownloadCancelsTheTaskWithoutAnErrorText) {
  EngineHarness h;
  h.downloads.then_fail(TransferFailureKind::CANCELLED);
  const std::string id = h.start_one();
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::CANCELLED));
  ASSERT_TRUE(h.wait_idle());
  const DownloadTask task = h.task(id);
  // A cancellation sets neither an error code nor an error message.
  EXPECT_EQ(task.error_code, "");
  EXPECT_EQ(task.error_message, "");
  EXPECT_FALSE(task.can_retry);
  EXPECT_EQ(task.stage, TaskStage::DOWNLOADING);
  // No line of its own: the timeline ends where the download began.
  const auto updates = h.log.updates(id);
  // The first DOWNLOADING report is found here; the final timeline has the same length, so no line
  // was added after the download began.
  const auto downloading = std::find_if(updates.begin(), updates.end(),
                                        [](const DownloadTask& report) { return report.stage == TaskStage::DOWNLOADING; });
  ASSERT_NE(downloading, updates.end());
  EXPECT_EQ(task.timeline.size(), downloading->timeline.size());
  EXPECT_TRUE(retired(h, id));
}

TEST(TaskWorkerTest, AnUnexpectedFailureIsAnInternalErrorAndARecordThatCannotGoIsReported) {
  for (const bool store_fails : {false, true}) {
    SCOPED_TRACE(store_fails ? "store fails" : "store works");
    EngineHarness h;
    h.downloads.then([](const AnalysisResult&, const DownloadOptions&) -> DownloadOutcome {
      // A plain std::runtime_error rather than a ClientError, which maps to INTERNAL_ERROR.
      throw std::runtime_error("a bug");
    });
    const auto tasks = h.create({1});
    const std::string id = tasks.front().id;
    // This is set after create, so creating the record works and only marking the task terminal
    // fails.
    h.store->fail_mark_terminal = store_fails;
    h.service->start_all(tasks);
    ASSERT_TRUE(h.wait_for_status(id, TaskStatus::FAILED));
    ASSERT_TRUE(h.wait_idle());
    std::vector<std::string> codes;
    // Collects the error code of every FAILED report, in order.
    for (const DownloadTask& report : h.log.updates(id)) {
      if (report.status == TaskStatus::FAILED) codes.push_back(report.error_code);
    }
    if (store_fails) {
      // When the record cannot be marked terminal, a second FAILED report replaces the code with
      // RECOVERY_STORAGE_ERROR and its message; the record is not retired.
      EXPECT_EQ(codes, (std::vector<std::string>{"INTERNAL_ERROR", "RECOVERY_STORAGE_ERROR"}));
      EXPECT_EQ(h.task(id).error_message, "无法安全保存任务恢复信息，请检查本地存储权限");
    } else {
      EXPECT_EQ(codes, std::vector<std::string>{"INTERNAL_ERROR"});
      EXPECT_TRUE(retired(h, id));
    }
    EXPECT_FALSE(h.task(id).can_retry);
    EXPECT_EQ(h.gateway->calls("release").size(), 1u);
    EXPECT_TRUE(h.downloads.discards().empty());  // partial files stay
  }
}

// ---- a commit that is refused --------------------------------------------------------------------

TEST(TaskWorkerTest, FilesPublishedAfterASignOutAreTakenOverByTheRetry) {
  EngineHarness h;
  testing::Gate published;
  // The download publishes first and then blocks at the gate, so the test can act while files
  // exist but the outcome has not yet returned.
  h.downloads.then([&published](const AnalysisResult& result, const DownloadOptions& options) {
    DownloadOutcome outcome = ScriptedDownloads::publish(result, options);
    published.pass();
    return outcome;
  });
  const std::string id = h.start_one();
  published.wait_until_arrived();
  // Suspending at this point makes the run's commit be refused after a file was published.
  h.service->suspend_for_account_change(id);
  published.open();
  ASSERT_TRUE(h.wait_idle());
  const DownloadTask suspended = h.task(id);
  EXPECT_EQ(suspended.status, TaskStatus::FAILED);
  EXPECT_EQ(suspended.error_message, "请登录创建此任务的 Kovra 账号后继续");
  // The recovery record stays, so the retry can pick up what was published.
  EXPECT_TRUE(h.store->record(id));
  // A file of the analysis was published: it is not handed back.
  EXPECT_TRUE(h.gateway->calls("release").empty());

  h.service->retry(id);
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  const auto calls = h.downloads.calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].completed_resources.size(), 1u);
  // The second download is handed the already published 1.mp4 as a completed resource.
  EXPECT_EQ(calls[1].completed_resources[0].second.filename(), "1.mp4");
}

TEST(TaskWorkerTest, ACommitRefusedBeforeAnythingWasPublishedHandsTheAnalysisBack) {
  EngineHarness h;
  testing::Gate returning;
  // The download publishes nothing and returns an empty outcome once the gate opens.
  h.downloads.then([&returning](const AnalysisResult&, const DownloadOptions&) {
    returning.pass();
    return DownloadOutcome{};
  });
  const std::string id = h.start_one();
  returning.wait_until_arrived();
  // Cancelling while the empty outcome is held makes the commit be refused with nothing published.
  h.service->cancel(id);
  returning.open();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.task(id).status, TaskStatus::CANCELLED);
  EXPECT_EQ(h.gateway->calls("release").size(), 1u);
  // Unlike a cancellation reported by the download itself, a cancel through the service ends the
  // timeline with a cancellation line.
  EXPECT_EQ(timeline_messages(h.task(id)).back(), "任务已取消");
}

// ---- pauses around the worker's own steps ----------------------------------------------------------

TEST(TaskWorkerTest, APauseWhileARefreshIsInFlightStandsUntilResumed) {
  EngineHarness h;
  // The first answer serves the analysis. then_hold keeps the next gateway call, the refresh,
  // waiting until it is opened.
  h.gateway->then_answer({});
  const auto refresh_in_flight = h.gateway->then_hold();
  std::atomic<bool> paused_seen{false};
  h.downloads.then([&](const AnalysisResult& result, const DownloadOptions& options) {
    options.refresh_analysis_with_budget([] { return 60.0; }, [] {});
    // Records whether the pause is still in force once the held refresh has returned.
    paused_seen = options.pause_event->is_set();
    // The manager's own pause wait.
    while (options.pause_event->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ScriptedDownloads::publish(result, options);
  });
  const std::string id = h.start_one();
  refresh_in_flight->wait_until_arrived();
  // The pause arrives while the refresh is still in flight.
  h.service->pause(id);
  EXPECT_EQ(h.task(id).status, TaskStatus::PAUSED);
  // Releases the refresh answer; the download then sees the pause still set and waits.
  refresh_in_flight->open();
  ASSERT_TRUE(eventually([&] { return paused_seen.load(); }));
  // The answer did not make the task active again behind the pause.
  EXPECT_EQ(h.task(id).status, TaskStatus::PAUSED);
  h.service->resume(id);
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
  const auto lines = timeline_messages(h.task(id));
  // Resuming adds its own notice to the timeline.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "正在恢复下载"), lines.end());
}

TEST(TaskWorkerTest, ATaskPausedAsItsDownloadEndsCompletesOnlyOnceResumed) {
  EngineHarness h;
  std::string id;
  h.downloads.then([&](const AnalysisResult& result, const DownloadOptions& options) {
    DownloadOutcome outcome = ScriptedDownloads::publish(result, options);
    // The pause is requested from inside the download callback after publishing, so it lands just
    // as the download ends.
    h.service->pause(id);
    return outcome;
  });
  const auto tasks = h.create({1});
  id = tasks.front().id;
  h.service->start_all(tasks);
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::PAUSED));
  const double paused_at = h.clock.now();
  // Several polls of the paused run go by without a commit.
  ASSERT_TRUE(eventually([&] { return h.clock.now() >= paused_at + 0.2; }));
  EXPECT_EQ(h.task(id).status, TaskStatus::PAUSED);
  EXPECT_EQ(h.task(id).stage, TaskStage::DOWNLOADING);
  h.service->resume(id);
  ASSERT_TRUE(h.wait_for_status(id, TaskStatus::COMPLETED));
}

// The stage step itself: a pause that the run has not yet seen is never
// overwritten by the next stage.
class StageStepTest : public ::testing::Test {
 protected:
  // Builds an engine whose task_updated hook collects reports under mutex_. The scheduler gets its
  // own EngineGateway, separate from the engine's.
  StageStepTest()
      : engine_(detail::TaskEngine::Components{
            .gateway = std::make_shared<testing::EngineGateway>(),
            .machine_digest = testing::SCHEDULING_DIGEST,
            .scheduler = std::make_unique<AnalysisScheduler>(std::make_shared<testing::EngineGateway>(),
                                                             AnalysisCaller{.machine_digest = testing::SCHEDULING_DIGEST,
                                                                            .client_version = "V2.3"}),
            .reports = {.task_updated = [this](const DownloadTask& task) {
                          const std::lock_guard lock(mutex_);
                          reports_.push_back(task);
                        }}}),
        steps_(engine_, {.event_wait = clock_.waiter(1)}) {
    // One task with a fixed id, and a runtime at generation 1 that matches the work items passed
    // below.
    task_ = std::make_shared<DownloadTask>(DownloadTaskFields{.id = "0f8fad5b-d9cb-469f-a165-70867728950e"});
    runtime_ = std::make_shared<detail::TaskRuntime>();
    runtime_->start_generation = 1;
    // Registration happens under the engine guard, the same guard every helper below takes.
    const auto lock = engine_.guard();
    engine_.register_task(task_, runtime_);
  }

  // Marks the task paused and sets the runtime's pause event. analysis_waiting chooses between the
  // two pause behaviours tested below.
  void set_paused(bool analysis_waiting) {
    const auto lock = engine_.guard();
    task_->status = TaskStatus::PAUSED;
    task_->analysis_waiting = analysis_waiting;
    runtime_->pause_event->set();
  }
  // Copies the task under the engine guard, so a step running on another thread is never read
  // halfway.
  DownloadTask snapshot() {
    const auto lock = engine_.guard();
    return *task_;
  }
  std::size_t report_count() {
    const std::lock_guard lock(mutex_);
    return reports_.size();
  }

  // These members are declared before engine_ and steps_ so they exist when the report hook and
  // the event waiter use them; reordering them would let the constructor touch unbuilt members.
  testing::ManualClock clock_;
  std::mutex mutex_;
  std::vector<DownloadTask> reports_;
  detail::TaskEngine engine_;
  detail::WorkerSteps steps_;
  std::shared_ptr<DownloadTask> task_;
  std::shared_ptr<detail::TaskRuntime> runtime_;
};

TEST_F(StageStepTest, APauseInTheAnalysisWaitEndsTheRunAndStays) {
  set_paused(true);
  // With analysis_waiting set, the step throws AnalysisPaused at once; the task stays PAUSED and
  // nothing is reported.
  EXPECT_THROW(steps_.transition_stage({task_, runtime_, 1}, TaskStage::READING, 3), detail::AnalysisPaused);
  EXPECT_EQ(snapshot().status, TaskStatus::PAUSED);
  EXPECT_EQ(report_count(), 0u);
}

TEST_F(StageStepTest, AnyOtherPauseHoldsTheStepUntilResumed) {
  set_paused(false);
  // The step runs on its own thread because it blocks until the pause is lifted.
  std::thread step([&] { steps_.transition_stage({task_, runtime_, 1}, TaskStage::MATCHED, 28); });
  const double start = clock_.now();
  ASSERT_TRUE(eventually([&] { return clock_.now() >= start + 0.2; }));
  // While held, the task keeps its initial READING stage instead of moving to MATCHED.
  EXPECT_EQ(snapshot().stage, TaskStage::READING);
  {
    // Lifting the pause and reactivating the task under the guard lets the held step finish.
    const auto lock = engine_.guard();
    runtime_->pause_event->clear();
    task_->status = TaskStatus::ACTIVE;
  }
  step.join();
  EXPECT_EQ(snapshot().stage, TaskStage::MATCHED);
  EXPECT_EQ(snapshot().progress, 28);
  // The step that finally went through sends exactly one report.
  EXPECT_EQ(report_count(), 1u);
}

TEST_F(StageStepTest, AStaleOrCancelledRunChangesNothing) {
  // The work item carries generation 1 while the runtime is now at 2, so the step is superseded.
  runtime_->start_generation = 2;
  EXPECT_THROW(steps_.transition_stage({task_, runtime_, 1}, TaskStage::READING, 3), detail::SupersededWork);
  runtime_->cancel_event->set();
  // Cancelled wins over superseded.
  EXPECT_THROW(steps_.transition_stage({task_, runtime_, 1}, TaskStage::READING, 3), detail::Cancelled);
  // Neither throw changed the task: the timeline keeps its single initial entry, and nothing was
  // reported.
  EXPECT_EQ(snapshot().timeline.size(), 1u);
  EXPECT_EQ(report_count(), 0u);
}

}  // namespace
}  // namespace kovra
