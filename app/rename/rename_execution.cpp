#include "app/rename/rename_execution.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "app/rename/journal_groups.h"
#include "app/rename/journal_reconciliation.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_checks.h"
#include "app/rename/rename_errors.h"
#include "app/rename/run_outcomes.h"

namespace kovra::rename {
namespace {

constexpr const char* CANCELLED = "已取消，文件未改名";

// Every message the engine writes into a journal row is a fixed text of at
// most 20 characters; this bound (in bytes) covers them with room to spare.
constexpr std::size_t MAX_ROW_MESSAGE_BYTES = 96;

RenameBatchResult refused(const std::vector<RenameEntry>& entries, std::size_t count, const std::string& message) {
  RenameBatchResult result;
  result.journal_available = false;
  result.message = message;
  result.items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    result.items.push_back({entries[i].source, entries[i].target, ResultStatus::error, message});
  }
  return result;
}

// The most bytes the journal can take during this batch: the batch before
// (kept until the first rename succeeds) and one row per ready entry with the
// longest state, status and message a row can hold.
std::size_t largest_journal_size(const std::vector<RenameEntry>& entries, const JournalDocument& before) {
  JournalDocument start;
  start.previous = before.entries;
  std::size_t size = encoded_document_size(start);
  const std::string longest_message(MAX_ROW_MESSAGE_BYTES, 'x');
  for (const RenameEntry& entry : entries) {
    if (entry.status != PlanStatus::ready || !entry.stamp) continue;
    const JournalRow row{pure_text(entry.source.native()), pure_text(entry.target.native()), *entry.stamp,
                         RowState::undo_pending, ResultStatus::cancelled, longest_message};
    size += encoded_row_size(row) + 1;
  }
  return size;
}

// One batch, group by group (journal_groups.h). For every file the order
// that makes its move crash-safe holds: its "pending" row is on disk before
// it moves, and its outcome is saved after.
class Batch {
 public:
  Batch(const RenameJournal& journal, const std::vector<RenameEntry>& entries, const RunControls& controls,
        const MoveHooks* hooks)
      : journal_(journal),
        entries_(entries),
        controls_(controls),
        hooks_(hooks),
        results_(entries.size()) {}

  RenameBatchResult run(const JournalDocument& before) {
    JournalDocument start;
    start.previous = before.entries;
    draft_ = JournalDraft(start);
    for (const RenameEntry& entry : entries_) selected_sources_.insert(path_key(entry.source));
    run_in_groups(
        journal_, draft_, results_, controls_.progress, halt_, [this](std::size_t index) { return admit(index); },
        [this](std::size_t index, std::size_t row) { move(entries_[index], results_[index], row); });
    // A batch that renamed nothing leaves the batch before as the one to undo.
    // With no save failed, the journal was written once it held a row.
    if (!draft_.entries().empty() && halt_.empty() && !renamed_) {
      try {
        journal_.save(before);
      } catch (const posix::FileError&) {
        halt_ = SAVE_FAILED;
      }
    }
    return RenameBatchResult{std::move(results_), true, halt_};
  }

 private:
  bool cancelled() const { return controls_.cancel_event != nullptr && controls_.cancel_event->is_set(); }

  // The first checks of one entry, which touch neither the file nor the
  // journal: the index of its row when the row joins the group (announced
  // "pending"), else nothing and its result is final.
  std::optional<std::size_t> admit(std::size_t index) {
    const RenameEntry& entry = entries_[index];
    RenameResult& result = results_[index];
    result = RenameResult{entry.source, entry.target, ResultStatus::error, halt_};
    if (!halt_.empty()) return std::nullopt;
    if (cancelled()) {
      record(result, ResultStatus::cancelled, CANCELLED);
      return std::nullopt;
    }
    if (entry.status != PlanStatus::ready) {
      record(result, ResultStatus::skipped, entry.message.empty() ? "该文件无需改名" : entry.message);
      return std::nullopt;
    }
    const std::string source_key = path_key(entry.source);
    const std::string target_key = path_key(entry.target);
    if (selected_sources_.contains(target_key)) {
      record(result, ResultStatus::error, "目标文件名属于本次选择的文件，已跳过");
      return std::nullopt;
    }
    if (seen_sources_.contains(source_key) || seen_targets_.contains(target_key)) {
      record(result, ResultStatus::error, "文件或目标名重复，已跳过");
      return std::nullopt;
    }
    if (std::string error = check(entry); !error.empty()) {
      record(result, ResultStatus::error, error);
      return std::nullopt;
    }
    seen_sources_.insert(source_key);
    seen_targets_.insert(target_key);
    draft_.append_entry({pure_text(entry.source.native()), pure_text(entry.target.native()), *entry.stamp,
                         RowState::pending, ResultStatus::error, "正在改名"});
    return draft_.entries().size() - 1;
  }

  void move(const RenameEntry& entry, RenameResult& result, std::size_t row) {
    const std::string error = check(entry);
    if (cancelled()) {
      settle(result, row, RowState::failed, ResultStatus::cancelled, CANCELLED);
    } else if (!error.empty()) {
      settle(result, row, RowState::failed, ResultStatus::error, error);
    } else {
      try {
        move_no_replace(entry.source, entry.target, *entry.stamp, hooks_);
        settle(result, row, RowState::done, ResultStatus::success, "改名成功");
      } catch (const MoveKeptAtTarget&) {
        // The file is verified under its new name: record the rename so that
        // undo and the history follow it, and say what went wrong.
        settle(result, row, RowState::done, ResultStatus::success, "改名成功，但原文件名仍然存在");
      } catch (const posix::FileError&) {
        settle(result, row, RowState::failed, ResultStatus::error, "改名失败，文件被占用或目标名已存在");
      }
    }
  }

  // Gives the result and the journal row one outcome; a rename drops the
  // batch before, which from now on can no longer be undone.
  void settle(RenameResult& result, std::size_t row, RowState state, ResultStatus status, const std::string& message) {
    record(result, status, message);
    draft_.settle_entry(row, state, status, message);
    if (state == RowState::done) {
      renamed_ = true;
      draft_.drop_previous();
    }
  }

  std::string check(const RenameEntry& entry) const {
    return move_error(journal_, entry.source, entry.target, entry.stamp, controls_.is_blocked);
  }

  const RenameJournal& journal_;
  const std::vector<RenameEntry>& entries_;
  const RunControls& controls_;
  const MoveHooks* hooks_;
  JournalDraft draft_;
  std::vector<RenameResult> results_;
  std::string halt_;
  bool renamed_ = false;
  std::unordered_set<std::string> selected_sources_;
  std::unordered_set<std::string> seen_sources_;
  std::unordered_set<std::string> seen_targets_;
};

}  // namespace

RenameBatchResult execute_batch(const RenameJournal& journal, const std::vector<RenameEntry>& entries,
                                const RunControls& controls, const MoveHooks* hooks) {
  if (entries.size() > JOURNAL_MAX_ENTRIES) {
    return refused(entries, JOURNAL_MAX_ENTRIES + 1, "单次文件数量过多，请分批改名");
  }
  try {
    const JournalOperation operation = journal.operation();
    const JournalDocument before = reconcile(journal);
    if (largest_journal_size(entries, before) > JOURNAL_MAX_BYTES) {
      return refused(entries, entries.size(), "文件路径过长或数量过多，改名记录将超出大小上限，请分批改名");
    }
    return Batch(journal, entries, controls, hooks).run(before);
  } catch (const RenameJournalBusy& busy) {
    return refused(entries, entries.size(), busy.what());
  } catch (const posix::FileError&) {
    return refused(entries, entries.size(), "改名记录不可用，已停止操作");
  } catch (const std::system_error&) {
    return refused(entries, entries.size(), "改名记录不可用，已停止操作");
  }
}

}  // namespace kovra::rename
