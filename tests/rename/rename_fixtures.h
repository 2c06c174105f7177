#pragma once
// Shared fixtures of the rename tests: a private folder reached through no
// link, file helpers, and a scope in which a root test process is subject to
// file permissions like any user.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/rename/file_identity.h"
#include "app/rename/rename_records.h"

namespace kovra::rename::testing {

namespace fs = std::filesystem;

class RenameFolder {
 public:
  explicit RenameFolder(const fs::path& base = fs::temp_directory_path()) {
    std::string pattern = (base / "kovra-rename-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    char* resolved = ::realpath(pattern.c_str(), nullptr);
    root_ = resolved;
    ::free(resolved);
  }
  ~RenameFolder() {
    std::error_code ignored;
    // Give back permissions a test took away, so that everything can go.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(root_.c_str(), 0700);
    fs::remove_all(root_, ignored);
  }
  RenameFolder(const RenameFolder&) = delete;
  RenameFolder& operator=(const RenameFolder&) = delete;

  const fs::path& path() const { return root_; }
  fs::path operator/(const std::string& name) const { return root_ / name; }

 private:
  fs::path root_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("write failed: " + path.string());
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when anything, a dangling link included, has the name.
inline bool entry_exists(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Sets a file's modification time (seconds since the epoch, may be negative).
inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
}

// While alive, the calling thread of a root process loses the capabilities
// that bypass file permissions, so that permission tests mean the same for
// root as for a user. Without them (a plain user) it changes nothing.
class PermissionsEnforced {
 public:
  PermissionsEnforced() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
    changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~PermissionsEnforced() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }
  PermissionsEnforced(const PermissionsEnforced&) = delete;
  PermissionsEnforced& operator=(const PermissionsEnforced&) = delete;

  // Whether the process really is subject to permissions now.
  static bool active(const fs::path& scratch) {
    const fs::path probe = scratch / ".permission-probe";
    write_file(probe, "x");
    ::chmod(probe.c_str(), 0);
    std::ifstream in(probe);
    const bool refused = !in.is_open();
    ::unlink(probe.c_str());
    return refused;
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

// A plan row ready to move `source` to `target`, stamped as it is now.
inline RenameEntry ready(const fs::path& source, const fs::path& target) {
  return RenameEntry{source, target, PlanStatus::ready, "可以重命名", file_stamp(source)};
}

}  // namespace kovra::rename::testing
