#include "app/rename/no_replace_move.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/build_flavour.h"
#include "app/platform/posix_file.h"
#include "app/rename/file_identity.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_errors.h"

namespace kovra::rename {
namespace {

[[noreturn]] void fail(int error_number, const char* message) { throw posix::FileError(error_number, message); }

#if KOVRA_PACKAGED_BUILD
// A packaged build never calls a hook.
inline constexpr bool HOOKS_ENABLED = false;
#else
inline constexpr bool HOOKS_ENABLED = true;
#endif

bool is_expected_file(const struct stat& status, const FileStamp& expected) {
  return S_ISREG(status.st_mode) && stamp_of(status) == expected;
}

}  // namespace

void move_no_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                     const FileStamp& expected, const MoveHooks* hooks) {
  const std::string source_text = pure_text(source.native());
  const std::string target_text = pure_text(target.native());
  const std::string folder = parent_text(source_text);
  if (folder != parent_text(target_text)) fail(EXDEV, "rename target directory changed");
  const std::string source_name = final_name(source_text);
  const std::string target_name = final_name(target_text);

  // Pin the folder, and prove that the descriptor is the folder of the path.
  posix::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd.valid()) fail(errno, "open folder failed");
  struct stat by_path {};
  struct stat by_descriptor {};
  if (::lstat(folder.c_str(), &by_path) != 0 || ::fstat(folder_fd.get(), &by_descriptor) != 0 ||
      !S_ISDIR(by_descriptor.st_mode) || by_path.st_dev != by_descriptor.st_dev ||
      by_path.st_ino != by_descriptor.st_ino) {
    fail(ESTALE, "文件所在目录已发生变化");
  }

  // Pin the file (O_NONBLOCK: a FIFO put in its place must not hang the open)
  // and prove that it is the previewed file.
  posix::UniqueFd file_fd(
      ::openat(folder_fd.get(), source_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file_fd.valid()) fail(errno, "open file failed");
  struct stat file_status {};
  if (::fstat(file_fd.get(), &file_status) != 0) fail(errno, "status of file failed");
  if (!is_expected_file(file_status, expected)) fail(ESTALE, "文件已发生变化，请重新预览");

  if (HOOKS_ENABLED && hooks && hooks->before_rename) hooks->before_rename();
  posix::rename_no_replace_at(folder_fd.get(), source_name, folder_fd.get(), target_name);

  // The rename has happened: verify it, and move the file back on any doubt.
  const auto roll_back = [&]() -> bool {
    try {
      posix::rename_no_replace_at(folder_fd.get(), target_name, folder_fd.get(), source_name);
      return true;
    } catch (const posix::FileError&) {
      return false;
    }
  };
  bool rolled_back = false;
  try {
    if (HOOKS_ENABLED && hooks && hooks->after_rename) hooks->after_rename();
    struct stat moved {};
    if (::fstatat(folder_fd.get(), target_name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(errno, "status of renamed file failed");
    }
    if (!is_expected_file(moved, expected)) fail(ESTALE, "改名后的文件身份校验失败");
    struct stat old_name {};
    if (::fstatat(folder_fd.get(), source_name.c_str(), &old_name, AT_SYMLINK_NOFOLLOW) == 0) {
      // Something took the old name after the move: the verified file can
      // only go back if that name is free again.
      rolled_back = true;
      if (!roll_back()) throw MoveKeptAtTarget("原文件名仍然存在");
      fail(EEXIST, "原文件名仍然存在");
    }
    if (errno != ENOENT) fail(errno, "status of old name failed");
  } catch (const MoveKeptAtTarget&) {
    throw;
  } catch (...) {
    if (!rolled_back) roll_back();
    throw;
  }
}

bool matches(const std::filesystem::path& path, const FileStamp& stamp) {
  try {
    return file_stamp(path) == stamp;
  } catch (const posix::FileError&) {
    return false;
  } catch (const RenameValueError&) {
    return false;
  }
}

bool absent(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return false;
  if (errno == ENOENT) return true;
  throw posix::FileError(errno, "status of path failed");
}

void notify(const Progress& progress, std::size_t done, std::size_t total, const RenameResult& result) noexcept {
  if (!progress) return;
  try {
    progress(done, total, result);
  } catch (...) {
    // A failing progress report must not stop the run.
  }
}

}  // namespace kovra::rename
