#pragma once
// How the rename and undo runs record the outcome of one file in its result,
// kept in place among the run's results.

#include <string>
#include <utility>

#include "app/rename/rename_result.h"

namespace kovra::rename {

// Gives `result` its `status` and `message`.
inline void record(RenameResult& result, ResultStatus status, std::string message) {
  result.status = status;
  result.message = std::move(message);
}

}  // namespace kovra::rename
