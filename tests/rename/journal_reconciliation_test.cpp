/*
 * Tests that reconcile settles a rename journal left mid-batch by checking which name each
 * interrupted row's file now has, and returns the settled document without writing it back. The
 * fixture keeps the journal under the test folder and builds rows whose stamp comes from a chosen
 * file, so a test lays out the disk first and then saves the journal. Cases cover a missing
 * journal, each pending and undo_pending outcome, falling back to the previous batch, rows that
 * cannot be decided, path checks and files removed after saving.
 */
#include "app/rename/journal_reconciliation.h"

#include <gtest/gtest.h>

#include "app/rename/rename_errors.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

class ReconciliationTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path at(const std::string& name) const { return folder / name; }
  // Until a test saves, this path holds no journal, which reconcile treats as
  // RenameJournal::empty().
  RenameJournal journal{folder / "state" / "rename-journal.json"};

  // A row for the file now at `where`, moving `source` to `target`.
  JournalRow row_for(const std::string& where, const std::string& source, const std::string& target,
                     RowState state) {
    // The stamp is read from `where`, not from source or target, so it identifies whichever file
    // the test placed. The error status and placeholder message stand for a row still in flight;
    // rows that reconcile settles get new ones.
    return JournalRow{at(source).string(), at(target).string(), file_stamp(at(where)), state, ResultStatus::error,
                      "正在改名"};
  }

  // Returns "" when reconcile does not throw, so a missing error shows up as a failed comparison.
  std::string settle_error() {
    try {
      reconcile(journal);
    } catch (const RenameJournalError& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(ReconciliationTest, NoJournalIsTheEmptyJournal) { EXPECT_EQ(reconcile(journal), RenameJournal::empty()); }

TEST_F(ReconciliationTest, InterruptedRowsAreSettledFromTheDisk) {
  write_file(at("moved-new.txt"), "1");
  write_file(at("kept-old.txt"), "2");
  write_file(at("undone-old.txt"), "3");
  write_file(at("stuck-new.txt"), "4");
  write_file(at("done-new.txt"), "5");
  JournalDocument doc;
  // A pending row whose file is at its target means the move ran, and at its source means it did
  // not; undo_pending rows read the other way round. The done row is already settled.
  doc.entries = {
      row_for("moved-new.txt", "moved-old.txt", "moved-new.txt", RowState::pending),
      row_for("kept-old.txt", "kept-old.txt", "kept-new.txt", RowState::pending),
      row_for("undone-old.txt", "undone-old.txt", "undone-new.txt", RowState::undo_pending),
      row_for("stuck-new.txt", "stuck-old.txt", "stuck-new.txt", RowState::undo_pending),
      row_for("done-new.txt", "done-old.txt", "done-new.txt", RowState::done),
  };
  // Rows of this batch did move, so the earlier batch is dropped from the result.
  doc.previous = std::vector<JournalRow>{row_for("done-new.txt", "p-old.txt", "p-new.txt", RowState::done)};
  journal.save(doc);

  const JournalDocument settled = reconcile(journal);
  const std::vector<std::tuple<RowState, ResultStatus, std::string>> expected{
      {RowState::done, ResultStatus::success, "已恢复改名记录"},
      {RowState::failed, ResultStatus::error, "上次改名尚未执行"},
      {RowState::undone, ResultStatus::success, "已恢复撤销记录"},
      {RowState::done, ResultStatus::error, "上次撤销尚未执行"},
      {RowState::done, ResultStatus::error, "正在改名"},  // settled rows are left alone
  };
  ASSERT_EQ(settled.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(settled.entries[i].state, std::get<0>(expected[i])) << i;
    EXPECT_EQ(settled.entries[i].status, std::get<1>(expected[i])) << i;
    EXPECT_EQ(settled.entries[i].message, std::get<2>(expected[i])) << i;
  }
  EXPECT_FALSE(settled.previous);
  EXPECT_EQ(journal.load(), doc);  // nothing is written
}

TEST_F(ReconciliationTest, TheBatchBeforeComesBackWhenThisOneAppliedNothing) {
  write_file(at("old.txt"), "x");
  write_file(at("earlier-new.txt"), "y");
  JournalDocument doc;
  // The only row's file is still at its source, so this batch applied nothing; reconcile returns
  // the earlier batch as the current entries and clears previous.
  doc.entries = {row_for("old.txt", "old.txt", "new.txt", RowState::pending)};
  doc.previous = std::vector<JournalRow>{row_for("earlier-new.txt", "earlier.txt", "earlier-new.txt", RowState::done)};
  journal.save(doc);
  const JournalDocument settled = reconcile(journal);
  EXPECT_EQ(settled.entries, *doc.previous);
  EXPECT_FALSE(settled.previous);
}

TEST_F(ReconciliationTest, RowsThatCannotBeToldApartStopEveryOperation) {
  write_file(at("old.txt"), "x");
  write_file(at("new.txt"), "y");
  JournalDocument doc;
  // Both names exist, so the row could be at either stage and reconcile throws instead of
  // guessing. A second call gives the same error because nothing was settled or saved.
  doc.entries = {row_for("old.txt", "old.txt", "new.txt", RowState::pending)};
  journal.save(doc);
  EXPECT_EQ(settle_error(), "改名记录状态无法确认，请核对本地文件后重试");
  EXPECT_EQ(settle_error(), "改名记录状态无法确认，请核对本地文件后重试");

  // Unsafe paths in either group stop before anything is settled.
  doc.previous = std::vector<JournalRow>{row_for("old.txt", "old.txt", "sub/new.txt", RowState::done)};
  journal.save(doc);
  EXPECT_EQ(settle_error(), "改名记录含有不安全的路径，已停止操作");
}

TEST_F(ReconciliationTest, AFileDeletedAfterACrashNoLongerLocksTheJournal) {
  write_file(at("gone.txt"), "x");
  JournalDocument doc;
  doc.entries = {row_for("gone.txt", "gone.txt", "renamed.txt", RowState::pending)};
  fs::create_directory(at("sub"));
  write_file(at("sub/undo.txt"), "y");
  doc.entries.push_back(row_for("sub/undo.txt", "sub/old.txt", "sub/undo.txt", RowState::undo_pending));
  journal.save(doc);
  // Removed after saving, so no name holds the stamped file; with the folder still there, each row
  // settles to failed with its rename or undo message.
  fs::remove(at("gone.txt"));
  fs::remove(at("sub/undo.txt"));

  const JournalDocument settled = reconcile(journal);
  EXPECT_EQ(settled.entries[0].state, RowState::failed);
  EXPECT_EQ(settled.entries[0].message, "文件已不存在，上次改名未完成");
  EXPECT_EQ(settled.entries[1].state, RowState::failed);
  EXPECT_EQ(settled.entries[1].message, "文件已不存在，上次撤销未完成");

  // Without its folder (an unmounted drive, say) the row stays unsettled.
  fs::remove_all(at("sub"));
  // One row whose folder is gone makes the whole call throw, though the other row could still be
  // settled.
  EXPECT_EQ(settle_error(), "改名记录状态无法确认，请核对本地文件后重试");
}

}  // namespace
}  // namespace kovra::rename
