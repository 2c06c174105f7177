/*
 * Exercises BatchRenameService against real files in a temporary folder: execute applies a plan of
 * RenameEntry rows, undo reverses the last batch, and the journal on disk records each row's state
 * between the two. The fixture builds one service whose seams count journal saves, can make a
 * chosen save throw ENOSPC, and run test hooks just before and after each move, so failures and
 * races can be injected at exact points. Results are compared through outcome(), which flattens
 * each item into one string. A test reuses its service across calls, so each later call sees the
 * journal the earlier ones left.
 */
#include "app/rename/batch_rename_service.h"

#include <gtest/gtest.h>

#include "app/rename/rename_errors.h"
#include "app/rename/rename_plan.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::entry_exists;
using testing::read_file;
using testing::ready;
using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Flattens each item to "status message source>target" using only file names, so expectations do
// not depend on the temporary folder's path; items keep their order, so a mismatch points at the
// entry that differs.
std::vector<std::string> outcome(const RenameBatchResult& batch) {
  std::vector<std::string> lines;
  for (const auto& item : batch.items) {
    lines.push_back(std::string(to_text(item.status)) + " " + item.message + " " + item.source.filename().string() +
                    ">" + item.target.filename().string());
  }
  return lines;
}

class BatchRenameServiceTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path at(const std::string& name) const { return folder / name; }
  // Declared after folder so this initializer sees a constructed folder; the state directory is
  // not created here, and RefusedRunsTouchNothing checks it stays absent when a run is refused.
  fs::path journal_path = folder / "state" / "rename-journal.json";
  // Counts every save attempt, including the one that throws, because the increment runs before
  // the comparison; tests reset it to 0 before arming fail_save_at so the numbers line up.
  int saves = 0;
  int fail_save_at = 0;  // 1-based number of the save that fails; 0 for none
  std::function<void()> before_rename;
  std::function<void()> after_rename;
  // Declared after journal_path, saves and the hooks because its lambdas capture this and read
  // them; the move seams forward through wrappers, so tests can assign or clear before_rename and
  // after_rename at any time after construction.
  BatchRenameService service{journal_path, RenameServiceSeams{
                                               .journal = {.before_save =
                                                               [this] {
                                                                 // Pre-increment makes the first save number 1, so
                                                                 // fail_save_at = 1 fails the first save, and 0 never
                                                                 // matches because saves is already at least 1.
                                                                 if (++saves == fail_save_at) {
                                                                   throw posix::FileError(ENOSPC, "disk full");
                                                                 }
                                                               }},
                                               .move = {.before_rename = [this] { if (before_rename) before_rename(); },
                                                        .after_rename = [this] { if (after_rename) after_rename(); }},
                                           }};

  // Each file's content is its own name, so reading a renamed file shows which original it came
  // from: b1.txt reads "b.txt".
  void files(std::initializer_list<std::string> names) {
    for (const auto& name : names) write_file(at(name), name);
  }
  std::string journal_text() { return entry_exists(journal_path) ? read_file(journal_path) : "<none>"; }
};

// A mixed plan: ready entries move, the unchanged entry is reported as skipped with its own
// message, progress fires once per entry with done and total, and the last report reads 4 of 4.
TEST_F(BatchRenameServiceTest, RenamesReadyEntriesAndRecordsThem) {
  files({"a.txt", "b.txt", "c.txt", "same.txt"});
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> progress;
  const RunControls controls{.progress = [&](std::size_t done, std::size_t total, const RenameResult& result) {
    progress.emplace_back(done, total, result.message);
  }};
  const std::vector<RenameEntry> plan{ready(at("a.txt"), at("a1.txt")), ready(at("b.txt"), at("b1.txt")),
                                      RenameEntry{at("same.txt"), at("same.txt"), PlanStatus::unchanged, "名称未变化"},
                                      ready(at("c.txt"), at("c1.txt"))};
  const RenameBatchResult batch = service.execute(plan, controls);
  EXPECT_EQ(outcome(batch), (std::vector<std::string>{"success 改名成功 a.txt>a1.txt", "success 改名成功 b.txt>b1.txt",
                                                       "skipped 名称未变化 same.txt>same.txt",
                                                       "success 改名成功 c.txt>c1.txt"}));
  EXPECT_TRUE(batch.journal_available);
  EXPECT_EQ(batch.message, "");
  EXPECT_EQ(progress.size(), 4U);
  EXPECT_EQ(progress[3], std::make_tuple(4U, 4U, std::string("改名成功")));
  EXPECT_EQ(read_file(at("b1.txt")), "b.txt");

  // Only the three moved entries get rows, all done; previous is empty because no batch ran before
  // this one.
  const JournalDocument doc = service.journal().load();
  ASSERT_EQ(doc.entries.size(), 3U);
  for (const auto& row : doc.entries) EXPECT_EQ(row.state, RowState::done);
  EXPECT_FALSE(doc.previous);
  EXPECT_EQ(saves, 2);  // one group: its rows announced before the moves, their outcomes after
  EXPECT_TRUE(service.can_undo());

  const JournalState state = service.read_journal_state();
  EXPECT_TRUE(state.undo_available);
  ASSERT_EQ(state.mappings.size(), 3U);
  // The journal state reports each row as a source-to-target mapping with its own sync message,
  // not the message the run gave the item.
  EXPECT_EQ(state.mappings[0], (RenameResult{at("a.txt"), at("a1.txt"), ResultStatus::success, "文件名已同步"}));
}

// Every entry fails a check before any move: targets naming a source of the same batch (a plain
// clash, a swap and a case-only change), a file edited after its stamp was taken, an entry with no
// stamp, and a non-ready status; none of them reaches the journal.
TEST_F(BatchRenameServiceTest, EntriesThatCannotRunLeaveTheJournalUntouched) {
  files({"a.txt", "b.txt", "edited.txt", "x.txt"});
  // Taken before the rewrite below, so the entry carries an identity that no longer matches the
  // file.
  const FileStamp edited_before = file_stamp(at("edited.txt"));
  write_file(at("edited.txt"), "changed after the preview");
  RenameEntry no_stamp = ready(at("x.txt"), at("y.txt"));
  no_stamp.stamp.reset();
  const std::vector<RenameEntry> plan{
      ready(at("a.txt"), at("b.txt")),                  // targets a source of this batch
      ready(at("b.txt"), at("a.txt")),                  // the other half of a swap
      ready(at("a.txt"), at("A.txt")),                  // letter case only
      RenameEntry{at("edited.txt"), at("e2.txt"), PlanStatus::ready, "", edited_before},
      no_stamp,
      RenameEntry{at("x.txt"), at("x.txt"), PlanStatus::conflict, ""},
  };
  const RenameBatchResult batch = service.execute(plan);
  EXPECT_EQ(outcome(batch), (std::vector<std::string>{
                                "error 目标文件名属于本次选择的文件，已跳过 a.txt>b.txt",
                                "error 目标文件名属于本次选择的文件，已跳过 b.txt>a.txt",
                                "error 目标文件名属于本次选择的文件，已跳过 a.txt>A.txt",
                                "error 文件已发生变化，请重新预览 edited.txt>e2.txt",
                                "error 文件信息缺失，请重新预览 x.txt>y.txt",
                                "skipped 该文件无需改名 x.txt>x.txt",
                            }));
  EXPECT_EQ(journal_text(), "<none>");
  // An empty plan yields a default result and also writes nothing.
  EXPECT_EQ(service.execute({}), RenameBatchResult{});
  EXPECT_EQ(journal_text(), "<none>");
  EXPECT_FALSE(service.can_undo());
}

// The second a.txt entry repeats a source and N.txt differs from n.txt only in letter case, so
// only the first entry runs and both others are reported as duplicates.
TEST_F(BatchRenameServiceTest, RepeatedSourcesAndTargetsRunOnce) {
  files({"a.txt", "b.txt"});
  const std::vector<RenameEntry> plan{ready(at("a.txt"), at("n.txt")), ready(at("a.txt"), at("m.txt")),
                                      ready(at("b.txt"), at("N.txt"))};
  EXPECT_EQ(outcome(service.execute(plan)), (std::vector<std::string>{"success 改名成功 a.txt>n.txt",
                                                                       "error 文件或目标名重复，已跳过 a.txt>m.txt",
                                                                       "error 文件或目标名重复，已跳过 b.txt>N.txt"}));
}

// The progress callback sets cancel after the first file; b.txt, which is_blocked reports as in
// use, gets the in-use error rather than the cancel, and only c.txt is reported cancelled.
TEST_F(BatchRenameServiceTest, CancelAndInUseAreHonouredPerFile) {
  files({"a.txt", "b.txt", "c.txt"});
  transfers::ControlEvent cancel;
  const RunControls controls{
      .cancel_event = &cancel,
      .progress = [&](std::size_t done, std::size_t, const RenameResult&) { if (done == 1) cancel.set(); },
      .is_blocked = [&](const fs::path& path) { return path == at("b.txt"); },
  };
  const RenameBatchResult batch = service.execute(
      {ready(at("a.txt"), at("a1.txt")), ready(at("b.txt"), at("b1.txt")), ready(at("c.txt"), at("c1.txt"))}, controls);
  EXPECT_EQ(outcome(batch), (std::vector<std::string>{"success 改名成功 a.txt>a1.txt",
                                                       "error 文件正在使用，已跳过 b.txt>b1.txt",
                                                       "cancelled 已取消，文件未改名 c.txt>c1.txt"}));
  // Set before the run: nothing is touched or written, whatever the status.
  const auto saves_before = saves;
  // The event is still set from the run above, so every entry, even one whose status is missing,
  // comes back cancelled and no save is attempted.
  const RenameBatchResult none = service.execute(
      {ready(at("c.txt"), at("c2.txt")), RenameEntry{at("b.txt"), at("b.txt"), PlanStatus::missing, "x"}}, controls);
  EXPECT_EQ(outcome(none), (std::vector<std::string>{"cancelled 已取消，文件未改名 c.txt>c2.txt",
                                                      "cancelled 已取消，文件未改名 b.txt>b.txt"}));
  EXPECT_EQ(saves, saves_before);
}

// A batch whose only move fails must leave the batch before it as the one that undo restores.
TEST_F(BatchRenameServiceTest, ABatchThatRenamedNothingKeepsTheOneBeforeUndoable) {
  files({"a.txt", "b.txt"});
  ASSERT_EQ(service.execute({ready(at("a.txt"), at("a1.txt"))}).items[0].status, ResultStatus::success);
  const JournalDocument first = service.journal().load();
  // The target is taken after the checks: the move fails, and the journal
  // is written back as it was.
  before_rename = [&] { write_file(at("b1.txt"), "intruder"); };
  const RenameBatchResult batch = service.execute({ready(at("b.txt"), at("b1.txt"))});
  EXPECT_EQ(outcome(batch), std::vector<std::string>{"error 改名失败，文件被占用或目标名已存在 b.txt>b1.txt"});
  EXPECT_EQ(read_file(at("b1.txt")), "intruder");
  // The journal reads back equal to what the first batch left, so the failed batch leaves no trace
  // in it.
  EXPECT_EQ(service.journal().load(), first);
  EXPECT_TRUE(service.can_undo());
}

TEST_F(BatchRenameServiceTest, AFailedSaveStopsTheBatch) {
  files({"a.txt", "b.txt", "c.txt"});
  const std::vector<RenameEntry> plan{ready(at("a.txt"), at("a1.txt")), ready(at("b.txt"), at("b1.txt")),
                                      RenameEntry{at("c.txt"), at("c.txt"), PlanStatus::unchanged, "名称未变化"}};
  fail_save_at = 1;  // before the first move
  // Save 1 is the one that announces the group's rows, so it fails before any file moves and every
  // item, the unchanged entry included, carries the stop message.
  RenameBatchResult batch = service.execute(plan);
  const std::string stopped = "改名记录无法保存，已停止后续操作";
  EXPECT_EQ(batch.message, stopped);
  for (const auto& item : batch.items) EXPECT_EQ(item.message, stopped);
  EXPECT_TRUE(entry_exists(at("a.txt")));
  // The journal counts as available here even though a save failed.
  EXPECT_TRUE(batch.journal_available);

  saves = 0;
  fail_save_at = 2;  // right after the group's moves
  batch = service.execute(plan);
  const std::string after_move = "改名记录无法保存，已停止后续操作；可在重启后核对恢复";
  EXPECT_EQ(outcome(batch), (std::vector<std::string>{"success 改名成功 a.txt>a1.txt", "success 改名成功 b.txt>b1.txt",
                                                       "error " + after_move + " c.txt>c.txt"}));
  EXPECT_EQ(batch.message, after_move);
  // The journal still shows the rows pending; the next operation settles them.
  EXPECT_EQ(service.journal().load().entries[1].state, RowState::pending);
  // Reading the state settles the pending rows from what is on disk, so both moved files appear as
  // mappings.
  const JournalState state = service.read_journal_state();
  // Two mappings, not three: the unchanged c.txt entry never had a row.
  ASSERT_EQ(state.mappings.size(), 2U);
  EXPECT_EQ(state.mappings[1].target, at("b1.txt"));
}

// Three refusals that happen before any work: too many entries, a journal operation already held,
// and a journal that cannot be parsed.
TEST_F(BatchRenameServiceTest, RefusedRunsTouchNothing) {
  files({"a.txt"});
  // JOURNAL_MAX_ENTRIES + 7 entries; the result holds only JOURNAL_MAX_ENTRIES + 1 items, and the
  // state folder is never created.
  std::vector<RenameEntry> many(JOURNAL_MAX_ENTRIES + 7, ready(at("a.txt"), at("b.txt")));
  RenameBatchResult batch = service.execute(many);
  EXPECT_EQ(batch.items.size(), JOURNAL_MAX_ENTRIES + 1);
  EXPECT_EQ(batch.message, "单次文件数量过多，请分批改名");
  EXPECT_FALSE(batch.journal_available);
  EXPECT_FALSE(entry_exists(journal_path.parent_path()));

  {
    // While this object lives, both execute and undo are refused; it is released at the closing
    // brace, so later calls can proceed.
    const JournalOperation held = service.journal().operation();
    batch = service.execute({ready(at("a.txt"), at("b.txt"))});
    EXPECT_EQ(outcome(batch), std::vector<std::string>{"error 已有改名或撤销操作正在进行 a.txt>b.txt"});
    EXPECT_FALSE(batch.journal_available);
    const RenameBatchResult undo = service.undo();
    EXPECT_EQ(undo, (RenameBatchResult{{}, false, "已有改名或撤销操作正在进行"}));
  }

  // An unparsable journal makes execute and undo refuse, can_undo false and read_journal_state
  // throw RenameJournalError, while a.txt stays where it is.
  write_file(journal_path, "not json");
  batch = service.execute({ready(at("a.txt"), at("b.txt"))});
  EXPECT_EQ(outcome(batch), std::vector<std::string>{"error 改名记录不可用，已停止操作 a.txt>b.txt"});
  EXPECT_EQ(service.undo(), (RenameBatchResult{{}, false, "改名记录不可用，无法安全撤销"}));
  EXPECT_FALSE(service.can_undo());
  EXPECT_THROW(service.read_journal_state(), RenameJournalError);
  EXPECT_TRUE(entry_exists(at("a.txt")));
}

TEST_F(BatchRenameServiceTest, ABatchWhoseJournalWouldOutgrowItsCapIsRefusedUpFront) {
  // Long folder names make each row large: 1100 rows of about 7.8 KB pass 8 MiB.
  std::string deep = folder.path().string();
  // Nests 200-character folder names until the path passes 3700 characters, so each row, which
  // holds both a source and a target path, is large.
  while (deep.size() < 3700) {
    deep += "/" + std::string(200, 'd');
    fs::create_directory(deep);
  }
  std::vector<RenameEntry> plan;
  for (int i = 0; i < 1100; ++i) {
    const std::string name = deep + "/" + std::to_string(i);
    write_file(name + ".txt", "x");
    plan.push_back(ready(name + ".txt", name + "-new.txt"));
  }
  // Refused before any save, so saves stays 0, yet every entry still gets an item and no file
  // moves.
  const RenameBatchResult batch = service.execute(plan);
  EXPECT_FALSE(batch.journal_available);
  EXPECT_EQ(batch.message, "文件路径过长或数量过多，改名记录将超出大小上限，请分批改名");
  EXPECT_EQ(batch.items.size(), plan.size());
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(entry_exists(deep + "/0.txt"));
}

// The after_rename hook recreates a.txt right after the move; the run still counts as a success
// with a different message and the row is done, but undo then leaves the newcomer in place.
TEST_F(BatchRenameServiceTest, AnOldNameTakenAgainIsStillRecordedAsRenamed) {
  files({"a.txt"});
  after_rename = [&] { write_file(at("a.txt"), "newcomer"); };
  const RenameBatchResult batch = service.execute({ready(at("a.txt"), at("b.txt"))});
  EXPECT_EQ(outcome(batch), std::vector<std::string>{"success 改名成功，但原文件名仍然存在 a.txt>b.txt"});
  EXPECT_EQ(service.journal().load().entries[0].state, RowState::done);
  after_rename = nullptr;
  EXPECT_EQ(service.read_journal_state().mappings.size(), 1U);
  // Undo cannot take the old name back while the newcomer holds it.
  EXPECT_EQ(outcome(service.undo()), std::vector<std::string>{"error 目标文件名已被占用，已跳过 b.txt>a.txt"});
  EXPECT_EQ(read_file(at("a.txt")), "newcomer");
  EXPECT_EQ(read_file(at("b.txt")), "a.txt");
}

// Undo walks the rows newest first: the edited file comes first and is refused as changed, the
// other three move back, and progress counts all four, refused one included.
TEST_F(BatchRenameServiceTest, UndoRestoresTheLastBatchNewestFirst) {
  files({"A.txt", "B.txt", "C.txt", "edited.txt"});
  service.execute({ready(at("A.txt"), at("A1.txt")), ready(at("B.txt"), at("B1.txt")),
                   ready(at("C.txt"), at("C1.txt")), ready(at("edited.txt"), at("edited1.txt"))});
  // Rewriting edited1.txt changes its stamp, so undo treats it as changed since the batch.
  write_file(at("edited1.txt"), "edited after the batch");
  std::vector<std::string> progress;
  const RenameBatchResult undo = service.undo({.progress = [&](std::size_t done, std::size_t total, const RenameResult&) {
    progress.push_back(std::to_string(done) + "/" + std::to_string(total));
  }});
  EXPECT_EQ(outcome(undo), (std::vector<std::string>{"error 文件已发生变化，请重新预览 edited1.txt>edited.txt",
                                                      "success 撤销成功 C1.txt>C.txt", "success 撤销成功 B1.txt>B.txt",
                                                      "success 撤销成功 A1.txt>A.txt"}));
  EXPECT_EQ(progress, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
  EXPECT_EQ(undo.message, "");
  EXPECT_EQ(read_file(at("A.txt")), "A.txt");
  // The edited file's row stays undoable; the undone rows report their way back.
  EXPECT_TRUE(service.can_undo());
  const JournalState state = service.read_journal_state();
  ASSERT_EQ(state.mappings.size(), 3U);
  // The first mapping now runs from A1.txt back to A.txt, the direction of the undo.
  EXPECT_EQ(state.mappings[0], (RenameResult{at("A1.txt"), at("A.txt"), ResultStatus::success, "文件名已同步"}));

  // With the file gone, the row that stayed undoable fails with the not-found message instead of
  // the changed-file one.
  fs::remove(at("edited1.txt"));
  EXPECT_EQ(service.undo().items[0].message, "文件不存在、不可访问或所在目录不安全");
}

// With no journal, undo reports nothing to undo, yet reports the journal as available and creates
// no file; a set cancel event stops an undo before any save, listing items newest first with an
// empty batch message.
TEST_F(BatchRenameServiceTest, UndoWithNothingToRestoreOrCancelled) {
  EXPECT_EQ(service.undo(), (RenameBatchResult{{}, true, "没有可撤销的改名记录"}));
  EXPECT_EQ(journal_text(), "<none>");
  EXPECT_EQ(service.read_journal_state().mappings.size(), 0U);

  files({"a.txt", "b.txt"});
  service.execute({ready(at("a.txt"), at("a1.txt")), ready(at("b.txt"), at("b1.txt"))});
  transfers::ControlEvent cancel;
  cancel.set();
  const auto saves_before = saves;
  const RenameBatchResult cancelled = service.undo({.cancel_event = &cancel});
  EXPECT_EQ(outcome(cancelled), (std::vector<std::string>{"cancelled 已取消，文件未撤销 b1.txt>b.txt",
                                                           "cancelled 已取消，文件未撤销 a1.txt>a.txt"}));
  EXPECT_EQ(cancelled.message, "");
  EXPECT_EQ(saves, saves_before);

  // This undo restores both files, so the next one finds nothing to undo.
  service.undo();
  EXPECT_EQ(service.undo().message, "没有可撤销的改名记录");
}

// The undo counterpart of AFailedSaveStopsTheBatch: failing save 1 moves nothing back, while
// failing save 2 comes after every file moved back, so all report success but the rows stay
// undo_pending and can_undo is false.
TEST_F(BatchRenameServiceTest, UndoStopsOnAFailedSave) {
  files({"a.txt", "b.txt", "c.txt"});
  service.execute({ready(at("a.txt"), at("a1.txt")), ready(at("b.txt"), at("b1.txt")),
                   ready(at("c.txt"), at("c1.txt"))});
  saves = 0;
  fail_save_at = 1;  // before the first move back
  RenameBatchResult undo = service.undo();
  const std::string stopped = "改名记录无法保存，已停止后续操作";
  EXPECT_EQ(outcome(undo), (std::vector<std::string>{"error " + stopped + " c1.txt>c.txt",
                                                      "error " + stopped + " b1.txt>b.txt",
                                                      "error " + stopped + " a1.txt>a.txt"}));
  // c1.txt is still there: the failed first save comes before any move back.
  EXPECT_TRUE(entry_exists(at("c1.txt")));

  // Right after the moves back: each file moved as reported, and the next
  // operation settles the rows from the disk.
  saves = 0;
  fail_save_at = 2;
  undo = service.undo();
  const std::string stop = "改名记录无法保存，已停止后续操作；可在重启后核对恢复";
  EXPECT_EQ(outcome(undo), (std::vector<std::string>{"success 撤销成功 c1.txt>c.txt", "success 撤销成功 b1.txt>b.txt",
                                                      "success 撤销成功 a1.txt>a.txt"}));
  EXPECT_EQ(undo.message, stop);
  // Rows keep execute order, so entries[2] is c's row, the first one undone.
  EXPECT_EQ(service.journal().load().entries[2].state, RowState::undo_pending);
  EXPECT_EQ(service.read_journal_state().mappings[2],
            (RenameResult{at("c1.txt"), at("c.txt"), ResultStatus::success, "文件名已同步"}));
  EXPECT_FALSE(service.can_undo());
}

// A large batch goes in groups that grow with it: 40 files take groups of
// 16, 16 and 8 rows, two saves each. Every file's row is on disk as
// "pending" before it moves, and a failed save stops at the group it hits.
TEST_F(BatchRenameServiceTest, LargeBatchesSaveOncePerGroupBeforeAndAfterItsMoves) {
  constexpr int FILES = 40;
  std::vector<RenameEntry> plan;
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "f" + std::to_string(i);
    write_file(at(name + ".txt"), name);
    plan.push_back(ready(at(name + ".txt"), at(name + "-new.txt")));
  }
  int moves = 0;
  // Before each move, the row for the file about to move must already be on disk as pending; moves
  // also indexes the plan, so rows must appear in plan order.
  before_rename = [&] {
    const JournalDocument on_disk = service.journal().load();
    ASSERT_GT(on_disk.entries.size(), static_cast<std::size_t>(moves));
    EXPECT_EQ(on_disk.entries[moves].source, plan[moves].source.string());
    EXPECT_EQ(on_disk.entries[moves].state, RowState::pending);
    ++moves;
  };
  std::vector<std::size_t> progress;
  const RenameBatchResult batch =
      service.execute(plan, {.progress = [&](std::size_t done, std::size_t, const RenameResult&) {
                        progress.push_back(done);
                      }});
  EXPECT_EQ(saves, 6);
  EXPECT_EQ(moves, FILES);
  ASSERT_EQ(progress.size(), static_cast<std::size_t>(FILES));
  for (int i = 0; i < FILES; ++i) EXPECT_EQ(progress[i], static_cast<std::size_t>(i + 1));
  for (const auto& item : batch.items) EXPECT_EQ(item.status, ResultStatus::success);
  before_rename = nullptr;
  ASSERT_EQ(service.undo().items.size(), static_cast<std::size_t>(FILES));
  // Eight in all: six from execute and two from the undo.
  EXPECT_EQ(saves, 8);  // the undo takes the whole batch as one group

  struct Case {
    int failing_save;
    int renamed;
    const char* message;
  };
  // With groups of 16, 16 and 8, save 3 announces the second group and fails before its moves,
  // leaving 16 renamed; save 4 follows the second group's moves, leaving 32 renamed and adding the
  // recovery hint.
  for (const Case& c : {Case{3, 16, "改名记录无法保存，已停止后续操作"},
                        Case{4, 32, "改名记录无法保存，已停止后续操作；可在重启后核对恢复"}}) {
    SCOPED_TRACE(c.failing_save);
    saves = 0;
    fail_save_at = c.failing_save;
    const RenameBatchResult stopped = service.execute(plan);
    EXPECT_EQ(stopped.message, c.message);
    for (int i = 0; i < FILES; ++i) {
      EXPECT_EQ(stopped.items[i].status, i < c.renamed ? ResultStatus::success : ResultStatus::error) << i;
      EXPECT_EQ(entry_exists(plan[i].target), i < c.renamed) << i;
    }
    // Disarmed before reading the state and undoing, so those saves succeed and every file is back
    // under its old name for the next case.
    fail_save_at = 0;
    EXPECT_EQ(service.read_journal_state().mappings.size(), static_cast<std::size_t>(c.renamed));
    EXPECT_EQ(service.undo().items.size(), static_cast<std::size_t>(c.renamed));
    for (int i = 0; i < FILES; ++i) ASSERT_TRUE(entry_exists(plan[i].source)) << i;
  }
}

// build_plan with a name option numbers the files in the order given, keeping each extension, and
// undo then restores all three names.
TEST_F(BatchRenameServiceTest, APlanRunsEndToEnd) {
  files({"IMG_1.jpg", "IMG_2.jpg", "notes.txt"});
  RenameOptions options;
  options.name = "旅行";
  const auto plan = build_plan({at("IMG_1.jpg"), at("notes.txt"), at("IMG_2.jpg")}, options);
  const RenameBatchResult batch = service.execute(plan);
  EXPECT_EQ(outcome(batch), (std::vector<std::string>{"success 改名成功 IMG_1.jpg>旅行_001.jpg",
                                                       "success 改名成功 notes.txt>旅行_002.txt",
                                                       "success 改名成功 IMG_2.jpg>旅行_003.jpg"}));
  service.undo();
  EXPECT_TRUE(entry_exists(at("IMG_1.jpg")) && entry_exists(at("notes.txt")) && entry_exists(at("IMG_2.jpg")));
}

}  // namespace
}  // namespace kovra::rename
