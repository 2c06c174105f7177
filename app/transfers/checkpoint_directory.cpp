/*
 * Proves folders safe by comparing status snapshots. Every folder from the root down to the target
 * must be a real directory read without following links. PinnedDirectory::enter walks that chain,
 * records each folder's snapshot, opens the last folder as a no-follow anchor and checks that the
 * descriptor has the identity seen in the walk. check_unchanged walks the same chain again after
 * the work and compares identities. ensure_safe_output_directory creates missing folders one level
 * at a time through a pinned parent, and probe_output_directory_writable creates and removes a
 * probe file inside a pinned folder.
 */
#include "app/transfers/checkpoint_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/transfers/path_forms.h"
#include "app/build_flavour.h"

namespace kovra::transfers {
namespace {

// Folders opened only as anchors for *at() calls need no read permission
// where the system offers path-only descriptors.
#if defined(O_PATH)
constexpr int DIRECTORY_ANCHOR_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Without O_PATH, the anchor needs read permission on the folder. O_NOFOLLOW and O_DIRECTORY still
// make opening a link or a non-directory fail.
constexpr int DIRECTORY_ANCHOR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The folder chain: the root, every ancestor, then the folder itself.
std::vector<std::filesystem::path> folder_chain(const std::filesystem::path& directory) {
  const std::string text = chain_form(directory).native();
  std::vector<std::filesystem::path> chain{"/"};
  // Each slash after the first ends an ancestor. Example: "/a/b/c" has slashes at 2 and 4, which
  // add "/a" and "/a/b". The line below adds "/a/b/c". Searching from index 1 skips the leading
  // slash, which would give an empty path.
  for (std::size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1)) {
    chain.emplace_back(text.substr(0, slash));
  }
  // For "/" itself, the root is already the only entry and is not added twice.
  if (text != "/") chain.emplace_back(text);
  return chain;
}

#if !KOVRA_PACKAGED_BUILD
std::function<void()>& rename_hook() {
  static std::function<void()> hook;
  return hook;
}
#endif

FileSnapshot require_existing(const std::filesystem::path& folder) {
  auto snapshot = lstat_snapshot(folder);
  if (!snapshot) fail_file(ENOENT, "checkpoint directory missing");
  return *snapshot;
}

}  // namespace

void before_checkpoint_rename() {
#if !KOVRA_PACKAGED_BUILD
  if (rename_hook()) rename_hook()();
#endif
}

#if !KOVRA_PACKAGED_BUILD
void set_before_checkpoint_rename_hook(std::function<void()> hook) { rename_hook() = std::move(hook); }
#endif

FileSnapshot FileSnapshot::from(const struct stat& status) {
  FileSnapshot snapshot;
  snapshot.mode = status.st_mode;
  snapshot.identity = {status.st_dev, status.st_ino};
  snapshot.links = status.st_nlink;
  snapshot.size = status.st_size;
  return snapshot;
}

void fail_file(int error_number, const char* message) { throw posix::FileError(error_number, message); }

std::optional<FileSnapshot> lstat_snapshot(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // Only a missing file gives an empty result; any other failure, such as EACCES, throws.
    if (errno == ENOENT) return std::nullopt;
    fail_file(errno, "status read failed");
  }
  return FileSnapshot::from(status);
}

FileSnapshot fstat_snapshot(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail_file(errno, "status read failed");
  return FileSnapshot::from(status);
}

// FileSnapshot::from leaves file_attributes at zero, so for snapshots made here S_ISLNK alone
// decides.
bool is_reparse_snapshot(const FileSnapshot& snapshot) {
  return S_ISLNK(snapshot.mode) || (snapshot.file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void require_safe_directory_snapshot(const FileSnapshot& snapshot) {
  if (!S_ISDIR(snapshot.mode) || is_reparse_snapshot(snapshot)) fail_file(EPERM, "unsafe checkpoint directory");
}

// Example: a regular file with two hard links is refused, and so is a file of size 10 when
// max_bytes is 8.
void require_regular_checkpoint(const FileSnapshot& snapshot, std::optional<std::int64_t> max_bytes) {
  const bool unsafe = is_reparse_snapshot(snapshot) || !S_ISREG(snapshot.mode) || snapshot.links != 1 ||
                      snapshot.size < 0 || (max_bytes && snapshot.size > *max_bytes);
  if (unsafe) fail_file(EPERM, "unsafe checkpoint file");
}

std::optional<FileSnapshot> PinnedDirectory::entry_status(const std::string& name) const {
  struct stat status {};
  if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail_file(errno, "status read failed");
  }
  return FileSnapshot::from(status);
}

void PinnedDirectory::sync() const {
  posix::UniqueFd readable(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) fail_file(errno, "open folder failed");
  if (::fsync(readable.get()) != 0) fail_file(errno, "folder sync failed");
}

PinnedDirectory PinnedDirectory::enter(const std::filesystem::path& directory) {
  PinnedDirectory pinned;
  for (const auto& folder : folder_chain(directory)) {
    const FileSnapshot snapshot = require_existing(folder);
    require_safe_directory_snapshot(snapshot);
    pinned.pins_.emplace_back(folder, snapshot);
  }
  pinned.path_ = pinned.pins_.back().first;

  // Anchor the folder that was proven; a folder swapped between the walk and
  // this open shows up as another identity.
  pinned.fd_ = posix::UniqueFd(::open(pinned.path_.c_str(), DIRECTORY_ANCHOR_FLAGS));
  if (!pinned.fd_.valid()) {
    if (errno == ENOENT) fail_file(ENOENT, "checkpoint directory missing");
    // ENOTDIR or ELOOP means the final name is no longer a plain directory, so this is reported as
    // unsafe rather than as an open failure.
    fail_file(EPERM, errno == ENOTDIR || errno == ELOOP ? "unsafe checkpoint directory" : "open folder failed");
  }
  // The walk used lstat on the path and this check uses fstat on the descriptor. A different
  // device or inode means the path now names another folder.
  if (!fstat_snapshot(pinned.fd_.get()).same_file(pinned.pins_.back().second)) {
    fail_file(EIO, "checkpoint directory changed");
  }
  return pinned;
}

void PinnedDirectory::check_unchanged() const {
  for (const auto& [folder, entered] : pins_) {
    const FileSnapshot now = require_existing(folder);
    require_safe_directory_snapshot(now);
    // Every folder of the chain is compared, so a swapped ancestor fails even when the final
    // folder looks unchanged.
    if (!now.same_file(entered)) fail_file(EIO, "checkpoint directory changed");
  }
}

void ensure_safe_output_directory(const std::filesystem::path& directory) {
  const auto chain = folder_chain(directory);
  for (std::size_t level = 0; level < chain.size(); ++level) {
    const auto snapshot = lstat_snapshot(chain[level]);
    if (snapshot) {
      require_safe_directory_snapshot(*snapshot);
      continue;
    }
    // The root always exists, so a missing folder has a parent in the chain.
    const std::string name = chain[level].filename().native();
    // Here level is at least 1, so chain[level - 1] exists; it was found or created in the
    // previous round. The folder is made through the parent's pinned descriptor, so a parent
    // swapped meanwhile cannot redirect the mkdirat.
    with_pinned_checkpoint_directory(chain[level - 1], [&](PinnedDirectory& parent) {
      // EEXIST is accepted, and entry_status below checks a folder that appeared meanwhile just
      // like one made here.
      if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) fail_file(errno, "folder creation failed");
      const auto created = parent.entry_status(name);
      if (!created) fail_file(ENOENT, "checkpoint directory missing");
      require_safe_directory_snapshot(*created);
    });
  }
  with_pinned_checkpoint_directory(directory, [](PinnedDirectory&) {});
}

void probe_output_directory_writable(const std::filesystem::path& directory) {
  with_pinned_checkpoint_directory(directory, [](PinnedDirectory& folder) {
    const std::string name = ".kovra-write-probe-" + posix::random_name_part();
    // O_EXCL with a random name means an existing entry is never opened, and O_NOFOLLOW refuses a
    // link under that name.
    const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_file(errno, "output folder is not writable");
    ::close(fd);
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) fail_file(errno, "output folder probe not removed");
  });
}

}  // namespace kovra::transfers
