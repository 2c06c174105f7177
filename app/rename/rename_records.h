#pragma once
// The records that cross the borders of the batch rename: the naming rule,
// a file's identity, the rows of a preview plan, the outcome of a run and of
// a discovery. They hold data only and check nothing; the name rules and the
// plan judge them.

#include <array>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/domain/enum_text.h"
#include "app/rename/rename_result.h"

namespace kovra::rename {

// The identity of one regular file, from the status of the path itself (a
// link is never followed). A file is "still the previewed file" exactly when
// a fresh stamp equals the stored one in all four fields.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch

  bool operator==(const FileStamp&) const = default;
};

// One naming rule, as the rule panel builds it. The texts keep the values
// the panel sends; validation (options_error) refuses values outside their
// sets, and fields the mode does not read are neither checked nor used.
struct RenameOptions {
  std::string mode = "uniform";  // "uniform", "replace", "affix" or "date"
  std::string name;              // uniform: the common name
  std::string find;              // replace: text searched for in the stem
  std::string replacement;       // replace: put in place of each match
  bool case_sensitive = false;   // replace
  std::string prefix;            // affix
  std::string suffix;            // affix
  std::string position = "after";  // uniform, date: "before" or "after"
  std::int64_t start = 1;          // uniform: the first number
  std::int64_t step = 1;           // uniform: increment per input position
  std::int64_t padding = 3;        // uniform: least number of digits
  std::string separator = "_";     // uniform, date
  std::string date_source = "today";  // date: "today", "modified" or "custom"
  std::string custom_date;            // date, source "custom": YYYY-MM-DD
  std::string date_format = "%Y%m%d";  // date: "%Y%m%d", "%Y-%m-%d" or "%Y%m%d_%H%M%S"
  std::string collision = "skip";      // "skip" or "number"

  bool operator==(const RenameOptions&) const = default;
};

enum class PlanStatus {
  ready,      // will be renamed to `target`
  unchanged,  // the rule gives the present name
  conflict,   // the new name differs only in letter case, or is taken
  invalid,    // the rule, or the name it gives, is not acceptable
  missing,    // the file no longer exists
  blocked,    // in use, listed twice, refused by its identity read, unreadable
};

// One row of a preview plan, in the order of the plan's input.
struct RenameEntry {
  std::filesystem::path source;  // exactly the path the plan received
  std::filesystem::path target;  // the proposed path; `source` when none was formed
  PlanStatus status = PlanStatus::invalid;
  std::string message;              // Chinese, shown to the user
  std::optional<FileStamp> stamp;   // the identity at preview time, when read

  bool operator==(const RenameEntry&) const = default;
};

// The outcome of one rename run or undo run.
struct RenameBatchResult {
  std::vector<RenameResult> items;
  // False when the run was refused before the journal could be used (too
  // many files, journal busy or unusable): no file was touched.
  bool journal_available = true;
  std::string message;  // empty unless the run was stopped or refused

  bool operator==(const RenameBatchResult&) const = default;
};

// The outcome of expanding chosen files and folders into regular files.
struct DiscoveryResult {
  std::vector<std::filesystem::path> paths;  // ascending by path_key
  std::vector<std::string> warnings;         // each once, ascending by code point

  bool operator==(const DiscoveryResult&) const = default;
};

// Progress of a run: files finished so far (this one included), files of
// the run, and the result of the file just finished.
using Progress = std::function<void(std::size_t done, std::size_t total, const RenameResult& result)>;

// True while the file at a path is in use (by an unfinished download) and
// must not be renamed.
using Blocked = std::function<bool(const std::filesystem::path& path)>;

}  // namespace kovra::rename

template <>
struct kovra::EnumTraits<kovra::rename::PlanStatus> {
  static constexpr std::string_view name = "PlanStatus";
  static constexpr std::array<std::pair<kovra::rename::PlanStatus, std::string_view>, 6> values{{
      {kovra::rename::PlanStatus::ready, "ready"},
      {kovra::rename::PlanStatus::unchanged, "unchanged"},
      {kovra::rename::PlanStatus::conflict, "conflict"},
      {kovra::rename::PlanStatus::invalid, "invalid"},
      {kovra::rename::PlanStatus::missing, "missing"},
      {kovra::rename::PlanStatus::blocked, "blocked"},
  }};
};
