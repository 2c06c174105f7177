#include "app/rename/journal_reconciliation.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "app/rename/no_replace_move.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_checks.h"
#include "app/rename/rename_errors.h"

namespace kovra::rename {
namespace {

struct Settlement {
  RowState state;
  ResultStatus status;
  const char* message;
};

bool is_absent(const std::string& path) {
  try {
    return absent(path);
  } catch (const posix::FileError&) {
    std::throw_with_nested(RenameJournalError("改名记录状态无法确认，已停止操作"));
  }
}

// Where the file of a row is: at its source (and nothing at the target), at
// its target (and nothing at the source), or neither.
enum class Place { source, target, gone, unknown };

Place locate(const JournalRow& row) {
  if (matches(row.source, row.stamp) && is_absent(row.target)) return Place::source;
  if (matches(row.target, row.stamp) && is_absent(row.source)) return Place::target;
  // A file deleted after the crash leaves both names free. Its row is
  // settled when the folder is there to prove it; a folder that is gone
  // (an unmounted drive) may come back, so such a row stays unsettled.
  if (is_absent(row.source) && is_absent(row.target)) {
    struct stat folder {};
    if (::lstat(parent_text(row.source).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) return Place::gone;
  }
  return Place::unknown;
}

Settlement settle(RowState state, Place place) {
  const bool pending = state == RowState::pending;
  switch (place) {
    case Place::source:
      return pending ? Settlement{RowState::failed, ResultStatus::error, "上次改名尚未执行"}
                     : Settlement{RowState::undone, ResultStatus::success, "已恢复撤销记录"};
    case Place::target:
      return pending ? Settlement{RowState::done, ResultStatus::success, "已恢复改名记录"}
                     : Settlement{RowState::done, ResultStatus::error, "上次撤销尚未执行"};
    case Place::gone:
      return pending ? Settlement{RowState::failed, ResultStatus::error, "文件已不存在，上次改名未完成"}
                     : Settlement{RowState::failed, ResultStatus::error, "文件已不存在，上次撤销未完成"};
    case Place::unknown:
      break;
  }
  throw RenameJournalError("改名记录状态无法确认，请核对本地文件后重试");
}

bool applied(const JournalRow& row) { return row.state == RowState::done || row.state == RowState::undone; }

}  // namespace

JournalDocument reconcile(const RenameJournal& journal) {
  JournalDocument document = journal.load();
  const auto unsafe = [&](const JournalRow& row) { return !paths_error(journal, row.source, row.target).empty(); };
  if (std::any_of(document.entries.begin(), document.entries.end(), unsafe) ||
      (document.previous && std::any_of(document.previous->begin(), document.previous->end(), unsafe))) {
    throw RenameJournalError("改名记录含有不安全的路径，已停止操作");
  }
  for (JournalRow& row : document.entries) {
    if (row.state != RowState::pending && row.state != RowState::undo_pending) continue;
    const Settlement settlement = settle(row.state, locate(row));
    row.state = settlement.state;
    row.status = settlement.status;
    row.message = settlement.message;
  }
  if (document.previous && std::none_of(document.entries.begin(), document.entries.end(), applied)) {
    document.entries = std::move(*document.previous);
  }
  document.previous.reset();
  return document;
}

}  // namespace kovra::rename
