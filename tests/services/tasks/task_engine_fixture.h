/*
 * Builds one FunctionalTaskService per test out of fakes that each record what reached them.
 * EngineGateway answers analyze and resume through an AnalysisCallScript and records releases and
 * refreshes, MemoryRecoveryStore logs every store call, ScriptedDownloads records each download's
 * options, and ReportLog collects the service's signals. EngineHarness owns all of them, hands the
 * gateway, downloads and store to the service, and attaches the log once the service exists; on
 * teardown it opens every gate before resetting the service, so no run stays held. Tests move time
 * through the harness's clocks and read results from the fakes' getters, which copy under each
 * fake's own lock.
 */
#pragma once
// What the task engine's tests share: an analysis gateway that answers from
// a script (and can refresh the account), an in-memory recovery store whose
// operations can be made to fail, a scripted download that publishes real
// files, a log of the service's reports, and a harness that builds the
// service on a hand-moved clock, so that no test waits for real time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/domain/errors.h"
#include "app/services/downloads/quality_policy.h"
#include "app/services/tasks/functional_task_service.h"
#include "app/services/tasks/task_interruptions.h"
#include "tests/services/tasks/analysis/analysis_call_script.h"
#include "tests/services/tasks/analysis/analysis_scheduling_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
// Lets gtest print a DownloadTask in failure messages through its repr.
inline void PrintTo(const DownloadTask& task, std::ostream* out) { *out << task.repr(); }
}  // namespace kovra

namespace kovra::testing {

// Differs from SCHEDULING_DIGEST, for cases that need a second machine digest.
inline const std::string OTHER_DIGEST_TEXT(64, 'b');

// The used count is derived against a limit of 50: remaining_quota(40) gives used 10 and remaining
// 40.
inline QuotaSnapshot remaining_quota(std::int64_t remaining) {
  return QuotaSnapshot({.scope = QuotaScope::SUBSCRIBER_DAILY, .limit = 50, .used = 50 - remaining,
                        .remaining = remaining});
}

// A server policy that may come with RESOURCE_UNAVAILABLE.
inline ErrorPolicy delivery_policy(const std::string& request_id) {
  // The policy is parsed for RESOURCE_UNAVAILABLE, with the request id as its diagnostic id, and
  // asks for one attempt on the same task with no wait.
  return parse_error_policy(Json{{"version", 1},
                                 {"category", "delivery"},
                                 {"reason", "UNLISTED_REASON"},
                                 {"diagnostic_id", request_id},
                                 {"action", "retry_same_task"},
                                 {"retry_after_seconds", 0},
                                 {"max_attempts", 1},
                                 {"message", "资源暂不可用"}},
                            ErrorCode::RESOURCE_UNAVAILABLE, request_id);
}

// The shape of an analysis the gateway answers with.
struct AnalysisShape {
  // By default the shape is one video of 4096 bytes, no images, an empty title and 40 quota left.
  int videos = 1;
  int images = 0;
  std::string title;
  std::int64_t best_size = 4096;
  std::int64_t quota_left = 40;
};

// Videos v1 (the best: original quality, the largest) to vN, and images.
inline AnalysisResult shaped_analysis(const std::string& request_id, const AnalysisShape& shape) {
  std::vector<VideoCandidate> videos;
  // Videos are built from vN down to v1, so v1 ends up last in the vector even though its
  // source_order is 1; with videos = 3, v3 gets size 4096 / 3 = 1365 and source_order 3.
  for (int i = shape.videos; i >= 1; --i) {
    videos.emplace_back(VideoCandidate::Fields{.candidate_id = "v" + std::to_string(i),
                                               .transfer_handle = TransferTicket("handle-v" + std::to_string(i)),
                                               .quality_label = i == 1 ? "原画" : "高清",
                                               .is_original = i == 1,
                                               .width = 1080 / i,
                                               .height = 1920 / i,
                                               .bitrate_bps = 1000 / i,
                                               .size_bytes = shape.best_size / i,
                                               .source_order = i});
  }
  std::vector<ImageCandidate> images;
  for (int i = 1; i <= shape.images; ++i) {
    images.emplace_back(ImageCandidate::Fields{.candidate_id = "i" + std::to_string(i),
                                               .transfer_handle = TransferTicket("handle-i" + std::to_string(i)),
                                               .ordinal = i,
                                               .size_bytes = 10});
  }
  // Videos and images together give MIXED, videos alone give VIDEO, and anything else gives IMAGE,
  // including a shape with neither.
  const MediaKind kind = shape.videos > 0 ? (shape.images > 0 ? MediaKind::MIXED : MediaKind::VIDEO) : MediaKind::IMAGE;
  return AnalysisResult({.request_id = request_id,
                         .analysis_receipt = AnalysisReceipt("receipt-" + request_id),
                         .kind = kind,
                         .videos = std::move(videos),
                         .images = std::move(images),
                         .ticket_expires_at = DateTime(2026, 9, 1, 3, 0, 0, 0, 0),
                         .quota = remaining_quota(shape.quota_left),
                         .display_quota = remaining_quota(shape.quota_left),
                         .permanent_quota = no_quota(),
                         .title = shape.title});
}

// Answers analyses from a script; every call without a scripted step gets
// `shape`. Releases and account refreshes answer with 45 and 44 left, or
// fail when told to.
class EngineGateway final : public AnalysisGateway, public AccountRefresher {
 public:
  using Step = std::function<AnalysisResult(const std::string& request_id)>;
  using Call = AnalysisCallScript<Step>::Call;

  // Opens every gate so that a call still held at one can finish before the script is destroyed.
  ~EngineGateway() override { open_all_gates(); }

  void then(Step step) { script_.then(std::move(step)); }
  // The step keeps its own copy of shape, so later changes to the public shape field do not affect
  // it.
  void then_answer(AnalysisShape shape) {
    then([shape](const std::string& id) { return shaped_analysis(id, shape); });
  }
  void then_fail(const ClientError& error) {
    then([error](const std::string&) -> AnalysisResult { throw error; });
  }
  // The next call waits at the returned gate, then answers `shape`.
  std::shared_ptr<Gate> then_hold(AnalysisShape shape = {}) {
    auto gate = script_.new_gate();
    // The call blocks in pass until the test opens the gate, then answers with the shape copied
    // when the step was scripted.
    then([gate, shape](const std::string& id) {
      gate->pass();
      return shaped_analysis(id, shape);
    });
    return gate;
  }
  void open_all_gates() { script_.open_all_gates(); }

  std::vector<Call> calls(const std::string& operation = "") const { return script_.calls(operation); }
  // Releases and refreshes are left out, so the list holds only the request ids that were analyzed
  // or resumed, in call order.
  std::vector<std::string> requested_ids() const {
    std::vector<std::string> ids;
    for (const Call& call : calls()) {
      if (call.operation == "analyze" || call.operation == "resume") ids.push_back(call.request_id);
    }
    return ids;
  }

  int max_in_flight() const { return script_.max_in_flight(); }

  AnalysisShape shape;
  // Both flags are atomic because workers read them while the test thread sets them.
  std::atomic<bool> fail_release{false};
  std::atomic<bool> fail_refresh{false};

  AnalysisResult analyze(const std::string& request_id, const MachineDigest&, const std::string& material,
                         const std::string&, const SessionCredential*) override {
    return answer({"analyze", request_id, material});
  }
  AnalysisResult resume(const std::string& request_id, const MachineDigest&, const TransferTicket& ticket,
                        const std::string&, const SessionCredential*) override {
    return answer({"resume", request_id, ticket.reveal()});
  }
  TransferGrant exchange_transfer(const std::string&, const std::string&, const TransferTicket&, const MachineDigest&,
                                  const SessionCredential*) override {
    throw ClientError(ErrorCode::INTERNAL_ERROR);
  }
  AnalysisRelease release(const std::string& request_id, const MachineDigest&, const AnalysisReceipt& receipt,
                          const SessionCredential*) override {
    // The release is recorded before the failure check, so a failed release still shows in
    // calls("release").
    script_.record({"release", request_id, receipt.reveal()});
    if (fail_release) throw ClientError(ErrorCode::NETWORK_UNSTABLE);
    return AnalysisRelease({.released = true,
                            .quota = remaining_quota(45),
                            .display_quota = remaining_quota(45),
                            .permanent_quota = no_quota()});
  }
  // A refresh reports 44 left and a release reports 45, so a quota seen in a report shows which of
  // the two it came from.
  AccountSnapshot refresh_account() override {
    script_.record({"refresh", "", ""});
    if (fail_refresh) throw ClientError(ErrorCode::NETWORK_UNSTABLE);
    return AccountSnapshot({.server_time = DateTime(2026, 9, 1, 2, 0, 0, 0, 0),
                            .signed_in = true,
                            .display_email = "user@kovra.test",
                            .entitlement = EntitlementSnapshot(EntitlementMode::SUBSCRIBER, true),
                            .quota = remaining_quota(44),
                            .permanent_quota = no_quota(),
                            .links = FirstPartyLinks(FirstPartyLinks::Fields{}),
                            .subject_id = "20001"});
  }

 private:
  // A scripted step answers its call; a call that finds no step gets the shape field as it stands
  // when the call runs.
  AnalysisResult answer(Call call) {
    return script_.take_step(std::move(call), [this](const Step& step, const std::string& id) {
      return step ? step(id) : shaped_analysis(id, shape);
    });
  }

  AnalysisCallScript<Step> script_;
};

// Records in memory, oldest first; each operation can be made to fail, a
// save after it has written the record (as a folder sync failing after the
// rename does).
class MemoryRecoveryStore final : public RecoveryStore {
 public:
  // Each save is logged and counted first, so fail_save_at counts attempts including failed ones.
  // The n-th save throws, after writing the record only if written_before_failing is set;
  // fail_saves makes every save fail, and a task marked terminal can never be saved again.
  void save(const RecoveryRecord& record) override {
    const std::lock_guard lock(mutex_);
    log_.push_back("save " + record.task_id());
    ++saves_;
    if (fail_save_at == saves_) {
      if (written_before_failing) put(record);
      throw RecoveryStorageError();
    }
    if (fail_saves) throw RecoveryStorageError();
    if (terminal_.contains(record.task_id())) throw RecoveryStorageError();
    put(record);
  }
  // The time argument is ignored, and records come back in the order their ids were first put; ids
  // deleted since then are skipped.
  std::vector<RecoveryRecord> load_all(const std::optional<DateTime>& = std::nullopt) override {
    const std::lock_guard lock(mutex_);
    log_.push_back("load");
    if (fail_load) throw RecoveryStorageError();
    std::vector<RecoveryRecord> records;
    for (const auto& id : order_) {
      if (records_.contains(id)) records.push_back(records_.at(id));
    }
    return records;
  }
  void delete_record(std::string_view task_id) override {
    const std::lock_guard lock(mutex_);
    log_.push_back("delete " + std::string(task_id));
    if (fail_delete) throw RecoveryStorageError();
    records_.erase(std::string(task_id));
  }
  // Drops the record and also bars any later save of the same id.
  void mark_terminal(std::string_view task_id) override {
    const std::lock_guard lock(mutex_);
    log_.push_back("mark_terminal " + std::string(task_id));
    if (fail_mark_terminal) throw RecoveryStorageError();
    terminal_.insert(std::string(task_id));
    records_.erase(std::string(task_id));
  }
  void clear() override {}
  std::vector<RecoveryRecord> expired_records() const override {
    const std::lock_guard lock(mutex_);
    return expired;
  }
  std::string repr() const override { return "MemoryRecoveryStore(<redacted>)"; }

  // Test side.
  void put(const RecoveryRecord& record) {
    // put takes no lock, so callers must hold mutex_, as save and add do. A new id goes to the end
    // of order_; a known id keeps its place and only its record is replaced.
    if (!records_.contains(record.task_id())) order_.push_back(record.task_id());
    records_.insert_or_assign(record.task_id(), record);
  }
  void add(const RecoveryRecord& record) {
    const std::lock_guard lock(mutex_);
    put(record);
  }
  std::optional<RecoveryRecord> record(const std::string& task_id) const {
    const std::lock_guard lock(mutex_);
    const auto found = records_.find(task_id);
    if (found == records_.end()) return std::nullopt;
    return found->second;
  }
  bool terminal(const std::string& task_id) const {
    const std::lock_guard lock(mutex_);
    return terminal_.contains(task_id);
  }
  std::vector<std::string> log() const {
    const std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return records_.size();
  }

  // This is a plain int that the test sets before the service runs; 0 never matches, because
  // counting starts at 1.
  int fail_save_at = 0;  // the n-th save fails (1 = the first)
  bool written_before_failing = false;
  std::atomic<bool> fail_saves{false};
  std::atomic<bool> fail_load{false};
  std::atomic<bool> fail_delete{false};
  std::atomic<bool> fail_mark_terminal{false};
  // expired_records returns this list as it stands.
  std::vector<RecoveryRecord> expired;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, RecoveryRecord> records_;
  std::vector<std::string> order_;
  std::set<std::string> terminal_;
  std::vector<std::string> log_;
  // Counts every call to save, failed ones included.
  int saves_ = 0;
};

// Writes size bytes of 'x', so a published file's size equals the candidate's size_bytes.
inline void write_file(const std::filesystem::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
}

// The download as the service reaches it: each call runs the next scripted
// step, else publishes "<stem>.mp4" of the best video's size into the
// output folder after reporting its progress.
class ScriptedDownloads {
 public:
  using Step = std::function<DownloadOutcome(const AnalysisResult& result, const DownloadOptions& options)>;
  // The options each download was given, copied when the call arrives; has_maintenance_clock
  // records only whether the service set one.
  struct Call {
    std::string task_id;
    std::filesystem::path output_dir;
    std::string filename_stem;
    bool allow_source_refresh = false;
    CompletedResources completed_resources;
    std::size_t video_count = 0;
    std::size_t image_count = 0;
    bool has_maintenance_clock = false;
  };

  // Publishes the best candidate as the manager would: progress, the
  // published file, the completion step.
  static DownloadOutcome publish(const AnalysisResult& result, const DownloadOptions& options) {
    // Needs at least one video, since it takes the front of the ordered candidates. Progress then
    // runs from 0 to the full size before the file is written, and the resource is reported as one
    // of one done.
    const VideoCandidate video = order_video_candidates(result.videos()).front();
    const std::int64_t size = video.size_bytes();
    if (options.progress) {
      options.progress(0, size);
      options.progress(size, size);
    }
    const std::filesystem::path path = options.output_dir / (options.filename_stem + ".mp4");
    write_file(path, static_cast<std::size_t>(size));
    if (options.resource_completed) options.resource_completed(1, 1);
    return DownloadOutcome{.paths = {path},
                           .selected_video_id = video.candidate_id(),
                           .completed_resources = {{video.candidate_id(), path}}};
  }

  void then(Step step) {
    const std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  // The step throws the failure without writing anything.
  void then_fail(transfers::TransferFailureKind kind, DownloadBatchFailure::Details details = {}) {
    then([kind, details](const AnalysisResult&, const DownloadOptions&) -> DownloadOutcome {
      throw DownloadBatchFailure(kind, details);
    });
  }
  // The next download reports its first progress, waits at the returned
  // gate, then publishes.
  std::shared_ptr<Gate> then_hold() {
    // The gate is kept in gates_ so that open_all_gates can open it even if its step never runs.
    auto gate = std::make_shared<Gate>();
    {
      const std::lock_guard lock(mutex_);
      gates_.push_back(gate);
    }
    then([gate](const AnalysisResult& result, const DownloadOptions& options) {
      // The first progress report comes before the block, so a test can see the task downloading
      // while the download is held.
      if (options.progress) options.progress(0, order_video_candidates(result.videos()).front().size_bytes());
      gate->pass();
      return publish(result, options);
    });
    return gate;
  }
  void open_all_gates() {
    const std::lock_guard lock(mutex_);
    for (const auto& gate : gates_) gate->open();
  }

  // The returned lambdas capture this, so this object must outlive the service that calls them.
  TaskDownloads downloads() {
    return TaskDownloads{
        .download = [this](const AnalysisResult& result, const DownloadOptions& options) {
          Step step;
          {
            const std::lock_guard lock(mutex_);
            // The call is recorded and the step taken under the lock, but the step runs after the
            // lock is released, so a held step does not block other downloads or the getters.
            calls_.push_back(Call{.task_id = options.task_id,
                                  .output_dir = options.output_dir,
                                  .filename_stem = options.filename_stem,
                                  .allow_source_refresh = options.allow_source_refresh,
                                  .completed_resources = options.completed_resources,
                                  .video_count = result.videos().size(),
                                  .image_count = result.images().size(),
                                  .has_maintenance_clock = static_cast<bool>(options.maintenance_clock)});
            if (!steps_.empty()) {
              step = std::move(steps_.front());
              steps_.pop_front();
            }
          }
          return step ? step(result, options) : publish(result, options);
        },
        .discard_partial = [this](const std::filesystem::path&, const std::string& task_id) {
          // The discard is recorded before it may throw, so discards() also lists attempts that
          // failed.
          const std::lock_guard lock(mutex_);
          discards_.push_back(task_id);
          if (discard_fails) throw std::filesystem::filesystem_error("discard", std::make_error_code(std::errc::io_error));
        },
        // The partial files a test leaves in the folder, read as the program reads them.
        .partial_share = [](const std::filesystem::path& output_dir, const std::string& task_id) {
          return transfers::task_checkpoint_share(output_dir, task_id);
        }};
  }

  std::vector<Call> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> discards() const {
    const std::lock_guard lock(mutex_);
    return discards_;
  }

  std::atomic<bool> discard_fails{false};

 private:
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::vector<Call> calls_;
  std::vector<std::string> discards_;
  std::vector<std::shared_ptr<Gate>> gates_;
};

// The service's reports, taken on whatever thread emits them.
class ReportLog {
 public:
  // With DirectConnection, each slot runs on whatever thread emits the signal, which is why every
  // slot takes the log's mutex; the slots capture this, so the log must outlive the service's
  // signals.
  void attach(TaskService& service) {
    QObject::connect(
        &service, &TaskService::task_updated, &service,
        [this](const DownloadTask& task) { add(updates_, task); }, Qt::DirectConnection);
    QObject::connect(
        &service, &TaskService::task_created, &service,
        [this](const DownloadTask& task) { add(created_, task); }, Qt::DirectConnection);
    QObject::connect(
        &service, &TaskService::quota_updated, &service,
        [this](const QuotaSummary& summary) {
          const std::lock_guard lock(mutex_);
          quotas_.push_back(summary);
        },
        Qt::DirectConnection);
    QObject::connect(
        &service, &TaskService::session_invalidated, &service,
        [this] {
          const std::lock_guard lock(mutex_);
          ++session_invalidations_;
          events_.push_back("session_invalidated");
        },
        Qt::DirectConnection);
  }

  // An empty id matches every task.
  std::vector<DownloadTask> updates(const std::string& id = "") const {
    const std::lock_guard lock(mutex_);
    std::vector<DownloadTask> found;
    for (const DownloadTask& task : updates_) {
      if (id.empty() || task.id == id) found.push_back(task);
    }
    return found;
  }
  std::size_t update_count(const std::string& id = "") const { return updates(id).size(); }
  std::vector<DownloadTask> created() const {
    const std::lock_guard lock(mutex_);
    return created_;
  }
  std::vector<QuotaSummary> quotas() const {
    const std::lock_guard lock(mutex_);
    return quotas_;
  }
  int session_invalidations() const {
    const std::lock_guard lock(mutex_);
    return session_invalidations_;
  }
  // "update <id>" and "session_invalidated", in the order they came.
  std::vector<std::string> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  // The stages and progress the task was reported with, in order, each
  // once when it changed: "reading 3", "downloading 45", ...
  std::vector<std::string> stage_walk(const std::string& id) const {
    // Consecutive identical stage and progress pairs collapse to one; a pair reached again after a
    // different one is listed again.
    std::vector<std::string> walk;
    for (const DownloadTask& task : updates(id)) {
      std::string step = std::string(to_text(task.stage)) + " " + std::to_string(task.progress);
      if (walk.empty() || walk.back() != step) walk.push_back(step);
    }
    return walk;
  }

 private:
  // Creations also pass through here, so events() shows them as "update <id>" too.
  void add(std::vector<DownloadTask>& into, const DownloadTask& task) {
    const std::lock_guard lock(mutex_);
    into.push_back(task);
    events_.push_back("update " + task.id);
  }

  mutable std::mutex mutex_;
  std::vector<DownloadTask> updates_;
  std::vector<DownloadTask> created_;
  std::vector<QuotaSummary> quotas_;
  std::vector<std::string> events_;
  int session_invalidations_ = 0;
};

// Each number gives a distinct link inside a line of share text, so n distinct numbers give n
// tasks.
inline std::string material_line(int n) {
  return "看看这个 https://v.douyin.com/Engine" + std::to_string(n) + "/ 复制打开";
}

// A built service on a hand-moved clock: no AI-stage pause, no gap between
// analysis requests, waits that move the clock (1 ms real so threads take
// turns), and a progress clock the test sets.
class EngineHarness {
 public:
  // With with_store set to false, store stays null and the service gets it as recovery_store;
  // tweak runs after the harness's own settings, so it can override any of them.
  struct Settings {
    bool with_store = true;
    int max_workers = 3;
    std::function<void(TaskServiceOptions&)> tweak;
  };

  EngineHarness() : EngineHarness(Settings{}) {}
  explicit EngineHarness(Settings settings) {
    if (settings.with_store) store = std::make_shared<MemoryRecoveryStore>();
    TaskServiceOptions options;
    options.max_workers = settings.max_workers;
    options.batch_request_spacing_seconds = 0.0;
    // A unit of 0 makes each jittered delay base × 1.025, so a 2-second delay becomes 2.05
    // seconds.
    options.analysis_retry_random_unit = [] { return 0.0; };
    options.analysis_recovery_clock = clock.reader();
    // Each wait moves the clock by its length and also blocks for 1 ms of real time, so workers
    // waiting on each other take turns.
    options.event_wait = clock.waiter(1);
    // The service reads progress_clock as its monotonic time; it starts at 100 and moves only when
    // the test stores a new value.
    options.monotonic = [this] { return progress_clock.load(); };
    if (settings.tweak) settings.tweak(options);
    service = std::make_unique<FunctionalTaskService>(
        TaskServiceCollaborators{.analysis_gateway = gateway,
                                 .downloads = downloads.downloads(),
                                 .machine_digest = SCHEDULING_DIGEST,
                                 .client_version = SCHEDULING_VERSION,
                                 .recovery_store = store},
        std::move(options));
    // The log is attached after the service is built, so signals emitted during construction are
    // not recorded.
    log.attach(*service);
  }
  // Gates are opened before the reset so that no run stays held at one while the service is torn
  // down.
  ~EngineHarness() {
    gateway->open_all_gates();
    downloads.open_all_gates();
    service.reset();
  }

  // Creates tasks of the given numbered links (see material_line).
  std::vector<DownloadTask> create(const std::vector<int>& numbers, CreateTasksOptions options = {}) {
    std::string text;
    // Puts one link per line of the material text.
    for (int n : numbers) text += material_line(n) + "\n";
    return service->create_tasks(text, output.path(), options);
  }
  // Creates one task and starts it; answers its id.
  std::string start_one(int number = 1, CreateTasksOptions options = {}) {
    const auto tasks = create({number}, std::move(options));
    // Assumes create yields at least one task and answers the first task's id.
    service->start_all(tasks);
    return tasks.front().id;
  }

  DownloadTask task(const std::string& id) const { return *service->task(id); }
  bool wait_for_status(const std::string& id, TaskStatus status) const {
    // Reads the task afresh on each poll; task() dereferences the service's answer, so the id must
    // be one the service knows.
    return eventually([&] { return task(id).status == status; });
  }
  // Waits until every run has ended and no start is under way.
  bool wait_idle() const {
    // Idle means the service reports no running task ids.
    return eventually([&] { return service->running_task_ids().empty(); });
  }

  ManualClock clock;
  std::atomic<double> progress_clock{100.0};
  // The gateway is shared with the service, so tests can keep scripting it after construction.
  std::shared_ptr<EngineGateway> gateway = std::make_shared<EngineGateway>();
  std::shared_ptr<MemoryRecoveryStore> store;
  ScriptedDownloads downloads;
  TemporaryFolder output;
  std::unique_ptr<FunctionalTaskService> service;
  ReportLog log;
};

}  // namespace kovra::testing
