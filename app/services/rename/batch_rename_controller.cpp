/*
 * Connects the rename page to the rename engine through a job channel. Each job gets a token in
 * jobs_, runs on the serial worker, and posts its value or exception back to the UI thread, where
 * finish() hands it to the waiting callback at most once. The flags mutating_, loading_,
 * discovering_ and journal_ready_ decide which requests may start; version_ is raised by every
 * change that makes a preview stale, so late results are dropped. The journal check must succeed
 * before imports, previews or runs can start. Paths in use are refreshed into a mutex-guarded set
 * that the engine reads from the worker through is_blocked().
 */
#include "app/services/rename/batch_rename_controller.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <utility>

#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include "app/rename/name_rules.h"
#include "app/services/rename/local_rename_engine.h"

namespace kovra {
namespace {

Q_LOGGING_CATEGORY(batch_rename_controller_log, "app.services.batch_rename_controller")

namespace fs = std::filesystem;
using rename::path_key;
using rename::RenameResult;
using rename::ResultStatus;

constexpr const char* WORKER_NAME = "local-rename";

// Messages of the page's single message line.
constexpr const char* MSG_DELIVERY_FAILED = "无法更新本地操作状态，请重新打开程序后核对改名记录";
constexpr const char* MSG_STOPPING = "正在停止，已处理的文件仍可撤销";
constexpr const char* MSG_COMPLETED_UNREADABLE = "无法读取已完成下载列表，请稍后重试";
constexpr const char* MSG_NO_COMPLETED = "暂无可导入的已完成下载文件";
constexpr const char* MSG_JOURNAL_UNUSABLE_FOR_IMPORT = "本地改名记录无法读取，请重新打开程序后再添加文件";
constexpr const char* MSG_READING_FILES = "正在读取本地文件列表";
constexpr const char* MSG_DISCOVERY_FAILED = "无法读取文件列表，请检查目录权限";
constexpr const char* MSG_CAP_REACHED = "最多添加 5000 个文件，请移除部分文件或分批处理";
constexpr const char* WARNING_SEPARATOR = "；";
constexpr const char* MSG_PREVIEW_FAILED = "无法生成改名预览，请检查文件与命名规则";
constexpr const char* MSG_EMPTY_LIST = "添加文件并设置规则，即可预览改名";
constexpr const char* MSG_PREVIEW_READY = "预览已就绪，可改名 ";
constexpr const char* MSG_PREVIEW_READY_TAIL = " 个文件";
constexpr const char* MSG_PLAN_CHANGED = "文件列表已变化，请检查最新预览后再确认";
constexpr const char* MSG_WORKING = "正在安全处理本地文件";
constexpr const char* MSG_HISTORY_PENDING = "文件名已变更，但下载历史尚未保存；请重试保存记录或撤销本次操作";
constexpr const char* MSG_PROTECTION_UNKNOWN = "无法确认下载文件的使用状态，已暂停改名；请稍后重试";
constexpr const char* MSG_CHECKING_JOURNAL = "正在检查本地改名记录";
constexpr const char* MSG_JOURNAL_UNREADABLE = "本地改名记录无法读取，请检查存储权限后重新打开程序";

constexpr const char* CONFIRM_RENAME_TITLE = "确认批量改名";
constexpr const char* CONFIRM_UNDO_TITLE = "撤销上一次改名";
constexpr const char* CONFIRM_UNDO_TEXT =
    "恢复上一批文件的原名称。已修改、已移动或原名被占用的文件将跳过，不会覆盖。是否继续？";

std::string confirm_rename_text(std::size_t count) {
  return "将原地修改 " + std::to_string(count) + " 个文件名，文件内容与扩展名保持不变。\n同名文件不会被覆盖。是否继续？";
}

// Called only from report_progress on the UI thread; done 3 of total 10 reads "正在处理 3 / 10 项".
std::string progress_text(std::size_t done, std::size_t total) {
  return "正在处理 " + std::to_string(done) + " / " + std::to_string(total) + " 项";
}

// An undo says what it restored in words of its own: with the rename's
// text the message line would read as before, as if the undo had done
// nothing.
std::string summary_text(std::size_t successful, std::size_t other, bool undo) {
  // For example, 4 successes and 1 other on a rename give "处理完成：成功 4 项，跳过或未完成 1 项".
  return (undo ? "撤销完成：已恢复 " : "处理完成：成功 ") + std::to_string(successful) + " 项，跳过或未完成 " +
         std::to_string(other) + " 项";
}

// The unordered pair of keys that lets an undo result (renamed path to
// former path) meet the applied rename it reverses.
std::pair<std::string, std::string> key_pair(const RenameResult& result) {
  // The two keys are sorted, so a rename x to y and its undo y to x both give the same pair, and a
  // set lookup in operation_completed can match them.
  auto first = path_key(result.source);
  auto second = path_key(result.target);
  if (second < first) std::swap(first, second);
  return {std::move(first), std::move(second)};
}

}  // namespace

// Builds the real engine over the journal file and a 150 ms debounce timer, then delegates to the
// private constructor.
BatchRenameController::BatchRenameController(RenameView& page, const fs::path& journal_path,
                                             CompletedPaths completed_paths, ProtectedPaths protected_paths,
                                             ApplyMappings apply_mappings, QObject* parent)
    : BatchRenameController(page, make_local_rename_engine(journal_path),
                            make_single_shot_timer(std::chrono::milliseconds(PREVIEW_DELAY_MS)),
                            std::move(completed_paths), std::move(protected_paths), std::move(apply_mappings),
                            parent) {}

#if !KOVRA_PACKAGED_BUILD
// Only in non-packaged builds: tests pass their own engine and timer through the seams.
BatchRenameController::BatchRenameController(RenameView& page, BatchRenameControllerSeams seams,
                                             CompletedPaths completed_paths, ProtectedPaths protected_paths,
                                             ApplyMappings apply_mappings, QObject* parent)
    : BatchRenameController(page, std::move(seams.engine), std::move(seams.preview_timer),
                            std::move(completed_paths), std::move(protected_paths), std::move(apply_mappings),
                            parent) {}
#endif

BatchRenameController::BatchRenameController(RenameView& page, std::unique_ptr<RenameEngine> engine,
                                             std::unique_ptr<SingleShotTimer> preview_timer,
                                             CompletedPaths completed_paths, ProtectedPaths protected_paths,
                                             ApplyMappings apply_mappings, QObject* parent)
    : QObject(parent),
      page_(page),
      engine_(std::move(engine)),
      completed_paths_(std::move(completed_paths)),
      protected_paths_(std::move(protected_paths)),
      apply_mappings_(std::move(apply_mappings)),
      preview_timer_(std::move(preview_timer)),
      worker_(std::make_unique<SerialWorker>(QString::fromLatin1(WORKER_NAME))) {
  // Each time the debounce timer fires, it calls preview(), which checks again whether the
  // controller is idle.
  preview_timer_->set_handler([this] { preview(); });
  page_.bind(this, *this);
  // After the constructor and the rest of the window's construction.
  QTimer::singleShot(0, this, [this] {
    try {
      load_journal();
    } catch (const std::exception& failure) {
      // Only logged, so the exception does not leave the event loop's handler.
      qCWarning(batch_rename_controller_log) << "the journal check could not start:" << failure.what();
    }
  });
}

BatchRenameController::~BatchRenameController() {
  // Nothing is delivered any more; a job still running finishes first, while
  // everything it uses is still in place.
  closed_ = true;
  cancel_->set();
  // Resetting here rather than relying on member order makes the wait happen while the page
  // reference and every member are still intact.
  worker_.reset();
}

// --- The job channel.

template <typename T, typename Work, typename Done>
std::shared_ptr<WorkerJob> BatchRenameController::submit(Work work, Done done) {
  // Wraps the typed work and callback for the untyped channel. On an error the callback gets a
  // default-built T, so T must be default-constructible. If the value held is not a T, any_cast
  // throws inside finish(), which then falls back to reset_after_failed_delivery().
  return submit_job([work = std::move(work)]() mutable -> std::any { return std::any(work()); },
                    [done = std::move(done)](std::any value, std::exception_ptr error) mutable {
                      if (error) {
                        done(T{}, error);
                      } else {
                        done(std::any_cast<T&&>(std::move(value)), nullptr);
                      }
                    });
}

std::shared_ptr<WorkerJob> BatchRenameController::submit_job(std::function<std::any()> work, Callback callback) {
  // Tokens start at 1 and only grow.
  const std::uint64_t token = ++next_job_;
  // Registered before submission, so a completion for this token finds its entry whenever it
  // arrives.
  jobs_.emplace(token, Job{nullptr, std::move(callback)});
  auto future = worker_->submit(
      [this, token, work = std::move(work)] {
        std::any value;
        std::exception_ptr error;
        // Runs on the worker thread. Any exception is captured so it travels back to the UI thread
        // instead of leaving the worker.
        try {
          value = work();
        } catch (...) {
          error = std::current_exception();
        }
        // Queued so that finish() runs on the controller's thread. Since this object is the
        // context, the call is discarded if it has been destroyed.
        QMetaObject::invokeMethod(
            this, [this, token, value = std::move(value), error]() mutable { finish(token, std::move(value), error); },
            Qt::QueuedConnection);
      },
      [this, token] { finish(token, {}, std::make_exception_ptr(JobCancelled())); });
  // The entry may already be gone if finish() ran for this token during submit. In that case the
  // future is only returned.
  if (const auto entry = jobs_.find(token); entry != jobs_.end()) entry->second.future = future;
  return future;
}

void BatchRenameController::finish(std::uint64_t token, std::any value, std::exception_ptr error) {
  // Extracting removes the entry, so a second completion for the same token finds nothing, and
  // each callback runs at most once.
  auto entry = jobs_.extract(token);
  if (entry.empty() || closed_) return;
  try {
    entry.mapped().callback(std::move(value), error);
  } catch (...) {
    // Any throw from a callback, including a failed any_cast or a page error, leaves the state
    // unknown, so everything is reset.
    reset_after_failed_delivery();
  }
}

// Clears every busy flag and marks the journal failed. import_paths then refuses new files and
// idle_for_run() stays false, because journal_ready_ is false.
void BatchRenameController::reset_after_failed_delivery() {
  mutating_ = false;
  loading_ = false;
  discovering_ = false;
  journal_ready_ = false;
  journal_failed_ = true;
  import_queue_.clear();
  preview_timer_->stop();
  // Each page call may throw again; that is only logged, since this is already the recovery path.
  try {
    page_.set_busy(false, {});
    page_.invalidate_plan();
    page_.set_undo_available(false);
    page_.set_message(MSG_DELIVERY_FAILED, true);
  } catch (const std::exception& failure) {
    qCWarning(batch_rename_controller_log) << "the page refused the reset:" << failure.what();
  } catch (...) {
    qCWarning(batch_rename_controller_log) << "the page refused the reset";
  }
}

void BatchRenameController::report_progress(std::size_t done, std::size_t total) {
  // Progress is posted on a queue, so a report can land after the run has settled; the mutating_
  // check drops it.
  if (closed_ || !mutating_) return;
  try {
    page_.set_message(progress_text(done, total), false);
  } catch (...) {
    qCWarning(batch_rename_controller_log) << "the page refused a progress report";
  }
}

void BatchRenameController::cancel() {
  // begin_import and start_operation install a fresh event for each job, so this stops only the
  // current job and never the next.
  cancel_->set();
  import_queue_.clear();
  // Queued imports are dropped in every case, but the stopping message is shown only while a
  // rename or undo is changing files.
  if (mutating_) page_.set_message(MSG_STOPPING, false);
}

bool BatchRenameController::close() {
  cancel();
  // Nothing is closed while files are changing; the caller must call again after the run
  // completes.
  if (mutating_) return false;
  closed_ = true;
  preview_timer_->stop();
  // The cancelled jobs' outcomes come back at once and are dropped.
  worker_->shutdown();
  return true;
}

BatchRenameController::State BatchRenameController::state() const {
  State state;
  state.closed = closed_;
  state.mutating = mutating_;
  state.loading = loading_;
  state.discovering = discovering_;
  state.journal_ready = journal_ready_;
  state.journal_failed = journal_failed_;
  {
    // Locked because is_blocked() reads this flag on the worker thread.
    std::lock_guard lock(protection_mutex_);
    state.protection_failed = protection_failed_;
  }
  state.version = version_;
  state.plan_size = plan_ ? plan_->size() : 0;
  state.queued_imports = import_queue_.size();
  state.jobs = jobs_.size();
  state.journal_mappings = journal_mappings_;
  state.history_pending = history_pending_;
  return state;
}

// --- Imports.

void BatchRenameController::choose_files() {
  // Requests that would change the list are ignored while a run changes files.
  if (mutating_) return;
  auto paths = page_.choose_files();
  if (!paths.empty()) import_paths(paths);
}

void BatchRenameController::choose_folder() {
  if (mutating_) return;
  const auto folder = page_.choose_folder();
  // A dismissed dialog gives no folder, and an empty path is ignored too.
  if (folder && !folder->empty()) import_paths({*folder});
}

void BatchRenameController::import_completed() {
  if (mutating_) return;
  std::vector<fs::path> paths;
  try {
    // The hook may throw; its paths may repeat, and imported() removes duplicates by path_key.
    paths = completed_paths_();
  } catch (...) {
    page_.set_message(MSG_COMPLETED_UNREADABLE, true);
    return;
  }
  if (paths.empty()) {
    page_.set_message(MSG_NO_COMPLETED, false);
    return;
  }
  import_paths(paths);
}

void BatchRenameController::import_paths(const std::vector<fs::path>& paths) {
  if (closed_ || mutating_) return;
  if (paths.empty()) return;
  // After a failed journal check, files are refused outright rather than queued.
  if (journal_failed_) {
    page_.set_message(MSG_JOURNAL_UNUSABLE_FOR_IMPORT, true);
    return;
  }
  // The box's state now, not when the import starts.
  import_queue_.push_back({paths, page_.recursive()});
  // Queued first, so requests run one at a time in arrival order. If the controller is busy,
  // imported() or journal_loaded() drains the queue later.
  drain_imports();
}

bool BatchRenameController::drain_imports() {
  // Returns true only when an import began. journal_loaded() uses this to skip its own preview,
  // since the import's completion requests one.
  if (import_queue_.empty() || closed_ || !journal_ready_ || loading_ || discovering_ || mutating_) return false;
  ImportRequest request = std::move(import_queue_.front());
  import_queue_.pop_front();
  begin_import(std::move(request.paths), request.recursive);
  return true;
}

void BatchRenameController::begin_import(std::vector<fs::path> paths, bool recursive) {
  discovering_ = true;
  pending_import_warning_.clear();
  // Raising version_ makes any preview already under way stale in preview_built().
  ++version_;
  plan_.reset();
  page_.invalidate_plan();
  preview_timer_->stop();
  if (preview_future_) preview_future_->cancel();
  // A fresh event, so an earlier cancel does not stop this import; the job keeps its own copy of
  // the pointer.
  cancel_ = std::make_shared<transfers::ControlEvent>();
  page_.set_busy(true, MSG_READING_FILES);
  submit<rename::DiscoveryResult>(
      [engine = engine_.get(), paths = std::move(paths), recursive, flag = cancel_] {
        return engine->discover(paths, recursive, flag.get());
      },
      [this](rename::DiscoveryResult result, std::exception_ptr error) { imported(result, error); });
}

void BatchRenameController::imported(const rename::DiscoveryResult& result, std::exception_ptr error) {
  // The flag is cleared before any early return, so the queue can move on even after an error.
  discovering_ = false;
  page_.set_busy(false, {});
  if (error) {
    // Kept in pending_import_warning_, so later previews keep showing the failure instead of their
    // own messages until the next import starts.
    pending_import_warning_ = MSG_DISCOVERY_FAILED;
    page_.set_message(pending_import_warning_, true);
    drain_imports();
    return;
  }

  std::unordered_set<std::string> known;
  for (const auto& listed : page_.all_paths()) known.insert(path_key(listed));
  std::vector<fs::path> additions;
  bool limited = false;
  for (const auto& path : result.paths) {
    std::string key = path_key(path);
    if (known.count(key)) continue;
    // The cap counts paths already listed, and duplicates in the result are skipped. Example: with
    // 4998 listed and 5 new paths, two are added, then known reaches 5000, limited is set and the
    // loop stops.
    if (known.size() >= MAX_LISTED_FILES) {
      limited = true;
      break;
    }
    known.insert(std::move(key));
    additions.push_back(path);
  }
  page_.add_files(additions);
  request_preview();

  std::vector<std::string> warnings = result.warnings;
  // Put in front so the cap message survives the 3-warning limit. For example, warnings A, B, C
  // plus the cap show as the cap, then A, then B.
  if (limited) warnings.insert(warnings.begin(), MSG_CAP_REACHED);
  if (!warnings.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < warnings.size() && i < MAX_SHOWN_WARNINGS; ++i) {
      if (i) joined += WARNING_SEPARATOR;
      joined += warnings[i];
    }
    // Stored so that preview_built() shows it over the ready count.
    pending_import_warning_ = std::move(joined);
    page_.set_message(pending_import_warning_, true);
  }
  drain_imports();
}

// --- The preview.

void BatchRenameController::request_preview() {
  if (closed_) return;
  // Every request makes the previous plan and any build in flight stale, even when no new build is
  // started.
  ++version_;
  plan_.reset();
  page_.invalidate_plan();
  // If the in-use answer fails, the plan stays invalidated and no build is scheduled.
  if (!refresh_protection()) return;
  // While applied renames still await the history hand-off, no preview is built, and the page
  // keeps offering the retry.
  if (!history_pending_.empty()) {
    show_history_pending();
    return;
  }
  // Only an idle controller waits to build; the steps above already made
  // any build under way stale.
  if (journal_ready_ && !mutating_ && !loading_ && !discovering_) preview_timer_->start();
}

void BatchRenameController::preview() {
  // Checked again because the timer can fire after an import, run or journal check has begun.
  if (closed_ || mutating_ || loading_ || discovering_ || !journal_ready_) return;
  if (!history_pending_.empty()) {
    show_history_pending();
    return;
  }
  // Captured for the callback: any later request_preview, import or run raises version_, and this
  // result is then dropped.
  const std::uint64_t version = version_;
  std::vector<fs::path> paths = page_.selected_paths();
  rename::RenameOptions options = page_.options();
  // Refreshed just before reading, so the in-use set matches the current list.
  if (!refresh_protection()) return;
  std::shared_ptr<const std::unordered_set<std::string>> in_use;
  {
    std::lock_guard lock(protection_mutex_);
    // The shared_ptr is copied under the lock. A later refresh swaps in a new set without changing
    // this one.
    in_use = protected_;
  }
  std::vector<fs::path> blocked;
  for (const auto& path : paths) {
    if (in_use->count(path_key(path))) blocked.push_back(path);
  }
  // Cancels an older build that has not run, so the worker does not build a plan for stale input.
  if (preview_future_) preview_future_->cancel();
  // Evaluated before options is moved into the job.
  const bool unfinished_rule = rename::awaits_text(options);
  preview_future_ = submit<std::vector<rename::RenameEntry>>(
      [engine = engine_.get(), paths = std::move(paths), options = std::move(options), blocked = std::move(blocked)] {
        return engine->plan(paths, options, blocked);
      },
      [this, version, unfinished_rule](std::vector<rename::RenameEntry> entries, std::exception_ptr error) {
        preview_built(version, std::move(entries), error, unfinished_rule);
      });
}

void BatchRenameController::preview_built(std::uint64_t version, std::vector<rename::RenameEntry> entries,
                                          std::exception_ptr error, bool unfinished_rule) {
  // Example: a build submitted at version 7 returns after an import raised version_ to 8, so it is
  // ignored. A stale result also leaves carried_message_ in place.
  if (version != version_ || mutating_ || loading_ || discovering_) return;
  // A run's summary is shown by the preview that follows the run, and by no
  // later one.
  const std::optional<CarriedMessage> carried = std::exchange(carried_message_, std::nullopt);
  if (error) {
    page_.set_message(MSG_PREVIEW_FAILED, true);
    return;
  }
  // Kept before the in-use check, so that the check covers the plan's paths.
  plan_ = std::make_shared<const std::vector<rename::RenameEntry>>(std::move(entries));
  if (!refresh_protection()) {
    // On a failed refresh the plan is dropped, and the page stays invalidated.
    plan_.reset();
    return;
  }
  // A rule the user has not filled in yet names nothing: its rows wait, as
  // before any preview, instead of each showing the rule's error.
  page_.set_plan(unfinished_rule ? std::vector<rename::RenameEntry>{} : *plan_);
  // Messages in order of precedence: an import warning, then a run summary carried for this
  // version, then the empty-list hint, then the ready count.
  if (!pending_import_warning_.empty()) {
    page_.set_message(pending_import_warning_, true);
  } else if (carried && carried->version == version) {
    page_.set_message(carried->text, carried->error);
  } else if (page_.all_paths().empty() || unfinished_rule) {
    page_.set_message(MSG_EMPTY_LIST, false);
  } else {
    // Example: with 12 entries of which 9 are ready, the line reads "预览已就绪，可改名 9 个文件".
    const auto ready = std::count_if(plan_->begin(), plan_->end(),
                                     [](const auto& entry) { return entry.status == rename::PlanStatus::ready; });
    page_.set_message(MSG_PREVIEW_READY + std::to_string(ready) + MSG_PREVIEW_READY_TAIL, false);
  }
}

// --- Rename and undo runs.

bool BatchRenameController::idle_for_run() const {
  // Runs need the journal to be ready, so a failed check or delivery keeps every rename and undo
  // from starting.
  return !closed_ && !mutating_ && !loading_ && !discovering_ && journal_ready_;
}

void BatchRenameController::execute() {
  if (!idle_for_run()) return;
  if (!history_pending_.empty()) {
    // The start button is the retry of the hand-off, and nothing else.
    if (save_mappings(history_pending_)) {
      history_pending_.clear();
      request_preview();
    } else {
      show_history_pending();
    }
    return;
  }
  // The copy keeps the entries alive across the dialog. Any rebuilt plan is a new allocation while
  // this one still exists, so it can never compare equal at the check below.
  const Plan plan = plan_;
  if (!plan) return;
  const auto ready = static_cast<std::size_t>(std::count_if(
      plan->begin(), plan->end(), [](const auto& entry) { return entry.status == rename::PlanStatus::ready; }));
  if (ready == 0) return;
  if (!page_.confirm(CONFIRM_RENAME_TITLE, confirm_rename_text(ready))) return;
  // The question runs a nested event loop: the controller may have been
  // closed, reset or set busy meanwhile, or the plan replaced.
  if (!idle_for_run()) return;
  if (plan_ != plan) {
    page_.set_message(MSG_PLAN_CHANGED, true);
    return;
  }
  // Sources and targets of the whole plan are added, so the in-use check covers every path the run
  // may touch.
  operation_paths_.clear();
  for (const auto& entry : *plan) {
    operation_paths_.push_back(entry.source);
    operation_paths_.push_back(entry.target);
  }
  if (!refresh_protection()) {
    // Cleared on failure, so these paths no longer count as candidates.
    operation_paths_.clear();
    return;
  }
  // The lambda holds the plan pointer, so the entries outlive the plan_.reset() in
  // start_operation.
  start_operation([engine = engine_.get(), plan](const rename::RunControls& controls) {
    return engine->execute(*plan, controls);
  }, false);
}

void BatchRenameController::undo() {
  if (!idle_for_run()) return;
  if (!page_.confirm(CONFIRM_UNDO_TITLE, CONFIRM_UNDO_TEXT)) return;
  if (!idle_for_run()) return;
  operation_paths_.clear();
  // An undo needs no plan; its candidates are the recorded renames it would reverse.
  for (const auto& mapping : journal_mappings_) {
    operation_paths_.push_back(mapping.source);
    operation_paths_.push_back(mapping.target);
  }
  if (!refresh_protection()) {
    operation_paths_.clear();
    return;
  }
  start_operation([engine = engine_.get()](const rename::RunControls& controls) { return engine->undo(controls); },
                  true);
}

void BatchRenameController::start_operation(Operation operation, bool undo) {
  // Set before anything else, so each request entering during the run is refused.
  mutating_ = true;
  ++version_;
  plan_.reset();
  preview_timer_->stop();
  if (preview_future_) preview_future_->cancel();
  page_.invalidate_plan();
  // A fresh event for this run; cancel() sets it through the copy the job holds.
  cancel_ = std::make_shared<transfers::ControlEvent>();
  page_.set_busy(true, MSG_WORKING);
  submit<RunOutcome>(
      [this, engine = engine_.get(), operation = std::move(operation), flag = cancel_] {
        rename::RunControls controls;
        controls.cancel_event = flag.get();
        // Called on the worker thread; it only posts the counts, and the result argument is not
        // used.
        controls.progress = [this](std::size_t done, std::size_t total, const RenameResult&) {
          QMetaObject::invokeMethod(this, [this, done, total] { report_progress(done, total); },
                                    Qt::QueuedConnection);
        };
        // The engine asks this on the worker thread, which is why the protection state is guarded
        // by a mutex.
        controls.is_blocked = [this](const fs::path& path) { return is_blocked(path); };
        RunOutcome outcome;
        outcome.result = operation(controls);
        // Asked on the worker after the run, so the engine is used only from that thread.
        outcome.undo_available = engine->can_undo();
        return outcome;
      },
      [this, undo](RunOutcome outcome, std::exception_ptr error) { operation_completed(outcome, error, undo); });
}

void BatchRenameController::operation_completed(const RunOutcome& outcome, std::exception_ptr error, bool undo) {
  mutating_ = false;
  // Cleared first, so later protection checks no longer include this run's paths.
  operation_paths_.clear();
  page_.set_busy(false, {});
  if (error) {
    // The journal check settles the journal against the files and hands its
    // applied renames over.
    load_journal();
    return;
  }
  const auto& result = outcome.result;
  page_.apply_results(result.items);
  page_.set_undo_available(outcome.undo_available);

  // Only successful items count as renames to record and to hand to the history.
  std::vector<RenameResult> mappings;
  for (const auto& item : result.items) {
    if (item.status == ResultStatus::success) mappings.push_back(item);
  }
  if (!mappings.empty()) {
    // Example: the journal holds a to b and c to d, and the undo restores b to a. The pair (a, b)
    // matches, so the journal becomes c to d, then b to a.
    if (undo) {
      std::set<std::pair<std::string, std::string>> updated;
      for (const auto& mapping : mappings) updated.insert(key_pair(mapping));
      std::vector<RenameResult> remaining;
      for (const auto& mapping : journal_mappings_) {
        if (!updated.count(key_pair(mapping))) remaining.push_back(mapping);
      }
      remaining.insert(remaining.end(), mappings.begin(), mappings.end());
      journal_mappings_ = std::move(remaining);
    } else {
      // A rename run replaces the recorded renames with only this batch's successes.
      journal_mappings_ = mappings;
    }
    // Only this run's renames are handed off. On failure they become history_pending_, which
    // blocks previews until execute() retries.
    if (!save_mappings(mappings)) {
      history_pending_ = mappings;
      show_history_pending();
      return;
    }
    history_pending_.clear();
  } else if (!history_pending_.empty()) {
    show_history_pending();
    return;
  }

  const std::size_t successful = mappings.size();
  // Example: 10 items with 7 successes give other = 3, and the summary is shown as an error
  // because other is above 0.
  const std::size_t other = result.items.size() - successful;
  // A message from the engine replaces the built summary.
  const std::string summary = result.message.empty() ? summary_text(successful, other, undo) : result.message;
  page_.set_message(summary, other > 0);
  if (undo) {
    // The rows now stand for the restored names: a fresh preview shows them
    // as they are on disk, with a current count, and keeps the summary.
    request_preview();
    // Set after request_preview() has raised version_, so the stamp matches the preview it
    // schedules; set before it, the stamp would be one too low and the summary would be dropped.
    carried_message_ = CarriedMessage{summary, other > 0, version_};
  }
}

bool BatchRenameController::save_mappings(const std::vector<RenameResult>& mappings) {
  try {
    // Exceptions from the hook count as a failed hand-off, so every caller only has to handle
    // false.
    return apply_mappings_(mappings);
  } catch (const std::exception& failure) {
    qCWarning(batch_rename_controller_log) << "the download history refused the renames:" << failure.what();
    return false;
  } catch (...) {
    qCWarning(batch_rename_controller_log) << "the download history refused the renames";
    return false;
  }
}

void BatchRenameController::show_history_pending() {
  page_.set_message(MSG_HISTORY_PENDING, true);
  // The retry is offered only when no run is changing files.
  page_.show_save_retry(!mutating_);
}

// --- In-use protection.

std::vector<fs::path> BatchRenameController::protection_candidates() const {
  std::vector<fs::path> candidates = page_.all_paths();
  const auto add_pair = [&candidates](const fs::path& source, const fs::path& target) {
    candidates.push_back(source);
    candidates.push_back(target);
  };
  if (plan_) {
    for (const auto& entry : *plan_) add_pair(entry.source, entry.target);
  }
  for (const auto& mapping : journal_mappings_) add_pair(mapping.source, mapping.target);
  for (const auto& mapping : history_pending_) add_pair(mapping.source, mapping.target);
  candidates.insert(candidates.end(), operation_paths_.begin(), operation_paths_.end());

  // One path per key: keys in the order of their first occurrence, each
  // with the path of its last.
  std::vector<std::string> order;
  std::unordered_map<std::string, fs::path> last;
  for (auto& path : candidates) {
    std::string key = path_key(path);
    const auto [slot, added] = last.insert_or_assign(key, std::move(path));
    if (added) order.push_back(std::move(key));
  }
  std::vector<fs::path> reduced;
  reduced.reserve(order.size());
  for (const auto& key : order) reduced.push_back(std::move(last.at(key)));
  return reduced;
}

bool BatchRenameController::refresh_protection() {
  const std::vector<fs::path> candidates = protection_candidates();
  std::shared_ptr<std::unordered_set<std::string>> keys;
  try {
    // The hook may throw. A failure sets protection_failed_, so is_blocked() then answers true for
    // every path.
    const std::vector<fs::path> answer = protected_paths_(candidates);
    keys = std::make_shared<std::unordered_set<std::string>>();
    for (const auto& path : answer) keys->insert(path_key(path));
  } catch (...) {
    {
      std::lock_guard lock(protection_mutex_);
      protection_failed_ = true;
    }
    page_.set_message(MSG_PROTECTION_UNKNOWN, true);
    return false;
  }
  std::lock_guard lock(protection_mutex_);
  // Swapped under the lock; readers that copied the old pointer keep the old set alive.
  protected_ = std::move(keys);
  protection_failed_ = false;
  return true;
}

bool BatchRenameController::is_blocked(const fs::path& path) const {
  std::shared_ptr<const std::unordered_set<std::string>> in_use;
  {
    std::lock_guard lock(protection_mutex_);
    // With no usable answer every path counts as in use, so a running job skips rather than
    // touches files.
    if (protection_failed_) return true;
    in_use = protected_;
  }
  // The lookup runs outside the lock on the copied set.
  return in_use->count(path_key(path)) > 0;
}

// --- The journal check.

void BatchRenameController::load_journal() {
  if (closed_) return;
  // A check already under way is not started twice, for example when a run fails while the startup
  // check is still pending.
  if (journal_future_ && !journal_future_->done()) return;
  // loading_ holds back imports, previews and runs until journal_loaded().
  loading_ = true;
  journal_ready_ = false;
  preview_timer_->stop();
  page_.set_busy(true, MSG_CHECKING_JOURNAL);
  journal_future_ = submit<rename::JournalState>(
      [engine = engine_.get()] { return engine->read_journal_state(); },
      [this](rename::JournalState state, std::exception_ptr error) { journal_loaded(std::move(state), error); });
}

void BatchRenameController::journal_loaded(rename::JournalState state, std::exception_ptr error) {
  loading_ = false;
  page_.set_busy(false, {});
  if (error) {
    // Whatever the cause, the journal stays unusable until the next start.
    journal_failed_ = true;
    import_queue_.clear();
    page_.invalidate_plan();
    page_.set_undo_available(false);
    page_.set_message(MSG_JOURNAL_UNREADABLE, true);
    return;
  }
  journal_ready_ = true;
  journal_failed_ = false;
  journal_mappings_ = std::move(state.mappings);
  page_.set_undo_available(state.undo_available);
  if (!journal_mappings_.empty()) {
    // Every successful check hands the recorded renames to the history again. If that fails, they
    // become pending and block previews.
    if (save_mappings(journal_mappings_)) {
      history_pending_.clear();
    } else {
      history_pending_ = journal_mappings_;
    }
  }
  // Either an import queued during the check starts, and its completion requests the preview, or a
  // preview is requested now.
  if (!drain_imports()) request_preview();
}

}  // namespace kovra
