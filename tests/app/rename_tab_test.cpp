// The batch rename tab inside the window, over real files and the real
// rename engine: the page and its controller, previews on every visit, the
// hand-off of renames to the download history, the protection of files that
// unfinished downloads still own, and the close that waits for a rename.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidgetItem>
#include <fstream>
#include <memory>

#include "app/ports/rename_engine.h"
#include "app/services/rename/batch_rename_controller.h"
#include "app/services/rename/local_rename_engine.h"
#include "app/storage/local_history.h"
#include "app/ui/download/material_input.h"
#include "app/ui/rename/batch_rename_page.h"
#include "app/ui/rename/rename_file_table.h"
#include "app/ui/rename/rename_rule_panel.h"
#include "tests/app/window_fixture.h"
#include "tests/support/event_waits.h"
#include "tests/support/gate.h"

namespace kovra::testing {
namespace {

namespace fs = std::filesystem;

// The real engine; a test may hold a rename at its start.
class HeldEngine final : public RenameEngine {
 public:
  // Takes ownership of the real engine built over the journal path. Every method except execute
  // forwards to it unchanged.
  explicit HeldEngine(std::unique_ptr<RenameEngine> engine) : engine_(std::move(engine)) {}

  // The fixture shares its gate here, so TearDown's open() also releases a rename held at this
  // point. When it is null, execute runs straight through.
  std::shared_ptr<Gate> execute_gate;  // set before the rename starts

  rename::DiscoveryResult discover(const std::vector<fs::path>& paths, bool recursive,
                                   const transfers::ControlEvent* cancel_event) override {
    return engine_->discover(paths, recursive, cancel_event);
  }
  std::vector<rename::RenameEntry> plan(const std::vector<fs::path>& paths, const rename::RenameOptions& options,
                                        const std::vector<fs::path>& blocked_paths) override {
    return engine_->plan(paths, options, blocked_paths);
  }
  rename::RenameBatchResult execute(const std::vector<rename::RenameEntry>& entries,
                                    const rename::RunControls& controls) override {
    // pass() is reached before the inner engine's execute. A test that holds the gate therefore
    // stops the rename before any file has been renamed.
    if (execute_gate) execute_gate->pass();
    return engine_->execute(entries, controls);
  }
  rename::RenameBatchResult undo(const rename::RunControls& controls) override { return engine_->undo(controls); }
  bool can_undo() override { return engine_->can_undo(); }
  rename::JournalState read_journal_state() override { return engine_->read_journal_state(); }

 private:
  std::unique_ptr<RenameEngine> engine_;
};

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, because
// the stream fails at once.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders first, so tests can write under out() before any download made
// it. The temporary stream is flushed and closed at the end of the statement.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class RenameTabTest : public WindowTest {
 protected:
  // The journal path the window hands to the rename seam, kept so a test can check where the
  // journal lives.
  fs::path journal;
  // Points into the engine moved into the seams. It stays valid only while the window's controller
  // lives.
  HeldEngine* rename_engine = nullptr;  // owned by the controller
  // A manual debounce timer: a preview runs only when a test calls fire(). Its starts field counts
  // how often a preview was asked for.
  ManualTimer* preview_timer = nullptr;
  // Made for every test, so TearDown can always open it, even when the test never held a rename.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // The title of each confirmation the page asked for, in order.
  std::vector<QString> questions;

  void SetUp() override {
    // adjust_options has to be set before open_signed_in, which builds the window from the
    // options. By the time it returns the seam has run, and the first test's journal check relies
    // on that.
    adjust_options = [this](MainWindowOptions& o) {
      o.rename_seams = [this](const fs::path& journal_path) {
        journal = journal_path;
        // Only execute is wrapped. Discovery, planning, undo and the journal all stay real.
        auto engine = std::make_unique<HeldEngine>(make_local_rename_engine(journal_path));
        rename_engine = engine.get();
        auto timer = std::make_unique<ManualTimer>();
        preview_timer = timer.get();
        return BatchRenameControllerSeams{std::move(engine), std::move(timer)};
      };
    };
    open_signed_in();
    ASSERT_NE(page(), nullptr);
    // The first two dialog slots are left null. The question slot records the title and always
    // confirms, so execute goes ahead without a real dialog.
    page()->set_dialogs({nullptr, nullptr, [this](QWidget*, const QString& title, const QString&) {
                           questions.push_back(title);
                           return true;
                         }});
    // Waits for the controller's initial load to end. The tests below rename and undo, so the
    // journal must also be ready before any of them starts.
    ASSERT_TRUE(process_until([this] { return !controller().state().loading; }));
    ASSERT_TRUE(controller().state().journal_ready);
  }

  void TearDown() override {
    gate->open();  // a held rename must end before the window can go
    WindowTest::TearDown();
  }

  // dynamic_cast yields null when the window's page is of another type, and SetUp's ASSERT_NE
  // catches that once.
  BatchRenamePage* page() const { return dynamic_cast<BatchRenamePage*>(window->batch_rename_page); }
  BatchRenameController& controller() const { return *window->rename_controller; }
  fs::path out() const { return folder.path() / "out"; }
  QString status(int row) const { return page()->table->item(row, RenameFileTable::STATUS_COLUMN)->text(); }

  // Submits one task per link into `out`, as the user would.
  void submit(int count) {
    // Tasks save into out(), the same folder where the tests write the files they later report as
    // downloaded.
    window->material_input->path_edit->setText(QString::fromStdString(out().string()));
    QString links;
    // One link per line, differing only in their number: a count of 2 gives …/a1/ and …/a2/, two
    // distinct tasks.
    for (int i = 1; i <= count; ++i) links += QStringLiteral("https://v.douyin.com/a%1/\n").arg(i);
    window->material_input->text_edit->setPlainText(links);
    window->material_input->primary_button->click();
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a failure.
    ASSERT_EQ(window->tasks().size(), static_cast<std::size_t>(count));
  }

  // Starts from the fake engine's current record, so only status, files and stem change, then
  // reports that record through the fake engine.
  void report(std::size_t index, TaskStatus status, std::vector<std::string> files, std::string stem = {}) {
    DownloadTask task = engine->records.at(window->tasks()[index].id);
    task.status = status;
    task.downloaded_files = std::move(files);
    // The stem defaults to empty. The protection test passes one, so files named after it, a
    // numbered copy included, count as the task's own before they are listed.
    task.filename_stem = std::move(stem);
    engine->report(task);
  }

  // The window's in-memory list, as opposed to stored_files_of, which reads what was saved.
  std::vector<std::string> files_of(std::size_t index) const { return window->tasks()[index].downloaded_files; }
  std::vector<std::string> stored_files_of(std::size_t index) {
    // Flushes pending history writes, then loads a fresh store with the same protector. The result
    // therefore reflects the file on disk.
    run_history_writes();
    const std::string id = window->tasks()[index].id;
    LocalHistoryStore store(history_path, LocalHistoryStoreOptions{.protector = sealer});
    for (const DownloadTask& task : store.load())
      if (task.id == id) return task.downloaded_files;
    // A task missing from the file fails the test, but an empty list is still returned so the
    // caller's comparison also reports.
    ADD_FAILURE() << "not in the saved history: " << id;
    return {};
  }

  // Shows the tab (which asks for a preview) and lets the debounce pass.
  void preview_on_tab(int ready) {
    window->rename_tab_button->click();
    // fire() runs the debounce at once instead of waiting; a false result fails the test.
    ASSERT_TRUE(preview_timer->fire());
    // Both must hold: the expected number of ready rows in the page, and a non-empty plan in the
    // controller state.
    ASSERT_TRUE(process_until([&] { return page()->ready_count() == ready && controller().state().plan_size > 0; }));
  }

  void drop(const std::vector<fs::path>& paths, int rows) {
    // Emits the page's drop signal directly, as a real drag and drop would, without driving one.
    Q_EMIT page()->dropped_paths(paths);
    // Waits until discovery has ended and the table shows exactly `rows` entries. A dropped
    // history file also gets a row.
    ASSERT_TRUE(process_until([&] { return !controller().state().discovering && page()->table->rowCount() == rows; }));
  }
};

TEST_F(RenameTabTest, TheTabHoldsTheRenamePageAndAsksForAPreviewOnEveryVisit) {
  // The rename page sits at index 1 of the workspace stack; index 0, the download page, is shown
  // at start.
  EXPECT_EQ(window->workspace_stack->widget(1), window->batch_rename_page);
  // The journal is placed beside the history file, under a fixed name.
  EXPECT_EQ(journal, history_path.parent_path() / "rename-journal.json");
  EXPECT_EQ(window->workspace_stack->currentIndex(), 0);

  write_text(out() / "a.jpg", "a");
  window->rename_tab_button->click();
  EXPECT_EQ(window->workspace_stack->currentIndex(), 1);
  drop({out() / "a.jpg"}, 1);
  page()->rule_panel->name_edit->setText(QStringLiteral("旅行"));
  // Stops the debounce started by the click and the edit, so the count below is taken from a quiet
  // timer.
  preview_timer->stop();

  // Each visit asks again, also when the tab is already shown.
  const int starts = preview_timer->starts;
  // The second click lands on a tab already shown, yet still starts the timer: starts grows by 2.
  window->rename_tab_button->click();
  window->rename_tab_button->click();
  EXPECT_EQ(preview_timer->starts, starts + 2);
  EXPECT_TRUE(window->rename_tab_button->isChecked());
  ASSERT_TRUE(preview_timer->fire());
  ASSERT_TRUE(process_until([&] { return page()->ready_count() == 1; }));
  // The single ready file takes the typed name, a three-digit counter from 001 and its own
  // extension: a.jpg becomes 旅行_001.jpg.
  EXPECT_EQ(page()->table->item(0, RenameFileTable::TARGET_COLUMN)->text(), QStringLiteral("旅行_001.jpg"));

  // Leaving the tab starts no preview, so the count stays at starts + 2.
  window->download_tab_button->click();
  EXPECT_EQ(preview_timer->starts, starts + 2);
  EXPECT_EQ(window->workspace_stack->currentIndex(), 0);
}

TEST_F(RenameTabTest, RenamesAndTheirUndoReachTheTasksAndTheSavedHistory) {
  // Two tasks whose files are then written by hand and reported completed, so the history names
  // real files under out().
  submit(2);
  write_text(out() / "a.mp4", "first");
  write_text(out() / "b.mp4", "second");
  report(0, TaskStatus::COMPLETED, {"a.mp4"});
  report(1, TaskStatus::COMPLETED, {"b.mp4"});

  // The page imports the completed downloads through the window.
  window->rename_tab_button->click();
  // Imports the files of the completed tasks, one row per file, which gives 2 here.
  page()->completed_button->click();
  ASSERT_TRUE(process_until([&] { return !controller().state().discovering && page()->table->rowCount() == 2; }));
  page()->rule_panel->name_edit->setText(QStringLiteral("旅行"));
  preview_on_tab(2);

  page()->execute_button->click();
  // Execute asks exactly one confirmation before changing anything on disk.
  ASSERT_EQ(questions, std::vector<QString>{QStringLiteral("确认批量改名")});
  // The rename runs asynchronously, and mutating turns false once it has ended.
  ASSERT_TRUE(process_until([&] { return !controller().state().mutating; }));
  EXPECT_EQ(read_text(out() / "旅行_001.mp4"), "first");
  EXPECT_EQ(read_text(out() / "旅行_002.mp4"), "second");
  // The old name is gone: the file was moved, not copied.
  EXPECT_FALSE(fs::exists(out() / "a.mp4"));
  // The numbers follow table order: the first task's file gets 001 and the second's gets 002.
  EXPECT_EQ(files_of(0), std::vector<std::string>{"旅行_001.mp4"});
  EXPECT_EQ(files_of(1), std::vector<std::string>{"旅行_002.mp4"});
  EXPECT_EQ(stored_files_of(0), std::vector<std::string>{"旅行_001.mp4"});
  EXPECT_EQ(stored_files_of(1), std::vector<std::string>{"旅行_002.mp4"});
  // Every rename reached the history, and none is left waiting to be written.
  EXPECT_TRUE(controller().state().history_pending.empty());

  // The undo puts the former names back, on disk and in the history.
  page()->undo_button->click();
  // The undo is asynchronous too; the checks below cover both the in-memory task and the saved
  // record.
  ASSERT_TRUE(process_until([&] { return !controller().state().mutating; }));
  EXPECT_EQ(read_text(out() / "a.mp4"), "first");
  EXPECT_EQ(files_of(0), std::vector<std::string>{"a.mp4"});
  EXPECT_EQ(stored_files_of(1), std::vector<std::string>{"b.mp4"});
}

TEST_F(RenameTabTest, FilesOfUnfinishedDownloadsAndTheStateFilesAreLeftAlone) {
  // Task 0 completes with done.mp4. Task 1 stays active with no files but with a stem, and two
  // files on disk carry that stem, one with a numbered suffix.
  submit(2);
  write_text(out() / "done.mp4", "done");
  write_text(out() / "夏日街景.mp4", "partial");
  write_text(out() / "夏日街景（1）.mp4", "numbered");
  report(0, TaskStatus::COMPLETED, {"done.mp4"});
  report(1, TaskStatus::ACTIVE, {}, "夏日街景");
  // The history is written before the drop, so history_path exists and can itself be dropped onto
  // the page.
  run_history_writes();
  ASSERT_TRUE(fs::exists(history_path));

  window->rename_tab_button->click();
  // Four rows: the three media files plus the history file.
  drop({out() / "done.mp4", out() / "夏日街景.mp4", out() / "夏日街景（1）.mp4", history_path}, 4);
  page()->rule_panel->name_edit->setText(QStringLiteral("旅行"));
  // Only done.mp4 is ready, so the preview waits for a ready count of 1.
  preview_on_tab(1);
  std::map<fs::path, QString> statuses;
  // Rows are keyed by path, so the checks do not depend on the table's order of the four files.
  for (int row = 0; row < 4; ++row) statuses[page()->all_paths()[static_cast<std::size_t>(row)]] = status(row);
  EXPECT_EQ(statuses[out() / "done.mp4"], QStringLiteral("可改名"));
  EXPECT_EQ(statuses[out() / "夏日街景.mp4"], QStringLiteral("暂不可改名"));
  EXPECT_EQ(statuses[out() / "夏日街景（1）.mp4"], QStringLiteral("暂不可改名"));
  EXPECT_EQ(statuses[history_path], QStringLiteral("暂不可改名"));

  // The window refreshes the protection as the task's state changes, not
  // only when the tab previews; progress alone asks for nothing.
  EXPECT_TRUE(controller().is_blocked(out() / "夏日街景.mp4"));
  // Completing the task lifts protection from both stem files at once, with no preview in between.
  // The history file stays blocked whatever the tasks do.
  report(1, TaskStatus::COMPLETED, {"夏日街景.mp4"}, "夏日街景");
  EXPECT_FALSE(controller().is_blocked(out() / "夏日街景.mp4"));
  EXPECT_FALSE(controller().is_blocked(out() / "夏日街景（1）.mp4"));
  EXPECT_TRUE(controller().is_blocked(history_path));
  // Marks the task as running in the fake engine before a report that changes only progress.
  engine->running = {window->tasks()[1].id};  // a run of it is still in flight
  DownloadTask progress = engine->records.at(window->tasks()[1].id);
  progress.progress = 99;
  engine->report(progress);
  // A progress-only report leaves the protection as it was, even while a run is in flight.
  EXPECT_FALSE(controller().is_blocked(out() / "夏日街景.mp4"));
  // After FAILED both stem files are blocked again, so a failed task still owns the files named
  // after it.
  report(1, TaskStatus::FAILED, {"夏日街景.mp4"}, "夏日街景");
  EXPECT_TRUE(controller().is_blocked(out() / "夏日街景.mp4"));
  EXPECT_TRUE(controller().is_blocked(out() / "夏日街景（1）.mp4"));
}

TEST_F(RenameTabTest, TheWindowStaysOpenWhileARenameChangesFiles) {
  write_text(out() / "a.jpg", "kept");
  // The window is shown so that isVisible reflects what close() did.
  window->show();
  window->rename_tab_button->click();
  drop({out() / "a.jpg"}, 1);
  page()->rule_panel->name_edit->setText(QStringLiteral("旅行"));
  preview_on_tab(1);

  // The gate is installed only now, after the preview, so only the execute call stops at it.
  rename_engine->execute_gate = gate;
  page()->execute_button->click();
  // mutating is already set when the click returns, before the rename reaches the gate.
  ASSERT_TRUE(controller().state().mutating);
  // Returns once the rename is held at the gate: it has begun, but no file has been renamed.
  gate->wait_until_arrived();

  // Refused while the rename runs; asked again every 50 ms.
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->close_retry_timer->isActive());
  EXPECT_EQ(page()->message_label->text(), QStringLiteral("正在停止，已处理的文件仍可撤销"));
  // While close is refused, the call pool stays open and the engine is not shut down.
  EXPECT_FALSE(window->call_pool().closed());
  EXPECT_TRUE(engine->calls.empty());
  // A retry while the rename is still held is refused again and re-arms the timer.
  fire(window->close_retry_timer);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->close_retry_timer->isActive());
  // The test asks again itself, once the rename has stopped: the real timer
  // would otherwise fire while the loop waits for it.
  window->close_retry_timer->stop();

  // Once the rename has stopped the next try closes the window.
  gate->open();
  // With the gate open, the rename finishes or stops. Only then does close() succeed.
  ASSERT_TRUE(process_until([&] { return !controller().state().mutating; }, "the rename to stop"));
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(controller().state().closed);
  EXPECT_TRUE(window->call_pool().closed());
  // The engine receives exactly one shutdown call, and only on the close that succeeds.
  EXPECT_EQ(engine->calls, std::vector<std::string>{"shutdown"});
  // The file is whole under exactly one of its names.
  EXPECT_NE(fs::exists(out() / "a.jpg"), fs::exists(out() / "旅行_001.jpg"));
  EXPECT_EQ(read_text(fs::exists(out() / "a.jpg") ? out() / "a.jpg" : out() / "旅行_001.jpg"), "kept");
}

}  // namespace
}  // namespace kovra::testing
