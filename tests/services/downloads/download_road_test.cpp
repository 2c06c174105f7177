// The road of one download against a scripted engine and scripted grants:
// restored videos, candidate order and hand-over, refreshes, the relay
// fallback, and what a failed download reports.

#include <gtest/gtest.h>

#include <fstream>

#include "app/services/downloads/download_manager.h"
#include "app/services/downloads/quality_policy.h"
#include "tests/services/downloads/download_test_support.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

using detail::RELAY_MAX_BYTES;
using testing::analysis;
using testing::fails;
using testing::FakeTime;
using testing::GrantLog;
using testing::media_url;
using testing::publishes;
using testing::REQUEST_ID;
using testing::ScriptedEngine;
using testing::video;
using testing::VideoTraits;
using transfers::ControlEvent;
using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureKind;

constexpr const char* TASK_ID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Exact status text sent through recovery_status when an original switches to the relay; the tests
// compare it literally.
constexpr const char* RELAY_STATUS = "正在恢复原画下载";
// Exact status text sent when a failed candidate hands over to the next one.
constexpr const char* NEXT_STATUS = "正在尝试其他可用资源";

const TransferFailureKind UNAVAILABLE = TransferFailureKind::UNAVAILABLE;
const TransferFailureKind AUTHORIZATION = TransferFailureKind::AUTHORIZATION;

// Gathers each recorded command's address_attempt in order, so a test can check that numbering
// runs on across direct and relay attempts, e.g. 0, 1, 2, 3.
std::vector<std::int64_t> address_attempts_of(const std::vector<TransferCommand>& commands) {
  std::vector<std::int64_t> seen;
  for (const TransferCommand& command : commands) seen.push_back(command.address_attempt);
  return seen;
}

// Wires each manager to fake time, the scripted engine and the grant log, and records every
// callback: statuses, completions, discarded task ids and refresh counts.
class DownloadRoadTest : public ::testing::Test {
 protected:
  // Each call builds a new manager, replacing the old one and reading the current engine_.
  // `change` edits the settings after the defaults are filled in, e.g. to drop the relay resolver.
  DownloadManager& manager(const std::function<void(DownloadManagerSettings&)>& change = {}) {
    DownloadManagerSettings settings{.resolver = grants_.resolver(),
                                     .relay_resolver = grants_.relay_resolver(),
                                     .sleep = time_.sleep(),
                                     .monotonic = time_.clock()};
    // Records discarded task ids instead of touching disk, so tests can tell whether and how often
    // the task's partial files were discarded.
    settings.discard_task_checkpoint = [this](const std::filesystem::path&, std::string_view task_id) {
      discards_.emplace_back(task_id);
    };
    if (change) change(settings);
    manager_ = std::make_unique<DownloadManager>(engine_, std::move(settings));
    return *manager_;
  }

  // Output goes to the temporary folder under a title stem, and source refresh is allowed. Each
  // refresh is counted and answers next_refresh_ when set, otherwise an analysis of
  // refreshed_videos_.
  DownloadOptions options() {
    DownloadOptions options{.output_dir = folder_.path(), .task_id = TASK_ID, .filename_stem = "作品标题"};
    options.resource_completed = [this](std::int64_t completed, std::int64_t total) {
      completions_.emplace_back(completed, total);
    };
    options.recovery_status = [this](const std::string& status) { statuses_.push_back(status); };
    options.allow_source_refresh = true;
    options.refresh_analysis = [this] {
      ++refreshes_;
      return next_refresh_ ? next_refresh_() : analysis(refreshed_videos_);
    };
    return options;
  }

  DownloadOutcome download(const AnalysisResult& result, const DownloadOptions& options) {
    // A test that did not configure a manager gets one with the default fixture settings.
    if (!manager_) manager();
    return manager_->download(result, options);
  }

  // The batch failure a download ends in (a test failure when none).
  std::optional<DownloadBatchFailure> batch_failure(const AnalysisResult& result, const DownloadOptions& options) {
    try {
      download(result, options);
    } catch (const DownloadBatchFailure& failure) {
      return failure;
    }
    // Reached only when the download returned normally; other exception types are not caught here.
    ADD_FAILURE() << "no batch failure";
    return std::nullopt;
  }

  std::vector<std::string> transferred_urls() const {
    std::vector<std::string> urls;
    for (const TransferCommand& command : engine_->commands) urls.push_back(command.source_url);
    return urls;
  }

  // Writes a small file so that a restored entry points at a path that exists.
  std::filesystem::path existing_file(const std::string& name) {
    const std::filesystem::path path = folder_.path() / name;
    std::ofstream(path) << "video";
    return path;
  }

  testing::TemporaryFolder folder_;
  FakeTime time_;
  // Shared with the manager, so the fixture can still read the recorded commands; one test swaps
  // it and then rebuilds the manager.
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  GrantLog grants_;
  std::unique_ptr<DownloadManager> manager_;
  std::vector<std::string> statuses_;
  std::vector<std::pair<std::int64_t, std::int64_t>> completions_;
  std::vector<std::string> discards_;
  // Counts calls to refresh_analysis; the budgeted refresh variant is not counted.
  int refreshes_ = 0;
  // A refresh answers these videos (with fresh handles), unless next_refresh_ says otherwise.
  std::vector<VideoCandidate> refreshed_videos_;
  std::function<AnalysisResult()> next_refresh_;
};

// With no videos the analysis helper yields an image-only analysis. The download fails as
// unavailable (0 done, 1 failed) before any grant exchange, discard or status.
TEST_F(DownloadRoadTest, AnAnalysisWithoutVideosFailsBeforeAnythingHappens) {
  const auto failure = batch_failure(analysis({}), options());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, UNAVAILABLE);
  EXPECT_STREQ(failure->what(), "unavailable");
  EXPECT_EQ(failure->completed_count, 0);
  EXPECT_EQ(failure->failed_count, 1);
  EXPECT_TRUE(failure->completed_resources.empty());
  EXPECT_EQ(failure->selected_video_id, "");
  EXPECT_TRUE(grants_.exchanges.empty());
  EXPECT_TRUE(discards_.empty());
  EXPECT_TRUE(statuses_.empty());
}

// Of four restored entries, only c and a name videos of this analysis whose files exist. They are
// kept in restored order, while the selected id follows analysis order, so a. Nothing is
// transferred or reported as completed, but the task's partial files are discarded once.
TEST_F(DownloadRoadTest, TakesOverVideosAnEarlierRunPublished) {
  const AnalysisResult result = analysis({video("a"), video("b"), video("c")});
  DownloadOptions restored = options();
  const auto c_path = existing_file("c.mp4");
  const auto a_path = existing_file("a.mp4");
  restored.completed_resources = {{"c", c_path}, {"gone", existing_file("x.mp4")}, {"a", a_path},
                                  {"b", folder_.path() / "missing.mp4"}};

  const DownloadOutcome outcome = download(result, restored);

  EXPECT_EQ(outcome.selected_video_id, "a") << "the first of them in the analysis's order";
  EXPECT_EQ(outcome.paths, (std::vector<std::filesystem::path>{c_path, a_path}));
  EXPECT_EQ(outcome.completed_resources, (CompletedResources{{"c", c_path}, {"a", a_path}}));
  EXPECT_TRUE(engine_->commands.empty());
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(discards_, std::vector<std::string>{TASK_ID});

  // Entries of other videos or of missing files change nothing.
  restored.completed_resources = {{"gone", existing_file("y.mp4")}, {"b", folder_.path() / "missing.mp4"}};
  engine_->then(publishes("b.mp4"));
  // With no usable entry, b goes through one ordinary transfer.
  EXPECT_EQ(download(analysis({video("b")}), restored).selected_video_id, "b");
  EXPECT_EQ(engine_->commands.size(), 1u);
}

// The original wins over a candidate with more pixels. A title of only spaces and an ideographic
// space falls back to "<task>_video". The checkpoint stem adds the SHA-256 of the candidate id,
// the legacy stem is the bare task stem, and the grant exchange carries the analysis's request id.
TEST_F(DownloadRoadTest, DownloadsTheBestCandidateUnderItsNamedPartialFiles) {
  engine_->then(publishes("v.mp4"));
  DownloadOptions blank = options();
  blank.filename_stem = " \u3000 ";
  const DownloadOutcome outcome =
      download(analysis({video("small", {.width = 720, .height = 1280, .size = 10}),
                         video("orig", {.original = true, .width = 540, .height = 960, .size = 99})}),
               blank);

  EXPECT_EQ(outcome.selected_video_id, "orig");
  EXPECT_EQ(completions_, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}}));
  ASSERT_EQ(engine_->commands.size(), 1u);
  const TransferCommand& command = engine_->commands[0];
  const std::string task_stem = std::string(TASK_ID) + "_video";
  EXPECT_EQ(command.source_url, media_url("orig"));
  EXPECT_EQ(command.filename_stem, task_stem) << "a blank title";
  EXPECT_EQ(command.kind, "video");
  EXPECT_EQ(command.expected_size, 99);
  EXPECT_EQ(command.candidate_fingerprint, sha256_hex("orig"));
  EXPECT_EQ(command.checkpoint_stem, task_stem + "_" + sha256_hex("orig"));
  EXPECT_EQ(command.legacy_checkpoint_stem, task_stem);
  EXPECT_EQ(command.max_bytes, transfers::DEFAULT_MAX_TRANSFER_BYTES);
  EXPECT_EQ(grants_.exchanges.at(0).request_id, REQUEST_ID);
}

TEST_F(DownloadRoadTest, AnUnavailableOrDamagedCandidateGivesWayToTheNext) {
  // The relay resolver is removed, and the same manager serves both loop passes, so the recorders
  // are cleared each time.
  manager([](DownloadManagerSettings& settings) { settings.relay_resolver = nullptr; });
  for (const TransferFailureKind first_failure : {UNAVAILABLE, TransferFailureKind::INTEGRITY}) {
    SCOPED_TRACE(to_text(first_failure));
    statuses_.clear();
    completions_.clear();
    engine_->then(fails(first_failure)).then(publishes("second.mp4"));
    const DownloadOutcome outcome = download(analysis({video("first", {.order = 0}), video("second", {.order = 1})}),
                                             options());
    EXPECT_EQ(outcome.selected_video_id, "second");
    EXPECT_EQ(statuses_, std::vector<std::string>{NEXT_STATUS});
    EXPECT_EQ(completions_, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}}));
  }

  // The last candidate's failure is the download's, with no hand-over after it.
  statuses_.clear();
  // Here the second candidate fails too; its INTEGRITY kind becomes the download's, and the
  // hand-over status appears only once.
  engine_->then(fails(UNAVAILABLE)).then(fails(TransferFailureKind::INTEGRITY));
  const auto failure = batch_failure(analysis({video("first", {.order = 0}), video("second", {.order = 1})}), options());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
  EXPECT_EQ(statuses_, std::vector<std::string>{NEXT_STATUS});
}

TEST_F(DownloadRoadTest, AnyOtherFailureEndsTheDownloadAtOnce) {
  // One allowed attempt makes a single transient failure final rather than retried.
  manager([](DownloadManagerSettings& settings) { settings.transient_attempts = 1; });
  engine_->then(fails(TransferFailureKind::TRANSIENT));
  const auto failure =
      batch_failure(analysis({video("a", {.order = 0}), video("b", {.order = 1}), video("c", {.order = 2})}), options());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
  EXPECT_EQ(failure->completed_count, 0);
  EXPECT_EQ(failure->failed_count, 1);
  EXPECT_EQ(engine_->commands.size(), 1u) << "b and c are never tried";
  EXPECT_TRUE(discards_.empty()) << "the partial stays for a retry";
}

TEST_F(DownloadRoadTest, AnExpiredSourceThatMayNotBeRenewedIsAnAuthorizationFailure) {
  // The source has expired, but refresh is off below, so the download ends as an authorization
  // failure after one transfer; b is never tried.
  engine_->then(fails(UNAVAILABLE, {.source_expired = true, .media_reason = MediaFailureReason::UNAVAILABLE}));
  DownloadOptions no_renewal = options();
  no_renewal.allow_source_refresh = false;
  const auto failure = batch_failure(analysis({video("a", {.original = true}), video("b")}), no_renewal);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, AUTHORIZATION);
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(engine_->commands.size(), 1u);
}

// Two ticket expiries each trigger a refresh, and the third refusal finds none left. That makes
// three exchanges, all for a, and no transfer; b is never reached, and the result is an
// authorization failure.
TEST_F(DownloadRoadTest, AtMostTwoRefreshesPerDownload) {
  refreshed_videos_ = {video("a", {.order = 0, .handle = "fresh-a"}), video("b", {.order = 1, .handle = "fresh-b"})};
  grants_.refuse_next(ErrorCode::TICKET_EXPIRED);   // a: refresh 1
  grants_.refuse_next(ErrorCode::TICKET_EXPIRED);   // a: refresh 2
  grants_.refuse_next(ErrorCode::RESOURCE_UNAVAILABLE);  // a: no refresh left
  const auto failure = batch_failure(analysis({video("a", {.order = 0}), video("b", {.order = 1})}), options());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, AUTHORIZATION);
  EXPECT_EQ(refreshes_, 2);
  ASSERT_EQ(grants_.exchanges.size(), 3u);
  EXPECT_EQ(grants_.exchanges[0].handle, "handle-a");
  EXPECT_EQ(grants_.exchanges[1].handle, "fresh-a") << "the replacement's handle";
  EXPECT_TRUE(engine_->commands.empty());
}

TEST_F(DownloadRoadTest, ARefreshMustAnswerTheSameRequestAndHoldTheCandidate) {
  grants_.refuse_next(ErrorCode::TICKET_EXPIRED);
  // A refresh answering a different request id ends the download as UNSAFE instead of handing
  // over.
  next_refresh_ = [] { return analysis({video("a")}, "11111111-2222-4333-8444-555555555555"); };
  auto failure = batch_failure(analysis({video("a"), video("b")}), options());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE);

  // A refreshed analysis without the candidate: it is gone, the next one is tried.
  grants_.refuse_next(ErrorCode::TICKET_EXPIRED);
  next_refresh_ = [] { return analysis({video("b", {.handle = "fresh-b"})}); };
  engine_->then(publishes("b.mp4"));
  EXPECT_EQ(download(analysis({video("a", {.order = 0}), video("b", {.order = 1})}), options()).selected_video_id, "b");
  EXPECT_EQ(grants_.exchanges.back().handle, "fresh-b") << "the handle of the latest analysis";
}

// Three forbidden direct attempts (the first and one after each of the two refreshes) keep their
// partial, then the relay succeeds. A size exactly at RELAY_MAX_BYTES is still relayed.
TEST_F(DownloadRoadTest, AnOriginalFallsBackToTheRelayAfterTheRefreshes) {
  refreshed_videos_ = {video("orig", {.original = true, .size = RELAY_MAX_BYTES, .handle = "fresh"})};
  const auto forbidden = fails(AUTHORIZATION, {.preserve_partial = true, .media_reason = MediaFailureReason::FORBIDDEN});
  engine_->repeat(3, forbidden).then(publishes("orig.mp4"));

  const DownloadOutcome outcome =
      download(analysis({video("orig", {.original = true, .size = RELAY_MAX_BYTES})}), options());

  EXPECT_EQ(outcome.selected_video_id, "orig");
  EXPECT_EQ(refreshes_, 2);
  EXPECT_EQ(statuses_, std::vector<std::string>{RELAY_STATUS});
  ASSERT_EQ(engine_->commands.size(), 4u);
  const TransferCommand& direct = engine_->commands[2];
  const TransferCommand& relay = engine_->commands[3];
  const std::string task_stem = std::string(TASK_ID) + "_video";
  EXPECT_EQ(relay.delivery_mode, "relay_original");
  // The relay keeps the last direct attempt's source binding. Its checkpoint stem hashes
  // "fingerprint:binding:relay_original", and cross_mode_checkpoint_stem points at the direct
  // partial. It has no legacy stem, and its byte limit drops to RELAY_MAX_BYTES.
  EXPECT_EQ(relay.source_binding, direct.source_binding);
  EXPECT_EQ(relay.checkpoint_stem,
            task_stem + "_" + sha256_hex(sha256_hex("orig") + ":" + direct.source_binding + ":relay_original"));
  EXPECT_EQ(relay.cross_mode_checkpoint_stem, direct.checkpoint_stem);
  EXPECT_EQ(relay.legacy_checkpoint_stem, "");
  EXPECT_EQ(relay.max_bytes, RELAY_MAX_BYTES);
  // The relay exchange passes the FORBIDDEN reason and the handle from the latest refresh.
  EXPECT_EQ(grants_.exchanges.back().reason, MediaFailureReason::FORBIDDEN);
  EXPECT_EQ(grants_.exchanges.back().handle, "fresh");
  EXPECT_EQ(address_attempts_of(engine_->commands), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST_F(DownloadRoadTest, AFailedRelayEndsTheCandidateWithItsOwnKind) {
  // One attempt and no refresh callable send the network failure on the original straight to the
  // relay. The relay's unavailable failure ends that candidate, so b follows, and both statuses
  // appear in that order.
  manager([](DownloadManagerSettings& settings) { settings.transient_attempts = 1; });
  const auto network = fails(TransferFailureKind::TRANSIENT, {.media_reason = MediaFailureReason::NETWORK});
  // No refresh callable: straight to the relay, whose medium is gone too.
  DownloadOptions no_refresh = options();
  no_refresh.refresh_analysis = nullptr;
  engine_->then(network).then(fails(UNAVAILABLE, {.media_reason = MediaFailureReason::UNAVAILABLE}))
      .then(publishes("b.mp4"));
  const DownloadOutcome outcome =
      download(analysis({video("orig", {.original = true}), video("b")}), no_refresh);
  EXPECT_EQ(outcome.selected_video_id, "b");
  EXPECT_EQ(statuses_, (std::vector<std::string>{RELAY_STATUS, NEXT_STATUS}));
}

TEST_F(DownloadRoadTest, TheRelayTakesNoVideoAboveFourGibibytes) {
  DownloadOptions no_refresh = options();
  no_refresh.refresh_analysis = nullptr;
  engine_->then(fails(AUTHORIZATION, {.media_reason = MediaFailureReason::FORBIDDEN})).then(publishes("b.mp4"));
  const DownloadOutcome outcome =
      download(analysis({video("huge", {.original = true, .size = RELAY_MAX_BYTES + 1}), video("b")}), no_refresh);
  EXPECT_EQ(outcome.selected_video_id, "b");
  // Only relay exchanges carry a reason, so none may have one.
  for (const auto& exchange : grants_.exchanges) EXPECT_FALSE(exchange.reason) << "no relay exchange";
}

// Each case removes one relay condition: the relay resolver, source renewal, or an original as
// replacement. Every case must then end as an authorization failure with no status and only direct
// transfers.
TEST_F(DownloadRoadTest, OnlyAnOriginalWithARelayAndRenewableSourcesIsRelayed) {
  const auto forbidden = fails(AUTHORIZATION, {.media_reason = MediaFailureReason::FORBIDDEN});
  struct Case {
    std::string name;
    bool relay_resolver;
    bool allow_source_refresh;
    bool replacement_original;
  };
  for (const Case& c : std::vector<Case>{{"no relay resolver", false, true, true},
                                         {"sources may not be renewed", true, false, true},
                                         {"the replacement is no original", true, true, false}}) {
    // A fresh engine per case keeps earlier commands out of the checks, and manager() below picks
    // it up.
    engine_ = std::make_shared<ScriptedEngine>();
    manager([&](DownloadManagerSettings& settings) {
      if (!c.relay_resolver) settings.relay_resolver = nullptr;
    });
    statuses_.clear();
    refreshed_videos_ = {video("orig", {.original = c.replacement_original})};
    DownloadOptions opts = options();
    opts.allow_source_refresh = c.allow_source_refresh;
    engine_->repeat(3, forbidden);
    const auto failure = batch_failure(analysis({video("orig", {.original = true})}), opts);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->kind, AUTHORIZATION) << c.name;
    EXPECT_TRUE(statuses_.empty()) << c.name;
    for (const TransferCommand& command : engine_->commands) EXPECT_EQ(command.delivery_mode, "direct") << c.name;
  }
}

TEST_F(DownloadRoadTest, ADiscardThatFailsNeverCostsTheOutcome) {
  // A throwing discard hook and a missing one both leave the download's result intact. Only the
  // missing hook makes an explicit discard_partial throw PartialDiscardUnsupported.
  for (const bool supported : {true, false}) {
    manager([&](DownloadManagerSettings& settings) {
      settings.discard_task_checkpoint =
          supported ? DiscardTaskCheckpoint([](const std::filesystem::path&, std::string_view) {
            throw std::filesystem::filesystem_error("busy", std::make_error_code(std::errc::device_or_resource_busy));
          })
                    : DiscardTaskCheckpoint();
    });
    engine_->then(publishes("v.mp4"));
    EXPECT_EQ(download(analysis({video("a")}), options()).selected_video_id, "a");
    if (!supported) {
      EXPECT_THROW(manager_->discard_partial(folder_.path(), TASK_ID), PartialDiscardUnsupported);
    }
  }
}

TEST_F(DownloadRoadTest, ACancelDuringARefreshEndsTheDownloadAsCancelled) {
  auto cancel = std::make_shared<ControlEvent>();
  DownloadOptions cancelled = options();
  cancelled.cancel_event = cancel;
  // Clearing refresh_analysis makes the expired ticket go through the budgeted refresh, whose
  // check reports 600 because fake time has not moved.
  cancelled.refresh_analysis = nullptr;
  cancelled.refresh_analysis_with_budget = [&](const BudgetCheck& check, const ControlWait& wait) -> AnalysisResult {
    EXPECT_EQ(check(), 600.0);
    cancel->set();  // the user cancels while the analysis is requested
    // The wait must end the refresh once cancel is set; reaching the next line fails the test, and
    // the download reports CANCELLED.
    wait();
    ADD_FAILURE() << "the wait went on after a cancel";
    return analysis({video("a")});
  };
  grants_.refuse_next(ErrorCode::TICKET_EXPIRED);
  const auto failure = batch_failure(analysis({video("a")}), cancelled);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::CANCELLED);
}

TEST_F(DownloadRoadTest, ConfirmedMaintenanceDuringARefreshIsNotChargedToTheBudget) {
  // The refresh waits 700 s, 695 of them confirmed server maintenance: the
  // 600 s budget still holds, and the next attempt runs.
  double maintenance = 0.0;
  int clocks_opened = 0;
  DownloadOptions during_maintenance = options();
  // The download opens the maintenance clock once; its first callable reads confirmed maintenance
  // seconds live from `maintenance`. Of the 700 s refresh, 695 are excused, so only 5 s count
  // against the 600 s budget.
  during_maintenance.maintenance_clock = [&] {
    ++clocks_opened;
    return MaintenanceClock([&] { return maintenance; }, [&] { return MaintenancePause{maintenance, nullptr, 0.0}; });
  };
  during_maintenance.refresh_analysis = [&] {
    time_.now += 700.0;
    maintenance = 695.0;
    return analysis({video("a", {.handle = "fresh"})});
  };
  grants_.refuse_next(ErrorCode::TICKET_EXPIRED);
  engine_->then(publishes("a.mp4"));
  EXPECT_EQ(download(analysis({video("a")}), during_maintenance).selected_video_id, "a");
  EXPECT_EQ(clocks_opened, 1);

  // Without the maintenance the budget is spent: a transient failure.
  grants_.refuse_next(ErrorCode::TICKET_EXPIRED);
  // With no maintenance clock, all 700 s count, exceeding the 600 s default, so the download ends
  // as a transient failure.
  during_maintenance.maintenance_clock = nullptr;
  const auto failure = batch_failure(analysis({video("a")}), during_maintenance);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
}

}  // namespace
}  // namespace kovra
