/*
 * Keeps the set of ended task ids in one index file. Encoding and parsing fix its exact form: the
 * magic, then one canonical id per line in strictly rising order. prepare_terminal_ids runs at the
 * start of each locked operation. It reads the index and sweeps the folder once: it deletes stale
 * temporaries, bounds the entry count and total size, and folds TERMINAL_SUFFIX and BLOCKED_SUFFIX
 * markers into the set. When markers were found, it rewrites the index before deleting them.
 */
#include "app/storage/recovery_terminal_index.h"

#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "app/domain/errors.h"
#include "app/platform/posix_file.h"
#include "app/storage/recovery_bounded_read.h"
#include "app/storage/recovery_format.h"

namespace kovra::recovery {
namespace {

[[noreturn]] void refuse() { throw RecoveryStorageError(); }

// True for a temporary of this store that a crash left behind long enough
// ago that no write can still own it.
bool is_stale_temporary(const std::string& name, const struct stat& status, const DateTime& now) {
  // Only regular files with this store's temporary name qualify, and the age test is strict. With
  // STALE_TEMPORARY_SECONDS of 60 and a file modified at second 1000, the file is stale from
  // second 1061 on.
  if (!S_ISREG(status.st_mode) || !is_own_temporary_name(name)) return false;
  const std::int64_t now_seconds = now.unix_us() / 1'000'000;
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) + STALE_TEMPORARY_SECONDS < now_seconds;
}

}  // namespace

Bytes encode_terminal_index(const TerminalIds& ids) {
  if (ids.size() > MAX_TERMINAL_IDS) refuse();
  TerminalIds canonical;
  // Each id is made canonical, and a non-canonical one refuses the write; the set's ordering then
  // gives the rising order the parser demands.
  for (const std::string& id : ids) canonical.insert(canonical_task_id_or_refuse(id));
  Bytes content(TERMINAL_INDEX_MAGIC.begin(), TERMINAL_INDEX_MAGIC.end());
  content.reserve(TERMINAL_INDEX_MAGIC.size() + canonical.size() * 37);
  for (const std::string& id : canonical) {
    content.insert(content.end(), id.begin(), id.end());
    content.push_back('\n');
  }
  if (content.size() > MAX_TERMINAL_INDEX_BYTES) refuse();
  return content;
}

TerminalIds parse_terminal_index(std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  // The final newline is required, which also means each search below finds a line end, so
  // rest[end] stays in range.
  if (text.size() > MAX_TERMINAL_INDEX_BYTES || !text.starts_with(TERMINAL_INDEX_MAGIC) || text.back() != '\n') {
    refuse();
  }
  TerminalIds ids;
  std::string_view rest = text.substr(TERMINAL_INDEX_MAGIC.size());
  const std::string* previous = nullptr;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    std::size_t next = end + 1;
    // A CRLF pair counts as one line end; a lone CR also ends a line.
    if (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ++next;
    rest.remove_prefix(next);

    if (line.empty()) refuse();
    for (const char c : line) {
      if (static_cast<unsigned char>(c) > 0x7F) refuse();
    }
    // Each line must already be canonical ASCII and strictly greater than the line before, so a
    // repeated or out-of-order id refuses the whole file.
    if (canonical_task_id_or_refuse(line) != line) refuse();
    if (previous && std::string_view(*previous) >= line) refuse();
    const auto [at, added] = ids.emplace(line);
    if (!added) refuse();
    previous = &*at;
    if (ids.size() > MAX_TERMINAL_IDS) refuse();
  }
  return ids;
}

void write_terminal_index(const RecoveryFolder& folder, const TerminalIds& ids) {
  const Bytes content = encode_terminal_index(ids);
  try {
    folder.write_atomically(folder.terminal_index_path(), content.data(), content.size());
  } catch (const RecoveryStorageError&) {
    throw;
  } catch (...) {
    refuse();
  }
}

TerminalIds read_terminal_index(const RecoveryFolder& folder) {
  const std::filesystem::path path = folder.terminal_index_path();
  try {
    // A missing index, or one whose lstat fails, reads as no ended tasks.
    if (!folder.ops().lstat(path)) return {};
  } catch (const posix::FileError&) {
    return {};
  }
  const Bytes content = read_bounded_regular_file(folder.ops(), path, MAX_TERMINAL_INDEX_BYTES);
  return parse_terminal_index(content);
}

TerminalIds prepare_terminal_ids(const RecoveryFolder& folder, const DateTime& now) {
  TerminalIds ids = read_terminal_index(folder);
  std::vector<std::string> names;
  try {
    names = folder.ops().list_directory(folder.directory(), MAX_DIRECTORY_SCAN_ENTRIES + 1);
  } catch (const posix::FileError&) {
    refuse();
  }
  if (names.size() > MAX_DIRECTORY_SCAN_ENTRIES) refuse();

  std::uint64_t total_bytes = 0;
  std::vector<std::filesystem::path> markers;
  for (const std::string& name : names) {
    const std::filesystem::path path = folder.directory() / name;
    std::optional<struct stat> status;
    try {
      status = folder.ops().lstat(path);
    } catch (const posix::FileError&) {
      refuse();
    }
    if (!status) continue;  // gone since the listing
    if (is_stale_temporary(name, *status, now)) {
      try {
        folder.ops().unlink(path);
        continue;
      } catch (const posix::FileError&) {
        // Left in place, it counts like any other entry.
      }
    }
    // Negative sizes count as zero. The running total is checked after each entry, so the sweep
    // stops as soon as MAX_DIRECTORY_BYTES is passed.
    total_bytes += static_cast<std::uint64_t>(std::max<off_t>(status->st_size, 0));
    if (total_bytes > MAX_DIRECTORY_BYTES) refuse();

    const bool terminal = name.ends_with(TERMINAL_SUFFIX);
    if (!terminal && !name.ends_with(BLOCKED_SUFFIX)) continue;
    // The id is the name up to its last dot; a marker with a non-canonical id, or one that is not
    // a regular file, refuses the whole operation.
    const std::string id = canonical_task_id_or_refuse(std::string_view(name).substr(0, name.rfind('.')));
    if (S_ISLNK(status->st_mode) || !S_ISREG(status->st_mode)) refuse();
    if (terminal) {
      // A terminal marker must hold exactly TERMINAL_MAGIC, read with its length as the bound; a
      // blocked marker's content is not read.
      const Bytes content = read_bounded_regular_file(folder.ops(), path, TERMINAL_MAGIC.size());
      if (to_string(content) != TERMINAL_MAGIC) refuse();
    }
    ids.insert(id);
    if (ids.size() > MAX_TERMINAL_IDS) refuse();
    markers.push_back(path);
  }
  if (markers.empty()) return ids;

  try {
    write_terminal_index(folder, ids);
  } catch (const RecoveryStorageError&) {
    return ids;  // the markers stay and still count; the next lock tries again
  }
  // Markers are removed only after their ids are in the written index, so a crash between the two
  // steps leaves them to be folded in again.
  for (const auto& marker : markers) folder.unlink_regular_if_exists(marker);
  return ids;
}

}  // namespace kovra::recovery
