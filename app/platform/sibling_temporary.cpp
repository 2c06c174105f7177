#include "app/platform/sibling_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kovra::posix {
namespace {

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
// A clean-up takes a name between its creation and its lock only in a
// vanishing instant; a third loss in a row means something else is wrong.
constexpr int CREATION_ATTEMPTS = 3;

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder's entry names, or none when it cannot be read.
std::vector<std::string> entry_names(int folder_fd) {
  std::vector<std::string> names;
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return names;
  DIR* folder = ::fdopendir(listing_fd);
  if (!folder) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(folder)) names.emplace_back(entry->d_name);
  ::closedir(folder);
  return names;
}

// Removes the entry `name` of the folder when it is a regular file whose
// lock nobody holds, checked on the very file that the name still leads to.
bool remove_if_abandoned(int folder_fd, const std::string& name) {
  struct stat listed {};
  if (::fstatat(folder_fd, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(listed.st_mode)) return false;
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !same_file(listed, opened)) return false;
  // Held: a writer is still at work on it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  struct stat now {};
  if (::fstatat(folder_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, opened)) return false;
  return ::unlinkat(folder_fd, name.c_str(), 0) == 0;
}

}  // namespace

bool is_sibling_temporary_name(std::string_view name, std::string_view file_name, std::size_t hex_digits) {
  const std::size_t size = 1 + file_name.size() + 1 + hex_digits + TEMPORARY_SUFFIX.size();
  if (file_name.empty() || name.size() != size || name[0] != '.' || name.substr(1, file_name.size()) != file_name ||
      name[1 + file_name.size()] != '.' || !name.ends_with(TEMPORARY_SUFFIX)) {
    return false;
  }
  const std::string_view digits = name.substr(2 + file_name.size(), hex_digits);
  for (const char c : digits) {
    if (!is_lower_hex_digit(c)) return false;
  }
  return true;
}

LockedTemporary create_locked_temporary(const std::function<std::filesystem::path()>& fresh_path, unsigned mode) {
  for (int attempt = 1;; ++attempt) {
    LockedTemporary temporary{fresh_path(), UniqueFd()};
    temporary.fd.reset(::open(temporary.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!temporary.fd.valid()) throw FileError(errno, "create temporary failed");
    int locked = -1;
    do {
      locked = ::flock(temporary.fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    // Where the file system has no locks, no clean-up can take a lock either,
    // and so none removes anything there.
    if (locked != 0) return temporary;
    struct stat opened {};
    struct stat named {};
    if (::fstat(temporary.fd.get(), &opened) != 0) throw FileError(errno, "stat failed");
    if (::lstat(temporary.path.c_str(), &named) == 0 && same_file(opened, named)) return temporary;
    // A clean-up took the name before the lock: the file is gone, and the
    // name, if anything holds it now, is not ours.
    if (attempt == CREATION_ATTEMPTS) throw FileError(EAGAIN, "temporary taken away");
  }
}

std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& file,
                                                     std::size_t hex_digits) noexcept {
  std::vector<std::string> removed;
  try {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const std::string file_name = file.filename().string();
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.valid()) return removed;
    for (const std::string& name : entry_names(folder_fd.get())) {
      if (!is_sibling_temporary_name(name, file_name, hex_digits)) continue;
      if (remove_if_abandoned(folder_fd.get(), name)) removed.push_back(name);
    }
  } catch (...) {
    // Out of memory while listing: the leftovers wait for the next write.
  }
  return removed;
}

}  // namespace kovra::posix
