#pragma once
// What the batch rename hands on to the rest of the program: the outcome of
// one file of a rename or undo run (`RenameResult`) and the key under which
// every party compares rename paths (`path_key`, from path_identity.h).
//
// The batch rename controller shows results in its table; the main window
// takes the successful ones as a mapping from `source` to `target` for the
// download history, and finds the files of its tasks by `path_key`, so that
// two paths that differ only in letter case are one file everywhere.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/enum_text.h"
#include "app/rename/path_identity.h"

namespace kovra::rename {

enum class ResultStatus {
  success,    // renamed, undone, or shown applied by the journal
  skipped,    // not "ready" in the plan, so no rename was tried
  error,      // a check refused it, the move failed, or the run was refused
  cancelled,  // the user stopped the run before this file was touched
};

// One file of a rename or undo run. After a rename `source` is the old path
// and `target` the new one; after an undo `source` is the name the batch gave
// and `target` the restored name.
struct RenameResult {
  std::filesystem::path source;
  std::filesystem::path target;
  ResultStatus status = ResultStatus::error;
  std::string message;  // Chinese, shown to the user as it stands

  bool operator==(const RenameResult&) const = default;
};

}  // namespace kovra::rename

template <>
struct kovra::EnumTraits<kovra::rename::ResultStatus> {
  static constexpr std::string_view name = "ResultStatus";
  static constexpr std::array<std::pair<kovra::rename::ResultStatus, std::string_view>, 4> values{{
      {kovra::rename::ResultStatus::success, "success"},
      {kovra::rename::ResultStatus::skipped, "skipped"},
      {kovra::rename::ResultStatus::error, "error"},
      {kovra::rename::ResultStatus::cancelled, "cancelled"},
  }};
};
