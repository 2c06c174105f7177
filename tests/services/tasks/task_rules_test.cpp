// The task engine's pure rules: titles and stems, owners, the planning of a
// submission, the outcome of a failed run, download progress texts, the
// stage walk's figures and the restart restore's decisions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/domain/digest.h"
#include "app/domain/enum_text.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/services/tasks/analysis/retry_policy.h"
#include "app/services/tasks/download_progress.h"
#include "app/services/tasks/run_outcomes.h"
#include "app/services/tasks/task_messages.h"
#include "app/services/tasks/task_owner.h"
#include "app/services/tasks/task_restore_rules.h"
#include "app/services/tasks/task_submission.h"
#include "app/services/tasks/title_stems.h"
#include "app/services/tasks/worker_stages.h"
#include "tests/services/tasks/task_engine_fixture.h"

namespace kovra {
namespace {

using testing::SCHEDULING_DIGEST;
using transfers::TransferFailureKind;

// ---- titles -------------------------------------------------------------------------

TEST(TaskTitlesTest, AnalysisTitlesBecomeSingleBlankedStemsOfAtMost180CodePoints) {
  EXPECT_EQ(normalized_analysis_title("  A\t\tB \u3000C\n"), "A B C");
  // A title made only of blanks trims to nothing, and no fallback text is put in its place.
  EXPECT_EQ(normalized_analysis_title(" \t\n\u3000"), "");
  EXPECT_EQ(normalized_analysis_title(""), "");
  // 200 'x' are cut to their first 180.
  const std::string long_title(200, 'x');
  EXPECT_EQ(normalized_analysis_title(long_title), std::string(180, 'x'));
  // The cut comes after the trim, so the stem may end with a blank.
  const std::string title = std::string(179, 'y') + " z" + std::string(10, 'w');
  // The trimmed title is 179 'y', a space, 'z' and 10 'w', which is 191 code points. The cut keeps
  // the 179 'y' and the space as the 180th, and that space is not trimmed again.
  EXPECT_EQ(normalized_analysis_title(title), std::string(179, 'y') + " ");
  // Code points, not bytes.
  std::string chinese;
  // Each "视" is three bytes in UTF-8, so the input is 570 bytes. The check counts code points, 180
  // of them (540 bytes), which shows the limit is not applied to bytes.
  for (int i = 0; i < 190; ++i) chinese += "视";
  EXPECT_EQ(text::code_point_count(normalized_analysis_title(chinese)), 180u);
}

TEST(TaskTitlesTest, TheNumberAtTheEndOfATitleNamesItsFiles) {
  // The stem is the last run of digits with its leading zeros dropped: "a12b345" gives "345",
  // "part 000" gives "0" and "x 0042\t" gives "42". Trailing blanks are skipped first, and
  // full-width digits read as ordinary ones. A title with no digits at all gets "download".
  const std::pair<std::string, std::string> cases[] = {
      {"AI智能素材 07", "7"},  {"AI智能素材 12  ", "12"}, {"AI智能素材 ", "download"},
      {"", "download"},       {"a12b345", "345"},        {"part 000", "0"},
      {"素材 １２", "12"},     {"x 0042\t", "42"},
  };
  for (const auto& [title, stem] : cases) EXPECT_EQ(filename_stem_from_title(title), stem) << title;
}

// ---- owners --------------------------------------------------------------------------

TEST(TaskOwnerTest, AnAccountIsKnownByItsSubjectIdAndItsEmailKey) {
  // The expected key is "email:" followed by the hex digest of the trimmed, lower-cased address.
  // The padded mixed-case input must fold to that same address.
  const std::string email_key = "email:" + sha256_hex("user@kovra.test");
  EXPECT_EQ(email_owner_key("  User@KOVRA.test \t"), email_key);
  // Full case folding: the sharp s folds to "ss".
  EXPECT_EQ(email_owner_key("STRASSE@kovra.test"), email_owner_key("straße@kovra.test"));
  // An address made only of blanks yields an empty key rather than a digest of nothing.
  EXPECT_EQ(email_owner_key(" \u3000"), "");

  // The subject id is trimmed to "20001" and becomes the current owner. The aliases hold that id
  // first and then the e-mail key.
  const TaskOwners owners =
      owners_for_subject(QuotaScope::SUBSCRIBER_DAILY, "  20001 ", " user@kovra.test", SCHEDULING_DIGEST);
  EXPECT_EQ(owners.current, RecoveryOwner::user("20001"));
  EXPECT_EQ(owners.aliases, (std::vector{RecoveryOwner::user("20001"), RecoveryOwner::user(email_key)}));

  // With no subject id, the e-mail key is the current owner.
  const TaskOwners email_only = owners_for_subject(QuotaScope::ACCOUNT_LIFETIME, "", "user@kovra.test", SCHEDULING_DIGEST);
  EXPECT_EQ(email_only.current, RecoveryOwner::user(email_key));
}

TEST(TaskOwnerTest, SignedOutOrBlankIdentitiesAreTheDevice) {
  // The device owner is built from the revealed scheduling digest. A signed-out scope wins over a
  // subject and address that are present, and a signed-in scope with blank identities also falls
  // back to the device. Either way the device is the only alias.
  const RecoveryOwner device = RecoveryOwner::machine(SCHEDULING_DIGEST.reveal());
  for (const auto& [scope, subject, email] :
       {std::tuple{QuotaScope::NONE, "20001", "user@kovra.test"}, std::tuple{QuotaScope::SUBSCRIBER_DAILY, " ", " "}}) {
    const TaskOwners owners = owners_for_subject(scope, subject, email, SCHEDULING_DIGEST);
    EXPECT_EQ(owners.current, device);
    EXPECT_EQ(owners.aliases, std::vector{device});
  }
}

TEST(TaskOwnerTest, ASubjectIdTooLongForAnOwnerFallsBackToTheEmailKeyWithoutRaising) {
  // 129 characters is over the owner limit. The call falls back to the e-mail key instead of
  // throwing, and the over-long id is left out of the aliases, which then hold one owner.
  const std::string too_long(129, '7');
  const TaskOwners owners =
      owners_for_subject(QuotaScope::SUBSCRIBER_DAILY, too_long, "user@kovra.test", SCHEDULING_DIGEST);
  EXPECT_EQ(owners.current, RecoveryOwner::user(email_owner_key("user@kovra.test")));
  EXPECT_EQ(owners.aliases.size(), 1u);
  // Without an e-mail address either, the device.
  EXPECT_EQ(owners_for_subject(QuotaScope::SUBSCRIBER_DAILY, too_long, "", SCHEDULING_DIGEST).current,
            RecoveryOwner::machine(SCHEDULING_DIGEST.reveal()));
}

// ---- submission planning ----------------------------------------------------------------

TEST(TaskSubmissionTest, LinesAreSplitAtEveryBoundaryTrimmedAndBlankOnesDropped) {
  // CRLF, a lone CR, LF and U+2028 all end an item.
  EXPECT_EQ(material_items("a\r\nb\rc\u2028d"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The literal is split after "\x1c" so the following 'c' is not read as part of a longer hex
  // escape. Vertical tab, form feed, 0x1c to 0x1e, NEL and U+2029 also split, and lines that trim
  // to nothing, such as one holding only U+3000, are dropped.
  EXPECT_EQ(material_items("  a \n\n \u3000\n\vb\f\x1c" "c\x1d\x1e\u0085\u2029e "),
            (std::vector<std::string>{"a", "b", "c", "e"}));
  EXPECT_TRUE(material_items("").empty());
  EXPECT_TRUE(material_items("\n \n\t").empty());
}

TEST(TaskSubmissionTest, StemsFollowTheSequenceOrThePrefixAndTitlesThePosition) {
  // With sequence_start 7, the stems count up by position: 7, 8, 9. Titles use the 1-based
  // position padded to two digits, whatever the start. A line that is a link is recorded as
  // submitted_link, while a plain line gets an empty link and keeps its text as material.
  const SubmissionPlan numbered = plan_submission("https://v.douyin.com/a/\nx\ny", {.sequence_start = 7});
  ASSERT_EQ(numbered.tasks.size(), 3u);
  EXPECT_TRUE(numbered.use_analysis_title);
  EXPECT_EQ(numbered.tasks[0].filename_stem, "7");
  EXPECT_EQ(numbered.tasks[2].filename_stem, "9");
  EXPECT_EQ(numbered.tasks[0].title, "AI智能素材 01");
  EXPECT_EQ(numbered.tasks[2].title, "AI智能素材 03");
  EXPECT_EQ(numbered.tasks[0].submitted_link, "https://v.douyin.com/a/");
  EXPECT_EQ(numbered.tasks[1].submitted_link, "");
  EXPECT_EQ(numbered.tasks[1].material.reveal(), "x");

  // A start of 0 or below falls back to numbering from 1.
  for (int start : {0, -3}) EXPECT_EQ(plan_submission("x", {.sequence_start = start}).tasks[0].filename_stem, "1");

  // The prefix " 风景 " is trimmed and becomes the stem of every task, the second included, and
  // analysis titles are then not used. A prefix of blanks counts as no prefix.
  const SubmissionPlan prefixed = plan_submission("x\ny", {.filename_prefix = std::string(" 风景 ")});
  EXPECT_FALSE(prefixed.use_analysis_title);
  EXPECT_EQ(prefixed.tasks[1].filename_stem, "风景");
  EXPECT_TRUE(plan_submission("x", {.filename_prefix = std::string("  ")}).use_analysis_title);
  // Numbers at or above two digits are not padded; position 1 gives "01", as above.
  EXPECT_EQ(planned_task_title(50), "AI智能素材 50");
}

TEST(TaskSubmissionTest, MalformedSubmissionsAreRefusedAsProtocolErrors) {
  std::string fifty;
  // Blank lines don't count as items, so these fifty are accepted. Appending one more "x" below
  // makes 51 and is refused.
  for (int i = 0; i < 50; ++i) fifty += "x\n\n";
  EXPECT_EQ(plan_submission(fifty, {}).tasks.size(), 50u);
  // The surrounding blanks are trimmed before the MAX_MATERIAL_CHARS limit is checked, so exactly
  // the limit passes, while one more unpadded character is refused.
  const std::string exact = " " + std::string(MAX_MATERIAL_CHARS, 'm') + " ";
  EXPECT_EQ(plan_submission(exact, {}).tasks.size(), 1u);

  // A 64-character fingerprint of 'a' is accepted. The rows refuse 63 or 65 characters, an
  // upper-case letter, an empty string, two fingerprints for one item and one fingerprint for two
  // items.
  const std::string fingerprint(64, 'a');
  const std::vector<std::pair<std::string, CreateTasksOptions>> refused = {
      {fifty + "x", {}},
      {std::string(MAX_MATERIAL_CHARS + 1, 'm'), {}},
      {"x", {.source_fingerprints = std::vector<std::string>{std::string(63, 'a')}}},
      {"x", {.source_fingerprints = std::vector<std::string>{std::string(65, 'a')}}},
      {"x", {.source_fingerprints = std::vector<std::string>{"A" + std::string(63, 'a')}}},
      {"x", {.source_fingerprints = std::vector<std::string>{""}}},
      {"x", {.source_fingerprints = std::vector<std::string>{fingerprint, fingerprint}}},
      {"x\ny", {.source_fingerprints = std::vector<std::string>{fingerprint}}},
  };
  // Each refusal must surface as a ClientError with PROTOCOL_ERROR. Any other exception type
  // escapes the try and fails the test, and reaching ADD_FAILURE means the text was accepted.
  for (const auto& [text, options] : refused) {
    try {
      plan_submission(text, options);
      ADD_FAILURE() << "accepted a malformed submission";
    } catch (const ClientError& error) {
      EXPECT_EQ(error.code(), ErrorCode::PROTOCOL_ERROR);
    }
  }
  // An accepted fingerprint is carried onto its task unchanged.
  EXPECT_EQ(plan_submission("x", {.source_fingerprints = std::vector<std::string>{fingerprint}}).tasks[0]
                .source_fingerprint,
            fingerprint);
  // No items and an empty fingerprint list give no tasks and no error.
  EXPECT_TRUE(plan_submission("\n", {.source_fingerprints = std::vector<std::string>{}}).tasks.empty());
}

// ---- outcomes of a failed run ----------------------------------------------------------------

TEST(RunOutcomesTest, BatchFailuresByKind) {
  // Each row gives a failure kind, the second argument to decide_batch_failure, and the code and
  // retry flag it must produce.
  struct Row {
    TransferFailureKind kind;
    bool ticket;
    bool cancelled;
    ErrorCode code;
    bool can_retry;
  };
  // An authorization failure depends on that second argument. With it set, the result is a
  // non-retryable RECOVERY_SOURCE_EXPIRED; without it, a retryable delivery failure. UNSAFE is the
  // only other row that cannot be retried.
  const Row rows[] = {
      {TransferFailureKind::AUTHORIZATION, true, false, ErrorCode::RECOVERY_SOURCE_EXPIRED, false},
      {TransferFailureKind::AUTHORIZATION, false, false, ErrorCode::DOWNLOAD_DELIVERY_FAILED, true},
      {TransferFailureKind::LOCAL, false, false, ErrorCode::LOCAL_STORAGE_ERROR, true},
      {TransferFailureKind::TRANSIENT, false, false, ErrorCode::NETWORK_UNSTABLE, true},
      {TransferFailureKind::UNSAFE, false, false, ErrorCode::PROTOCOL_ERROR, false},
      {TransferFailureKind::INTEGRITY, false, false, ErrorCode::DOWNLOAD_DELIVERY_FAILED, true},
      {TransferFailureKind::UNAVAILABLE, true, false, ErrorCode::DOWNLOAD_DELIVERY_FAILED, true},
  };
  for (const Row& row : rows) {
    const BatchFailureDecision decision = decide_batch_failure(row.kind, row.ticket);
    EXPECT_FALSE(decision.cancelled);
    EXPECT_EQ(decision.code, row.code) << to_text(row.kind);
    EXPECT_EQ(decision.can_retry, row.can_retry) << to_text(row.kind);
    // The message is user_message of the code, except for TRANSIENT, which has its own text.
    const std::string message =
        row.kind == TransferFailureKind::TRANSIENT ? std::string(TRANSIENT_DOWNLOAD_MESSAGE) : user_message(row.code);
    EXPECT_EQ(decision.message, message);
  }
  // Of the kinds checked, only CANCELLED sets cancelled, and it is not retryable.
  EXPECT_TRUE(decide_batch_failure(TransferFailureKind::CANCELLED, false).cancelled);
  EXPECT_FALSE(decide_batch_failure(TransferFailureKind::CANCELLED, false).can_retry);
}

TEST(RunOutcomesTest, ClientFailuresAreRetryableWhenTheCodeIsOrTheUserCanActWithTheLinkInHand) {
  const std::string stopped(AUTOMATIC_RECOVERY_STOPPED_MESSAGE);
  struct Row {
    ErrorCode code;
    bool material;
    bool exhausted;
    bool can_retry;
    bool stopped_text;
  };
  // NETWORK_UNSTABLE is retryable in every row. DAILY_QUOTA_EXHAUSTED is retryable only when the
  // second flag is set, and MATERIAL_UNSUPPORTED and PROTOCOL_ERROR never are. The stopped text
  // appears only when both flags are set and the code is itself retryable; TICKET_EXPIRED without
  // the second flag keeps its own message.
  const Row rows[] = {
      {ErrorCode::NETWORK_UNSTABLE, false, false, true, false},
      {ErrorCode::NETWORK_UNSTABLE, true, true, true, true},
      {ErrorCode::ANALYSIS_BUSY, true, true, true, true},
      {ErrorCode::TICKET_EXPIRED, false, true, true, false},
      {ErrorCode::DAILY_QUOTA_EXHAUSTED, true, false, true, false},
      {ErrorCode::DAILY_QUOTA_EXHAUSTED, false, false, false, false},
      {ErrorCode::AUTH_REQUIRED, true, false, true, false},
      {ErrorCode::MATERIAL_UNSUPPORTED, true, true, false, false},
      {ErrorCode::PROTOCOL_ERROR, true, false, false, false},
  };
  for (const Row& row : rows) {
    const ClientFailureDecision decision = decide_client_failure(ClientError(row.code), row.material, row.exhausted);
    EXPECT_EQ(decision.can_retry, row.can_retry) << to_text(row.code);
    EXPECT_EQ(decision.message, row.stopped_text ? stopped : user_message(row.code)) << to_text(row.code);
  }
  // A mark on the error itself brings the stopped text even when the third argument is false.
  ClientError gave_up(ErrorCode::GATEWAY_TIMEOUT);
  gave_up.mark_automatic_recovery_stopped();
  EXPECT_EQ(decide_client_failure(gave_up, true, false).message, stopped);

  const ErrorPolicy policy = testing::delivery_policy("0f8fad5b-d9cb-469f-a165-70867728950e");
  // as_task_error turns RESOURCE_UNAVAILABLE into DOWNLOAD_DELIVERY_FAILED and keeps the attached
  // policy, whose diagnostic id must survive.
  const ClientError replaced = as_task_error(ClientError(ErrorCode::RESOURCE_UNAVAILABLE, {.policy = policy}));
  EXPECT_EQ(replaced.code(), ErrorCode::DOWNLOAD_DELIVERY_FAILED);
  ASSERT_TRUE(replaced.policy());
  EXPECT_EQ(replaced.policy()->diagnostic_id(), policy.diagnostic_id());
  // needs_user_action also accepts the code's text form.
  EXPECT_TRUE(needs_user_action(std::string_view("DAILY_QUOTA_EXHAUSTED")));
  EXPECT_FALSE(needs_user_action(std::string_view("NETWORK_UNSTABLE")));
  // A cancelled transfer releases its unused analysis; a local storage failure does not.
  EXPECT_FALSE(releases_unused_analysis(TransferFailureKind::LOCAL));
  EXPECT_TRUE(releases_unused_analysis(TransferFailureKind::CANCELLED));
}

// ---- download progress ------------------------------------------------------------------------

TEST(DownloadProgressTest, BytesMapOntoTheDownloadBand) {
  // Each row is downloaded bytes, total bytes and the expected percentage. They match 45 +
  // floor(49 × downloaded / total), capped at 94: for example, 500/1000 gives 45 + 24.5, floored
  // to 69. A total of zero or below, or negative bytes, stays at 45.
  const std::tuple<std::int64_t, std::int64_t, int> rows[] = {
      {12345, 0, 45}, {-5, 1000, 45}, {10, 1000, 45}, {21, 1000, 46},     {500, 1000, 69},
      {999, 1000, 93}, {1000, 1000, 94}, {1500, 1000, 94}, {500, -1, 45},
  };
  for (const auto& [downloaded, total, progress] : rows) {
    EXPECT_EQ(download_band_progress(downloaded, total), progress) << downloaded << "/" << total;
  }
  // These match 45 + 50 × first / second, capped at 95: 1 of 2 gives 70, and 0 of 0 stays at 45.
  EXPECT_EQ(published_resource_progress(1, 1), 95);
  EXPECT_EQ(published_resource_progress(2, 1), 95);
  EXPECT_EQ(published_resource_progress(1, 2), 70);
  EXPECT_EQ(published_resource_progress(0, 0), 45);
}

TEST(DownloadProgressTest, SizeTextsUseDecimalUnitsRoundingHalvesToEven) {
  // Units are powers of 1000. Kilobytes are whole and round halves to even, so 1500 and 2500 both
  // give "2 KB". Megabytes and gigabytes keep one decimal, so 1250000 gives "1.2 MB". 999999 stays
  // "1000 KB" rather than moving up a unit, and a negative count shows "0 B".
  const std::pair<std::int64_t, std::string> rows[] = {
      {0, "0 B"},          {999, "999 B"},           {1000, "1 KB"},          {1500, "2 KB"},
      {2500, "2 KB"},      {999999, "1000 KB"},      {1000000, "1.0 MB"},     {1250000, "1.2 MB"},
      {999999999, "1000.0 MB"}, {1000000000, "1.0 GB"}, {-7, "0 B"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(format_downloaded_size(bytes), text) << bytes;
}

TEST(DownloadProgressTest, UnchangedPercentagesWaitAQuarterSecond) {
  // An unchanged percentage is held back until 0.25 s after the last admitted report. That is the
  // one at 0.11, not the rejected one at 0.30, so 0.36 is the first to pass.
  ProgressThrottle throttle;
  EXPECT_TRUE(throttle.admit(45, 0.0));  // the first always goes out
  EXPECT_FALSE(throttle.admit(45, 0.1));
  EXPECT_TRUE(throttle.admit(46, 0.11));  // a change at once
  EXPECT_FALSE(throttle.admit(46, 0.30));
  EXPECT_TRUE(throttle.admit(46, 0.36));  // exactly 0.25 s later
  EXPECT_TRUE(throttle.admit(45, 0.37));  // lower values go out too
  EXPECT_EQ(resume_speed_text(2, 0), "自动续传 2");
  EXPECT_EQ(resume_timeline_message(2, 5), "网络连接波动，正在从断点继续（第 2/5 次）");
}

TEST(DownloadProgressTest, ATaskWaitsOnTheServiceForItsAnalysisOrBetweenTwoTriesOfItsDownload) {
  // waits_on_service is true for a queued or active task marked analysis_waiting, or for an active
  // task showing a resume speed text. A paused or failed task never waits, whatever its flags.
  struct Case {
    const char* what;
    TaskStatus status;
    bool analysis_waiting;
    std::string speed_text;
    bool waits;
  };
  const Case cases[] = {
      {"waiting for its analysis", TaskStatus::ACTIVE, true, "", true},
      {"queued for its analysis", TaskStatus::QUEUED, true, "", true},
      {"between two tries", TaskStatus::ACTIVE, false, resume_speed_text(3, 0), true},
      {"downloading", TaskStatus::ACTIVE, false, "", false},
      {"paused in its wait", TaskStatus::PAUSED, true, "", false},
      {"failed after tries", TaskStatus::FAILED, false, resume_speed_text(9, 0), false},
  };
  for (const Case& c : cases) {
    DownloadTask task({.id = "t", .title = "t", .output_dir = "/out"});
    task.status = c.status;
    task.analysis_waiting = c.analysis_waiting;
    task.speed_text = c.speed_text;
    EXPECT_EQ(waits_on_service(task), c.waits) << c.what;
  }
}

// ---- stages ------------------------------------------------------------------------------------

TEST(WorkerStagesTest, OpeningStagesAndTheAiPause) {
  // The opening stages have fixed figures, all below the download band that starts at 45.
  EXPECT_EQ(opening_stage_progress(TaskStage::READING), 3);
  EXPECT_EQ(opening_stage_progress(TaskStage::RECOGNIZING), 8);
  EXPECT_EQ(opening_stage_progress(TaskStage::ANALYZING), 14);
  EXPECT_EQ(opening_stage_progress(TaskStage::MATCHING), 21);
  // Of the stages checked, only DELIVERING takes the AI pause.
  for (TaskStage stage : {TaskStage::READING, TaskStage::PREPARING, TaskStage::DOWNLOADING, TaskStage::VERIFYING}) {
    EXPECT_FALSE(is_ai_delayed_stage(stage));
  }
  EXPECT_TRUE(is_ai_delayed_stage(TaskStage::DELIVERING));

  const double inf = std::numeric_limits<double>::infinity();
  // Finite values are clamped to 1 to 5 seconds. Infinity, NaN, InvalidValue and overflow_error
  // from the source all give the 1-second default, and any other exception propagates.
  const std::pair<std::function<double()>, double> sources[] = {
      {[] { return 0.2; }, 1.0},
      {[] { return 9.0; }, 5.0},
      {[] { return 2.5; }, 2.5},
      {[inf] { return inf; }, 1.0},
      {[] { return std::nan(""); }, 1.0},
      {[]() -> double { throw InvalidValue("not a number"); }, 1.0},
      {[]() -> double { throw std::overflow_error("too big"); }, 1.0},
  };
  for (const auto& [source, seconds] : sources) EXPECT_EQ(ai_stage_pause_seconds(source), seconds);
  EXPECT_THROW(ai_stage_pause_seconds([]() -> double { throw std::logic_error("other"); }), std::logic_error);
}

// ---- restart restore ----------------------------------------------------------------------------

RecoveryRecord record_of(const std::string& id, const std::string& material, const std::string& stem) {
  // The record has a fixed owner and time, and the caller chooses its stem.
  return RecoveryRecord::create({.task_id = id,
                                 .material = material,
                                 .output_dir = "/tmp/out",
                                 .owner = RecoveryOwner::user("20001"),
                                 .now = DateTime(2026, 9, 1, 2, 0, 0, 0, 0),
                                 .filename_stem = stem});
}

DownloadTask history_task(TaskStatus status, const std::string& code) {
  // can_retry starts false and the message starts as "earlier", so the tests can see what
  // restoring changes.
  DownloadTask task({.id = "0f8fad5b-d9cb-469f-a165-70867728950e", .title = "AI智能素材 07"});
  task.status = status;
  task.error_code = code;
  task.error_message = "earlier";
  task.can_retry = false;
  return task;
}

TEST(TaskRestoreRulesTest, EndedTasksRetireTheirRecordsAndTheRestComeBack) {
  // Completed and cancelled tasks, and failures with codes that cannot recover, retire their
  // records. A NETWORK_UNSTABLE failure or an active task is restored. A task with no history,
  // passed as nullptr, is restored too.
  const std::tuple<TaskStatus, std::string, RecordFate> rows[] = {
      {TaskStatus::COMPLETED, "", RecordFate::RETIRE},
      {TaskStatus::CANCELLED, "", RecordFate::RETIRE},
      {TaskStatus::FAILED, "RECOVERY_STORAGE_ERROR", RecordFate::RETIRE},
      {TaskStatus::FAILED, "MATERIAL_UNSUPPORTED", RecordFate::RETIRE},
      {TaskStatus::FAILED, "NETWORK_UNSTABLE", RecordFate::RESTORE},
      {TaskStatus::ACTIVE, "", RecordFate::RESTORE},
  };
  for (const auto& [status, code, fate] : rows) {
    const DownloadTask task = history_task(status, code);
    EXPECT_EQ(record_fate(&task), fate) << to_text(status) << " " << code;
  }
  EXPECT_EQ(record_fate(nullptr), RecordFate::RESTORE);
}

TEST(TaskRestoreRulesTest, RestoredFailuresCanBeContinued) {
  // The link is pulled out of the surrounding text in the material and becomes submitted_link.
  const RecoveryRecord record = record_of("0f8fad5b-d9cb-469f-a165-70867728950e", "看 https://v.douyin.com/R1/ 吧", "");
  const std::string unfinished(UNFINISHED_DOWNLOAD_MESSAGE);
  // Each row gives the task's status and code, then the message and code expected after restoring.
  // Active, paused and failed tasks with codes such as PROTOCOL_ERROR become a local-storage
  // failure with the unfinished message. NETWORK_UNSTABLE and ANALYSIS_BUSY keep their codes with
  // the interrupted text, and a quota failure keeps both its message and its code.
  const std::tuple<TaskStatus, std::string, std::string, std::string> rows[] = {
      {TaskStatus::ACTIVE, "", unfinished, "LOCAL_STORAGE_ERROR"},
      {TaskStatus::PAUSED, "", unfinished, "LOCAL_STORAGE_ERROR"},
      {TaskStatus::FAILED, "PROTOCOL_ERROR", unfinished, "LOCAL_STORAGE_ERROR"},
      {TaskStatus::FAILED, "INTERRUPTED", unfinished, "LOCAL_STORAGE_ERROR"},
      {TaskStatus::FAILED, "NETWORK_UNSTABLE", std::string(INTERRUPTED_RECOVERY_MESSAGE), "NETWORK_UNSTABLE"},
      {TaskStatus::FAILED, "ANALYSIS_BUSY", std::string(INTERRUPTED_RECOVERY_MESSAGE), "ANALYSIS_BUSY"},
      {TaskStatus::FAILED, "DAILY_QUOTA_EXHAUSTED", "earlier", "DAILY_QUOTA_EXHAUSTED"},
  };
  for (const auto& [status, code, message, final_code] : rows) {
    DownloadTask task = history_task(status, code);
    restore_from_record(task, record);
    // Every row ends FAILED and retryable, even though history_task set can_retry false.
    EXPECT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_EQ(task.error_message, message) << code;
    EXPECT_EQ(task.error_code, final_code);
    EXPECT_TRUE(task.can_retry);
    EXPECT_EQ(task.submitted_link, "https://v.douyin.com/R1/");
    EXPECT_EQ(task.output_dir, std::filesystem::path("/tmp/out"));
    // No stem in the record or the task: the title's number.
    EXPECT_EQ(task.filename_stem, "7");
  }
}

TEST(TaskRestoreRulesTest, ATaskTheHistoryLostIsRebuiltFromItsRecord) {
  // The record's material is blanked and it is given a recovery ticket before the task is rebuilt
  // from it.
  RecoveryRecord::Fields fields = record_of("7c9e6679-7425-40de-944b-e07fc1f90ae7", "x", "").fields();
  fields.material = "";
  fields.recovery_ticket = "ticket-7";
  const DownloadTask task = rebuilt_task(RecoveryRecord(fields));
  EXPECT_EQ(task.id, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  // With no material, the title carries no number, so the stem falls back to "download". The
  // submission time is marked unknown and the creation time has no offset.
  EXPECT_EQ(task.title, "AI智能素材");
  EXPECT_EQ(task.media.video_count, 1);
  EXPECT_EQ(task.filename_stem, "download");
  EXPECT_FALSE(task.submission_time_known);
  EXPECT_FALSE(task.created_at.has_offset());
  EXPECT_EQ(task.status, TaskStatus::QUEUED);
  ASSERT_EQ(task.timeline.size(), 1u);
  EXPECT_EQ(task.timeline[0].time_text, task.created_at.clock_text()) << "stamped when the task was made";
  // A stem stored in the record is used as it stands.
  EXPECT_EQ(rebuilt_task(record_of("7c9e6679-7425-40de-944b-e07fc1f90ae7", "x", "风景")).filename_stem, "风景");
}

}  // namespace
}  // namespace kovra
