#pragma once
// Fixtures of the batch rename controller tests: a page that records what
// the controller shows, an engine whose answers (and pauses) the test sets,
// a debounce timer the test fires, and a wait for the worker's deliveries
// that blocks on the event loop rather than on a clock.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>


#include "app/ports/rename_engine.h"
#include "app/ports/rename_view.h"
#include "app/rename/path_identity.h"
#include "app/services/rename/batch_rename_controller.h"
#include "app/services/rename/single_shot_timer.h"
#include "tests/services/rename/fake_rename_view.h"
#include "tests/support/event_waits.h"

namespace kovra::testing {

namespace fs = std::filesystem;
using rename::PlanStatus;
using rename::RenameBatchResult;
using rename::RenameEntry;
using rename::RenameResult;
using rename::ResultStatus;

// An engine whose every answer the test may replace. The default plan
// renames each file to "new-" + its name; the default run renames every
// ready entry that is not in use and reports progress.
class FakeEngine final : public RenameEngine {
 public:
  struct Discovery {
    std::vector<fs::path> paths;
    bool recursive = false;
  };

  rename::DiscoveryResult discover(const std::vector<fs::path>& paths, bool recursive,
                                   const transfers::ControlEvent* cancel_event) override {
    {
      std::lock_guard lock(mutex);
      discoveries.push_back({paths, recursive});
    }
    if (on_discover) return on_discover(paths, cancel_event);
    return {paths, {}};
  }

  std::vector<RenameEntry> plan(const std::vector<fs::path>& paths, const rename::RenameOptions& options,
                                const std::vector<fs::path>& blocked_paths) override {
    {
      std::lock_guard lock(mutex);
      plan_calls.push_back({paths, blocked_paths});
      plan_options.push_back(options);
    }
    if (on_plan) return on_plan(paths, blocked_paths);
    return default_plan(paths, blocked_paths);
  }

  static std::vector<RenameEntry> default_plan(const std::vector<fs::path>& paths,
                                               const std::vector<fs::path>& blocked_paths) {
    std::vector<RenameEntry> entries;
    for (const auto& path : paths) {
      RenameEntry entry;
      entry.source = path;
      entry.target = path.parent_path() / ("new-" + path.filename().string());
      entry.status = PlanStatus::ready;
      for (const auto& blocked : blocked_paths) {
        if (rename::path_key(blocked) == rename::path_key(path)) {
          entry.status = PlanStatus::blocked;
          entry.message = "文件正在使用，请等待任务结束";
        }
      }
      entries.push_back(entry);
    }
    return entries;
  }

  RenameBatchResult execute(const std::vector<RenameEntry>& entries, const rename::RunControls& controls) override {
    {
      std::lock_guard lock(mutex);
      executed.push_back(entries);
    }
    if (on_execute) return on_execute(entries, controls);
    RenameBatchResult result;
    for (const auto& entry : entries) {
      RenameResult item{entry.source, entry.target, ResultStatus::success, "改名成功"};
      if (entry.status != PlanStatus::ready) {
        item.status = ResultStatus::skipped;
        item.message = "该文件无需改名";
      } else if (controls.cancel_event && controls.cancel_event->is_set()) {
        item.status = ResultStatus::cancelled;
        item.message = "已取消，文件未改名";
      } else if (controls.is_blocked(entry.source) || controls.is_blocked(entry.target)) {
        item.status = ResultStatus::skipped;
        item.message = "文件正在使用，已跳过";
      }
      result.items.push_back(item);
      if (controls.progress) controls.progress(result.items.size(), entries.size(), item);
    }
    return result;
  }

  RenameBatchResult undo(const rename::RunControls& controls) override {
    {
      std::lock_guard lock(mutex);
      ++undo_calls;
    }
    if (on_undo) return on_undo(controls);
    return {{}, true, "没有可撤销的改名记录"};
  }

  bool can_undo() override { return undo_possible.load(); }

  rename::JournalState read_journal_state() override {
    ++journal_reads;
    if (on_read_journal) return on_read_journal();
    return {};
  }

  std::size_t plan_count() {
    std::lock_guard lock(mutex);
    return plan_calls.size();
  }
  std::size_t discovery_count() {
    std::lock_guard lock(mutex);
    return discoveries.size();
  }

  std::mutex mutex;
  std::vector<Discovery> discoveries;
  std::vector<std::pair<std::vector<fs::path>, std::vector<fs::path>>> plan_calls;
  std::vector<rename::RenameOptions> plan_options;
  std::vector<std::vector<RenameEntry>> executed;
  int undo_calls = 0;
  std::atomic<int> journal_reads{0};
  std::atomic<bool> undo_possible{true};

  // Set before the controller runs the job (they run on the worker thread).
  std::function<rename::DiscoveryResult(const std::vector<fs::path>&, const transfers::ControlEvent*)> on_discover;
  std::function<std::vector<RenameEntry>(const std::vector<fs::path>&, const std::vector<fs::path>&)> on_plan;
  std::function<RenameBatchResult(const std::vector<RenameEntry>&, const rename::RunControls&)> on_execute;
  std::function<RenameBatchResult(const rename::RunControls&)> on_undo;
  std::function<rename::JournalState()> on_read_journal;
};

// Hands the controller an engine that outlives it, so that a test can read
// what the engine saw after the controller is gone.
class SharedEngine final : public RenameEngine {
 public:
  explicit SharedEngine(std::shared_ptr<FakeEngine> engine) : engine_(std::move(engine)) {}
  rename::DiscoveryResult discover(const std::vector<fs::path>& paths, bool recursive,
                                   const transfers::ControlEvent* cancel_event) override {
    return engine_->discover(paths, recursive, cancel_event);
  }
  std::vector<RenameEntry> plan(const std::vector<fs::path>& paths, const rename::RenameOptions& options,
                                const std::vector<fs::path>& blocked_paths) override {
    return engine_->plan(paths, options, blocked_paths);
  }
  RenameBatchResult execute(const std::vector<RenameEntry>& entries, const rename::RunControls& controls) override {
    return engine_->execute(entries, controls);
  }
  RenameBatchResult undo(const rename::RunControls& controls) override { return engine_->undo(controls); }
  bool can_undo() override { return engine_->can_undo(); }
  rename::JournalState read_journal_state() override { return engine_->read_journal_state(); }

 private:
  std::shared_ptr<FakeEngine> engine_;
};

// A controller over the fake page and engine, with the window's hooks
// answered by the test.
class RenameControllerHarness {
 public:
  RenameControllerHarness() {
    auto timer_owner = std::make_unique<ManualTimer>();
    engine = engine_owner.get();
    timer = timer_owner.get();
    controller = std::make_unique<BatchRenameController>(
        view, BatchRenameControllerSeams{std::make_unique<SharedEngine>(engine_owner), std::move(timer_owner)},
        [this] {
          if (completed_fails) throw std::runtime_error("no task table");
          return completed;
        },
        [this](const std::vector<fs::path>& candidates) {
          protection_requests.push_back(candidates);
          if (protection_fails) throw std::runtime_error("window failure");
          return in_use;
        },
        [this](const std::vector<RenameResult>& results) {
          handed_over.push_back(results);
          if (history_throws) throw std::runtime_error("disk full");
          return history_saves;
        });
  }

  ~RenameControllerHarness() { controller.reset(); }

  // Every submitted job delivered.
  bool settle() {
    return process_until([this] { return controller->state().jobs == 0; });
  }

  // The journal check of a new controller has been delivered.
  bool finish_journal_check() {
    return process_until([this] { return !controller->state().loading; }) && settle();
  }

  // Past a successful journal check.
  void start() {
    ASSERT_TRUE(finish_journal_check());
    ASSERT_TRUE(controller->state().journal_ready);
  }

  // Lists `paths` through an import and settles it.
  void import(const std::vector<fs::path>& paths) {
    controller->import_paths(paths);
    ASSERT_TRUE(settle());
  }

  // Fires the debounce and settles the build.
  void build_preview() {
    ASSERT_TRUE(timer->fire()) << "the preview timer is not running";
    ASSERT_TRUE(settle());
  }

  FakeView view;
  std::shared_ptr<FakeEngine> engine_owner = std::make_shared<FakeEngine>();
  FakeEngine* engine = nullptr;
  ManualTimer* timer = nullptr;  // gone with the controller
  std::unique_ptr<BatchRenameController> controller;

  std::vector<fs::path> completed;
  bool completed_fails = false;
  std::vector<fs::path> in_use;
  bool protection_fails = false;
  std::vector<std::vector<fs::path>> protection_requests;
  bool history_saves = true;
  bool history_throws = false;
  std::vector<std::vector<RenameResult>> handed_over;
};

}  // namespace kovra::testing
