#pragma once
// The main window over the real task engine: WindowTest's scripted account,
// prompts and boxes, with a FunctionalTaskService behind the window instead
// of the fake. The engine analyses through a service stand-in that answers
// at once (or cannot be reached while the test says so, which the window
// learns as it learns it from the API client), keeps its recovery records
// in memory across restarts, and downloads through transfers that stop
// where the test says: each writes its partial file and waits on its
// worker thread for the test's next command. Reports from the worker
// threads reach the window queued, as in the program, so a test decides
// which of them the window has seen when it clicks.
//
// A restart closes the window (the engine's shut-down), lets the engine's
// runs end, and opens a new engine and window over the same records,
// output folder and history, as the next start of the program does.

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/api/service_reachability.h"
#include "app/services/tasks/functional_task_service.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_list.h"
#include "app/ui/download/task_row.h"
#include "tests/app/window_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/support/wait_limit.h"
#include "tests/services/tasks/task_engine_fixture.h"

namespace kovra::testing {

// Bytes of every video the service stand-in offers.
inline constexpr std::int64_t VIDEO_BYTES = 1000;

// The byte `index` of the video published for `task_id`.
inline char video_byte(const std::string& task_id, std::int64_t index) {
  return static_cast<char>('a' + (task_id.size() * 7 + static_cast<std::size_t>(index)) % 26);
}

inline std::string video_bytes(const std::string& task_id) {
  std::string bytes(static_cast<std::size_t>(VIDEO_BYTES), '\0');
  for (std::int64_t i = 0; i < VIDEO_BYTES; ++i) bytes[static_cast<std::size_t>(i)] = video_byte(task_id, i);
  return bytes;
}

// The analysis side of the service: answers at once, or, while it is down,
// fails every request as a connection that cannot be made, telling
// `reachability` either way as the API client does. The analysis retry
// waits of the engine wait here until the service is back (or the task's
// cancel event is set), so a task waits on the service for as long as the
// test keeps it down.
class ServiceStandIn final : public AnalysisGateway, public AccountRefresher {
 public:
  explicit ServiceStandIn(std::shared_ptr<ServiceReachability> reachability = nullptr)
      : reachability_(std::move(reachability)) {}

  void set_down(bool down) {
    {
      const std::lock_guard lock(mutex_);
      down_ = down;
    }
    changed_.notify_all();
  }
  bool down() const {
    const std::lock_guard lock(mutex_);
    return down_;
  }
  // The videos each later answer holds (one by default; with none, the
  // answer holds two images instead, a link the service finds no video in).
  void set_videos(int videos) {
    const std::lock_guard lock(mutex_);
    videos_ = videos;
  }

  // The engine's analysis retry wait: lasts while the service is down and
  // `cancel` is not set; then the wait's `seconds` pass on `clock`. True
  // when `cancel` ended it.
  bool wait_while_down(const transfers::ControlEvent& cancel, double seconds, ManualClock& clock) {
    {
      std::unique_lock lock(mutex_);
      waiting_.push_back({&cancel});
      while (down_ && !cancel.is_set()) changed_.wait_for(lock, std::chrono::milliseconds(1));
      waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const Waiter& waiter) { return waiter.cancel == &cancel; }));
    }
    clock.advance(std::max(0.0, seconds));
    return cancel.is_set();
  }

  // How many runs wait for the service and will go on waiting until the
  // test brings it back.
  int waiting_runs() const {
    const std::lock_guard lock(mutex_);
    if (!down_) return 0;
    return static_cast<int>(std::count_if(waiting_.begin(), waiting_.end(),
                                          [](const Waiter& waiter) { return !waiter.cancel->is_set(); }));
  }

  AnalysisResult analyze(const std::string& request_id, const MachineDigest&, const std::string&,
                         const std::string&, const SessionCredential*) override {
    return answer(request_id);
  }
  AnalysisResult resume(const std::string& request_id, const MachineDigest&, const TransferTicket&,
                        const std::string&, const SessionCredential*) override {
    return answer(request_id);
  }
  TransferGrant exchange_transfer(const std::string&, const std::string&, const TransferTicket&, const MachineDigest&,
                                  const SessionCredential*) override {
    throw ClientError(ErrorCode::INTERNAL_ERROR);  // the downloads here ask for no grant
  }
  AnalysisRelease release(const std::string&, const MachineDigest&, const AnalysisReceipt&,
                          const SessionCredential*) override {
    reach();
    return AnalysisRelease({.released = true,
                            .quota = remaining_quota(45),
                            .display_quota = remaining_quota(45),
                            .permanent_quota = no_quota()});
  }
  AccountSnapshot refresh_account() override {
    reach();
    return snapshot();
  }

 private:
  struct Waiter {
    const transfers::ControlEvent* cancel;
  };

  AnalysisResult answer(const std::string& request_id) {
    reach();
    int videos = 0;
    {
      const std::lock_guard lock(mutex_);
      videos = videos_;
    }
    return shaped_analysis(request_id,
                           AnalysisShape{.videos = videos, .images = videos == 0 ? 2 : 0, .best_size = VIDEO_BYTES});
  }

  // A refused connection while down, an answer otherwise.
  void reach() {
    if (down()) {
      if (reachability_) reachability_->record_failure(HttpFailureKind::CONNECT_FAILED);
      throw ClientError(ErrorCode::NETWORK_UNSTABLE);
    }
    if (reachability_) reachability_->record_answer();
  }

  const std::shared_ptr<ServiceReachability> reachability_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool down_ = false;
  int videos_ = 1;
  std::vector<Waiter> waiting_;
};

// Downloads that stop where the test says. Each one reports the bytes its
// partial file "<task id>_video.part" already holds, then waits on its
// worker thread for the test's commands: report more bytes, complete
// (publish "<stem>.mp4" whole), or fail as a network that keeps failing. A
// cancel ends the wait as the transfer engine's control checks do: the
// partial file stays only when the keep-partial event is set.
class HeldDownloads {
 public:
  ~HeldDownloads() { fail_all(); }

  TaskDownloads downloads() {
    return TaskDownloads{
        .download = [this](const AnalysisResult&, const DownloadOptions& options) { return download(options); },
        .discard_partial =
            [](const std::filesystem::path& output_dir, const std::string& task_id) {
              std::filesystem::remove(partial_path(output_dir, task_id));
            },
        .partial_share = {}};
  }

  static std::filesystem::path partial_path(const std::filesystem::path& output_dir, const std::string& task_id) {
    return output_dir / (task_id + "_video.part");
  }

  // Whether a transfer of `task_id` waits for a command and will go on
  // waiting until the test gives one (no command pending, not cancelled).
  bool waiting(const std::string& task_id) const {
    const std::lock_guard lock(mutex_);
    const auto found = transfers_.find(task_id);
    return found != transfers_.end() && waits(*found->second);
  }
  int waiting_count() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(transfers_.begin(), transfers_.end(), [](const auto& entry) { return waits(*entry.second); }));
  }
  bool has_transfer(const std::string& task_id) const {
    const std::lock_guard lock(mutex_);
    return transfers_.contains(task_id);
  }
  // How many transfers have begun for `task_id`.
  int started(const std::string& task_id) const {
    const std::lock_guard lock(mutex_);
    const auto found = starts_.find(task_id);
    return found == starts_.end() ? 0 : found->second;
  }

  // Each waits until the transfer's thread has carried the command out (or
  // the transfer has ended), without running the event loop.
  void report(const std::string& task_id, std::int64_t bytes) { run(task_id, Command{Command::REPORT, bytes}); }
  void complete(const std::string& task_id) { run(task_id, Command{Command::COMPLETE, VIDEO_BYTES}); }
  void fail(const std::string& task_id) { run(task_id, Command{Command::FAIL, 0}); }

  // Every waiting transfer fails, and later ones fail at once.
  void fail_all() {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }

 private:
  struct Command {
    enum Kind { REPORT, COMPLETE, FAIL } kind;
    std::int64_t bytes;
  };
  struct Transfer {
    ControlEventPointer cancel;
    ControlEventPointer keep_partial;
    std::optional<Command> command;
    bool parked = false;  // in its wait, everything before it reported
    bool done = false;    // the last command has been carried out
  };

  static bool waits(const Transfer& transfer) {
    return transfer.parked && !transfer.command && !transfer.cancel->is_set();
  }

  void run(const std::string& task_id, Command command) {
    std::unique_lock lock(mutex_);
    const auto found = transfers_.find(task_id);
    if (found == transfers_.end()) throw std::logic_error("no transfer waits for " + task_id);
    const std::shared_ptr<Transfer> transfer = found->second;
    transfer->command = command;
    transfer->done = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return transfer->done; });
  }

  DownloadOutcome download(const DownloadOptions& options) {
    const std::string& id = options.task_id;
    const std::filesystem::path partial = partial_path(options.output_dir, id);
    auto transfer = std::make_shared<Transfer>();
    transfer->cancel = options.cancel_event ? options.cancel_event : std::make_shared<transfers::ControlEvent>();
    transfer->keep_partial = options.preserve_partial_event;
    {
      const std::lock_guard lock(mutex_);
      transfers_[id] = transfer;
      ++starts_[id];
    }
    // Whatever ends the transfer, the test no longer finds it waiting.
    struct Leave {
      HeldDownloads& owner;
      const std::string& id;
      std::shared_ptr<Transfer> transfer;
      ~Leave() {
        const std::lock_guard lock(owner.mutex_);
        transfer->done = true;
        const auto found = owner.transfers_.find(id);
        if (found != owner.transfers_.end() && found->second == transfer) owner.transfers_.erase(found);
        owner.changed_.notify_all();
      }
    } leave{*this, id, transfer};

    std::error_code error;
    const std::int64_t resumed = std::filesystem::exists(partial, error)
                                     ? static_cast<std::int64_t>(std::filesystem::file_size(partial, error))
                                     : 0;
    write_prefix(partial, id, resumed);
    if (options.progress) options.progress(resumed, VIDEO_BYTES);

    while (true) {
      std::optional<Command> command;
      {
        std::unique_lock lock(mutex_);
        transfer->parked = true;
        changed_.wait_for(lock, std::chrono::milliseconds(1),
                          [&] { return transfer->command || closing_ || transfer->cancel->is_set(); });
        if (transfer->cancel->is_set() || (closing_ && !transfer->command)) {
          const bool keep = transfer->keep_partial && transfer->keep_partial->is_set();
          lock.unlock();
          if (!keep) std::filesystem::remove(partial, error);
          throw DownloadBatchFailure(closing_ && !transfer->cancel->is_set() ? transfers::TransferFailureKind::TRANSIENT
                                                                           : transfers::TransferFailureKind::CANCELLED,
                                     {.failed_count = 1});
        }
        if (!transfer->command) continue;
        command = transfer->command;
        transfer->parked = false;
      }
      switch (command->kind) {
        case Command::REPORT:
          write_prefix(partial, id, command->bytes);
          if (options.progress) options.progress(command->bytes, VIDEO_BYTES);
          break;
        case Command::COMPLETE: {
          const std::filesystem::path published = options.output_dir / (options.filename_stem + ".mp4");
          write_prefix(published, id, VIDEO_BYTES);
          std::filesystem::remove(partial, error);
          if (options.resource_completed) options.resource_completed(1, 1);
          return DownloadOutcome{.paths = {published},
                                 .selected_video_id = "v1",
                                 .completed_resources = {{"v1", published}}};
        }
        case Command::FAIL:
          throw DownloadBatchFailure(transfers::TransferFailureKind::TRANSIENT, {.failed_count = 1});
      }
      const std::lock_guard lock(mutex_);
      transfer->command.reset();
      transfer->done = true;
      changed_.notify_all();
    }
  }

  static void write_prefix(const std::filesystem::path& path, const std::string& task_id, std::int64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::int64_t i = 0; i < bytes; ++i) out.put(video_byte(task_id, i));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Transfer>> transfers_;
  std::map<std::string, int> starts_;
  bool closing_ = false;
};

class EngineWindowTest : public WindowTest {
 protected:
  ManualClock clock;
  std::shared_ptr<ServiceReachability> reachability = std::make_shared<ServiceReachability>();
  std::shared_ptr<ServiceStandIn> service = std::make_shared<ServiceStandIn>(reachability);
  std::shared_ptr<MemoryRecoveryStore> store = std::make_shared<MemoryRecoveryStore>();
  std::unique_ptr<HeldDownloads> transfers = std::make_unique<HeldDownloads>();
  std::shared_ptr<FunctionalTaskService> tasks;
  std::filesystem::path out = folder.path() / "out";
  int next_link = 0;

  void TearDown() override { close_engine_window(); }

  // Closes what runs and starts over in `root`: a new service, no records,
  // no transfers, an empty output folder and no history.
  void new_world(const std::filesystem::path& root) {
    close_engine_window();
    reachability = std::make_shared<ServiceReachability>();
    service = std::make_shared<ServiceStandIn>(reachability);
    store = std::make_shared<MemoryRecoveryStore>();
    transfers = std::make_unique<HeldDownloads>();
    out = root / "out";
    history_path = root / "state" / "local_history.json";
    next_link = 0;
  }

  std::shared_ptr<FunctionalTaskService> build_engine() {
    TaskServiceOptions options;
    options.batch_request_spacing_seconds = 0.0;
    options.analysis_retry_random_unit = [] { return 0.0; };
    options.analysis_recovery_clock = clock.reader();
    options.event_wait = clock.waiter(1);
    options.analysis_retry_wait = [service = service, &clock = clock](const transfers::ControlEvent& cancel,
                                                                       double seconds) {
      return service->wait_while_down(cancel, seconds, clock);
    };
    return std::make_shared<FunctionalTaskService>(TaskServiceCollaborators{.analysis_gateway = service,
                                                                            .downloads = transfers->downloads(),
                                                                            .machine_digest = SCHEDULING_DIGEST,
                                                                            .client_version = SCHEDULING_VERSION,
                                                                            .recovery_store = store},
                                                   std::move(options));
  }

  // A new engine and window, signed in, with the history read.
  void open_engine_window() {
    tasks = build_engine();
    session->restores.push_back(ScriptedSession::give(snapshot()));
    window = std::make_unique<MainWindow>(std::make_shared<DesktopServices>(session, tasks, client, reachability),
                                          options());
    run_history_reading();
    run_calls();
    window->material_input->path_edit->setText(QString::fromStdString(out.string()));
  }

  // The engine's shut-down ends the transfers and the waits for the
  // service (as cancelled, keeping the partial files); the engine then
  // waits for its runs as it goes.
  void close_engine_window() {
    if (window) {
      run_calls();
      window->close();
      window.reset();
    }
    tasks.reset();
  }

  void restart() {
    close_engine_window();
    open_engine_window();
  }

  // Pastes `count` new links and presses the primary button; the new ids.
  std::vector<std::string> submit(int count) {
    const std::size_t before = window->tasks().size();
    QString pasted;
    for (int i = 0; i < count; ++i)
      pasted += QStringLiteral("https://v.douyin.com/held%1/\n").arg(++next_link);
    window->material_input->text_edit->setPlainText(pasted);
    window->material_input->primary_button->click();
    return task_ids_after(*window, before);
  }

  std::optional<DownloadTask> shown(const std::string& id) const { return shown_task(*window, id); }
  TaskRow* row(const std::string& id) const { return window->task_list->row_for(QString::fromStdString(id)); }

  // Processes the window's events until `done` holds (true), for at most
  // `limit`: then a failure at the caller's line says what it waited for,
  // and the answer is false.
  static bool process_until(const std::function<bool()>& done, std::string_view what = "the condition to hold",
                            std::chrono::milliseconds limit = WAIT_LIMIT,
                            const std::source_location where = std::source_location::current()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      QCoreApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) {
        report_wait_ran_out(what, limit, where);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
};

}  // namespace kovra::testing
