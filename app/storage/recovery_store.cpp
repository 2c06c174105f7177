/*
 * Implements the folder store and the unavailable store. Each public operation of
 * DpapiRecoveryStore goes through locked(): it takes the shared process lock, then the folder file
 * lock, then builds a TerminalState from the index and the markers, and runs the matching *_locked
 * body. That TerminalState exists only during the call and is reached through terminal_state().
 * Loading also fills expired_records_, which has its own mutex, so it can be read without the
 * folder locks.
 */
#include "app/storage/recovery_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "app/domain/errors.h"
#include "app/storage/protector_factory.h"
#include "app/storage/recovery_folder_scan.h"
#include "app/storage/recovery_record_codec.h"
#include "app/storage/recovery_record_file.h"
#include "app/storage/recovery_terminal_index.h"
#include "app/storage/recovery_terminal_state.h"

namespace kovra {
namespace {

std::shared_ptr<const recovery::RecoveryFileOps> file_ops_of(const RecoveryStoreOptions& options) {
#if !KOVRA_PACKAGED_BUILD
  // Injected file operations are honoured only in builds that are not packaged; a packaged build
  // always uses the system ones.
  if (options.file_ops) return options.file_ops;
#else
  (void)options;
#endif
  return recovery::system_recovery_file_ops();
}

// Removes a file the load has given up on; whatever stops that is ignored.
void remove_quietly(const recovery::RecoveryFolder& folder, const std::filesystem::path& path) {
  try {
    folder.ops().unlink(path);
  } catch (...) {
    // A missing file is what was wanted; any other failure leaves it for the next load.
  }
}

}  // namespace

DpapiRecoveryStore::DpapiRecoveryStore(std::filesystem::path directory,
                                       std::shared_ptr<const CredentialProtector> protector,
                                       RecoveryStoreOptions options)
    : folder_(std::move(directory), file_ops_of(options)),
      protector_(protector ? std::move(protector) : make_platform_protector(RECOVERY_ENTROPY)),
      process_lock_(recovery::process_lock_for(folder_.directory())),
      options_(std::move(options)) {}

DpapiRecoveryStore::~DpapiRecoveryStore() = default;

void DpapiRecoveryStore::locked(const std::function<void()>& body) {
  // The wait is bounded by LOCK_TIMEOUT_SECONDS through the injected timing. On a timeout nothing
  // has been taken, so nothing is released.
  if (!options_.lock_timing.acquire_process_lock(*process_lock_, recovery::LOCK_TIMEOUT_SECONDS)) {
    throw RecoveryStorageError();
  }
  // Given up last, after the file lock: the ended tasks, then the process lock.
  struct ProcessLockRelease {
    DpapiRecoveryStore& store;
    ~ProcessLockRelease() {
      store.locked_terminal_state_.reset();
      store.process_lock_->unlock();
    }
  } release{*this};
  try {
    const recovery::FolderFileLock file_lock(folder_, options_.lock_timing);
    locked_terminal_state_ = std::make_unique<recovery::TerminalState>(
        folder_, recovery::prepare_terminal_ids(folder_, options_.utc_clock()));
    body();
  } catch (const RecoveryStorageError&) {
    throw;
  } catch (...) {
    throw RecoveryStorageError();
  }
}

recovery::TerminalState& DpapiRecoveryStore::terminal_state() {
  // Outside locked() no terminal state exists, so the call is refused.
  if (!locked_terminal_state_) throw RecoveryStorageError();
  return *locked_terminal_state_;
}

void DpapiRecoveryStore::save(const RecoveryRecord& record) {
  locked([&] { save_locked(record); });
}

void DpapiRecoveryStore::save_locked(const RecoveryRecord& record) {
  const auto target = folder_.record_path(record.task_id());
  const recovery::TerminalState& terminal = terminal_state();
  if (terminal.is_terminalized(record.task_id())) throw RecoveryStorageError();
  // Ended tasks are refused first; admit_record_write then rules on the write before the target is
  // examined.
  recovery::admit_record_write(folder_, target, terminal);
  const auto status = folder_.status_following_links(target);
  // An existing target must be a regular file reached without a link; anything else is refused,
  // not replaced.
  if (status && (folder_.is_link(target) || !S_ISREG(status->st_mode))) throw RecoveryStorageError();
  // Asked again once the new file is on disk: a task that ended meanwhile
  // never gets its record back.
  recovery::write_record_file(folder_, *protector_, record, target, [&] {
    if (terminal.is_terminalized(record.task_id())) throw RecoveryStorageError();
  });
}

std::vector<RecoveryRecord> DpapiRecoveryStore::load_all(const std::optional<DateTime>& now) {
  {
    // Cleared before the locks are taken, so a load that fails, even one that never gets a lock,
    // leaves the list empty.
    std::lock_guard hold(expired_guard_);
    expired_records_.clear();
  }
  std::vector<RecoveryRecord> records;
  locked([&] {
    const DateTime current = now ? *now : options_.utc_clock();
    // A time without an offset, whether from the caller or the clock, is refused before any file
    // is read.
    if (!current.has_offset()) throw RecoveryStorageError();
    records = load_all_locked(current);
  });
  return records;
}

std::vector<RecoveryRecord> DpapiRecoveryStore::load_all_locked(const DateTime& now) {
  {
    std::lock_guard hold(expired_guard_);
    expired_records_.clear();
  }
  if (!folder_.exists_as_folder()) return {};
  auto paths = recovery::scan_recovery_paths(folder_);
  const auto active = recovery::active_record_paths(folder_, std::move(paths.records), terminal_state());
  // More active record files than MAX_RECORDS fail the whole load before any file is opened.
  if (active.size() > recovery::MAX_RECORDS) throw RecoveryStorageError();

  std::vector<RecoveryRecord> records;
  std::vector<RecoveryRecord> expired;
  for (const auto& path : active) {
    try {
      RecoveryRecord record = recovery::load_record_file(folder_, *protector_, path);
      // Expiry is inclusive: a record whose expires_at equals now to the microsecond is listed as
      // expired and its file removed.
      if (record.expires_at().unix_us() <= now.unix_us()) {
        expired.push_back(std::move(record));
        remove_quietly(folder_, path);
        continue;
      }
      records.push_back(std::move(record));
    } catch (const recovery::CorruptRecoveryRecord&) {
      remove_quietly(folder_, path);
    } catch (...) {
      // Not proven bad (unreadable now, or its key out of reach): kept for a later load.
    }
  }
  // The sort is stable, so records with equal created_at keep the order in which they were loaded.
  std::stable_sort(records.begin(), records.end(), [](const RecoveryRecord& a, const RecoveryRecord& b) {
    return a.created_at().unix_us() < b.created_at().unix_us();
  });
  std::lock_guard hold(expired_guard_);
  // Replaced only after every file has been tried.
  expired_records_ = std::move(expired);
  return records;
}

std::vector<RecoveryRecord> DpapiRecoveryStore::expired_records() const {
  std::lock_guard hold(expired_guard_);
  return expired_records_;
}

void DpapiRecoveryStore::delete_record(std::string_view task_id) {
  locked([&] { delete_locked(task_id); });
}

void DpapiRecoveryStore::delete_locked(std::string_view task_id) {
  const auto path = folder_.record_path(task_id);
  // A link at the record path is refused and left in place instead of being removed.
  if (folder_.is_link(path)) throw RecoveryStorageError();
  try {
    folder_.ops().unlink(path);
  } catch (const posix::FileError& error) {
    // A file that is already gone counts as deleted; any other unlink error is a storage error.
    if (error.error_number() != ENOENT) throw RecoveryStorageError();
  }
}

void DpapiRecoveryStore::mark_terminal(std::string_view task_id) {
  locked([&] { terminal_state().mark_terminal(task_id); });
}

void DpapiRecoveryStore::clear() {
  locked([&] { clear_locked(); });
}

void DpapiRecoveryStore::clear_locked() {
  recovery::TerminalState& terminal = terminal_state();
  if (!folder_.exists_as_folder()) return;
  // Listing one entry past the limit shows an over-full folder without listing all of it.
  auto names = folder_.ops().list_directory(folder_.directory(), recovery::MAX_DIRECTORY_SCAN_ENTRIES + 1);
  if (names.size() > recovery::MAX_DIRECTORY_SCAN_ENTRIES) throw RecoveryStorageError();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.ends_with(recovery::RECORD_SUFFIX) || name.ends_with(recovery::TERMINAL_SUFFIX) ||
        name.ends_with(recovery::BLOCKED_SUFFIX)) {
      // Each name with a record, terminal or blocked suffix is removed only if it is a regular
      // file; other names are left alone.
      folder_.unlink_regular_if_exists(folder_.directory() / name);
    }
  }
  folder_.unlink_regular_if_exists(folder_.terminal_index_path());
  // Empties the in-memory set as well, so the rest of this locked call sees no ended task.
  terminal.forget_all();
}

void UnavailableRecoveryStore::save(const RecoveryRecord&) { throw RecoveryStorageError(); }

std::vector<RecoveryRecord> UnavailableRecoveryStore::load_all(const std::optional<DateTime>&) { return {}; }

void UnavailableRecoveryStore::delete_record(std::string_view) {}

void UnavailableRecoveryStore::mark_terminal(std::string_view) {}

}  // namespace kovra
