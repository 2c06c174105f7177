/*
 * Serializes access to one recovery folder at two levels: a recursive timed mutex per folder
 * within the process, keyed by the normalized absolute path, and an flock on the folder's lock
 * file between processes. RecoveryLockTiming bundles the clock, the sleep and the mutex wait so
 * tests can replace them. FolderFileLock takes the file lock in its constructor and gives it up in
 * its destructor.
 */
#include "app/storage/recovery_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/storage/recovery_format.h"

namespace kovra::recovery {
namespace {

std::mutex& process_locks_guard() {
  static std::mutex guard;
  return guard;
}

// Entries are never removed, so every call naming the same folder gets the same mutex for the life
// of the process.
std::map<std::string, std::shared_ptr<std::recursive_timed_mutex>>& process_locks() {
  static std::map<std::string, std::shared_ptr<std::recursive_timed_mutex>> locks;
  return locks;
}

}  // namespace

RecoveryLockTiming RecoveryLockTiming::system() {
  return RecoveryLockTiming{
      .monotonic_seconds =
          [] {
            // steady_clock never goes backward, so a deadline taken from it is not moved by
            // changes to the wall clock.
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
          },
      .sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      .acquire_process_lock =
          [](std::recursive_timed_mutex& lock, double seconds) {
            return lock.try_lock_for(std::chrono::duration<double>(seconds));
          },
  };
}

std::string recovery_folder_key(const std::filesystem::path& directory) {
  // Relative and dotted spellings of one folder share a key; links are not resolved, so two paths
  // through a link get separate mutexes.
  std::filesystem::path key = std::filesystem::absolute(directory).lexically_normal();
  // "dir/" and "dir" are one folder.
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
  std::string text = key.string();
#if defined(_WIN32)
  // On Windows the key is compared without ASCII case.
  text = text::ascii_lower(text);
#endif
  return text;
}

std::shared_ptr<std::recursive_timed_mutex> process_lock_for(const std::filesystem::path& directory) {
  const std::string key = recovery_folder_key(directory);
  // The guard makes lookup and creation one step, so two threads asking at once get the same
  // mutex.
  std::lock_guard hold(process_locks_guard());
  auto& lock = process_locks()[key];
  if (!lock) lock = std::make_shared<std::recursive_timed_mutex>();
  return lock;
}

FolderFileLock::FolderFileLock(const RecoveryFolder& folder, const RecoveryLockTiming& timing) : ops_(folder.ops()) {
  try {
    folder.ensure_exists();
    const auto path = folder.lock_path();
    const auto status = folder.status_following_links(path);
    // An existing lock file must be a regular file and not a link; a missing one is created by the
    // open below.
    if (status && (folder.is_link(path) || !S_ISREG(status->st_mode))) throw RecoveryStorageError();
    // O_NOFOLLOW also refuses a link to nothing, which the test above cannot see.
    fd_ = ops_.open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    const struct stat opened = ops_.fstat(fd_);
    if (!S_ISREG(opened.st_mode)) throw RecoveryStorageError();
    if (opened.st_size == 0) {
      const std::uint8_t nul = 0;
      ops_.write_all(fd_, &nul, 1);
      ops_.fsync(fd_);
    }

    // A start at 10.0 s gives a deadline of 15.0 s; attempts 0.05 s apart go on until the clock
    // reads 15.0 or more, about 100 attempts.
    const double deadline = timing.monotonic_seconds() + LOCK_TIMEOUT_SECONDS;
    while (true) {
      try {
        ops_.rewind(fd_);
        if (ops_.try_lock_exclusive(fd_)) break;
      } catch (const posix::FileError&) {
        // Counts as a failed attempt, like a lock held elsewhere.
      }
      if (timing.monotonic_seconds() >= deadline) throw RecoveryStorageError();
      timing.sleep(LOCK_RETRY_SECONDS);
    }
    locked_ = true;
  } catch (...) {
    // Any failure, the timeout included, closes the descriptor before the exception leaves, since
    // no destructor runs for an object whose constructor threw.
    release();
    throw;
  }
}

FolderFileLock::~FolderFileLock() { release(); }

void FolderFileLock::release() noexcept {
  if (fd_ < 0) return;
  // Only a lock this object took is undone; a descriptor opened but never locked is just closed.
  if (locked_) {
    try {
      ops_.rewind(fd_);
      ops_.unlock(fd_);
    } catch (...) {
      // Closing the descriptor lets go of the lock all the same.
    }
    locked_ = false;
  }
  try {
    ops_.close(fd_);
  } catch (...) {
    // Nothing more can be done.
  }
  // Resetting to -1 makes a repeated call do nothing.
  fd_ = -1;
}

}  // namespace kovra::recovery
