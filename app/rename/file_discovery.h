#pragma once
// Expands chosen or dropped files and folders into a bounded list of regular
// files that the batch rename may touch, with a warning for everything it
// passed over. It only reads the file system and keeps nothing between calls.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/rename/name_rules.h"
#include "app/rename/rename_records.h"
#include "app/transfers/control_event.h"

namespace kovra::rename {

struct DiscoveryOptions {
  bool recursive = false;                // walk sub-folders to any depth (links are never followed)
  std::int64_t limit = MAX_FILES;        // 1 to 5000 accepted files
  const transfers::ControlEvent* cancel_event = nullptr;  // not owned; set by another thread to stop
};

// The regular files among `paths` and, for folders, among their entries,
// each once (by path_key), sorted by path_key. Every file-system problem of
// one path becomes a warning and the walk goes on; a cancelled or limited
// walk returns what it found so far.
DiscoveryResult discover_files(const std::vector<std::filesystem::path>& paths, const DiscoveryOptions& options = {});

}  // namespace kovra::rename
