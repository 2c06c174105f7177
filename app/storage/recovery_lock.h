#pragma once
// The two lock levels of a recovery folder: one re-entrant lock per folder
// in the process (shared by every store object on that folder), then an
// exclusive advisory lock on the folder's ".recovery.lock" between
// processes. Operations on one folder thus run one at a time across threads
// and processes.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/storage/recovery_folder.h"

namespace kovra::recovery {

// How the locks wait; injected so that tests never wait for real.
struct RecoveryLockTiming {
  // Seconds on a monotonic clock.
  std::function<double()> monotonic_seconds;
  std::function<void(double seconds)> sleep;
  // Takes the folder's process lock, waiting at most `seconds`; false when
  // it was not had in time.
  std::function<bool(std::recursive_timed_mutex& lock, double seconds)> acquire_process_lock;

  // The real clock, sleep and timed wait.
  static RecoveryLockTiming system();
};

// The folder's key: the path made absolute and lexically normal (".", ".."
// and repeated or trailing separators folded; links not resolved), case
// folded on Windows, whose paths ignore case.
std::string recovery_folder_key(const std::filesystem::path& directory);

// The one process lock of the folder, created on first use and kept for the
// life of the process.
std::shared_ptr<std::recursive_timed_mutex> process_lock_for(const std::filesystem::path& directory);

// Holds the exclusive lock on the folder's lock file for its lifetime.
// Making one: the folder is made ready (RecoveryFolder::ensure_exists), the
// lock file is opened without following a link (created 0600; a link or
// anything but a regular file is refused; an empty file gets one NUL byte,
// synced), and the lock is tried at once and then every LOCK_RETRY_SECONDS
// until LOCK_TIMEOUT_SECONDS have passed. Throws RecoveryStorageError or
// posix::FileError; whatever it took is given back on a failure.
class FolderFileLock {
 public:
  FolderFileLock(const RecoveryFolder& folder, const RecoveryLockTiming& timing);
  FolderFileLock(const FolderFileLock&) = delete;
  FolderFileLock& operator=(const FolderFileLock&) = delete;
  // Unlocks and closes, ignoring failures.
  ~FolderFileLock();

 private:
  void release() noexcept;

  const RecoveryFileOps& ops_;
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace kovra::recovery
