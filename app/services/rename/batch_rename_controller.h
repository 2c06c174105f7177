#pragma once
// Drives the batch rename tab: joins its page (a passive view) to the rename
// engine. Imports, previews, renames, undo and the journal check at start run
// as jobs on one worker thread ("local-rename"), one at a time in the order
// submitted; each outcome comes back to the UI thread, where the controller
// keeps all of its state. The main window hands it three hooks: the files of
// completed downloads, which candidate paths are in use, and the hand-off of
// applied renames to the download history.
//
// Everything here runs on the UI thread except the jobs and is_blocked(),
// which the engine asks on the worker thread.

#include <any>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QObject>

#include "app/build_flavour.h"
#include "app/ports/rename_engine.h"
#include "app/ports/rename_view.h"
#include "app/rename/rename_records.h"
#include "app/rename/rename_result.h"
#include "app/services/rename/serial_worker.h"
#include "app/services/rename/single_shot_timer.h"
#include "app/transfers/control_event.h"

namespace kovra {

#if !KOVRA_PACKAGED_BUILD
// Development seams for tests: the engine and the preview's debounce timer.
struct BatchRenameControllerSeams {
  std::unique_ptr<RenameEngine> engine;
  std::unique_ptr<SingleShotTimer> preview_timer;
};
#endif

class BatchRenameController : public QObject, public RenameIntents {
  Q_OBJECT

 public:
  // The paths of the files of completed downloads (repeats allowed).
  using CompletedPaths = std::function<std::vector<std::filesystem::path>()>;
  // Of the candidates, those that must not be renamed, plus the window's own
  // state files and the files of unfinished downloads.
  using ProtectedPaths =
      std::function<std::vector<std::filesystem::path>(const std::vector<std::filesystem::path>& candidates)>;
  // Writes successful renames into the download history; true once they are
  // handed to its writer (a failed write is retried and warned of there).
  using ApplyMappings = std::function<bool(const std::vector<rename::RenameResult>& results)>;

  static constexpr int PREVIEW_DELAY_MS = 150;
  // The most distinct files (by path_key) the list takes through imports.
  static constexpr std::size_t MAX_LISTED_FILES = 5000;
  static constexpr std::size_t MAX_SHOWN_WARNINGS = 3;

  // Touches no file; the journal check is queued for the event loop.
  BatchRenameController(RenameView& page, const std::filesystem::path& journal_path, CompletedPaths completed_paths,
                        ProtectedPaths protected_paths, ApplyMappings apply_mappings, QObject* parent = nullptr);
#if !KOVRA_PACKAGED_BUILD
  BatchRenameController(RenameView& page, BatchRenameControllerSeams seams, CompletedPaths completed_paths,
                        ProtectedPaths protected_paths, ApplyMappings apply_mappings, QObject* parent = nullptr);
#endif
  // Waits for a job still running on the worker (close() never does).
  ~BatchRenameController() override;
  BatchRenameController(const BatchRenameController&) = delete;
  BatchRenameController& operator=(const BatchRenameController&) = delete;

  // --- The window's calls.
  // Drops the plan on show and, once the controller is idle, builds a new
  // one 150 ms after the last request.
  void request_preview() override;
  // Asks the window which listed, planned or recorded paths are in use;
  // false (with the message shown, every path counting as in use) when the
  // window gave no usable answer.
  bool refresh_protection();
  // Stops the running work; false while a rename or undo is changing files
  // (ask again later), else closes for good and returns true.
  bool close();

  // --- The page's requests.
  void choose_files() override;
  void choose_folder() override;
  void import_completed() override;
  void import_paths(const std::vector<std::filesystem::path>& paths) override;
  void execute() override;
  void undo() override;
  void cancel() override;

  // Whether the engine must leave `path` alone; any thread.
  bool is_blocked(const std::filesystem::path& path) const;

  // A read-only view of the state, for diagnostics and tests.
  struct State {
    bool closed = false;
    bool mutating = false;
    bool loading = false;
    bool discovering = false;
    bool journal_ready = false;
    bool journal_failed = false;
    bool protection_failed = false;
    std::uint64_t version = 0;
    std::size_t plan_size = 0;
    std::size_t queued_imports = 0;
    std::size_t jobs = 0;
    std::vector<rename::RenameResult> journal_mappings;
    std::vector<rename::RenameResult> history_pending;
  };
  State state() const;

 private:
  using Callback = std::function<void(std::any value, std::exception_ptr error)>;
  using Plan = std::shared_ptr<const std::vector<rename::RenameEntry>>;
  using Operation = std::function<rename::RenameBatchResult(const rename::RunControls& controls)>;
  struct RunOutcome {
    rename::RenameBatchResult result;
    bool undo_available = false;
  };
  struct ImportRequest {
    std::vector<std::filesystem::path> paths;
    bool recursive = false;
  };
  // A message shown by the preview of one version in place of its own.
  struct CarriedMessage {
    std::string text;
    bool error = false;
    std::uint64_t version = 0;
  };
  struct Job {
    std::shared_ptr<WorkerJob> future;
    Callback callback;
  };

  BatchRenameController(RenameView& page, std::unique_ptr<RenameEngine> engine,
                        std::unique_ptr<SingleShotTimer> preview_timer, CompletedPaths completed_paths,
                        ProtectedPaths protected_paths, ApplyMappings apply_mappings, QObject* parent);

  // The job channel.
  template <typename T, typename Work, typename Done>
  std::shared_ptr<WorkerJob> submit(Work work, Done done);
  std::shared_ptr<WorkerJob> submit_job(std::function<std::any()> work, Callback callback);
  void finish(std::uint64_t token, std::any value, std::exception_ptr error);
  void reset_after_failed_delivery();
  void report_progress(std::size_t done, std::size_t total);

  // Imports.
  bool drain_imports();
  void begin_import(std::vector<std::filesystem::path> paths, bool recursive);
  void imported(const rename::DiscoveryResult& result, std::exception_ptr error);

  // The preview.
  void preview();
  void preview_built(std::uint64_t version, std::vector<rename::RenameEntry> entries, std::exception_ptr error,
                     bool unfinished_rule);

  // Rename and undo runs.
  bool idle_for_run() const;
  void start_operation(Operation operation, bool undo);
  void operation_completed(const RunOutcome& outcome, std::exception_ptr error, bool undo);
  bool save_mappings(const std::vector<rename::RenameResult>& mappings);
  void show_history_pending();

  // Protection and the journal check.
  std::vector<std::filesystem::path> protection_candidates() const;
  void load_journal();
  void journal_loaded(rename::JournalState state, std::exception_ptr error);

  RenameView& page_;
  std::unique_ptr<RenameEngine> engine_;
  CompletedPaths completed_paths_;
  ProtectedPaths protected_paths_;
  ApplyMappings apply_mappings_;

  std::map<std::uint64_t, Job> jobs_;
  std::uint64_t next_job_ = 0;
  std::uint64_t version_ = 0;
  Plan plan_;
  bool mutating_ = false;
  bool closed_ = false;
  bool journal_ready_ = false;
  bool journal_failed_ = false;
  bool loading_ = true;
  bool discovering_ = false;
  std::deque<ImportRequest> import_queue_;
  std::shared_ptr<WorkerJob> preview_future_;
  std::shared_ptr<WorkerJob> journal_future_;
  std::vector<rename::RenameResult> journal_mappings_;
  std::vector<std::filesystem::path> operation_paths_;
  std::vector<rename::RenameResult> history_pending_;
  std::string pending_import_warning_;
  std::optional<CarriedMessage> carried_message_;
  std::shared_ptr<transfers::ControlEvent> cancel_ = std::make_shared<transfers::ControlEvent>();

  // Read by is_blocked on the worker thread; each refresh swaps in a new set.
  mutable std::mutex protection_mutex_;
  std::shared_ptr<const std::unordered_set<std::string>> protected_ =
      std::make_shared<const std::unordered_set<std::string>>();
  bool protection_failed_ = false;

  std::unique_ptr<SingleShotTimer> preview_timer_;
  // Last, so that it goes first: its destruction waits for a running job,
  // which may still use everything above.
  std::unique_ptr<SerialWorker> worker_;
};

}  // namespace kovra
