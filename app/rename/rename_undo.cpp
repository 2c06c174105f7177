#include "app/rename/rename_undo.h"

#include <system_error>

#include "app/rename/journal_groups.h"
#include "app/rename/journal_reconciliation.h"
#include "app/rename/rename_checks.h"
#include "app/rename/rename_errors.h"
#include "app/rename/run_outcomes.h"

namespace kovra::rename {
namespace {

constexpr const char* CANCELLED = "已取消，文件未撤销";
constexpr const char* SAVE_FAILED = "改名记录无法保存，已停止后续操作";
constexpr const char* SAVE_FAILED_AFTER_MOVE = "改名记录无法保存，已停止后续操作；可在重启后核对恢复";

// The undo of one batch, group by group (journal_groups.h): each row is
// saved "undo_pending" before its file moves back and saved again with the
// outcome after. The journal already holds the whole batch, so the first
// group usually takes every row.
class Undo {
 public:
  Undo(const RenameJournal& journal, const RunControls& controls, const MoveHooks* hooks)
      : journal_(journal), controls_(controls), hooks_(hooks) {}

  RenameBatchResult run(const JournalDocument& document) {
    draft_ = JournalDraft(document);
    // The last renamed file goes back first.
    for (std::size_t i = document.entries.size(); i-- > 0;) {
      if (document.entries[i].state == RowState::done) selected_.push_back(i);
    }
    results_.resize(selected_.size());
    OrderedProgress progress(controls_.progress, results_);
    for (std::size_t next = 0; next < selected_.size();) next = run_group(next, progress);
    progress.report_before(results_.size());
    RenameBatchResult batch;
    batch.items = std::move(results_);
    batch.message = !stop_.empty() ? stop_ : (selected_.empty() ? "没有可撤销的改名记录" : "");
    return batch;
  }

 private:
  bool cancelled() const { return controls_.cancel_event != nullptr && controls_.cancel_event->is_set(); }

  // Decides the selected rows from `first` on until the group is full,
  // announces them in one save, moves their files back and saves the
  // outcomes; returns the index of the first selected row left over.
  std::size_t run_group(std::size_t first, OrderedProgress& progress) {
    const std::size_t wanted = group_rows(draft_.entries().size());
    std::vector<std::size_t> members;  // indices into selected_
    std::size_t next = first;
    for (; next < selected_.size() && members.size() < wanted; ++next) {
      if (admit(next)) members.push_back(next);
    }
    if (members.empty()) return next;
    try {
      journal_.save(draft_);
    } catch (const posix::FileError&) {
      // Nothing moves back; from the group's first row on, the undo stops.
      stop_ = SAVE_FAILED;
      for (std::size_t i = members.front(); i < next; ++i) record(results_[i], ResultStatus::error, stop_);
      return next;
    }
    for (const std::size_t member : members) {
      restore(member);
      progress.report_before(member + 1);
    }
    try {
      journal_.save(draft_);
    } catch (const posix::FileError&) {
      // These files did or did not move back as reported; no further file is touched.
      stop_ = SAVE_FAILED_AFTER_MOVE;
      for (std::size_t i = members.back() + 1; i < next; ++i) record(results_[i], ResultStatus::error, stop_);
    }
    return next;
  }

  // The first check of one selected row: true when it joins the group,
  // announced "undo_pending"; else its result is final and the row unchanged.
  bool admit(std::size_t index) {
    const JournalRow& row = draft_.entries()[selected_[index]];
    // The move back: from the name the batch gave to the name it had.
    RenameResult& result = results_[index];
    result = RenameResult{row.target, row.source, ResultStatus::error, stop_};
    if (!stop_.empty()) return false;
    if (cancelled()) {
      record(result, ResultStatus::cancelled, CANCELLED);
      return false;
    }
    if (std::string error = check(row); !error.empty()) {
      record(result, ResultStatus::error, error);
      return false;
    }
    draft_.settle_entry(selected_[index], RowState::undo_pending, ResultStatus::error, "正在撤销");
    return true;
  }

  void restore(std::size_t index) {
    const std::size_t row_index = selected_[index];
    const JournalRow row = draft_.entries()[row_index];
    RenameResult& result = results_[index];
    const auto settle = [&](RowState state, ResultStatus status, const std::string& message) {
      record(result, status, message);
      draft_.settle_entry(row_index, state, status, message);
    };
    const std::string error = check(row);
    if (cancelled()) {
      settle(RowState::done, ResultStatus::cancelled, CANCELLED);
    } else if (!error.empty()) {
      settle(RowState::done, ResultStatus::error, error);
    } else {
      try {
        move_no_replace(row.target, row.source, row.stamp, hooks_);
        settle(RowState::undone, ResultStatus::success, "撤销成功");
      } catch (const MoveKeptAtTarget&) {
        // Restored and verified, but the renamed name was taken again
        // meanwhile: record the undo so that the history follows it.
        settle(RowState::undone, ResultStatus::success, "撤销成功，但改名后的文件名仍然存在");
      } catch (const posix::FileError&) {
        settle(RowState::done, ResultStatus::error, "撤销失败，文件被占用或原文件名已存在");
      }
    }
  }

  std::string check(const JournalRow& row) const {
    return move_error(journal_, row.target, row.source, row.stamp, controls_.is_blocked);
  }

  const RenameJournal& journal_;
  const RunControls& controls_;
  const MoveHooks* hooks_;
  JournalDraft draft_;
  std::vector<std::size_t> selected_;  // row indices, newest first
  std::vector<RenameResult> results_;  // one per selected row
  std::string stop_;
};

RenameBatchResult unavailable(std::string message) {
  RenameBatchResult result;
  result.journal_available = false;
  result.message = std::move(message);
  return result;
}

}  // namespace

RenameBatchResult undo_last_batch(const RenameJournal& journal, const RunControls& controls, const MoveHooks* hooks) {
  try {
    const JournalOperation operation = journal.operation();
    return Undo(journal, controls, hooks).run(reconcile(journal));
  } catch (const RenameJournalBusy& busy) {
    return unavailable(busy.what());
  } catch (const posix::FileError&) {
    return unavailable("改名记录不可用，无法安全撤销");
  } catch (const std::system_error&) {
    return unavailable("改名记录不可用，无法安全撤销");
  }
}

JournalState read_journal_state(const RenameJournal& journal) {
  const JournalDocument document = reconcile(journal);
  JournalState state;
  for (const JournalRow& row : document.entries) {
    if (row.state == RowState::done) {
      state.undo_available = true;
      if (matches(row.target, row.stamp)) {
        state.mappings.push_back({row.source, row.target, ResultStatus::success, "文件名已同步"});
      }
    } else if (row.state == RowState::undone && matches(row.source, row.stamp)) {
      state.mappings.push_back({row.target, row.source, ResultStatus::success, "文件名已同步"});
    }
  }
  return state;
}

}  // namespace kovra::rename
