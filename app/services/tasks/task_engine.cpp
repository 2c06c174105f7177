/*
 * Holds the task service's shared tables and the checks built on them. Tasks, control records and
 * latest run handles live in id-keyed maps, and side vectors keep first-insertion order, so
 * listings follow registration order while a replaced entry keeps its place. Run checks compare a
 * run's task pointer, runtime pointer and generation against the tables, telling a superseded run
 * apart from a cancelled one. Reports are stamped with a rising revision under the recursive
 * service lock. The recovery-store and file helpers turn errors into a bool or an empty result.
 */
#include "app/services/tasks/task_engine.h"

#include <algorithm>
#include <system_error>

#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/services/tasks/task_interruptions.h"

namespace kovra::detail {

// Members initialise in declaration order: current_owner_ reads components.machine_digest before
// machine_digest_ moves it out, and owner_aliases_ copies the already-built current_owner_.
// refresher_ is null unless the gateway is also an AccountRefresher.
TaskEngine::TaskEngine(Components components)
    : current_owner_(RecoveryOwner::machine(components.machine_digest.reveal())),
      owner_aliases_{current_owner_},
      gateway_(std::move(components.gateway)),
      refresher_(dynamic_cast<AccountRefresher*>(gateway_.get())),
      machine_digest_(std::move(components.machine_digest)),
      credential_(std::move(components.credential)),
      scheduler_(std::move(components.scheduler)),
      downloads_(std::move(components.downloads)),
      recovery_store_(std::move(components.recovery_store)),
      reports_(std::move(components.reports)) {}

// ---- tables ---------------------------------------------------------------

std::shared_ptr<DownloadTask> TaskEngine::find_task(const std::string& task_id) const {
  // These lookups take no lock themselves; a null result lets callers compare pointers directly
  // against a run's identity.
  const auto found = tasks_.find(task_id);
  return found == tasks_.end() ? nullptr : found->second;
}

std::shared_ptr<TaskRuntime> TaskEngine::find_runtime(const std::string& task_id) const {
  const auto found = runtimes_.find(task_id);
  return found == runtimes_.end() ? nullptr : found->second;
}

std::shared_ptr<RunHandle> TaskEngine::find_run(const std::string& task_id) const {
  const auto found = runs_.find(task_id);
  return found == runs_.end() ? nullptr : found->second;
}

void TaskEngine::register_task(std::shared_ptr<DownloadTask> task, std::shared_ptr<TaskRuntime> runtime) {
  const std::string id = task->id;
  // Only a first registration appends to the order. Re-registering id "a" after "b" replaces a's
  // task and runtime but keeps "a" listed first.
  if (!tasks_.contains(id)) task_order_.push_back(id);
  tasks_[id] = std::move(task);
  runtimes_[id] = std::move(runtime);
}

void TaskEngine::record_run(const std::string& task_id, std::shared_ptr<RunHandle> run) {
  // Runs follow the same rule: a task's newer run replaces its handle without moving its position
  // in run_order_.
  if (!runs_.contains(task_id)) run_order_.push_back(task_id);
  runs_[task_id] = std::move(run);
}

std::vector<std::pair<std::string, std::shared_ptr<TaskRuntime>>> TaskEngine::runtimes() const {
  std::vector<std::pair<std::string, std::shared_ptr<TaskRuntime>>> ordered;
  // at cannot miss, because register_task writes the order entry and the runtime together.
  for (const std::string& id : task_order_) ordered.emplace_back(id, runtimes_.at(id));
  return ordered;
}

std::vector<std::shared_ptr<RunHandle>> TaskEngine::latest_runs() const {
  std::vector<std::shared_ptr<RunHandle>> runs;
  for (const std::string& id : run_order_) runs.push_back(runs_.at(id));
  return runs;
}

std::set<std::string> TaskEngine::running_task_ids() const {
  std::set<std::string> running;
  // Iterates the unordered map into a set, so the ids come back sorted by id, not in run order.
  for (const auto& [id, run] : runs_) {
    if (!run->done()) running.insert(id);
  }
  return running;
}

// ---- run checks -------------------------------------------------------------

bool TaskEngine::commit_allowed_locked(const RunIdentity& run) const {
  // Pointer identity is compared, so a task re-registered under the same id with a new object
  // fails this check.
  if (find_task(run.task->id) != run.task) return false;
  if (find_runtime(run.task->id) != run.runtime) return false;
  // For example, a runtime restarted to generation 3 rejects a run that still carries generation
  // 2.
  if (run.runtime->start_generation != run.generation) return false;
  if (!run.task->is_active()) return false;
  if (run.runtime->cancel_event->is_set()) return false;
  if (run.runtime->preserve_recovery) return false;
  return !shutting_down_;
}

// The superseded checks come first, so a replaced run raises SupersededWork even when its task is
// also cancelled.
void TaskEngine::raise_if_work_inactive_locked(const RunIdentity& run) const {
  if (find_task(run.task->id) != run.task) throw SupersededWork();
  if (find_runtime(run.task->id) != run.runtime) throw SupersededWork();
  if (run.runtime->start_generation != run.generation) throw SupersededWork();
  if (run.runtime->cancel_event->is_set() || run.task->status == TaskStatus::CANCELLED || !run.task->is_active()) {
    throw Cancelled();
  }
}

bool TaskEngine::is_cancelled(const RunIdentity& run) const {
  // The cancel event is checked without the lock as a fast path; the status field is read only
  // under the lock.
  if (run.runtime->cancel_event->is_set()) return true;
  const Guard lock = guard();
  return run.task->status == TaskStatus::CANCELLED;
}

void TaskEngine::raise_if_cancelled(const RunIdentity& run) const {
  if (is_cancelled(run)) throw Cancelled();
}

// ---- reports -------------------------------------------------------------------

void TaskEngine::emit(DownloadTask& task) const {
  const Guard lock = guard();
  // Pre-increment makes the first stamp 1. The report callback runs while the lock is still held.
  task.revision = ++last_revision_;
  reports_.task_updated(DownloadTask(task));
}

// ---- owners -------------------------------------------------------------------

RecoveryOwner TaskEngine::current_owner() const {
  const Guard lock = guard();
  return current_owner_;
}

void TaskEngine::set_owners(TaskOwners owners) {
  const Guard lock = guard();
  current_owner_ = std::move(owners.current);
  owner_aliases_ = std::move(owners.aliases);
}

bool TaskEngine::owner_matches(const std::optional<RecoveryOwner>& owner) const {
  // An absent owner matches any identity, including the machine owner.
  if (!owner) return true;
  const Guard lock = guard();
  return std::find(owner_aliases_.begin(), owner_aliases_.end(), *owner) != owner_aliases_.end();
}

// ---- recovery bookkeeping --------------------------------------------------------

bool TaskEngine::delete_recovery(const std::string& task_id) const {
  // With no store there is nothing to retire, so this counts as success.
  if (!recovery_store_) return true;
  try {
    // If marking the record terminal throws, the delete is never attempted, and false is returned.
    recovery_store_->mark_terminal(task_id);
  } catch (...) {
    return false;
  }
  try {
    recovery_store_->delete_record(task_id);
  } catch (...) {
    return false;
  }
  return true;
}

void TaskEngine::discard_partial(const std::filesystem::path& output_dir, const std::string& task_id) const {
  try {
    // An empty function is skipped. Only these three exception types are swallowed; any other
    // propagates to the caller.
    if (downloads_.discard_partial) downloads_.discard_partial(output_dir, task_id);
  } catch (const PartialDiscardUnsupported&) {
  } catch (const std::system_error&) {
    // Partial files that cannot be removed stay where they are.
  } catch (const std::bad_function_call&) {
  }
}

std::optional<transfers::CheckpointShare> TaskEngine::partial_share(const std::filesystem::path& output_dir,
                                                                    const std::string& task_id) const {
  try {
    // Any std::exception, like an empty function, yields nullopt.
    if (downloads_.partial_share) return downloads_.partial_share(output_dir, task_id);
  } catch (const std::exception&) {
    // What cannot be read shows as no share; the next run finds the files itself.
  }
  return std::nullopt;
}

void TaskEngine::clear_recovery_secrets(TaskRuntime& runtime) const {
  // The recursive mutex lets keep_unsupported_terminal_locked call this while it already holds the
  // lock.
  const Guard lock = guard();
  drop_recovery_material(runtime);
}

bool TaskEngine::keep_unsupported_terminal_locked(DownloadTask& task) const {
  // Error codes are compared as text, so a task whose code is empty or different is left
  // unchanged.
  if (task.error_code != to_text(ErrorCode::MATERIAL_UNSUPPORTED)) return false;
  task.status = TaskStatus::FAILED;
  task.can_retry = false;
  task.error_message = user_message(ErrorCode::MATERIAL_UNSUPPORTED);
  task.speed_text.clear();
  if (const auto runtime = find_runtime(task.id)) {
    clear_recovery_secrets(*runtime);
    // Releasing the batch hands its turn on to the next task waiting in the batch.
    runtime->batch.release();
  }
  return true;
}

bool TaskEngine::reject_unsupported_recovery(const std::string& task_id) const {
  bool rejected = false;
  {
    const Guard lock = guard();
    // The lock is released before delete_recovery, so the store call runs outside it.
    if (const auto task = find_task(task_id)) rejected = keep_unsupported_terminal_locked(*task);
  }
  // delete_recovery's result is ignored; the task stays a final failure even if its record
  // survives.
  if (rejected) delete_recovery(task_id);
  return rejected;
}

}  // namespace kovra::detail
