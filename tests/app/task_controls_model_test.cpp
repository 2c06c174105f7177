// The task controls as a user drives them, checked against a small model of
// what each task's status must be. Each sequence submits two or three links
// and then takes random steps: clicks on the rows' buttons (pause, resume,
// cancel, retry), transfers that report, complete or fail, reports of the
// worker threads still queued when the next click comes, restarts of the
// program over the same records and files, and the service going down and
// coming back. After every step, once the engine has come to rest, the
// model, the engine and the page must agree, and:
//   - no task is queued or active without a run that will move it on;
//   - each row shows its own task as the engine last reported it, and its
//     buttons ask for that task and no other, and only for what the engine
//     will do;
//   - a cancelled task has left neither partial file nor recovery record;
//   - a completed task's file is whole, and a retryable failure keeps its
//     record;
//   - the notice line never calls the page ready while tasks run, and says
//     that the service cannot be reached exactly while running tasks wait
//     on it.
//
// Every sequence is seeded; a failure prints its seed and its steps.
// KOVRA_TASK_MODEL_SEQUENCES sets how many sequences run (200 by default);
// KOVRA_TASK_MODEL_SEED runs that one sequence alone.

#include <QTest>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "app/services/intake/status_notice.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/task_row_texts.h"
#include "tests/app/engine_window_fixture.h"

namespace kovra::testing {
namespace {

enum class State {
  DOWNLOADING,      // its transfer waits for the test
  PAUSED_DOWNLOAD,  // paused with its transfer held
  WAITING,          // waits for the service that is down
  PAUSED_WAITING,   // paused while it waited for the service
  QUEUED_WAITING,   // resumed; starts again once its last run has ended
  FAILED,           // a retryable failure
  COMPLETED,
  CANCELLED,
};

const char* name(State state) {
  switch (state) {
    case State::DOWNLOADING: return "downloading";
    case State::PAUSED_DOWNLOAD: return "paused download";
    case State::WAITING: return "waiting for the service";
    case State::PAUSED_WAITING: return "paused waiting";
    case State::QUEUED_WAITING: return "queued behind its run";
    case State::FAILED: return "failed";
    case State::COMPLETED: return "completed";
    case State::CANCELLED: return "cancelled";
  }
  return "?";
}

TaskStatus status_of(State state) {
  switch (state) {
    case State::DOWNLOADING:
    case State::WAITING: return TaskStatus::ACTIVE;
    case State::PAUSED_DOWNLOAD:
    case State::PAUSED_WAITING: return TaskStatus::PAUSED;
    case State::QUEUED_WAITING: return TaskStatus::QUEUED;
    case State::FAILED: return TaskStatus::FAILED;
    case State::COMPLETED: return TaskStatus::COMPLETED;
    case State::CANCELLED: return TaskStatus::CANCELLED;
  }
  return TaskStatus::QUEUED;
}

bool unfinished(State state) {
  const TaskStatus status = status_of(state);
  return status == TaskStatus::QUEUED || status == TaskStatus::ACTIVE || status == TaskStatus::PAUSED;
}

struct ModelTask {
  std::string id;
  State state = State::DOWNLOADING;
  std::int64_t bytes = 0;  // on disk in its partial file
  // Paused while waiting for the service, its run still waits there.
  bool run_waits = false;
};

int environment_number(const char* variable, int otherwise) {
  const char* value = std::getenv(variable);
  return value && *value ? std::atoi(value) : otherwise;
}

class TaskControlsModelTest : public EngineWindowTest {
 protected:
  // Runs the sequence of `seed`; on failure the text says what went wrong.
  std::optional<std::string> run_sequence(unsigned seed) {
    random_.seed(seed);
    steps_.clear();
    model_.clear();
    new_world(folder.path() / ("sequence-" + std::to_string(seed)));
    open_and_watch();
    const int count = pick(2, 3);
    for (const std::string& id : submit(count)) model_.push_back({id, State::DOWNLOADING, 0, false});
    note("submit " + std::to_string(count));
    if (auto problem = settle_and_check()) return problem;
    const int step_count = pick(10, 18);
    for (int step = 0; step < step_count && !all_ended(); ++step) {
      take_step();
      if (auto problem = settle_and_check()) return problem;
    }
    close_engine_window();
    return std::nullopt;
  }

  std::string report(unsigned seed, const std::string& problem) const {
    std::ostringstream text;
    text << "seed " << seed << " (KOVRA_TASK_MODEL_SEED=" << seed << ")\nsteps:\n";
    for (const std::string& step : steps_) text << "  " << step << "\n";
    text << "problem: " << problem;
    return text.str();
  }

 private:
  struct Action {
    std::string text;
    std::function<void()> run;
  };

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  void note(const std::string& step) { steps_.push_back(step); }
  std::string label(const ModelTask& task) const {
    return "task " + std::to_string(&task - model_.data() + 1) + " (" + name(task.state) + ")";
  }

  void open_and_watch() {
    open_engine_window();
    // Every request a row sends, with the task it names.
    for (auto signal : {&TaskList::pause_requested, &TaskList::resume_requested, &TaskList::retry_requested,
                        &TaskList::cancel_requested}) {
      QObject::connect(window->task_list, signal, window.get(),
                       [this](const QString& id) { requested_.push_back(id.toStdString()); });
    }
  }

  // Clicks one of the task's row buttons and checks the request it sent.
  void click(ModelTask& task, bool cancel) {
    TaskRow* shown_row = row(task.id);
    requested_.clear();
    QTest::mouseClick(cancel ? shown_row->cancel_button : shown_row->control_button, Qt::LeftButton);
    if (requested_.size() != 1 || requested_.front() != task.id) {
      click_problem_ = label(task) + ": its row asked for " + std::to_string(requested_.size()) + " request(s)" +
                       (requested_.empty() ? std::string() : " for " + requested_.front());
    }
  }

  // Reports of transfers that stay queued until the next click has run.
  // Each moves the task's progress by at least a percent, so that the
  // engine reports it at once.
  void queue_reports() {
    for (ModelTask& task : model_) {
      if (task.state != State::DOWNLOADING || task.bytes >= VIDEO_BYTES - 100 || !chance(0.5)) continue;
      task.bytes += pick(25, 60);
      transfers->report(task.id, task.bytes);
      note("  (before the click, " + label(task) + " reported " + std::to_string(task.bytes) +
           " bytes, still queued)");
    }
  }

  std::vector<Action> actions() {
    std::vector<Action> all;
    for (ModelTask& task : model_) {
      ModelTask* t = &task;
      switch (task.state) {
        case State::DOWNLOADING:
          all.push_back({label(task) + ": pause", [this, t] {
                           queue_reports();
                           click(*t, false);
                           t->state = State::PAUSED_DOWNLOAD;
                         }});
          all.push_back({label(task) + ": transfer reports more", [this, t] {
                           t->bytes = std::min<std::int64_t>(VIDEO_BYTES - 1, t->bytes + pick(50, 400));
                           transfers->report(t->id, t->bytes);
                         }});
          all.push_back({label(task) + ": transfer completes", [this, t] {
                           transfers->complete(t->id);
                           t->state = State::COMPLETED;
                         }});
          all.push_back({label(task) + ": transfer fails", [this, t] {
                           transfers->fail(t->id);
                           t->state = State::FAILED;
                         }});
          break;
        case State::PAUSED_DOWNLOAD:
          all.push_back({label(task) + ": resume", [this, t] {
                           queue_reports();
                           click(*t, false);
                           t->state = State::DOWNLOADING;
                         }});
          all.push_back({label(task) + ": resume, then cancel at once", [this, t] {
                           click(*t, false);
                           click(*t, true);
                           t->state = State::CANCELLED;
                         }});
          break;
        case State::WAITING:
          all.push_back({label(task) + ": pause", [this, t] {
                           queue_reports();
                           click(*t, false);
                           t->state = State::PAUSED_WAITING;
                           t->run_waits = true;
                         }});
          break;
        case State::PAUSED_WAITING:
          all.push_back({label(task) + ": resume", [this, t] {
                           queue_reports();
                           click(*t, false);
                           if (t->run_waits) {
                             t->state = State::QUEUED_WAITING;
                           } else {
                             t->state = service->down() ? State::WAITING : State::DOWNLOADING;
                           }
                         }});
          break;
        case State::FAILED:
          all.push_back({label(task) + ": retry", [this, t] {
                           queue_reports();
                           click(*t, false);
                           t->state = service->down() ? State::WAITING : State::DOWNLOADING;
                         }});
          // Its new run is on its way (walking its stages, analysing) when
          // the next click or the close comes.
          all.push_back({label(task) + ": retry, then cancel at once", [this, t] {
                           click(*t, false);
                           click(*t, true);
                           t->state = State::CANCELLED;
                         }});
          if (chance(0.25)) {
            all.push_back({label(task) + ": retry, then restart at once", [this, t] {
                             click(*t, false);
                             restart_with_model();
                           }});
          }
          break;
        case State::QUEUED_WAITING:
        case State::COMPLETED:
        case State::CANCELLED:
          break;
      }
      if (unfinished(task.state)) {
        all.push_back({label(task) + ": cancel", [this, t] {
                         queue_reports();
                         click(*t, true);
                         t->state = State::CANCELLED;
                         t->run_waits = false;
                       }});
      }
    }
    if (chance(0.25)) all.push_back({"restart", [this] { restart_with_model(); }});
    if (chance(0.3)) {
      all.push_back({service->down() ? "service comes back" : "service goes down", [this] {
                       toggle_service();
                     }});
    }
    return all;
  }

  bool all_ended() const {
    return std::all_of(model_.begin(), model_.end(), [](const ModelTask& task) {
      return task.state == State::COMPLETED || task.state == State::CANCELLED;
    });
  }

  void take_step() {
    std::vector<Action> all = actions();
    if (all.empty()) {
      note("service comes back (nothing else to do)");
      toggle_service();
      return;
    }
    Action& action = all[static_cast<std::size_t>(pick(0, static_cast<int>(all.size()) - 1))];
    note(action.text);
    action.run();
  }

  // The shut-down makes every unfinished task a retryable failure, which
  // the next start takes back from its record.
  void restart_with_model() {
    close_engine_window();
    open_and_watch();
    for (ModelTask& task : model_) {
      if (unfinished(task.state)) task.state = State::FAILED;
      task.run_waits = false;
    }
  }

  void toggle_service() {
    const bool down = !service->down();
    service->set_down(down);
    if (down) return;
    for (ModelTask& task : model_) {
      // A waiting run goes on once the service answers; a paused one ends.
      if (task.state == State::WAITING || task.state == State::QUEUED_WAITING) task.state = State::DOWNLOADING;
      task.run_waits = false;
    }
  }

  // The engine is at rest when every run in flight waits where only the
  // test can move it on, and every queued or active task has a run.
  std::optional<std::string> unrest() const {
    const std::set<std::string> running = tasks->running_task_ids();
    for (const ModelTask& task : model_) {
      // After a restart the engine holds only the tasks it took back.
      const std::optional<DownloadTask> engine_task = tasks->task(task.id);
      if (!engine_task) continue;
      const TaskStatus status = engine_task->status;
      if ((status == TaskStatus::QUEUED || status == TaskStatus::ACTIVE) && !running.contains(task.id)) {
        return label(task) + ": " + std::string(to_text(status)) + " in the engine without a run";
      }
    }
    const int parked = transfers->waiting_count() + service->waiting_runs();
    if (static_cast<int>(running.size()) != parked) {
      return std::to_string(running.size()) + " run(s) in flight, " + std::to_string(parked) + " waiting for the test";
    }
    return std::nullopt;
  }

  std::optional<std::string> settle_and_check() {
    if (!click_problem_.empty()) return std::exchange(click_problem_, std::string());
    std::optional<std::string> last;
    const bool rested = process_until(
        [&] {
          last = unrest();
          return !last;
        },
        "the engine to come to rest");
    if (!rested) return "the engine never came to rest: " + last.value_or("?");
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return check();
  }

  std::optional<std::string> check() {
    if (auto problem = check_tasks()) return problem;
    return check_notice();
  }

  // The notice line never calls the page ready while tasks run; while a
  // running task waits on the service that the client found out of reach
  // it says so, and at no other time.
  std::optional<std::string> check_notice() const {
    const std::vector<DownloadTask> page = window->tasks();
    const bool running = std::any_of(page.begin(), page.end(), [](const DownloadTask& task) {
      return task.status == TaskStatus::QUEUED || task.status == TaskStatus::ACTIVE;
    });
    const bool waiting = std::any_of(page.begin(), page.end(), waits_on_service) && !reachability->reachable();
    const QString line = notice();
    const std::string said = "the notice line says " + line.toStdString();
    if (running && line == qt_text(READY_NOTICE)) return said + " while tasks run";
    if (waiting != (line == qt_text(SERVICE_UNREACHABLE_NOTICE))) {
      return said + (waiting ? " while tasks wait on the unreachable service" : " while no task waits on it");
    }
    if (!window->download_workspace().page_working() && line == qt_text(WORKING_NOTICE)) {
      return said + " on an idle page";
    }
    return std::nullopt;
  }

  std::optional<std::string> check_tasks() {
    for (const ModelTask& task : model_) {
      const std::optional<DownloadTask> page_task = shown(task.id);
      const std::string who = label(task);
      if (!page_task) return who + ": not on the page";
      const std::optional<DownloadTask> held = tasks->task(task.id);
      if (!held) {
        // Ended before the last restart: the page has it from its history.
        if (task.state != State::COMPLETED && task.state != State::CANCELLED) {
          return who + ": the engine did not take it back";
        }
        if (page_task->status != status_of(task.state)) {
          return who + ": the page shows " + std::string(to_text(page_task->status));
        }
      }
      const DownloadTask engine_task = held.value_or(*page_task);
      if (engine_task.status != status_of(task.state)) {
        return who + ": the engine says " + std::string(to_text(engine_task.status));
      }
      if (page_task->status != engine_task.status || page_task->revision != engine_task.revision) {
        return who + ": the page shows " + std::string(to_text(page_task->status)) + " of report " +
               std::to_string(page_task->revision) + ", the engine reported " +
               std::string(to_text(engine_task.status)) + " last in report " + std::to_string(engine_task.revision);
      }
      TaskRow* task_row = row(task.id);
      if (!task_row || task_row->task_id().toStdString() != task.id) return who + ": its row shows another task";
      const std::string row_text = task_row->status_label->accessibleName().toStdString();
      if (row_text != row_status_text(*page_task)) return who + ": its row says " + row_text;
      if (task_row->cancel_button->isHidden() == unfinished(task.state)) return who + ": cancel button shown wrongly";
      const QString control = task_row->control_button->text();
      const bool control_enabled = task_row->control_button->isEnabled();
      // Each control the row offers is one the engine carries out; the
      // others read as what they are and cannot be clicked.
      const std::map<State, std::pair<QString, bool>> controls{{State::DOWNLOADING, {"暂停", true}},
                                                               {State::WAITING, {"暂停", true}},
                                                               {State::PAUSED_DOWNLOAD, {"继续", true}},
                                                               {State::PAUSED_WAITING, {"继续", true}},
                                                               {State::QUEUED_WAITING, {"处理中", false}},
                                                               {State::COMPLETED, {"打开位置", true}},
                                                               {State::CANCELLED, {"已取消", false}}};
      if (const auto expected = controls.find(task.state);
          expected != controls.end() &&
          (control != expected->second.first || control_enabled != expected->second.second)) {
        return who + ": its control reads " + control.toStdString() + (control_enabled ? " (enabled)" : " (disabled)");
      }
      if (task.state == State::FAILED && (!control_enabled || control == "已结束")) {
        return who + ": no retry offered (" + control.toStdString() + ")";
      }

      const bool partial = std::filesystem::exists(HeldDownloads::partial_path(out, task.id));
      const bool record = store->record(task.id).has_value();
      switch (task.state) {
        case State::CANCELLED:
          if (partial) return who + ": its partial file is still there";
          if (record) return who + ": its recovery record is still there";
          break;
        case State::COMPLETED: {
          if (engine_task.downloaded_files.size() != 1) return who + ": no published file";
          if (read_file(out / engine_task.downloaded_files[0]) != video_bytes(task.id)) {
            return who + ": its published file is not whole";
          }
          if (partial || record) return who + ": left its partial file or record";
          break;
        }
        case State::FAILED:
          if (!record) return who + ": lost the record its retry needs";
          break;
        default:
          if (!record) return who + ": runs without a recovery record";
          break;
      }
    }
    return std::nullopt;
  }

  std::mt19937 random_;
  std::vector<ModelTask> model_;
  std::vector<std::string> steps_;
  std::vector<std::string> requested_;
  std::string click_problem_;
};

TEST_F(TaskControlsModelTest, RandomControlSequencesKeepEngineAndPageInStep) {
  const int only = environment_number("KOVRA_TASK_MODEL_SEED", -1);
  const int count = environment_number("KOVRA_TASK_MODEL_SEQUENCES", 200);
  std::vector<unsigned> seeds;
  if (only >= 0) {
    seeds.push_back(static_cast<unsigned>(only));
  } else {
    for (int i = 1; i <= count; ++i) seeds.push_back(static_cast<unsigned>(i));
  }
  for (const unsigned seed : seeds) {
    if (const std::optional<std::string> problem = run_sequence(seed)) {
      ADD_FAILURE() << report(seed, *problem);
      return;
    }
  }
}

}  // namespace
}  // namespace kovra::testing
