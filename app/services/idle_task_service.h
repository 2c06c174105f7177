#pragma once
// A task engine that holds no task and refuses every submission with
// INTERNAL_ERROR. The program runs on it only until the real engine is
// plugged into its start-up; benchmarks of the idle window use it too.

#include "app/services/task_service.h"

namespace kovra {

class IdleTaskService final : public TaskService {
 public:
  using TaskService::TaskService;
  std::set<std::string> running_task_ids() const override { return {}; }
  std::optional<DownloadTask> task(const std::string&) const override { return std::nullopt; }
  void set_task_title(const std::string&, const std::string&) override {}
  void set_recovery_subject(QuotaScope, const std::string&, const std::string&) override {}
  std::vector<DownloadTask> create_tasks(const std::string& material_text, const std::filesystem::path& output_dir,
                                         const CreateTasksOptions& options) override;
  std::vector<DownloadTask> restore_recoverable_tasks(const std::vector<DownloadTask>&) override { return {}; }
  void start_all(const std::vector<DownloadTask>&) override {}
  void start(const std::string&) override {}
  void pause(const std::string&) override {}
  void resume(const std::string&) override {}
  void cancel(const std::string&) override {}
  void retry(const std::string&) override {}
  void suspend_for_account_change(const std::string&) override {}
  std::vector<TaskRunHandle> shutdown(bool) override { return {}; }
};

}  // namespace kovra
