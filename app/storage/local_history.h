#pragma once
// Keeps the download workspace's task list across restarts in
// "local_history.json" (format in local_history_codec.h), every submitted
// link sealed by the platform's protector under HISTORY_LINK_LABEL.
//
// The store writes exactly the list it is given, in that order, and returns
// what it can read back; it neither sorts, merges nor drops tasks. The window
// writes newest first and reads back oldest first, so the order is its own.
//
// Links are sealed and opened through the protector; with the platform's
// protector the key-store tool runs once per process (the process key), and
// every later seal and opening happens in process. The store keeps, per task
// id, the sealed text of the link it last wrote or read (checked by the
// link's SHA-256), so an unchanged task is written again without sealing.
// Saved from a HistorySnapshot, it also remembers where each task's text
// lies in the file it wrote, with the shared task it came from, and keeps
// that file open: a task handed over as the same object again is not
// encoded again but copied from there (checked, local_history_file.h), so a
// save of a long history costs little more than copying its bytes, and the
// store keeps no second copy of what the file holds. A save holds no list
// of its tasks while it writes, and its large passing blocks (the texts of
// a first save, which encodes every task) lie in pages of their own
// (app/platform/page_allocator.h), so it leaves nothing resident behind.
//
// Each save first removes what earlier saves that were killed before their
// move left beside the file: "." + the file's name + "." + 32 hex digits +
// ".tmp", only regular files, never a temporary a live writer holds
// (app/platform/sibling_temporary.h).
// A sealed link that the key store could not open at load (a locked keyring,
// no Secret Service yet) proves nothing against it: it is written back
// unchanged while the task's link stays unchanged, and opened again at the
// next start. Only a link proven bad is dropped. Once the key store has
// failed within one load or one save, the rest of it does not ask again.
//
// Used from one thread at a time (the window loads it on a worker, then
// saves it through a HistoryWriter once the load is in); takes no lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/domain/bytes.h"
#include "app/models/task_state.h"
#include "app/platform/posix_file.h"
#include "app/storage/credential_protector.h"
#include "app/storage/local_history_codec.h"
#include "app/storage/local_history_file.h"
#include "app/storage/recovery_file_ops.h"

namespace kovra {

// The per-user folder of the window's local state, in the home folder: the
// history, "history-fingerprint.key" and "preferences.json" lie side by side
// in it, and every other state file is placed beside the history file.
inline constexpr std::string_view LOCAL_STATE_FOLDER_NAME = ".rudadazivuzireduv";

// The tasks of one save, in file order. The tasks are immutable: a task that
// changes is handed over as a new object, so a writer on another thread can
// keep them while the window goes on.
using HistorySnapshot = SharedTasks;

// home / ".rudadazivuzireduv" / "local_history.json".
std::filesystem::path default_history_path(const std::filesystem::path& home);

struct LocalHistoryStoreOptions {
  // Null: make_platform_protector(HISTORY_LINK_LABEL), built at the first
  // use that needs it (again after a build that failed).
  std::shared_ptr<const CredentialProtector> protector;
  // The window's store: a save seals a link only while the protector works
  // in process, and otherwise leaves it out as a link that cannot be sealed
  // is (sealed at a later save), so a save never waits for the key store.
  // The key itself is obtained at start-up, by prepare_protector().
  bool seal_in_process_only = false;
  // The calls that create, write, read, sync and move the store's files
  // (recovery_file_ops.h). Null: the system's.
  std::shared_ptr<const recovery::RecoveryFileOps> file_ops;
  // Null: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class LocalHistoryStore {
 public:
  static constexpr int VERSION = HISTORY_VERSION;
  // Pauses before the second and the third attempt of a replace refused for
  // lack of permission (a virus scanner or indexer holding the file).
  static constexpr std::chrono::milliseconds REPLACE_RETRY_DELAYS[] = {std::chrono::milliseconds(20),
                                                                       std::chrono::milliseconds(80)};
  // Larger files are not read (and count as no history).
  static constexpr std::size_t MAX_FILE_BYTES = 256u * 1024 * 1024;

  // Touches nothing on disk.
  explicit LocalHistoryStore(std::filesystem::path path, LocalHistoryStoreOptions options = {});

  const std::filesystem::path& path() const { return path_; }

  // The stored tasks in file order, with their links opened where the key
  // store allows. Never fails: a missing, unreadable, non-regular or
  // malformed file, or another version, gives an empty list; an entry that
  // cannot be decoded is skipped. Refills the sealed-link cache.
  std::vector<DownloadTask> load();

  // Replaces the file atomically with exactly `tasks`: missing folders are
  // created owner-only (0700), every link is sealed before an exclusive 0600
  // temporary is written and synced, and the temporary is moved over the
  // file (a move refused with EACCES or EPERM is tried twice more, after
  // 20 and 80 ms). A link that cannot be sealed is left out and tried again
  // at the next save. A file held from the last save that cannot be copied
  // from (changed, cut short, or a read fails) makes the save encode every
  // task. Failures are posix::FileError (InvalidValue for text that is not
  // UTF-8); the old file then stays as it was and no temporary is left.
  void save(const std::vector<DownloadTask>& tasks);
  // save() for shared tasks: the same bytes for the same tasks, and a task
  // that is the very object of the last save is copied from the file that
  // save wrote.
  void save_snapshot(const HistorySnapshot& tasks);

  // Obtains what the protector needs from the key store (the process key),
  // so that later loads and saves work in process; false when the key store
  // failed (which proves nothing against the stored links).
  bool prepare_protector();

  // Deletes the file (a missing one is fine) and empties the cache;
  // posix::FileError for any other failure, with the cache unchanged.
  void clear();

  // The names of the leftover temporaries that the last save removed.
  const std::vector<std::string>& removed_temporaries() const { return removed_temporaries_; }

 private:
  // Held in place: the store keeps one per task of a long history.
  using LinkDigest = std::array<std::uint8_t, 32>;
  struct SealedLink {
    LinkDigest digest;  // SHA-256 of the UTF-8 link the task carries
    Bytes sealed;       // as written or read (the file holds its base64 text)
    bool unopened;      // read but not opened: the task carries no link
  };
  // The task object of the last save and where its text lies in the file
  // that save wrote, when that text is final (no link waits for its seal).
  struct Written {
    std::shared_ptr<const DownloadTask> from;
    HistoryTextRange range;
  };
  // What the store keeps of one task id between saves. Where the text was
  // written lies behind a pointer: a history just read has none, and the
  // store keeps one of these per task of a long history.
  struct Kept {
    std::optional<SealedLink> link;
    std::unique_ptr<Written> written;
    std::uint64_t last_save = 0;  // the save that wrote the id last
  };

  class SealingPass;

  static LinkDigest link_digest(std::string_view link);

  // The injected protector, or the platform's, built at the first use; a
  // protector that cannot be built raises its CredentialStorageError.
  const CredentialProtector& protector();
  // The text of `task`, its link sealed or taken from `kept` (which then
  // holds the link written). `complete` is false when a link that needed
  // its seal was left out.
  std::string encode(const DownloadTask& task, Kept& kept, SealingPass& sealing, bool& complete);
  // One task of a save, with its shared object when the caller has one.
  struct TaskRef {
    const DownloadTask* task;
    const std::shared_ptr<const DownloadTask>* shared;
  };
  // The tasks of a save, task i in file order asked for by its index, so
  // that a save holds no list of them.
  using TaskAt = std::function<TaskRef(std::size_t)>;
  class SaveEntries;
  void save_tasks(std::size_t count, const TaskAt& task_at);
  void save_once(std::size_t count, const TaskAt& task_at);
  // Replaces the file with the document of `entries` through a synced
  // temporary, which becomes the file held; false when the new file cannot
  // be held (nothing can be copied from it then).
  bool write_document(HistoryEntries& entries);
  // No text is copied from the file held any more.
  void forget_written();
  // A save that encoded at least this many tasks hands the allocator's free
  // pages back afterwards.
  static constexpr std::size_t RELEASE_MEMORY_AFTER_ENCODING = 1000;
  void replace_with_retries(const std::filesystem::path& from, const std::filesystem::path& to);

  std::filesystem::path path_;
  LocalHistoryStoreOptions options_;
  std::shared_ptr<const CredentialProtector> protector_;
  // By a 64-bit hash of the task id rather than the id itself: whatever is
  // taken from a kept entry is checked first (a link by its digest, a text
  // by the very task object it came from), so two ids that met in one hash
  // would only cost a seal or an encoding.
  static std::uint64_t id_key(std::string_view task_id);
  std::unordered_map<std::uint64_t, Kept> kept_;
  std::uint64_t saves_ = 0;
  // The file the last save wrote, open, and its stamp right after that
  // save; present whenever a kept entry says where its text was written.
  struct HeldFile {
    posix::UniqueFd fd;
    HistoryFileStamp stamp;
  };
  std::optional<HeldFile> held_;
  std::vector<std::string> removed_temporaries_;
};

}  // namespace kovra
