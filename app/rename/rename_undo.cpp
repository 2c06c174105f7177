#include "app/rename/rename_undo.h"

#include <optional>
#include <system_error>

#include "app/rename/journal_groups.h"
#include "app/rename/journal_reconciliation.h"
#include "app/rename/rename_checks.h"
#include "app/rename/rename_errors.h"
#include "app/rename/run_outcomes.h"

namespace kovra::rename {
namespace {

constexpr const char* CANCELLED = "已取消，文件未撤销";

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
    run_in_groups(
        journal_, draft_, results_, controls_.progress, stop_, [this](std::size_t index) { return admit(index); },
        [this](std::size_t index, std::size_t row) { restore(index, row); });
    RenameBatchResult batch;
    batch.items = std::move(results_);
    batch.message = !stop_.empty() ? stop_ : (selected_.empty() ? "没有可撤销的改名记录" : "");
    return batch;
  }

 private:
  bool cancelled() const { return controls_.cancel_event != nullptr && controls_.cancel_event->is_set(); }

  // The first check of one selected row: the row's index when it joins the
  // group, announced "undo_pending"; else nothing, its result is final and
  // the row unchanged.
  std::optional<std::size_t> admit(std::size_t index) {
    const JournalRow& row = draft_.entries()[selected_[index]];
    // The move back: from the name the batch gave to the name it had.
    RenameResult& result = results_[index];
    result = RenameResult{row.target, row.source, ResultStatus::error, stop_};
    if (!stop_.empty()) return std::nullopt;
    if (cancelled()) {
      record(result, ResultStatus::cancelled, CANCELLED);
      return std::nullopt;
    }
    if (std::string error = check(row); !error.empty()) {
      record(result, ResultStatus::error, error);
      return std::nullopt;
    }
    draft_.settle_entry(selected_[index], RowState::undo_pending, ResultStatus::error, "正在撤销");
    return selected_[index];
  }

  void restore(std::size_t index, std::size_t row_index) {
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
