#pragma once
// The preview plan: one row per chosen file, in the given order, with the new
// path, a status and a Chinese message. It reads each file's status and each
// folder's entries once and changes nothing. Only "ready" rows are renamed
// later, and execution checks each file again against the stamp taken here.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/domain/datetime.h"
#include "app/rename/rename_records.h"

namespace kovra::rename {

struct PlanContext {
  // Files in use by unfinished downloads: never renamed, and their names count as taken.
  std::vector<std::filesystem::path> blocked_paths;
  // The local wall-clock time of the date source "today"; read once from
  // `clock` (or the system's local time) when absent.
  std::optional<DateTime> now;
  std::function<DateTime()> clock;
};

// One entry per path, in order, `source` exactly the given path. Problems of
// single files become statuses; only unexpected errors are raised.
std::vector<RenameEntry> build_plan(const std::vector<std::filesystem::path>& paths, const RenameOptions& options,
                                    const PlanContext& context = {});

}  // namespace kovra::rename
