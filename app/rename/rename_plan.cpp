/*
 * Builds the preview plan without changing any file. build_plan runs one Planner over the paths in
 * their given order, so state carries from each entry to the next: the source keys already seen,
 * the target keys earlier ready entries have reserved, the cached folder listings and the trusted
 * folders passed to file_stamp. Each path goes through the same checks in turn: the options, in
 * use or listed twice, the identity read, the 1970 limit, then forming and judging the new name.
 * Failures inside naming are thrown as NameFailure and turned into a status by plan.
 */
#include "app/rename/rename_plan.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/rename/file_identity.h"
#include "app/rename/name_rules.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_errors.h"
#include "app/rename/target_names.h"

namespace kovra::rename {
namespace {

using KeySet = std::unordered_set<std::string>;

// A failure while the new name is formed: the entry becomes `status` with the
// message, keeping the stamp and the target reached so far.
struct NameFailure {
  PlanStatus status;
  std::string message;
};

// The keys of every entry of a folder, read once per plan.
class FolderListings {
 public:
  // The cache is keyed by path_key of the folder. Each set holds path_key of the joined full path,
  // so it is compared directly with path_key of a target.
  const KeySet& of(const std::string& folder) {
    const std::string folder_key = path_key(folder);
    auto found = listings_.find(folder_key);
    if (found != listings_.end()) return found->second;
    // A folder that cannot be listed is not remembered: the next file tries again.
    return listings_.emplace(folder_key, read(folder)).first->second;
  }

 private:
  static KeySet read(const std::string& folder) {
    DIR* stream = ::opendir(folder.c_str());
    if (stream == nullptr) throw posix::FileError(errno, "list folder failed");
    KeySet keys;
    try {
      while (true) {
        // readdir returns null both at the end and on error, so errno is cleared first and only a
        // nonzero errno counts as a failure.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
          if (errno != 0) throw posix::FileError(errno, "list folder failed");
          break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        keys.insert(path_key(join_text(folder, name)));
      }
    } catch (...) {
      ::closedir(stream);
      throw;
    }
    ::closedir(stream);
    return keys;
  }

  std::unordered_map<std::string, KeySet> listings_;
};

class Planner {
 public:
  Planner(const RenameOptions& options, const PlanContext& context) : options_(options) {
    now_ = context.now ? *context.now : (context.clock ? context.clock() : DateTime::now_local());
    // Computed once, so a bad rule marks every entry invalid with the same message before any file
    // is read.
    options_error_ = options_error(options);
    for (const auto& path : context.blocked_paths) blocked_.insert(path_key(path));
  }

  RenameEntry plan(const std::filesystem::path& source, std::size_t index) {
    // Starts with target equal to source and no stamp, so rows refused early keep those values.
    RenameEntry entry{source, source, PlanStatus::invalid, {}, std::nullopt};
    if (!options_error_.empty()) return decided(entry, PlanStatus::invalid, options_error_);

    const std::string key = path_key(source);
    if (blocked_.contains(key)) return decided(entry, PlanStatus::blocked, "文件正在使用，请等待任务结束");
    if (seen_.contains(key)) return decided(entry, PlanStatus::blocked, "已添加此文件，请移除重复项");
    // The key is recorded before the identity read, so a second copy of a missing or unreadable
    // file is still reported as a duplicate.
    seen_.insert(key);

    try {
      entry.stamp = file_stamp(source, &trusted_);
    } catch (const posix::FileError& error) {
      if (error.error_number() == ENOENT) return decided(entry, PlanStatus::missing, "文件不存在，请重新添加");
      return decided(entry, PlanStatus::blocked, "无法读取文件，请检查权限后重试");
    } catch (const RenameValueError& error) {
      return decided(entry, PlanStatus::blocked, error.what());
    }
    // The journal stores times since 1970 only; an older file could never
    // get its journal row, so it is held back here rather than mid-batch.
    if (entry.stamp->mtime_ns < 0) {
      // A refused row carries no stamp.
      entry.stamp.reset();
      return decided(entry, PlanStatus::blocked, "文件修改时间早于 1970 年，无法安全改名，请先更新文件时间");
    }

    try {
      name(entry, key, index);
    } catch (const NameFailure& failure) {
      return decided(entry, failure.status, failure.message);
    }
    return entry;
  }

 private:
  // Moves out of the caller's entry; plan returns the result at once and never touches the entry
  // again.
  static RenameEntry decided(RenameEntry& entry, PlanStatus status, std::string message) {
    entry.status = status;
    entry.message = std::move(message);
    return std::move(entry);
  }

  // Forms the new name and judges it; throws NameFailure.
  void name(RenameEntry& entry, const std::string& source_key, std::size_t index) {
    const std::string source_text = pure_text(entry.source.native());
    const std::string folder = parent_text(source_text);
    const std::string old_name = final_name(source_text);
    // The new name is always the formed stem followed by the old extension, unchanged.
    const std::string extension = split_name(old_name).extension;
    try {
      const std::string stem = target_stem(entry.source, options_, index, entry.stamp, now_);
      if (stem.empty()) throw NameFailure{PlanStatus::invalid, "新文件名不能为空"};
      const std::string new_name = stem + extension;
      entry.target = join_text(folder, new_name);
      check_name(new_name);
      if (is_protected_name(new_name)) {
        throw NameFailure{PlanStatus::invalid, "新名称不能使用下载临时文件或恢复文件的命名格式"};
      }
      // Exact text is compared first: an identical name is unchanged, while a name that only
      // path_key folds to the same key reaches the conflict check below.
      if (new_name == old_name) {
        entry.status = PlanStatus::unchanged;
        entry.message = "名称未变化";
        return;
      }
      std::string target_key = path_key(entry.target);
      if (target_key == source_key) {
        entry.status = PlanStatus::conflict;
        entry.message = "仅大小写变化，请使用不同名称";
        return;
      }
      // Folders are listed only for names that really change. The source's own entry is in the
      // listing, but its key differs from the target key here.
      const KeySet& listed = listings_.of(folder);
      const auto occupied = [&](const std::string& candidate) {
        // A name is taken if it is on disk, reserved by an earlier ready entry of this plan, or a
        // download's path.
        return listed.contains(candidate) || reserved_.contains(candidate) || blocked_.contains(candidate);
      };
      if (occupied(target_key) && options_.collision == "number") {
        // For a taken "a.txt" this tries "a（1）.txt", then "a（2）.txt", and so on. If every number
        // up to MAX_FILES is taken, the last candidate stays as the target and the check below
        // makes it a conflict.
        for (std::size_t number = 1; number <= MAX_FILES; ++number) {
          const std::string candidate = stem + "（" + std::to_string(number) + "）" + extension;
          entry.target = join_text(folder, candidate);
          check_name(candidate);
          target_key = path_key(entry.target);
          if (!occupied(target_key)) break;
        }
      }
      if (occupied(target_key)) {
        entry.status = PlanStatus::conflict;
        entry.message = "目标名称已存在，请调整规则";
        return;
      }
      entry.status = PlanStatus::ready;
      entry.message = "可以重命名";
      // Only ready targets are reserved, so later entries cannot take them.
      reserved_.insert(std::move(target_key));
    } catch (const posix::FileError&) {
      throw NameFailure{PlanStatus::blocked, "无法读取文件夹，请检查权限后重试"};
    } catch (const std::invalid_argument& error) {
      // Errors from forming the stem keep their own text as the message; an empty text falls back
      // to the generic one. NameFailure thrown inside the try passes through these handlers
      // unchanged.
      throw NameFailure{PlanStatus::invalid, *error.what() ? error.what() : "命名规则无效，请重新设置"};
    } catch (const std::out_of_range& error) {
      throw NameFailure{PlanStatus::invalid, *error.what() ? error.what() : "命名规则无效，请重新设置"};
    }
  }

  static void check_name(const std::string& name) {
    if (std::string error = validate_filename(name); !error.empty()) throw NameFailure{PlanStatus::invalid, error};
  }

  const RenameOptions& options_;
  DateTime now_{1970, 1, 1};
  std::string options_error_;
  KeySet blocked_;
  KeySet seen_;
  KeySet reserved_;
  FolderListings listings_;
  TrustedFolders trusted_;
};

}  // namespace

std::vector<RenameEntry> build_plan(const std::vector<std::filesystem::path>& paths, const RenameOptions& options,
                                    const PlanContext& context) {
  Planner planner(options, context);
  std::vector<RenameEntry> entries;
  entries.reserve(paths.size());
  // The order of paths decides which of two entries with the same target gets it and which of two
  // duplicate paths is blocked.
  for (std::size_t index = 0; index < paths.size(); ++index) entries.push_back(planner.plan(paths[index], index));
  return entries;
}

}  // namespace kovra::rename
