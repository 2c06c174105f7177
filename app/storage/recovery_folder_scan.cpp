/*
 * Reads the recovery folder's listing and holds it to the folder's count and size limits.
 * scan_recovery_paths sorts names into record files and markers while counting and summing all
 * other entries, and active_record_paths removes record files that are misnamed or belong to ended
 * tasks. admit_record_write chains the two before a record is written. Any FileError from the file
 * calls is reported as RecoveryStorageError.
 */
#include "app/storage/recovery_folder_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/domain/errors.h"
#include "app/domain/recovery.h"
#include "app/storage/recovery_format.h"

namespace kovra::recovery {
namespace {

// lstat measures the entry itself, so a link adds its own size, never its target's; a negative
// size becomes 0, and an entry gone since the listing adds nothing.
std::uint64_t own_size(const RecoveryFolder& folder, const std::filesystem::path& path) {
  const auto status = folder.ops().lstat(path);
  return status ? static_cast<std::uint64_t>(std::max<off_t>(status->st_size, 0)) : 0;
}

}  // namespace

RecoveryPaths scan_recovery_paths(const RecoveryFolder& folder) {
  RecoveryPaths paths;
  try {
    // Asking for one name more than the cap detects an oversized folder without listing all of it.
    const auto names = folder.ops().list_directory(folder.directory(), MAX_DIRECTORY_SCAN_ENTRIES + 1);
    if (names.size() > MAX_DIRECTORY_SCAN_ENTRIES) throw RecoveryStorageError();
    std::size_t counted = 0;
    std::uint64_t total_bytes = 0;
    for (const std::string& name : names) {
      const std::filesystem::path path = folder.directory() / name;
      // Record files fall through to the count below; markers and the terminal index skip it.
      if (name.ends_with(RECORD_SUFFIX)) {
        paths.records.push_back(path);
      } else if (name.ends_with(TERMINAL_SUFFIX) || name.ends_with(BLOCKED_SUFFIX)) {
        paths.markers.push_back(path);
        continue;
      } else if (name == TERMINAL_INDEX_NAME) {
        continue;
      }
      // With 1,024 counted entries allowed, a 1,025th record, temporary or foreign entry refuses
      // the whole scan.
      if (++counted > MAX_DIRECTORY_ENTRIES) throw RecoveryStorageError();
      total_bytes += own_size(folder, path);
      if (total_bytes > MAX_DIRECTORY_BYTES) throw RecoveryStorageError();
    }
  } catch (const posix::FileError&) {
    throw RecoveryStorageError();
  }
  return paths;
}

std::vector<std::filesystem::path> active_record_paths(const RecoveryFolder& folder,
                                                       std::vector<std::filesystem::path> records,
                                                       const TerminalState& terminal) {
  std::sort(records.begin(), records.end());
  std::vector<std::filesystem::path> active;
  for (const auto& path : records) {
    const std::string name = path.filename().string();
    // Every name here ends in the record suffix, so the stem is the name without its last four
    // characters.
    const std::string stem = name.substr(0, name.size() - RECORD_SUFFIX.size());
    const auto canonical = canonical_recovery_task_id(stem);
    // A record named after an upper-case id fails the round trip because its canonical name
    // differs, and is removed like the file of an ended task.
    if (!canonical || *canonical + std::string(RECORD_SUFFIX) != name || terminal.is_terminalized(stem)) {
      folder.unlink_regular_if_exists(path);
      continue;
    }
    active.push_back(path);
  }
  return active;
}

void admit_record_write(const RecoveryFolder& folder, const std::filesystem::path& target,
                        const TerminalState& terminal) {
  folder.ensure_exists();
  RecoveryPaths paths = scan_recovery_paths(folder);
  const auto active = active_record_paths(folder, std::move(paths.records), terminal);
  // A target already among the live records replaces one of them, so it passes even at 100 live
  // records.
  if (active.size() >= MAX_RECORDS && std::find(active.begin(), active.end(), target) == active.end()) {
    throw RecoveryStorageError();
  }
  std::uint64_t total_bytes = 0;
  const auto add_regular_file_sizes = [&](const std::vector<std::filesystem::path>& list) {
    for (const auto& path : list) {
      const auto status = folder.status_following_links(path);
      // Only regular files reached without a link add their size, taken as they are now and not as
      // after the write.
      if (status && S_ISREG(status->st_mode) && !folder.is_link(path)) {
        total_bytes += static_cast<std::uint64_t>(status->st_size);
      }
    }
  };
  try {
    add_regular_file_sizes(active);
    add_regular_file_sizes(paths.markers);
  } catch (const posix::FileError&) {
    throw RecoveryStorageError();
  }
  if (total_bytes > MAX_DIRECTORY_BYTES) throw RecoveryStorageError();
}

}  // namespace kovra::recovery
