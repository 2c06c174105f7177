#pragma once
// How the rename and undo runs record the outcome of one file: in its result
// alone while nothing is on disk yet, and in its journal row as well once the
// row is written, so that the table and the journal never tell two stories.

#include <string>
#include <utility>

#include "app/rename/rename_journal.h"
#include "app/rename/rename_result.h"

namespace kovra::rename {

// `result` with `status` and `message`, handed on.
inline RenameResult with_outcome(RenameResult& result, ResultStatus status, std::string message) {
  result.status = status;
  result.message = std::move(message);
  return std::move(result);
}

// Gives `row` the state, and both `row` and `result` the status and message.
inline void settle(RenameResult& result, JournalRow& row, RowState state, ResultStatus status,
                   const std::string& message) {
  row.state = state;
  row.status = status;
  row.message = message;
  result.status = status;
  result.message = message;
}

}  // namespace kovra::rename
