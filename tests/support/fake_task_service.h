/*
 * A TaskService for tests that keeps task copies in a public map, logs each call as "name:id" and
 * emits task_created or task_updated synchronously on the calling thread. Tests set failure fields
 * beforehand; create_tasks splits its text into one task per non-empty line and stores each.
 * Status-changing calls go through change(), which skips unknown ids, and operation(), which also
 * requires a given starting status. report() lets a test stand in for a worker by replacing a
 * record and emitting it.
 */
#pragma once
// A task engine for the window's and the start-up's tests: it keeps copies
// of its tasks, reports every change through the contract's signals at once,
// on the calling thread, and records the calls it gets. Tests make it fail
// where they need to and report task progress themselves.

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/domain/errors.h"
#include "app/services/tasks/task_service.h"

namespace kovra::testing {

class FakeTaskService final : public TaskService {
 public:
  struct Creation {
    std::string material_text;
    std::filesystem::path output_dir;
    CreateTasksOptions options;
  };

  // What the tests arrange.
  std::vector<DownloadTask> restorable;       // returned by restore_recoverable_tasks
  std::exception_ptr create_failure;          // thrown by create_tasks
  // Tasks before this index are started and logged; at this index start_all throws ClientError
  // with RECOVERY_STORAGE_ERROR and later ones are untouched.
  std::optional<std::size_t> start_fails_at;  // start_all throws before starting this index
  std::exception_ptr operation_failure;       // thrown by pause/resume/cancel/retry
  std::exception_ptr shutdown_failure;
  std::vector<TaskRunHandle> shutdown_runs;
  // Returned as-is by running_task_ids; nothing else in this class changes it.
  std::set<std::string> running;

  // What the tests read.
  std::map<std::string, DownloadTask> records;
  std::vector<std::string> calls;  // "pause:<id>", "suspend:<id>", "shutdown", ...
  std::vector<Creation> creations;
  std::vector<DownloadTask> restore_input;
  std::map<std::string, std::string> titles;
  std::optional<std::tuple<QuotaScope, std::string, std::string>> recovery_subject;

  // Replaces a task's record and reports it, as a worker would.
  void report(const DownloadTask& task) {
    // Replaces any earlier record of the same id before the signal, so a listener that calls
    // task() sees the new state.
    records.insert_or_assign(task.id, task);
    Q_EMIT task_updated(task);
  }

  std::set<std::string> running_task_ids() const override { return running; }
  std::optional<DownloadTask> task(const std::string& task_id) const override {
    const auto found = records.find(task_id);
    if (found == records.end()) return std::nullopt;
    return found->second;
  }
  void set_task_title(const std::string& task_id, const std::string& title) override { titles[task_id] = title; }
  void set_recovery_subject(QuotaScope scope, const std::string& subject_id,
                            const std::string& display_email) override {
    recovery_subject = std::make_tuple(scope, subject_id, display_email);
  }

  // The call is logged in creations before the failure check, so a failing call still shows what
  // it was given.
  std::vector<DownloadTask> create_tasks(const std::string& material_text, const std::filesystem::path& output_dir,
                                         const CreateTasksOptions& options) override {
    creations.push_back({material_text, output_dir, options});
    if (create_failure) std::rethrow_exception(create_failure);
    std::vector<DownloadTask> created;
    std::size_t start = 0;
    int position = 0;
    // The <= bound includes a last line with no newline. Empty lines are skipped without advancing
    // position: "a\n\nb" makes two tasks, at positions 1 and 2.
    while (start <= material_text.size()) {
      std::size_t end = material_text.find('\n', start);
      if (end == std::string::npos) end = material_text.size();
      const std::string line = material_text.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      ++position;
      // Ids come from next_id_, which carries over between calls: after a call that made two
      // tasks, the next first task is "task-3". Titles zero-pad positions below 10, so 3 becomes
      // "03" and 12 stays "12".
      DownloadTask task({.id = "task-" + std::to_string(++next_id_),
                         .title = "AI智能素材 " + std::string(position < 10 ? "0" : "") + std::to_string(position),
                         .output_dir = output_dir});
      task.submitted_link = line;
      // A prefix gives every task the same stem; otherwise stems count up from sequence_start, so
      // a start of 5 gives "5", "6", "7".
      task.filename_stem =
          options.filename_prefix ? *options.filename_prefix : std::to_string(options.sequence_start + position - 1);
      // The fingerprint at position - 1 is taken only while the list is long enough; later tasks
      // keep their default.
      if (options.source_fingerprints && static_cast<std::size_t>(position) <= options.source_fingerprints->size()) {
        task.source_fingerprint = (*options.source_fingerprints)[position - 1];
      }
      records.insert_or_assign(task.id, task);
      created.push_back(task);
    }
    // Signals go out after every record is stored, so a listener sees the whole batch in task().
    for (const DownloadTask& task : created) Q_EMIT task_created(task);
    return created;
  }

  // The history is only kept for inspection; the result is always the arranged restorable list,
  // which is also put into records.
  std::vector<DownloadTask> restore_recoverable_tasks(const std::vector<DownloadTask>& history) override {
    restore_input = history;
    for (const DownloadTask& task : restorable) records.insert_or_assign(task.id, task);
    return restorable;
  }

  // A task whose id is not in records is still logged as started but does not change or emit.
  void start_all(const std::vector<DownloadTask>& tasks) override {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (start_fails_at && *start_fails_at == i) throw ClientError(ErrorCode::RECOVERY_STORAGE_ERROR);
      calls.push_back("start:" + tasks[i].id);
      change(tasks[i].id, [](DownloadTask& t) { t.status = TaskStatus::ACTIVE; });
    }
  }
  // Only logs; no status change and no signal.
  void start(const std::string& task_id) override { calls.push_back("start:" + task_id); }
  void pause(const std::string& task_id) override {
    operation("pause", task_id, TaskStatus::ACTIVE, [](DownloadTask& t) { t.status = TaskStatus::PAUSED; });
  }
  void resume(const std::string& task_id) override {
    operation("resume", task_id, TaskStatus::PAUSED, [](DownloadTask& t) { t.status = TaskStatus::ACTIVE; });
  }
  // Unlike pause, resume and retry, any task for which is_active() holds may be cancelled, and it
  // loses its retry.
  void cancel(const std::string& task_id) override {
    calls.push_back("cancel:" + task_id);
    if (operation_failure) std::rethrow_exception(operation_failure);
    const auto found = records.find(task_id);
    if (found == records.end() || !found->second.is_active()) return;
    change(task_id, [](DownloadTask& t) {
      t.status = TaskStatus::CANCELLED;
      t.can_retry = false;
    });
  }
  void retry(const std::string& task_id) override {
    operation("retry", task_id, TaskStatus::FAILED, [](DownloadTask& t) { t.status = TaskStatus::QUEUED; });
  }
  // Any recorded task becomes a retryable failure, whatever its status was.
  void suspend_for_account_change(const std::string& task_id) override {
    calls.push_back("suspend:" + task_id);
    change(task_id, [](DownloadTask& t) {
      t.status = TaskStatus::FAILED;
      t.can_retry = true;
    });
  }
  // The call is logged before the failure is thrown, so a failing shutdown still shows whether it
  // waited.
  std::vector<TaskRunHandle> shutdown(bool wait) override {
    calls.push_back(wait ? "shutdown:wait" : "shutdown");
    if (shutdown_failure) std::rethrow_exception(shutdown_failure);
    return shutdown_runs;
  }

 private:
  // Unknown ids are ignored with no signal; a known record is changed in place and then emitted.
  template <typename Change>
  void change(const std::string& task_id, Change&& apply) {
    const auto found = records.find(task_id);
    if (found == records.end()) return;
    apply(found->second);
    Q_EMIT task_updated(found->second);
  }
  template <typename Change>
  void operation(const char* name, const std::string& task_id, TaskStatus from, Change&& apply) {
    calls.push_back(std::string(name) + ":" + task_id);
    if (operation_failure) std::rethrow_exception(operation_failure);
    const auto found = records.find(task_id);
    if (found != records.end() && found->second.status == from) change(task_id, apply);
  }

  int next_id_ = 0;
};

}  // namespace kovra::testing
