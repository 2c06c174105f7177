/*
 * Applies the rules that a rename or undo move must pass and answers each failure with a
 * user-facing message instead of throwing. paths_error works on path text only: both paths
 * absolute with no ".." component, the same parent, the same extension by split_name, keys that
 * differ beyond case folding, then the journal and name rules for source and target. move_error
 * runs paths_error first and only then touches the disk, so no file call is made for a move the
 * path rules already refuse.
 */
#include "app/rename/rename_checks.h"

#include <stdexcept>
#include <system_error>

#include "app/rename/file_identity.h"
#include "app/rename/name_rules.h"
#include "app/rename/no_replace_move.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_errors.h"
#include "app/rename/target_names.h"

namespace kovra::rename {
namespace {

// Matches ".." only as a whole component, so names such as "a..b" or "..x" pass.
bool has_parent_step(std::string_view path) {
  return path == ".." || path.starts_with("../") || path.ends_with("/..") ||
         path.find("/../") != std::string_view::npos;
}

bool usable_path(std::string_view path) { return !path.empty() && path.front() == '/' && !has_parent_step(path); }

std::string journal_file_error(const RenameJournal& journal, const std::string& path_text) {
  const std::string key = path_key(path_text);
  // Compared by path_key, so a spelling of the journal or lock path that differs only in case, "."
  // parts or repeated separators is refused too.
  if (key == path_key(journal.path()) || key == path_key(journal.lock_path())) return "不能修改改名记录文件";
  const std::string journal_text = pure_text(journal.path().native());
  // For a journal at "/s/journal.json" the prefix is ".journal.json.", and any name beginning with
  // it in the journal's folder is refused.
  const std::string temporary_prefix = "." + final_name(journal_text) + ".";
  // The checked path is already absolute and pure here, while the journal path may be relative, so
  // the journal's parent is taken from its absolute form.
  if (parent_text(path_text) == parent_text(absolute_text(journal_text)) &&
      final_name(path_text).starts_with(temporary_prefix)) {
    return "不能修改改名记录文件";
  }
  return {};
}

std::string name_error(const RenameJournal& journal, const std::string& path_text) {
  if (std::string error = journal_file_error(journal, path_text); !error.empty()) return error;
  const std::string name = final_name(path_text);
  if (std::string error = validate_filename(name); !error.empty()) return error;
  if (is_protected_name(name)) return "不能修改下载中的临时文件";
  return {};
}

}  // namespace

std::string paths_error(const RenameJournal& journal, const std::filesystem::path& source,
                        const std::filesystem::path& target) {
  if (!usable_path(source.native()) || !usable_path(target.native())) return "只能在文件原目录内改名";
  const std::string source_text = pure_text(source.native());
  const std::string target_text = pure_text(target.native());
  if (parent_text(source_text) != parent_text(target_text)) return "只能在文件原目录内改名";
  if (split_name(final_name(source_text)).extension != split_name(final_name(target_text)).extension) {
    return "不能修改文件扩展名";
  }
  // Equal keys mean the names are the same or differ only in letter case, and such an entry is
  // skipped.
  if (path_key(source_text) == path_key(target_text)) return "文件名未改变或仅大小写不同，已跳过";
  if (std::string error = name_error(journal, source_text); !error.empty()) return error;
  return name_error(journal, target_text);
}

std::string move_error(const RenameJournal& journal, const std::filesystem::path& source,
                       const std::filesystem::path& target, const std::optional<FileStamp>& stamp,
                       const Blocked& is_blocked) {
  if (std::string error = paths_error(journal, source, target); !error.empty()) return error;
  // An inode of 0 counts as no stamp, matching the journal, which refuses a stamp with inode 0.
  if (!stamp || stamp->inode == 0) return "文件信息缺失，请重新预览";
  try {
    // The use check comes before the stamp and target checks, so a file in use is reported as such
    // even when it has also changed.
    if (is_blocked && (is_blocked(source) || is_blocked(target))) return "文件正在使用，已跳过";
    if (file_stamp(source) != *stamp) return "文件已发生变化，请重新预览";
    if (!absent(target)) return "目标文件名已被占用，已跳过";
  } catch (const posix::FileError&) {
    return "文件不存在、不可访问或所在目录不安全";
  } catch (const std::system_error&) {
    return "文件不存在、不可访问或所在目录不安全";
  } catch (const std::invalid_argument&) {
    return "文件不存在、不可访问或所在目录不安全";
  } catch (...) {
    return "无法确认文件是否正在使用，已跳过";
  }
  return {};
}

}  // namespace kovra::rename
