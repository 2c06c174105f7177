#pragma once
// The task recovery store: one sealed record per unfinished task, kept so
// that the task can be taken up again after a crash or a restart, for at
// most 7 days (RECOVERY_TTL_SECONDS).
//
// The task service and the task worker pipeline reach the records only
// through the RecoveryStore contract. Two stores fulfil it:
// - DpapiRecoveryStore: one sealed file per task in one recovery folder,
//   with a terminal index of the tasks that have ended for good, count,
//   size and expiry limits, and a two-level lock (threads, then processes);
// - UnavailableRecoveryStore: what start-up uses when the folder store
//   cannot be built. It holds nothing and refuses every save, so no task can
//   be created without a record.
//
// Every failure that leaves a store is RecoveryStorageError, created
// without arguments: no path, id or cause is carried, and its user message
// is the fixed one of RECOVERY_STORAGE_ERROR.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_flavour.h"
#include "app/domain/datetime.h"
#include "app/domain/recovery.h"
#include "app/storage/credential_protector.h"
#include "app/storage/recovery_file_ops.h"
#include "app/storage/recovery_folder.h"
#include "app/storage/recovery_format.h"
#include "app/storage/recovery_lock.h"

namespace kovra {

namespace recovery {
class TerminalState;
}

class RecoveryStore {
 public:
  virtual ~RecoveryStore() = default;

  // Keeps `record` as its task's record, replacing an earlier one of the
  // task atomically. Refuses a task that has ended for good (also when it
  // ends while the record is being written), a new task while 100 records
  // are live, and a folder over its limits. After it returns, load_all gives
  // the record back until it expires, is deleted or its task ends.
  virtual void save(const RecoveryRecord& record) = 0;

  // The live records, oldest `created_at` first (ties in task id order).
  // `now` (default: the current UTC time; must carry an offset) decides
  // expiry: a record whose expires_at is at or before it is removed and
  // listed in expired_records(). A record file that is not a record is
  // removed silently; one that cannot be opened now (key store out of
  // reach) is skipped and kept. Fails as a whole, returning nothing, when
  // more than 100 live record files are present.
  virtual std::vector<RecoveryRecord> load_all(const std::optional<DateTime>& now = std::nullopt) = 0;

  // Removes the task's record file; a missing file is no failure. Does not
  // end the task: a later save of it is accepted. (`delete` in the
  // contract's own words, a C++ keyword.)
  virtual void delete_record(std::string_view task_id) = 0;

  // Ends the task for good and removes its record file: from then on save
  // refuses it and load_all neither returns nor keeps it. A task id that was
  // never saved is ended all the same. The task service retires a finished
  // task with mark_terminal, then delete_record.
  virtual void mark_terminal(std::string_view task_id) = 0;

  // Removes every record, every record of an ended task and the terminal
  // index: afterwards no task has ended. Nothing in the program calls it.
  virtual void clear() = 0;

  // The records that the last completed load_all found expired, in task id
  // order; empty before the first load and after a failed one. Read without
  // a lock; each load_all replaces it whole. The task service reads it right
  // after its start-up load_all to discard the expired tasks' partial files.
  virtual std::vector<RecoveryRecord> expired_records() const { return {}; }

  // The store's class name and "(<redacted>)"; never the folder.
  virtual std::string repr() const = 0;
};

// Injected parts of the folder store; the defaults serve the program.
struct RecoveryStoreOptions {
  UtcClock utc_clock = [] { return DateTime::now_utc(); };
  recovery::RecoveryLockTiming lock_timing = recovery::RecoveryLockTiming::system();
#if !KOVRA_PACKAGED_BUILD
  // Development seam: every file call of the store (tests make them fail or
  // stop the process between two of them).
  std::shared_ptr<const recovery::RecoveryFileOps> file_ops = nullptr;
#endif
};

// The folder store. Safe to share between threads: every operation holds
// the folder's process lock (waiting at most 5 s) and then the exclusive
// lock on "<folder>/.recovery.lock" (tried every 0.05 s for at most 5 s),
// so operations on one folder run one at a time in every process that uses
// it. Each operation starts by folding legacy terminal markers into the
// index and removing temporaries that a crash left behind.
//
// Building a store touches no file: the folder (mode 0700, with missing
// parents) and its lock file appear with the first operation, and a folder
// that cannot be used makes that operation fail. Nothing follows a link in
// the folder; every file is written through an exclusive 0600 temporary
// that is synced, renamed into place, and the folder synced.
class DpapiRecoveryStore final : public RecoveryStore {
 public:
  // Without a protector the store takes make_platform_protector with
  // RECOVERY_ENTROPY (the keychain on macOS, DPAPI on Windows, the Secret
  // Service on Linux); an error building it passes unchanged.
  explicit DpapiRecoveryStore(std::filesystem::path directory,
                              std::shared_ptr<const CredentialProtector> protector = nullptr,
                              RecoveryStoreOptions options = {});
  ~DpapiRecoveryStore() override;

  void save(const RecoveryRecord& record) override;
  std::vector<RecoveryRecord> load_all(const std::optional<DateTime>& now = std::nullopt) override;
  void delete_record(std::string_view task_id) override;
  void mark_terminal(std::string_view task_id) override;
  void clear() override;
  std::vector<RecoveryRecord> expired_records() const override;
  std::string repr() const override { return "DpapiRecoveryStore(<redacted>)"; }

 private:
  // Runs `body` inside both locks with the ended tasks prepared; every
  // failure but RecoveryStorageError becomes one.
  void locked(const std::function<void()>& body);
  recovery::TerminalState& terminal_state();

  void save_locked(const RecoveryRecord& record);
  std::vector<RecoveryRecord> load_all_locked(const DateTime& now);
  void delete_locked(std::string_view task_id);
  void clear_locked();

  recovery::RecoveryFolder folder_;
  std::shared_ptr<const CredentialProtector> protector_;
  std::shared_ptr<std::recursive_timed_mutex> process_lock_;
  RecoveryStoreOptions options_;
  mutable std::mutex expired_guard_;
  std::vector<RecoveryRecord> expired_records_;
  // Only while an operation holds the locks.
  std::unique_ptr<recovery::TerminalState> locked_terminal_state_;
};

// Holds nothing: save always fails, load_all gives a new empty list, and
// delete_record, mark_terminal and clear accept anything and do nothing.
// Touches no file and takes no lock.
class UnavailableRecoveryStore final : public RecoveryStore {
 public:
  void save(const RecoveryRecord& record) override;
  std::vector<RecoveryRecord> load_all(const std::optional<DateTime>& now = std::nullopt) override;
  void delete_record(std::string_view task_id) override;
  void mark_terminal(std::string_view task_id) override;
  void clear() override {}
  std::string repr() const override { return "UnavailableRecoveryStore(<redacted>)"; }
};

}  // namespace kovra
