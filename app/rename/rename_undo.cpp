#include "app/rename/rename_undo.h"

#include <system_error>

#include "app/rename/journal_reconciliation.h"
#include "app/rename/rename_checks.h"
#include "app/rename/rename_errors.h"
#include "app/rename/run_outcomes.h"

namespace kovra::rename {
namespace {

constexpr const char* CANCELLED = "已取消，文件未撤销";

class Undo {
 public:
  Undo(const RenameJournal& journal, const RunControls& controls, const MoveHooks* hooks)
      : journal_(journal), controls_(controls), hooks_(hooks) {}

  RenameBatchResult run(JournalDocument document) {
    document_ = std::move(document);
    std::vector<std::size_t> selected;
    for (std::size_t i = document_.entries.size(); i-- > 0;) {
      if (document_.entries[i].state == RowState::done) selected.push_back(i);
    }
    RenameBatchResult batch;
    for (const std::size_t index : selected) {
      batch.items.push_back(restore(document_.entries[index]));
      notify(controls_.progress, batch.items.size(), selected.size(), batch.items.back());
    }
    batch.message = !stop_.empty() ? stop_ : (selected.empty() ? "没有可撤销的改名记录" : "");
    return batch;
  }

 private:
  bool cancelled() const { return controls_.cancel_event != nullptr && controls_.cancel_event->is_set(); }

  RenameResult restore(JournalRow& row) {
    // The move back: from the name the batch gave to the name it had.
    RenameResult result{row.target, row.source, ResultStatus::error, stop_};
    if (!stop_.empty()) return result;
    if (cancelled()) return with_outcome(result, ResultStatus::cancelled, CANCELLED);
    if (std::string error = check(row); !error.empty()) return with_outcome(result, ResultStatus::error, error);

    const JournalRow before = row;
    settle(result, row, RowState::undo_pending, ResultStatus::error, "正在撤销");
    try {
      journal_.save(document_);
    } catch (const posix::FileError&) {
      row = before;
      stop_ = "改名记录无法保存，已停止后续操作";
      return with_outcome(result, ResultStatus::error, stop_);
    }
    const std::string error = check(row);
    if (cancelled()) {
      settle(result, row, RowState::done, ResultStatus::cancelled, CANCELLED);
    } else if (!error.empty()) {
      settle(result, row, RowState::done, ResultStatus::error, error);
    } else {
      try {
        move_no_replace(row.target, row.source, row.stamp, hooks_);
        settle(result, row, RowState::undone, ResultStatus::success, "撤销成功");
      } catch (const MoveKeptAtTarget&) {
        // Restored and verified, but the renamed name was taken again
        // meanwhile: record the undo so that the history follows it.
        settle(result, row, RowState::undone, ResultStatus::success, "撤销成功，但改名后的文件名仍然存在");
      } catch (const posix::FileError&) {
        settle(result, row, RowState::done, ResultStatus::error, "撤销失败，文件被占用或原文件名已存在");
      }
    }
    try {
      journal_.save(document_);
    } catch (const posix::FileError&) {
      stop_ = "改名记录无法保存，已停止后续操作；可在重启后核对恢复";
    }
    return result;
  }

  std::string check(const JournalRow& row) const {
    return move_error(journal_, row.target, row.source, row.stamp, controls_.is_blocked);
  }

  const RenameJournal& journal_;
  const RunControls& controls_;
  const MoveHooks* hooks_;
  JournalDocument document_;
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
