/*
 * Implements the rename hooks on path text alone. completed_rename_paths and renamed_downloads
 * build each task file the same way, as the output folder joined with a stored name's last
 * component, and match rename rows through rename::path_key. protected_rename_paths adds, in
 * order, the state files, the files of unfinished tasks, and the candidates that lie in a state
 * folder or carry a name an unfinished task could publish.
 */
#include "app/services/intake/download_rename_hooks.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "app/rename/path_identity.h"
#include "app/transfers/file_finalizer.h"

namespace kovra {
namespace {

// Keeps only the final component of a stored name; callers skip an empty result, such as the one
// for "a/".
std::filesystem::path last_component(const std::string& name) { return std::filesystem::path(name).filename(); }

// The extension from the last dot, unless that dot is the first or the last
// character of the name.
std::string extension_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // "a.txt" gives ".txt", while ".hidden" and "a." give no extension, so the whole name is treated
  // as the stem.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

// The number of a publication counter "（n）" (n from 1, no leading zero)
// that ends `bare`, or nothing.
std::optional<long long> trailing_counter(const std::string& bare) {
  static const std::string open = "（";
  static const std::string close = "）";
  // Each fullwidth bracket is three UTF-8 bytes, so the size check asks for room for both brackets
  // and at least one digit.
  if (bare.size() < open.size() + close.size() + 1) return std::nullopt;
  if (bare.compare(bare.size() - close.size(), close.size(), close) != 0) return std::nullopt;
  // The last opening bracket starts the counter: "片（12）" gives 12, while "片（0）", "片（012）" and
  // "片（）" give nothing.
  const std::size_t start = bare.rfind(open);
  if (start == std::string::npos) return std::nullopt;
  const std::string digits = bare.substr(start + open.size(), bare.size() - close.size() - start - open.size());
  // Allowing at most 18 digits keeps std::stoll within the range of long long.
  if (digits.empty() || digits.size() > 18 || digits[0] < '1' || digits[0] > '9') return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(digits);
}

bool inside_folder(const std::string& key, const std::string& folder_key) {
  if (key == folder_key) return true;
  // The root key "/" already ends in a slash, so no second one is added. Folder "/a" contains
  // "/a/b" but not "/ab".
  const std::string prefix = folder_key == "/" ? folder_key : folder_key + "/";
  return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<std::filesystem::path> completed_rename_paths(const SharedTasks& tasks) {
  std::vector<std::filesystem::path> paths;
  for (const SharedTask& shared : tasks) {
    const DownloadTask& task = *shared;
    if (task.status != TaskStatus::COMPLETED) continue;
    for (const std::string& name : task.downloaded_files) {
      const std::filesystem::path file = last_component(name);
      // Empty last components are dropped and repeats are kept.
      if (!file.empty()) paths.push_back(task.output_dir / file);
    }
  }
  return paths;
}

bool is_download_filename(const std::filesystem::path& path, std::string_view stem) {
  const std::string name = path.filename().string();
  const std::string extension = extension_of(name);
  const std::filesystem::path folder = path.parent_path();
  // The folder's component limit is passed to safe_filename, so a long stem is compared in the
  // shortened form it would be published under.
  const std::int64_t limit = transfers::component_limit(folder);
  const std::string folded_name = rename::fold_case(name);

  if (folded_name == rename::fold_case(transfers::safe_filename(stem, extension, limit))) return true;

  // The counter is read from the name without its own extension. "clip（2）.mp4" gives 2, and the
  // numbered name is then rebuilt from the stem and compared after case folding.
  const std::optional<long long> counter = trailing_counter(name.substr(0, name.size() - extension.size()));
  if (!counter) return false;
  const std::string numbered =
      transfers::safe_filename(transfers::numbered_stem(stem, *counter, extension, limit), extension, limit);
  return folded_name == rename::fold_case(numbered);
}

std::vector<std::filesystem::path> protected_rename_paths(const std::vector<std::filesystem::path>& candidates,
                                                          const RenameProtectionInputs& inputs) {
  std::vector<std::filesystem::path> result;
  std::set<std::filesystem::path> seen;
  const auto add = [&](const std::filesystem::path& path) {
    if (seen.insert(path).second) result.push_back(path);
  };
  // State files are added first, whether or not they appear among the candidates.
  for (const auto& file : inputs.state_files) add(file);

  std::vector<std::pair<std::string, std::string>> stems;  // (folder key, stem)
  for (const SharedTask& shared : inputs.tasks) {
    const DownloadTask& task = *shared;
    // A completed task stays protected while run_in_flight reports its run. When run_in_flight is
    // empty, every completed task counts as finished.
    if (task.status == TaskStatus::COMPLETED && !(inputs.run_in_flight && inputs.run_in_flight(task.id))) continue;
    for (const std::string& name : task.downloaded_files) {
      const std::filesystem::path file = last_component(name);
      if (!file.empty()) add(task.output_dir / file);
    }
    // A task without a stem protects only its recorded files and no candidate by name.
    if (!task.filename_stem.empty()) stems.emplace_back(rename::path_key(task.output_dir), task.filename_stem);
  }

  std::vector<std::string> folder_keys;
  for (const auto& folder : inputs.state_folders) folder_keys.push_back(rename::path_key(folder));

  for (const auto& candidate : candidates) {
    const std::string key = rename::path_key(candidate);
    bool in_state_folder = false;
    // Every state folder is checked even after a match; one match is enough to protect the
    // candidate.
    for (const auto& folder_key : folder_keys) in_state_folder = in_state_folder || inside_folder(key, folder_key);
    if (in_state_folder) {
      add(candidate);
      continue;
    }
    if (stems.empty()) continue;
    const std::string parent_key = rename::path_key(candidate.parent_path());
    for (const auto& [folder_key, stem] : stems) {
      // A name match counts only when the candidate's folder has the same path key as the task's
      // output folder.
      if (parent_key == folder_key && is_download_filename(candidate, stem)) {
        add(candidate);
        break;
      }
    }
  }
  return result;
}

std::vector<DownloadTask> renamed_downloads(const SharedTasks& tasks,
                                            const std::vector<rename::RenameResult>& results) {
  std::map<std::string, std::filesystem::path> targets;
  for (const auto& row : results) {
    // Only successful rows count, and a later row with the same source key replaces an earlier
    // one.
    if (row.status == rename::ResultStatus::success) targets[rename::path_key(row.source)] = row.target;
  }
  std::vector<DownloadTask> changed;
  for (const SharedTask& shared : tasks) {
    const DownloadTask& task = *shared;
    if (task.status != TaskStatus::COMPLETED) continue;
    std::vector<std::string> names;
    for (const std::string& name : task.downloaded_files) {
      const std::filesystem::path file = last_component(name);
      const auto target = targets.find(rename::path_key(task.output_dir / file));
      // An unmatched name is still reduced to its last component, so a stored name that contains
      // folders also makes the task count as changed.
      names.push_back(target != targets.end() ? target->second.filename().string() : file.string());
    }
    // Only tasks whose name list differs are copied and returned.
    if (names != task.downloaded_files) {
      DownloadTask renamed = task;
      renamed.downloaded_files = std::move(names);
      changed.push_back(std::move(renamed));
    }
  }
  return changed;
}

}  // namespace kovra
