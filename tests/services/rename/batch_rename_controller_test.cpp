// The batch rename controller over a fake page and engine: the journal check
// that gates everything, the import queue and its cap, the debounced preview,
// in-use protection, rename and undo runs with the history hand-off, the
// reset after a failed delivery, stopping and closing.

#include "app/services/rename/batch_rename_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "tests/services/rename/rename_controller_fixtures.h"
#include "tests/support/gate.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using rename::JournalState;
using rename::PlanStatus;
using rename::RenameBatchResult;
using rename::RenameEntry;
using rename::RenameResult;
using rename::ResultStatus;
using testing::FakeEngine;
using testing::Gate;
using testing::Message;
using testing::process_until;
using testing::RenameControllerHarness;

// Each Message pairs a text with an error flag, and a check matches on both. CHECKING is the plain
// notice shown while the journal is read. The other four carry the error flag and are checked as
// the last message or as one shown at any point.
const Message CHECKING{"正在检查本地改名记录", false};
const Message HISTORY_PENDING{"文件名已变更，但下载历史尚未保存；请重试保存记录或撤销本次操作", true};
const Message PLAN_CHANGED{"文件列表已变化，请检查最新预览后再确认", true};
const Message PROTECTION_UNKNOWN{"无法确认下载文件的使用状态，已暂停改名；请稍后重试", true};
const Message DELIVERY_FAILED{"无法更新本地操作状态，请重新打开程序后核对改名记录", true};

// Builds a successful result that moves one path to another. The tests use it both as a journal
// mapping and as an expected hand-off entry.
RenameResult applied(const fs::path& from, const fs::path& to, const char* message = "文件名已同步") {
  return {from, to, ResultStatus::success, message};
}

// Prefixes each bare name with /d/ and keeps order and duplicates, so files({"a.txt", "a.txt"})
// gives two equal paths.
std::vector<fs::path> files(std::initializer_list<const char*> names) {
  std::vector<fs::path> paths;
  for (const char* name : names) paths.emplace_back(std::string("/d/") + name);
  return paths;
}

// Searches the whole message log, not just the last line, for checks where a later message may
// already have replaced the one sought.
bool shown(const testing::FakeView& view, const Message& message) {
  return std::find(view.messages.begin(), view.messages.end(), message) != view.messages.end();
}

// --- The journal check at start.

TEST(BatchRenameControllerTest, TheJournalCheckRunsAfterConstructionAndImportsWaitForIt) {
  // The harness builds the controller without running the journal check. It therefore reports
  // loading, and the engine counts no journal read until finish_journal_check.
  RenameControllerHarness h;
  EXPECT_TRUE(h.controller->state().loading);
  EXPECT_EQ(h.engine->journal_reads, 0) << "the constructor touches no file";

  // The box is ticked only around the request. The queued discovery must use the value captured at
  // request time, which the recursive flag on the first discovery confirms.
  h.view.recursive_box = true;
  h.controller->import_paths({"/d"});
  h.view.recursive_box = false;
  // An import asked for before the journal is ready is queued, not started, so discovery_count
  // stays 0 until the check completes.
  EXPECT_EQ(h.controller->state().queued_imports, 1u);
  EXPECT_EQ(h.engine->discovery_count(), 0u);

  // Finishing the check marks the view busy with the CHECKING text first. It then starts the
  // queued import and clears busy once the import is done.
  ASSERT_TRUE(h.finish_journal_check());
  ASSERT_FALSE(h.view.busy_calls.empty());
  EXPECT_EQ(h.view.busy_calls.front(), std::make_pair(true, std::string("正在检查本地改名记录")));
  ASSERT_EQ(h.engine->discovery_count(), 1u);
  EXPECT_TRUE(h.engine->discoveries[0].recursive) << "the box as it was when the import was asked for";
  EXPECT_TRUE(h.controller->state().journal_ready);
  EXPECT_FALSE(h.view.busy);
}

TEST(BatchRenameControllerTest, JournalRenamesGoToTheHistoryAndAFailedSaveWaitsForTheRetry) {
  RenameControllerHarness h;
  const std::vector<RenameResult> mappings{applied("/d/a.txt", "/d/b.txt")};
  // The journal returns one mapping and reports that undo is possible. The history callback
  // refuses to save, so the hand-off stays pending.
  h.engine->on_read_journal = [&] { return JournalState{mappings, true}; };
  h.history_saves = false;
  // start runs the journal check. Its mappings are handed over once, and the failed save keeps
  // them in history_pending and offers the retry.
  h.start();

  EXPECT_EQ(h.handed_over, std::vector<std::vector<RenameResult>>{mappings});
  EXPECT_TRUE(h.view.undo_available);
  EXPECT_EQ(h.controller->state().history_pending, mappings);
  EXPECT_EQ(h.view.last_message(), HISTORY_PENDING);
  EXPECT_EQ(h.view.save_retry, std::vector<bool>{true});
  EXPECT_FALSE(h.timer->is_active()) << "no preview while the hand-off is pending";

  // A rule change brings the notice and the retry back instead of a preview.
  h.view.messages.clear();
  // While a hand-off is pending, a preview request does not arm the timer and repeats the pending
  // notice instead.
  h.controller->request_preview();
  EXPECT_FALSE(h.timer->is_active());
  EXPECT_EQ(h.view.last_message(), HISTORY_PENDING);

  // The start button retries the hand-off and asks nothing.
  h.controller->execute();
  // execute acts as the retry: the hand-off count grows from 1 to 2 without a question. The save
  // still fails, so the mappings stay pending.
  EXPECT_EQ(h.handed_over.size(), 2u);
  EXPECT_EQ(h.controller->state().history_pending, mappings);
  h.history_saves = true;
  // A retry that saves clears history_pending and asks for a preview, which arms the timer again.
  h.controller->execute();
  ASSERT_EQ(h.handed_over.size(), 3u);
  EXPECT_EQ(h.handed_over.back(), mappings);
  EXPECT_TRUE(h.view.questions.empty());
  EXPECT_TRUE(h.controller->state().history_pending.empty());
  EXPECT_TRUE(h.timer->is_active()) << "a new preview gives the start button its label back";
}

TEST(BatchRenameControllerTest, AnUnreadableJournalRefusesWorkUntilTheProgramRestarts) {
  RenameControllerHarness h;
  // Reading the journal throws, so the check ends failed. The import queued before the check is
  // dropped instead of run.
  h.engine->on_read_journal = []() -> JournalState { throw std::runtime_error("journal damaged"); };
  h.controller->import_paths(files({"a.txt"}));
  ASSERT_TRUE(h.finish_journal_check());

  const auto state = h.controller->state();
  EXPECT_TRUE(state.journal_failed);
  EXPECT_FALSE(state.journal_ready);
  EXPECT_EQ(state.queued_imports, 0u);
  EXPECT_EQ(h.engine->discovery_count(), 0u);
  EXPECT_FALSE(h.view.undo_available);
  EXPECT_EQ(h.view.last_message(), (Message{"本地改名记录无法读取，请检查存储权限后重新打开程序", true}));

  // After a failed check, every entry point refuses. An import shows its own restart notice, a
  // preview leaves the timer idle, and execute and undo ask nothing even though a checked row
  // exists.
  h.controller->import_paths(files({"a.txt"}));
  EXPECT_EQ(h.view.last_message(), (Message{"本地改名记录无法读取，请重新打开程序后再添加文件", true}));
  h.controller->request_preview();
  EXPECT_FALSE(h.timer->is_active());
  h.view.rows.emplace_back("/d/a.txt", true);
  h.controller->execute();
  h.controller->undo();
  EXPECT_TRUE(h.view.questions.empty());
}

// --- Imports.

TEST(BatchRenameControllerTest, ImportsAddEachFileOnceByItsCaseFoldedKey) {
  RenameControllerHarness h;
  h.start();
  // Keys are case-folded and normalised. Photo.JPG and photo.jpg share a key, /d/./b.txt matches
  // /d/b.txt, and the repeated c.txt counts once. The first spelling listed is the one kept.
  h.import(files({"Photo.JPG", "b.txt"}));
  h.import({"/d/photo.jpg", "/d/./b.txt", "/d/c.txt", "/d/c.txt"});
  EXPECT_EQ(h.view.all_paths(), files({"Photo.JPG", "b.txt", "c.txt"}));
  EXPECT_TRUE(h.timer->is_active()) << "each import asks for a preview";

  // Nothing new: no warning, yet a preview is asked for.
  h.timer->stop();
  // The timer is stopped first, so the activity checked next can only come from this import, which
  // adds nothing new.
  h.view.messages.clear();
  h.import(files({"b.txt"}));
  EXPECT_TRUE(h.timer->is_active());
  EXPECT_TRUE(std::none_of(h.view.messages.begin(), h.view.messages.end(), [](const Message& m) { return m.error; }));
}

TEST(BatchRenameControllerTest, TheListTakesAtMost5000FilesAndShowsAtMostThreeWarnings) {
  const std::string cap = "最多添加 5000 个文件，请移除部分文件或分批处理";
  const std::vector<std::string> five{"w1", "w2", "w3", "w4", "w5"};
  struct Case {
    std::size_t listed;
    std::vector<fs::path> found;
    std::vector<std::string> warnings;
    std::size_t added;
    std::string message;  // empty: no error shown
  };
  // Traced: 4998 listed plus 4 new adds 2 and shows the cap. At 5000, one new file adds none and
  // shows the cap. At 5000 with x0.txt already listed, nothing is added and no error is shown.
  // 4999 plus 2 new adds 1, and the cap text is followed by only w1 and w2. With 0 listed, the
  // five warnings are cut to w1 to w3.
  const std::vector<Case> cases{
      {4998, files({"n1", "n2", "n3", "n4"}), {}, 2, cap},
      {5000, files({"n1"}), {}, 0, cap},
      {5000, {"/d/x0.txt"}, {}, 0, ""},  // already listed: no cap text
      {4999, files({"n1", "n2"}), five, 1, cap + "；w1；w2"},
      {0, files({"n1"}), five, 1, "w1；w2；w3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RenameControllerHarness h;
    h.start();
    // Rows are filled straight into the view, without a discovery, to reach the listed count. Row
    // 0 is /d/x0.txt, which is why the third case finds nothing new.
    for (std::size_t i = 0; i < c.listed; ++i) h.view.rows.emplace_back("/d/x" + std::to_string(i) + ".txt", true);
    // The lambda holds c by reference. The import and its discovery finish inside this iteration,
    // while c is still alive.
    h.engine->on_discover = [&c](const auto&, const auto*) { return rename::DiscoveryResult{c.found, c.warnings}; };
    h.view.messages.clear();
    h.import({"/d"});
    EXPECT_EQ(h.view.rows.size(), c.listed + c.added);
    const bool error_shown =
        std::any_of(h.view.messages.begin(), h.view.messages.end(), [](const Message& m) { return m.error; });
    if (c.message.empty()) {
      EXPECT_FALSE(error_shown);
    } else {
      EXPECT_EQ(h.view.last_message(), (Message{c.message, true}));
    }
  }
}

TEST(BatchRenameControllerTest, AnImportWarningStaysOnTheMessageLineUntilTheNextImport) {
  RenameControllerHarness h;
  h.start();
  h.engine->on_discover = [](const auto& paths, const auto*) {
    return rename::DiscoveryResult{paths, {"部分文件不存在，请重新选择"}};
  };
  h.import(files({"a.txt"}));
  // Changing the rule name and asking for a preview builds a plan. The import warning still stays
  // the last message, because a preview does not overwrite it.
  h.view.rule.name = "旅行";
  h.controller->request_preview();
  h.build_preview();
  EXPECT_EQ(h.view.plans.size(), 1u);
  EXPECT_EQ(h.view.last_message(), (Message{"部分文件不存在，请重新选择", true}));

  // The next import carries no warning, so its preview shows the ready notice with the count of 2
  // that the two files give.
  h.engine->on_discover = nullptr;
  h.import(files({"b.txt"}));
  h.build_preview();
  EXPECT_EQ(h.view.last_message(), (Message{"预览已就绪，可改名 2 个文件", false}));
}

TEST(BatchRenameControllerTest, AFailedWalkKeepsTheListAndTheNextQueuedImportRuns) {
  RenameControllerHarness h;
  h.start();
  // The gate holds the worker inside pass() until the test opens it. This lets the test queue a
  // second import or cancel while the first walk is still running.
  Gate held;
  h.engine->on_discover = [&held](const std::vector<fs::path>& paths, const auto*) {
    if (paths.front() == "/locked") {
      held.pass();
      throw std::runtime_error("permission denied");
    }
    return rename::DiscoveryResult{paths, {}};
  };
  // The first walk throws after reaching the gate, and the second request waits behind it with
  // queued_imports at 1.
  h.controller->import_paths({"/locked"});
  h.controller->import_paths(files({"a.txt"}));
  EXPECT_EQ(h.controller->state().queued_imports, 1u);
  held.wait_until_arrived();
  held.open();
  ASSERT_TRUE(h.settle());

  // The failed walk reports a read error and leaves the list as it was. The next queued import
  // still runs and adds a.txt.
  EXPECT_TRUE(shown(h.view, {"无法读取文件列表，请检查目录权限", true}));
  EXPECT_EQ(h.view.all_paths(), files({"a.txt"}));
  h.build_preview();
  EXPECT_EQ(h.view.last_message(), (Message{"预览已就绪，可改名 1 个文件", false}))
      << "the second import started afresh";
}

TEST(BatchRenameControllerTest, StoppingAnImportKeepsWhatWasFoundAndDropsTheWaitingOnes) {
  RenameControllerHarness h;
  h.start();
  Gate held;
  bool saw_stop = false;
  h.engine->on_discover = [&](const std::vector<fs::path>& paths, const transfers::ControlEvent* stop) {
    if (paths.front() != "/big") return rename::DiscoveryResult{paths, {}};
    held.pass();
    saw_stop = stop && stop->is_set();
    return rename::DiscoveryResult{files({"found.txt"}), {"已取消添加文件"}};
  };
  h.controller->import_paths({"/big"});
  h.controller->import_paths(files({"later.txt"}));
  held.wait_until_arrived();
  // cancel sets the stop event that the held walk reads, and it drops the waiting import at once.
  // What the walk had already found is still added.
  h.controller->cancel();
  EXPECT_EQ(h.controller->state().queued_imports, 0u);
  held.open();
  ASSERT_TRUE(h.settle());

  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(h.engine->discovery_count(), 1u);
  EXPECT_EQ(h.view.all_paths(), files({"found.txt"}));
  // A stopped walk reports its own warning through the message line as an error, and the list
  // holds only the partial find.
  EXPECT_EQ(h.view.last_message(), (Message{"已取消添加文件", true}));
}

TEST(BatchRenameControllerTest, ChoosersAndTheCompletedDownloadsFeedTheImport) {
  RenameControllerHarness h;
  h.start();
  h.view.messages.clear();
  // Cancelled choosers change nothing and say nothing.
  h.controller->choose_files();
  // With no chosen file or folder set, both choosers return without starting a discovery or
  // showing any message.
  h.controller->choose_folder();
  EXPECT_EQ(h.engine->discovery_count(), 0u);
  EXPECT_TRUE(h.view.messages.empty());

  h.view.chosen_folder = fs::path("/d/photos");
  h.controller->choose_folder();
  ASSERT_TRUE(h.settle());
  h.view.chosen_files = files({"a.txt", "b.txt"});
  h.controller->choose_files();
  ASSERT_TRUE(h.settle());

  // An empty completed-downloads list shows a plain notice, while a failing lookup shows an error.
  // Neither starts a discovery.
  h.controller->import_completed();
  EXPECT_EQ(h.view.last_message(), (Message{"暂无可导入的已完成下载文件", false}));
  h.completed_fails = true;
  h.controller->import_completed();
  EXPECT_EQ(h.view.last_message(), (Message{"无法读取已完成下载列表，请稍后重试", true}));
  h.completed_fails = false;
  // The duplicate path reaches the discovery unchanged, as the third discovery shows. Duplicates
  // are removed only when the found files are added to the list.
  h.completed = files({"video.mp4", "video.mp4"});
  h.controller->import_completed();
  ASSERT_TRUE(h.settle());

  ASSERT_EQ(h.engine->discovery_count(), 3u);
  EXPECT_EQ(h.engine->discoveries[0].paths, std::vector<fs::path>{"/d/photos"});
  EXPECT_EQ(h.engine->discoveries[1].paths, files({"a.txt", "b.txt"}));
  EXPECT_EQ(h.engine->discoveries[2].paths, files({"video.mp4", "video.mp4"}));
}

// --- The debounced preview.

TEST(BatchRenameControllerTest, ABurstOfChangesGivesOnePreviewOfTheCheckedRowsInTableOrder) {
  RenameControllerHarness h;
  h.start();
  h.import(files({"c.txt", "a.txt", "b.txt"}));
  // Unchecking row 1 (a.txt) leaves c.txt and b.txt. The plan takes the checked rows in table
  // order, not sorted by name.
  h.view.rows[1].second = false;
  h.view.rule.name = "旅行";
  const auto plans_before = h.engine->plan_count();
  // Ten requests only re-arm the debounce timer. No plan is built until the timer fires, and then
  // only one.
  for (int i = 0; i < 10; ++i) h.controller->request_preview();
  EXPECT_TRUE(h.timer->is_active());
  EXPECT_EQ(h.engine->plan_count(), plans_before);
  h.build_preview();

  ASSERT_EQ(h.engine->plan_count(), plans_before + 1);
  EXPECT_EQ(h.engine->plan_calls.back().first, files({"c.txt", "b.txt"}));
  EXPECT_EQ(h.engine->plan_options.back().name, "旅行");
  EXPECT_EQ(h.view.plans.size(), 1u);
  EXPECT_EQ(h.view.last_message(), (Message{"预览已就绪，可改名 2 个文件", false}));
  EXPECT_EQ(h.controller->state().plan_size, 2u);

  // A request drops the current plan at once. With every row unchecked the count is 0, and with no
  // rows the prompt notice replaces the count.
  h.view.check_all(false);
  h.controller->request_preview();
  EXPECT_EQ(h.controller->state().plan_size, 0u) << "a request drops the plan at once";
  h.build_preview();
  EXPECT_EQ(h.view.last_message(), (Message{"预览已就绪，可改名 0 个文件", false}));
  h.view.rows.clear();
  h.controller->request_preview();
  h.build_preview();
  EXPECT_EQ(h.view.last_message(), (Message{"添加文件并设置规则，即可预览改名", false}));
}

// A rule the user has not filled in yet gives a plan of "invalid" rows;
// they are shown waiting, as before any preview, and nothing is ready.
TEST(BatchRenameControllerTest, AnUnfinishedRuleShowsTheRowsWaitingInsteadOfInvalid) {
  // Marks every entry invalid with the same message, as a rule the engine cannot apply would do.
  const auto invalid_plan = [](const auto& paths, const auto&) {
    std::vector<RenameEntry> entries;
    for (const auto& path : paths) entries.push_back({path, path, PlanStatus::invalid, "文件名不能为空或仅为点号"});
    return entries;
  };
  // Each case leaves a part of the rule empty: the name in the default mode, the text to find in
  // replace mode, or the date in custom date mode.
  const std::vector<std::pair<const char*, std::function<void(rename::RenameOptions&)>>> unfinished{
      {"uniform without a name", [](rename::RenameOptions& rule) { rule.name.clear(); }},
      {"replace without the text to find", [](rename::RenameOptions& rule) { rule.mode = "replace"; }},
      {"custom date not entered",
       [](rename::RenameOptions& rule) {
         rule.mode = "date";
         rule.date_source = "custom";
       }},
  };
  // For each unfinished rule, the plan still reaches the view, but with no rows, and the prompt
  // notice is shown instead of a ready count.
  for (const auto& [what, unfinish] : unfinished) {
    SCOPED_TRACE(what);
    RenameControllerHarness h;
    h.start();
    h.engine->on_plan = invalid_plan;
    unfinish(h.view.rule);
    h.import(files({"a.txt", "b.txt"}));
    h.build_preview();
    ASSERT_EQ(h.view.plans.size(), 1u);
    EXPECT_TRUE(h.view.plans.back().empty()) << "no row shows the rule's error";
    EXPECT_EQ(h.view.last_message(), (Message{"添加文件并设置规则，即可预览改名", false}));

    // A finished rule that is still wrong shows its errors.
    h.view.rule = {};
    // A filled-in name containing a slash counts as finished. Its invalid rows are shown, both of
    // them.
    h.view.rule.name = "a/b";
    h.controller->request_preview();
    h.build_preview();
    EXPECT_EQ(h.view.plans.back().size(), 2u);
  }
}

TEST(BatchRenameControllerTest, ABuildOvertakenByANewerRequestIsNeverShownNorItsError) {
  RenameControllerHarness h;
  h.start();
  h.import(files({"a.txt"}));
  Gate held;
  bool first = true;
  h.engine->on_plan = [&](const auto& paths, const auto& blocked) -> std::vector<RenameEntry> {
    // std::exchange makes only the first build fail. Later builds use the default plan.
    if (std::exchange(first, false)) {
      held.pass();
      throw std::runtime_error("plan failed");
    }
    return FakeEngine::default_plan(paths, blocked);
  };
  // Firing the timer starts the build on the worker, and the build then blocks at the gate.
  ASSERT_TRUE(h.timer->fire());
  held.wait_until_arrived();
  // A request made while the build is held makes that build stale. Its failure, once the gate
  // opens, is neither shown nor reported.
  h.controller->request_preview();
  held.open();
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h.view.plans.empty());
  EXPECT_FALSE(shown(h.view, {"无法生成改名预览，请检查文件与命名规则", true}));

  h.build_preview();
  EXPECT_EQ(h.view.plans.size(), 1u);

  // A build that fails while current says so, and leaves no plan.
  h.engine->on_plan = [&](const auto&, const auto&) -> std::vector<RenameEntry> { throw std::runtime_error("x"); };
  // A failure in the build that is still current is reported as an error and leaves plan_size at
  // 0.
  h.controller->request_preview();
  h.build_preview();
  EXPECT_EQ(h.view.last_message(), (Message{"无法生成改名预览，请检查文件与命名规则", true}));
  EXPECT_EQ(h.controller->state().plan_size, 0u);
}

TEST(BatchRenameControllerTest, NoBuildStartsWhileAnImportRunsAndTheImportAsksForOneItself) {
  RenameControllerHarness h;
  h.start();
  Gate held;
  h.engine->on_discover = [&held](const auto& paths, const auto*) {
    held.pass();
    return rename::DiscoveryResult{paths, {}};
  };
  h.controller->import_paths(files({"a.txt"}));
  held.wait_until_arrived();
  // A preview request during an import does not arm the timer. The import arms it itself when it
  // finishes, so the preview includes the new file.
  h.controller->request_preview();
  EXPECT_FALSE(h.timer->is_active());
  held.open();
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h.timer->is_active());
  h.build_preview();
  EXPECT_EQ(h.view.plans.size(), 1u);
}

// --- In-use protection.

TEST(BatchRenameControllerTest, TheWindowIsAskedOncePerFileAndItsAnswerBlocksFiles) {
  RenameControllerHarness h;
  const std::vector<RenameResult> journal{applied("/d/old.txt", "/d/a.txt")};
  h.engine->on_read_journal = [&] { return JournalState{journal, true}; };
  h.start();
  // /d/B.txt and /d/b.txt share a key. The in-use answer /D/B.TXT matches both, and so does
  // is_blocked for any casing.
  h.view.rows = {{"/d/a.txt", true}, {"/d/B.txt", true}, {"/d/b.txt", true}};
  h.in_use = {"/D/B.TXT", "/home/u/.config/state.json"};
  h.controller->request_preview();
  h.build_preview();

  // One path per key: first occurrence decides the order, the last the path.
  const std::vector<fs::path> expected{"/d/a.txt", "/d/b.txt", "/d/new-a.txt", "/d/new-b.txt", "/d/old.txt"};
  // The request covers the rows, the plan's targets and old.txt, the journal's source. Paths that
  // share a key are sent once.
  EXPECT_EQ(h.protection_requests.back(), expected);
  // Both rows of the protected key are blocked.
  EXPECT_EQ(h.engine->plan_calls.back().second, (std::vector<fs::path>{"/d/B.txt", "/d/b.txt"}));
  // is_blocked folds case and answers for paths outside the list too, such as the in-use config
  // file.
  EXPECT_TRUE(h.controller->is_blocked("/home/u/.config/STATE.json"));
  EXPECT_FALSE(h.controller->is_blocked("/d/a.txt"));

  // A file that comes into use after the preview is still refused by the run.
  h.in_use.push_back("/d/a.txt");
  h.controller->execute();
  ASSERT_TRUE(h.settle());
  ASSERT_EQ(h.view.results.size(), 1u);
  EXPECT_EQ(h.view.results[0][0].status, ResultStatus::skipped);
  EXPECT_EQ(h.view.results[0][0].message, "文件正在使用，已跳过");
  EXPECT_EQ(h.handed_over.size(), 1u) << "only the journal's renames were handed over";
}

TEST(BatchRenameControllerTest, AWindowThatCannotTellBlocksEveryFileUntilItCanAgain) {
  RenameControllerHarness h;
  h.start();
  h.import(files({"a.txt"}));
  h.build_preview();
  h.in_use = {"/d/other.txt"};
  // When the in-use check fails, refresh_protection returns false, and every path counts as
  // blocked until a later refresh succeeds.
  h.protection_fails = true;
  EXPECT_FALSE(h.controller->refresh_protection());
  EXPECT_EQ(h.view.last_message(), PROTECTION_UNKNOWN);
  EXPECT_TRUE(h.controller->is_blocked("/anything/at/all"));

  // While protection is unknown, a preview request drops the plan without arming the timer, so
  // execute has nothing to confirm.
  h.controller->request_preview();
  EXPECT_FALSE(h.timer->is_active());
  EXPECT_EQ(h.controller->state().plan_size, 0u);
  h.controller->execute();
  EXPECT_TRUE(h.view.questions.empty()) << "no plan, nothing to rename";

  // A successful refresh blocks only the reported in-use path again, matched across case.
  h.protection_fails = false;
  EXPECT_TRUE(h.controller->refresh_protection());
  EXPECT_FALSE(h.controller->is_blocked("/anything/at/all"));
  EXPECT_TRUE(h.controller->is_blocked("/d/OTHER.txt"));
}

TEST(BatchRenameControllerTest, AFailedInUseCheckAtDeliveryDropsThePlan) {
  RenameControllerHarness h;
  h.start();
  h.import(files({"a.txt"}));
  ASSERT_TRUE(h.timer->fire());
  // The in-use check fails between the build and its delivery. The finished plan is thrown away
  // instead of shown.
  h.protection_fails = true;
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h.view.plans.empty());
  EXPECT_EQ(h.controller->state().plan_size, 0u);
  EXPECT_EQ(h.view.last_message(), PROTECTION_UNKNOWN);
}

// --- Rename and undo runs.

// A started controller showing a plan of five rows, three of them ready.
void show_five_row_plan(RenameControllerHarness& h) {
  // Entries 1 and 3 are marked unchanged and conflict, so 3 of the 5 rows are ready. The message
  // log is cleared, so each test sees only its own messages.
  h.start();
  h.engine->on_plan = [](const auto& paths, const auto& blocked) {
    auto entries = FakeEngine::default_plan(paths, blocked);
    entries[1].status = PlanStatus::unchanged;
    entries[3].status = PlanStatus::conflict;
    return entries;
  };
  h.import(files({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
  h.build_preview();
  ASSERT_EQ(h.controller->state().plan_size, 5u);
  h.view.messages.clear();
}

class RenameRunTest : public ::testing::Test {
 protected:
  void SetUp() override { show_five_row_plan(h); }

  RenameControllerHarness h;
};

TEST_F(RenameRunTest, AConfirmedRunRenamesTheWholePlanAndHandsTheRenamesOver) {
  // The fake engine marks the run's result as undoable, which must turn the view's undo button on.
  h.engine->undo_possible = true;
  h.controller->execute();
  ASSERT_EQ(h.view.questions.size(), 1u);
  EXPECT_EQ(h.view.questions[0].first, "确认批量改名");
  EXPECT_EQ(h.view.questions[0].second,
            "将原地修改 3 个文件名，文件内容与扩展名保持不变。\n同名文件不会被覆盖。是否继续？");
  EXPECT_TRUE(h.controller->state().mutating);
  EXPECT_TRUE(h.view.busy);
  ASSERT_TRUE(h.settle());

  ASSERT_EQ(h.engine->executed.size(), 1u);
  // The question counts only the 3 ready rows, but all 5 plan entries go to the engine. The
  // summary counts 3 succeeded and the remaining 2 as skipped or unfinished.
  EXPECT_EQ(h.engine->executed[0].size(), 5u) << "every entry goes to the engine";
  EXPECT_EQ(h.view.messages.front(), (Message{"正在安全处理本地文件", false}));
  EXPECT_TRUE(shown(h.view, {"正在处理 3 / 5 项", false}));
  EXPECT_EQ(h.view.last_message(), (Message{"处理完成：成功 3 项，跳过或未完成 2 项", true}));
  ASSERT_EQ(h.handed_over.size(), 1u);
  EXPECT_EQ(h.handed_over[0].size(), 3u);
  EXPECT_EQ(h.controller->state().journal_mappings, h.handed_over[0]);
  EXPECT_TRUE(h.view.undo_available);
  EXPECT_FALSE(h.view.busy);
  EXPECT_EQ(h.controller->state().plan_size, 0u);
  EXPECT_FALSE(h.timer->is_active()) << "the table shows the results until the next change";

  // The used plan is gone: the start button does nothing until a new preview.
  h.controller->execute();
  EXPECT_EQ(h.view.questions.size(), 1u);
}

TEST_F(RenameRunTest, NoAnswerLeavesThePlanAndAPlanReplacedDuringTheQuestionIsNotRun) {
  // A "no" answer leaves the plan untouched and starts no run.
  h.view.answer = [] { return false; };
  h.controller->execute();
  EXPECT_EQ(h.controller->state().plan_size, 5u);
  EXPECT_TRUE(h.engine->executed.empty());

  // The answer rebuilds the plan while the question is open. The confirmed plan is then no longer
  // current, so the run is refused with PLAN_CHANGED and the newer plan stays.
  h.view.answer = [this] {
    h.controller->request_preview();
    h.build_preview();
    return true;
  };
  h.controller->execute();
  EXPECT_EQ(h.view.last_message(), PLAN_CHANGED);
  EXPECT_TRUE(h.engine->executed.empty());
  EXPECT_EQ(h.controller->state().plan_size, 5u) << "the newer plan stays";
}

// What may happen while the question box runs its own event loop: the
// controller closed, reset after a failed delivery (its journal no longer
// ready), or busy with an import. The run must not start, and nothing is
// said about a changed list.
TEST(BatchRenameControllerTest, EveryGuardIsTestedAgainAfterTheRenameQuestion) {
  using Meanwhile = std::function<void(RenameControllerHarness&)>;
  // The closed case makes close return true before the run starts. The reset case fails the view's
  // plan delivery, which marks the journal failed. The import case leaves the controller
  // discovering.
  const std::vector<std::pair<const char*, Meanwhile>> cases{
      {"closed", [](RenameControllerHarness& h) { EXPECT_TRUE(h.controller->close()); }},
      {"reset after a failed delivery",
       [](RenameControllerHarness& h) {
         h.view.throw_on_set_plan = true;
         h.controller->request_preview();
         h.build_preview();
         EXPECT_TRUE(h.controller->state().journal_failed);
       }},
      {"an import started", [](RenameControllerHarness& h) { h.controller->import_paths(files({"z.txt"})); }},
  };
  for (const auto& [what, meanwhile] : cases) {
    SCOPED_TRACE(what);
    RenameControllerHarness h;
    show_five_row_plan(h);
    // The lambda captures meanwhile by reference to the loop element, which outlives the execute
    // call.
    h.view.answer = [&h, &meanwhile] {
      meanwhile(h);
      return true;
    };
    h.controller->execute();
    EXPECT_FALSE(h.controller->state().mutating);
    EXPECT_FALSE(shown(h.view, PLAN_CHANGED));
    EXPECT_FALSE(shown(h.view, {"正在安全处理本地文件", false}));
    ASSERT_TRUE(h.settle());
    EXPECT_TRUE(h.engine->executed.empty());
  }
}

TEST_F(RenameRunTest, AHistoryThatCannotBeSavedKeepsTheRenamesForTheRetry) {
  // A run whose history save fails shows HISTORY_PENDING in place of the summary, keeps the 3
  // renames pending and offers the retry.
  h.history_saves = false;
  h.controller->execute();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.view.last_message(), HISTORY_PENDING) << "no summary";
  EXPECT_EQ(h.view.save_retry.back(), true);
  const auto pending = h.controller->state().history_pending;
  ASSERT_EQ(pending.size(), 3u);

  h.view.messages.clear();
  h.controller->request_preview();
  EXPECT_FALSE(h.timer->is_active());
  EXPECT_EQ(h.view.last_message(), HISTORY_PENDING);

  // A save that throws counts as a failed save: the same mappings are handed over again and stay
  // pending.
  h.history_throws = true;
  h.controller->execute();
  EXPECT_EQ(h.handed_over.back(), pending);
  EXPECT_EQ(h.view.last_message(), HISTORY_PENDING);
  h.history_throws = false;
  h.history_saves = true;
  // A retry that saves clears the pending list and asks for a preview. Like every retry, it asks
  // no question.
  h.controller->execute();
  EXPECT_EQ(h.handed_over.back(), pending);
  EXPECT_TRUE(h.controller->state().history_pending.empty());
  EXPECT_TRUE(h.timer->is_active());
  EXPECT_EQ(h.view.questions.size(), 1u) << "retries ask nothing";
}

TEST_F(RenameRunTest, UndoKeepsTheRenamesItDidNotRestoreAndHandsTheRestoredOnesOver) {
  h.controller->execute();
  ASSERT_TRUE(h.settle());
  const auto renamed = h.controller->state().journal_mappings;
  ASSERT_EQ(renamed.size(), 3u);

  h.engine->on_undo = [&renamed](const rename::RunControls&) {
    // The first rename restored (as a reversed pair), the others not.
    RenameBatchResult result;
    // The undo restores the first rename, reported as target to source, and fails the second. The
    // third is not reported at all.
    result.items.push_back({renamed[0].target, renamed[0].source, ResultStatus::success, "撤销成功"});
    result.items.push_back({renamed[1].target, renamed[1].source, ResultStatus::error, "撤销失败"});
    return result;
  };
  h.controller->undo();
  ASSERT_EQ(h.view.questions.size(), 2u);
  EXPECT_EQ(h.view.questions[1].first, "撤销上一次改名");
  ASSERT_TRUE(h.settle());

  // After the undo, the journal keeps the two unrestored renames in order, then the restored one
  // as its reversed pair. Only that pair is handed over.
  const std::vector<RenameResult> expected{renamed[1], renamed[2],
                                           {renamed[0].target, renamed[0].source, ResultStatus::success, "撤销成功"}};
  EXPECT_EQ(h.controller->state().journal_mappings, expected);
  EXPECT_EQ(h.handed_over.back(), std::vector<RenameResult>{expected[2]});
  EXPECT_EQ(h.view.last_message(), (Message{"撤销完成：已恢复 1 项，跳过或未完成 1 项", true}));

  // The undo asked for a preview of the rows as they now are, and that
  // preview keeps the undo's summary on the message line.
  EXPECT_TRUE(h.timer->is_active());
  h.build_preview();
  EXPECT_EQ(h.engine->plan_calls.back().first, h.view.selected_paths());
  // The restored row now shows its former name. The ready count is 5 minus the unchanged and
  // conflict rows, so 3.
  EXPECT_EQ(h.view.rows[0].first, renamed[0].source) << "the restored row stands for its former name";
  EXPECT_EQ(h.view.ready, 5 - 2) << "a current count without a change of rule";
  EXPECT_EQ(h.view.last_message(), (Message{"撤销完成：已恢复 1 项，跳过或未完成 1 项", true}));
  // Only that preview: the next shows its own text.
  h.controller->request_preview();
  h.build_preview();
  EXPECT_EQ(h.view.last_message(), (Message{"预览已就绪，可改名 3 个文件", false}));

  // Nothing recorded: the engine's own message, in the normal colour.
  h.engine->on_undo = nullptr;
  // With nothing recorded, the engine's own message appears as a plain notice, not an error.
  h.controller->undo();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.view.last_message(), (Message{"没有可撤销的改名记录", false}));

  // Restoring nothing while a hand-off is pending shows the notice again.
  h.history_saves = false;
  // This undo restores the third rename while saves fail, which leaves a pending hand-off. The
  // undo after it finds nothing, so the pending notice is shown again.
  h.engine->on_undo = [&renamed](const rename::RunControls&) {
    return RenameBatchResult{{{renamed[2].target, renamed[2].source, ResultStatus::success, "撤销成功"}}, true, ""};
  };
  h.controller->undo();
  ASSERT_TRUE(h.settle());
  ASSERT_FALSE(h.controller->state().history_pending.empty());
  h.engine->on_undo = nullptr;
  h.controller->undo();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.view.last_message(), HISTORY_PENDING);
}

TEST_F(RenameRunTest, ARunThatRaisesChecksTheJournalAgainBeforeAnythingElse) {
  // The run throws instead of returning a result. The controller answers by reading the journal
  // again before it allows anything else.
  h.engine->on_execute = [](const auto&, const auto&) -> RenameBatchResult { throw std::logic_error("bug"); };
  Gate second_read;
  h.engine->on_read_journal = [&second_read] {
    second_read.pass();
    return JournalState{};
  };
  h.controller->execute();
  // The re-read is held at its gate. Meanwhile the controller is loading, no longer mutating,
  // shows CHECKING and leaves the result table untouched.
  ASSERT_TRUE(process_until([this] { return h.controller->state().loading && !h.controller->state().mutating; }));
  second_read.wait_until_arrived();
  EXPECT_EQ(h.view.last_message(), CHECKING);
  EXPECT_TRUE(h.view.results.empty()) << "the table keeps its texts";
  // During the re-check, execute and undo ask nothing, so the question count stays at the original
  // 1.
  h.controller->execute();
  h.controller->undo();
  EXPECT_EQ(h.view.questions.size(), 1u);
  second_read.open();
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h.controller->state().journal_ready);
}

TEST_F(RenameRunTest, CloseRefusesWhileARunChangesFilesAndStopsIt) {
  Gate held;
  bool saw_stop = false;
  // The fake renames the first entry and reports the rest as cancelled, recording whether the stop
  // event was set when it ran.
  h.engine->on_execute = [&](const std::vector<RenameEntry>& entries, const rename::RunControls& controls) {
    held.pass();
    saw_stop = controls.cancel_event->is_set();
    RenameBatchResult result;
    result.items.push_back({entries[0].source, entries[0].target, ResultStatus::success, "改名成功"});
    for (std::size_t i = 1; i < entries.size(); ++i) {
      result.items.push_back({entries[i].source, entries[i].source, ResultStatus::cancelled, "已取消，文件未改名"});
    }
    return result;
  };
  h.controller->execute();
  held.wait_until_arrived();
  // close refuses while a run changes files, sets the run's stop event and shows the stopping
  // notice. A second call refuses again.
  EXPECT_FALSE(h.controller->close());
  EXPECT_EQ(h.view.last_message(), (Message{"正在停止，已处理的文件仍可撤销", false}));
  EXPECT_FALSE(h.controller->close());
  held.open();
  ASSERT_TRUE(h.settle());

  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(h.view.last_message(), (Message{"处理完成：成功 1 项，跳过或未完成 4 项", true}));
  EXPECT_EQ(h.handed_over.back().size(), 1u) << "what was renamed before the stop is handed over";
  // Once the run has ended, close succeeds, and calling it again still returns true.
  EXPECT_TRUE(h.controller->close());
  EXPECT_TRUE(h.controller->close());
  // After close, a preview request leaves the version unchanged, because closed controllers accept
  // no new work.
  const auto version = h.controller->state().version;
  h.controller->request_preview();
  EXPECT_EQ(h.controller->state().version, version);
}

// --- The job channel.

TEST(BatchRenameControllerTest, CloseDropsTheWaitingJobsAndEveryLaterOutcome) {
  RenameControllerHarness h;
  h.start();
  h.import(files({"a.txt"}));
  Gate held;
  h.engine->on_plan = [&held](const auto& paths, const auto& blocked) {
    held.pass();
    return FakeEngine::default_plan(paths, blocked);
  };
  ASSERT_TRUE(h.timer->fire());
  held.wait_until_arrived();
  // The import waits in the job channel behind the held build, but the controller already reports
  // discovering.
  h.controller->import_paths(files({"b.txt"}));  // waits behind the build
  ASSERT_TRUE(h.controller->state().discovering);
  h.view.messages.clear();
  // close succeeds during a build because no file is being changed. The waiting import is dropped,
  // and the build's outcome is never delivered.
  EXPECT_TRUE(h.controller->close());
  held.open();
  // Destroying the controller waits for the held build to finish. After that, no plan and no
  // message have reached the view.
  h.controller.reset();  // waits for the running build

  EXPECT_EQ(h.engine->discovery_count(), 1u) << "the waiting import never ran";
  EXPECT_TRUE(h.view.plans.empty());
  EXPECT_TRUE(h.view.messages.empty());
}

TEST_F(RenameRunTest, AFailingDeliveryResetsTheControllerAndKeepsThePendingHandOff) {
  h.history_saves = false;
  h.controller->execute();
  ASSERT_TRUE(h.settle());
  const auto pending = h.controller->state().history_pending;
  ASSERT_EQ(pending.size(), 3u);

  // The view throws while the undo results are applied. The controller then resets, keeps the
  // pending hand-off and marks the journal failed.
  h.view.throw_on_apply_results = true;
  h.view.undo_available = true;
  h.controller->undo();
  ASSERT_TRUE(h.settle());

  const auto state = h.controller->state();
  EXPECT_FALSE(state.journal_ready);
  EXPECT_TRUE(state.journal_failed);
  EXPECT_FALSE(state.mutating || state.loading || state.discovering);
  EXPECT_EQ(state.history_pending, pending);
  EXPECT_FALSE(h.timer->is_active());
  EXPECT_FALSE(h.view.busy);
  EXPECT_FALSE(h.view.undo_available);
  EXPECT_EQ(h.view.ready, 0);
  EXPECT_EQ(h.view.last_message(), DELIVERY_FAILED);

  // After the reset, imports show the restart notice, and undo asks no question, so the count
  // stays at the run's and the first undo's 2.
  h.controller->import_paths(files({"b.txt"}));
  EXPECT_EQ(h.view.last_message(), (Message{"本地改名记录无法读取，请重新打开程序后再添加文件", true}));
  h.controller->undo();
  EXPECT_EQ(h.view.questions.size(), 2u);
}

}  // namespace
}  // namespace kovra
