/*
 * Turns one submission's material text into new download tasks in three passes. First,
 * plan_submission splits the text, and each planned task gets a fresh task with a new UUID plus a
 * control record that carries a recovery record stamped with the owner. Second, when the engine
 * has a recovery store, every record is saved; a failure retires each record already tried and
 * rethrows before anything is registered. Third, each task is registered under the service lock,
 * and its copy is announced outside the lock.
 */
#include "app/services/tasks/task_creation.h"

#include <memory>

#include "app/domain/text.h"
#include "app/platform/local_time_zone.h"
#include "app/services/tasks/task_submission.h"

namespace kovra::detail {

std::vector<DownloadTask> create_submission(TaskEngine& engine, const std::string& material_text,
                                            const std::filesystem::path& output_dir, const CreateTasksOptions& options,
                                            const std::function<void(const DownloadTask& task)>& announce) {
  // Planning runs before any task or record exists, so an error raised here leaves the engine and
  // the store untouched.
  const SubmissionPlan plan = plan_submission(material_text, options);
  // The owner is read once, so every task of this submission carries the same owner even if
  // set_owners runs meanwhile.
  const RecoveryOwner owner = engine.current_owner();

  struct NewTask {
    std::shared_ptr<DownloadTask> task;
    std::shared_ptr<TaskRuntime> runtime;
  };
  std::vector<NewTask> created;
  for (const PlannedTask& planned : plan.tasks) {
    auto task = std::make_shared<DownloadTask>(DownloadTaskFields{.id = text::new_uuid4(),
                                                                  .title = planned.title,
                                                                  .output_dir = output_dir,
                                                                  .filename_stem = planned.filename_stem,
                                                                  .submitted_link = planned.submitted_link,
                                                                  .source_fingerprint = planned.source_fingerprint});
    // Creating the record can still throw; at this point nothing has been saved or registered, so
    // the error simply propagates.
    RecoveryRecord record = RecoveryRecord::create({.task_id = task->id,
                                                    .material = planned.material.reveal(),
                                                    .output_dir = output_dir,
                                                    .owner = owner,
                                                    .now = platform::with_local_offset(task->created_at),
                                                    .filename_stem = planned.filename_stem,
                                                    .use_analysis_title = plan.use_analysis_title});
    // The runtime keeps the planned material itself, while the recovery record was given its
    // revealed form.
    auto runtime = std::make_shared<TaskRuntime>(planned.material);
    runtime->owner = owner;
    runtime->use_analysis_title = plan.use_analysis_title;
    runtime->recovery_record = std::move(record);
    created.push_back({std::move(task), std::move(runtime)});
  }

  // Without a store, the records live only in the control records, and registration goes ahead
  // directly.
  if (RecoveryStore* store = engine.recovery_store()) {
    std::vector<std::string> attempted;
    try {
      for (const NewTask& item : created) {
        // The id is pushed before save, so a save that throws is retired too, along with every
        // earlier one.
        attempted.push_back(item.task->id);
        store->save(*item.runtime->recovery_record);
      }
    } catch (...) {
      // delete_recovery's false result is ignored here; the original save error is what reaches
      // the caller.
      for (const std::string& id : attempted) engine.delete_recovery(id);
      throw;
    }
  }

  std::vector<DownloadTask> copies;
  for (NewTask& item : created) {
    {
      // The copy is taken under the same lock as registration, so it matches the registered state.
      // The scope ends before announce, so the callback runs without the service lock.
      const TaskEngine::Guard lock = engine.guard();
      engine.register_task(item.task, item.runtime);
      copies.emplace_back(*item.task);
    }
    // Each task is announced before the next one is registered, and announce receives the copy
    // that is later returned.
    announce(copies.back());
  }
  return copies;
}

}  // namespace kovra::detail
