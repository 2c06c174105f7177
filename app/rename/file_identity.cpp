/*
 * Decides whether a path may be renamed by walking it from the root with lstat, so a link is
 * refused wherever it sits, and turns a trusted file's status into a FileStamp. Folders proven
 * along the way go into the shared TrustedFolders, which lets later calls skip them; the final
 * component is always read again. file_stamp adds the regular-file and protected-name checks on
 * top of safe_lstat.
 */
#include "app/rename/file_identity.h"

#include <cerrno>

#include "app/rename/name_rules.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_errors.h"

namespace kovra::rename {
namespace {

// Splits on '/' and compares whole pieces, so "a/../b" and a trailing ".." are caught while "..x"
// is not; empty pieces from doubled or trailing slashes never match.
bool has_parent_step(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::int64_t modification_ns(const struct stat& status) {
#if defined(__APPLE__)
  const struct timespec& time = status.st_mtimespec;
#else
  const struct timespec& time = status.st_mtim;
#endif
  // Whole seconds are scaled to nanoseconds and the nanosecond part is added, e.g. 2 s and 5 ns
  // give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

TrustedStatus safe_lstat(const std::filesystem::path& path, TrustedFolders* trusted) {
  if (has_parent_step(path.native())) throw RenameValueError("不支持包含上级目录跳转的路径");
  TrustedStatus result;
  result.absolute_path = absolute_text(path.native());
  const std::string& absolute = result.absolute_path;

  // The root first (it has no name to check), then each component down to
  // the path itself.
  std::size_t name_start = 0;
  while (name_start < absolute.size() && absolute[name_start] == '/') ++name_start;
  // The first component is just the leading slashes, the root; it has no name, so it is only
  // lstat'ed.
  std::string component = absolute.substr(0, name_start);
  // True at once only when the path is the root alone, which is then read and returned on the
  // first pass.
  bool last = name_start >= absolute.size();
  while (true) {
    if (last || trusted == nullptr || !trusted->contains(component)) {
      if (::lstat(component.c_str(), &result.status) != 0) throw posix::FileError(errno, "status of path failed");
      if (S_ISLNK(result.status.st_mode)) throw RenameValueError("不支持符号链接、联接或重解析路径");
      if (last) return result;
      if (!S_ISDIR(result.status.st_mode)) throw RenameValueError("文件的上级路径不是文件夹");
      if (trusted != nullptr) trusted->add(component);
    }

    std::size_t end = absolute.find('/', name_start);
    if (end == std::string::npos) {
      end = absolute.size();
      last = true;
    }
    const std::string_view name = std::string_view(absolute).substr(name_start, end - name_start);
    component = absolute.substr(0, end);
    // A folder proven earlier skips its name check as well as its lstat, but the final component
    // never counts as proven, so its name is always validated.
    const bool proven = !last && trusted != nullptr && trusted->contains(component);
    if (!proven && !validate_filename(name).empty()) throw RenameValueError("文件路径包含无效名称");
    name_start = end + 1;
  }
}

FileStamp stamp_of(const struct stat& status) {
  return FileStamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::int64_t>(status.st_size),
                   modification_ns(status)};
}

FileStamp file_stamp(const std::filesystem::path& path, TrustedFolders* trusted) {
  const TrustedStatus checked = safe_lstat(path, trusted);
  if (!S_ISREG(checked.status.st_mode)) throw RenameValueError("只能选择普通文件");
  if (is_protected_name(final_name(checked.absolute_path))) throw RenameValueError("下载临时文件或恢复文件不能重命名");
  return stamp_of(checked.status);
}

}  // namespace kovra::rename
