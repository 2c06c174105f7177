/*
 * Tests TaskList, the panel of task rows. It covers newest-first order, filters, empty states,
 * forwarding of row requests, height by density, the announcement line, and a long list in which
 * only the rows in view exist as TaskRow widgets and are rebound to other tasks while scrolling.
 * The tests drive the list through set_tasks, update_task, set_filter, set_announcement and
 * set_compact_workspace, and read its public child widgets. record_requests logs forwarded row
 * requests as "kind:id". Geometry checks depend on show_list having shown the list and run the
 * event loop, so the scroll area has laid out its canvas.
 */
#include <gtest/gtest.h>

#include <map>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/download/task_list.h"
#include "app/ui/download/task_row.h"
#include "tests/ui/download/task_samples.h"

namespace kovra {
namespace {

using test::record_requests;
using test::sample_task;

// Shows the list (which has tasks, or its height is fixed) tall enough for
// a few rows and lets its layouts settle.
void show_list(TaskList& list, int height = 720) {
  // 1000 pixels wide; the default 720 height fits several rows.
  list.resize(1000, height);
  list.show();
  QCoreApplication::processEvents();
}

// The ids of the rows in view, from the top.
QStringList rows_in_view(TaskList& list) {
  // Events are processed first, so rows rebound after a scroll or update are in place before they
  // are read.
  QCoreApplication::processEvents();
  QStringList ids;
  for (const TaskRow* row : list.rows_in_view()) ids << row->task_id();
  return ids;
}

// Scans the key and button pairs linearly and returns null when no button has the key.
QPushButton* filter_button(const TaskList& list, const char* key) {
  for (const auto& [button_key, button] : list.filter_buttons) {
    if (button_key == QLatin1String(key)) return button;
  }
  return nullptr;
}

// A list that has never had set_tasks shows a count line; an explicitly empty set_tasks switches
// to the waiting text and the ready title. Both keep the height fixed at 136.
TEST(TaskListTest, NewPanelShowsTheReadyState) {
  TaskList list;
  EXPECT_EQ(list.objectName(), QStringLiteral("taskPanel"));
  EXPECT_EQ(list.count_label->text(), QStringLiteral("0 个任务 · 仅保存在本机"));
  EXPECT_TRUE(list.filters_bar->isHidden());
  EXPECT_TRUE(list.clear_button->isHidden());
  EXPECT_FALSE(list.empty_state->isHidden());
  EXPECT_EQ(list.minimumHeight(), 136);
  EXPECT_EQ(list.maximumHeight(), 136);

  list.set_tasks(SharedTasks{});
  EXPECT_EQ(list.count_label->text(), QStringLiteral("等待素材"));
  EXPECT_EQ(list.empty_title->text(), QStringLiteral("Kovra AI 已就绪"));
}

TEST(TaskListTest, RowsAreNewestFirstAndUpdatesKeepTheirPlace) {
  TaskList list;
  // The tasks are passed oldest first and shown reversed.
  list.set_tasks({sample_task("A"), sample_task("B"), sample_task("C")});
  show_list(list);
  EXPECT_EQ(rows_in_view(list), (QStringList{"C", "B", "A"}));
  EXPECT_EQ(list.count_label->text(), QStringLiteral("3 个任务 · 仅保存在本机"));

  // update_task with an unknown id adds the task on top; with a known id (B below) it updates the
  // task where it stands.
  list.update_task(sample_task("D"));
  EXPECT_EQ(rows_in_view(list), (QStringList{"D", "C", "B", "A"}));
  EXPECT_EQ(list.visible_task_ids(), (QStringList{"D", "C", "B", "A"}));

  list.update_task(sample_task("B", TaskStatus::COMPLETED, TaskStage::COMPLETED));
  EXPECT_EQ(rows_in_view(list), (QStringList{"D", "C", "B", "A"}));
  EXPECT_EQ(list.row_for("B")->control_button->text(), QStringLiteral("打开位置"));
  // row_for throws std::out_of_range for an id the list does not hold. This differs from a known
  // task hidden by the filter, which gives null (see EmptyFilterShowsItsOwnEmptyState).
  EXPECT_THROW(list.row_for("nope"), std::out_of_range);

  // The rows stand one row height and the spacing apart, top down.
  const std::vector<TaskRow*> rows = list.rows_in_view();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_GE(list.row_height(), 78);
  // Row i sits at y = i * (row_height + ROW_SPACING) and spans the canvas width. For example, with
  // a row height of 78, row 2 starts at 2 * (78 + ROW_SPACING).
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->geometry(), QRect(0, static_cast<int>(i) * (list.row_height() + TaskList::ROW_SPACING),
                                         list.rows_canvas->width(), list.row_height()));
  }

  // Replacing the set rebinds the rows to the new tasks.
  list.set_tasks({sample_task("X"), sample_task("Y")});
  EXPECT_EQ(rows_in_view(list), (QStringList{"Y", "X"}));
  EXPECT_EQ(list.task_count(), 2);
}

TEST(TaskListTest, FiltersShowTheirStatusesAndCountEveryTask) {
  TaskList list;
  // One task for each status.
  list.set_tasks({
      sample_task("queued", TaskStatus::QUEUED),
      sample_task("active", TaskStatus::ACTIVE),
      sample_task("paused", TaskStatus::PAUSED),
      sample_task("done", TaskStatus::COMPLETED, TaskStage::COMPLETED),
      sample_task("failed", TaskStatus::FAILED),
      sample_task("cancelled", TaskStatus::CANCELLED),
  });
  // "active" covers queued, active and paused; "failed" covers failed and cancelled; an unknown
  // key falls back to "all", as current_filter shows after the loop.
  const std::pair<const char*, QStringList> cases[] = {
      {"active", {"paused", "active", "queued"}},
      {"completed", {"done"}},
      {"failed", {"cancelled", "failed"}},
      {"all", {"cancelled", "failed", "done", "paused", "active", "queued"}},
      {"bogus", {"cancelled", "failed", "done", "paused", "active", "queued"}},
  };
  for (const auto& [key, expected] : cases) {
    list.set_filter(QString::fromLatin1(key));
    EXPECT_EQ(list.visible_task_ids(), expected) << key;
    // The count line always counts every task, whatever the filter.
    EXPECT_EQ(list.count_label->text(), QStringLiteral("6 个任务 · 仅保存在本机"));
    EXPECT_TRUE(list.empty_state->isHidden());
  }
  EXPECT_EQ(list.current_filter(), QStringLiteral("all"));
  // After the unknown key, only the "all" button carries a true "active" property.
  for (const auto& [key, button] : list.filter_buttons) {
    EXPECT_EQ(button->property("active").toBool(), key == QLatin1String("all")) << key.toStdString();
  }

  // Clicking a filter button applies that filter and marks its button.
  filter_button(list, "completed")->click();
  EXPECT_EQ(list.current_filter(), QStringLiteral("completed"));
  EXPECT_TRUE(filter_button(list, "completed")->property("active").toBool());
}

TEST(TaskListTest, EmptyFilterShowsItsOwnEmptyState) {
  TaskList list;
  list.set_tasks({sample_task("t", TaskStatus::ACTIVE, TaskStage::DOWNLOADING)});
  list.set_filter("active");
  // The update moves the only task out of the "active" filter, so the visible list becomes empty
  // while the task is still held.
  list.update_task(sample_task("t", TaskStatus::COMPLETED, TaskStage::COMPLETED));
  EXPECT_TRUE(list.visible_task_ids().isEmpty());
  EXPECT_FALSE(list.empty_state->isHidden());
  EXPECT_EQ(list.empty_title->text(), QStringLiteral("当前筛选下暂无任务"));
  EXPECT_EQ(list.empty_label->text(), QStringLiteral("切换筛选条件即可查看其他本地任务"));
  // Although nothing is visible, the count, filter bar and clear button go by the one task held.
  EXPECT_EQ(list.count_label->text(), QStringLiteral("1 个任务 · 仅保存在本机"));
  // The density looks at all tasks, not the visible ones.
  EXPECT_FALSE(list.filters_bar->isHidden());
  EXPECT_FALSE(list.clear_button->isHidden());

  // A new task outside the filter gets no row, and goes on top once shown.
  list.update_task(sample_task("new", TaskStatus::FAILED));
  EXPECT_EQ(list.row_for("new"), nullptr);
  EXPECT_TRUE(list.rows_in_view().empty());
  list.set_filter("all");
  EXPECT_EQ(list.visible_task_ids(), (QStringList{"new", "t"}));
  list.set_filter("active");

  // Clearing keeps the chosen filter.
  list.set_tasks(SharedTasks{});
  EXPECT_EQ(list.current_filter(), QStringLiteral("active"));
  EXPECT_EQ(list.empty_title->text(), QStringLiteral("Kovra AI 已就绪"));
  EXPECT_EQ(list.count_label->text(), QStringLiteral("等待素材"));
  EXPECT_TRUE(list.filters_bar->isHidden());
}

TEST(TaskListTest, RowRequestsAreForwardedOnceWithTheTaskId) {
  TaskList list;
  list.set_tasks({sample_task("p", TaskStatus::PAUSED, TaskStage::DOWNLOADING),
                  sample_task("c", TaskStatus::CANCELLED)});
  // The paused task's control resumes it; the cancelled task's control is disabled, so clicking it
  // logs nothing.
  QStringList* log = record_requests(&list);
  int cleared = 0;
  QObject::connect(&list, &TaskList::clear_history_requested, [&] { ++cleared; });

  list.row_for("p")->control_button->click();
  list.row_for("p")->cancel_button->click();
  list.row_for("p")->detail_button->click();
  list.row_for("c")->control_button->click();  // disabled: nothing
  // Clearing is a separate signal, counted here and not written to the request log.
  list.clear_button->click();
  EXPECT_EQ(*log, (QStringList{"resume:p", "cancel:p", "details:p"}));
  EXPECT_EQ(cleared, 1);
}

TEST(TaskListTest, DensityByTasksAnnouncementAndCompactFlag) {
  TaskList list;
  // The compact flag alone, with no tasks, keeps the fixed height of 136.
  list.set_compact_workspace(true);
  EXPECT_EQ(list.maximumHeight(), 136);
  // A non-blank announcement raises the fixed height to 164 and shows the bar. With no tasks, the
  // filter buttons and the clear button stay hidden.
  list.set_announcement("  维护通知 ");
  EXPECT_EQ(list.maximumHeight(), 164);
  EXPECT_FALSE(list.filters_bar->isHidden());
  EXPECT_FALSE(list.announcement_label->isHidden());
  EXPECT_TRUE(filter_button(list, "all")->isHidden());
  EXPECT_TRUE(list.clear_button->isHidden());

  // With a task, the panel stops being fixed: its maximum becomes the widget size limit, it
  // expands vertically, and its minimum is 196 when compact or 220 when not.
  list.update_task(sample_task("t"));
  EXPECT_EQ(list.minimumHeight(), 196);
  EXPECT_EQ(list.maximumHeight(), 16777215);
  EXPECT_EQ(list.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
  list.set_compact_workspace(false);
  EXPECT_EQ(list.minimumHeight(), 220);
  EXPECT_FALSE(filter_button(list, "all")->isHidden());

  // With no tasks and a whitespace-only announcement, the panel returns to 136, hides the bar and
  // clears both the label text and its tool tip.
  list.set_tasks(SharedTasks{});
  list.set_announcement(" \t\n ");
  EXPECT_EQ(list.maximumHeight(), 136);
  EXPECT_TRUE(list.filters_bar->isHidden());
  EXPECT_TRUE(list.announcement_label->text().isEmpty());
  EXPECT_TRUE(list.announcement_label->toolTip().isEmpty());
}

TEST(TaskListTest, AnnouncementIsNormalisedPlainAndElided) {
  TaskList list;
  // Runs of whitespace, newlines and tabs included, collapse to single spaces, and both ends are
  // trimmed; the tool tip holds exactly this normalised text.
  list.set_announcement(QStringLiteral("  今日\n维护\t通知   请   稍候  "));
  EXPECT_EQ(list.announcement_text(), QStringLiteral("今日 维护 通知 请 稍候"));
  EXPECT_EQ(list.announcement_label->toolTip(), list.announcement_text());

  // Markup followed by 300 copies of one CJK character is far longer than the label; plain text
  // format keeps the markup literal.
  list.set_announcement(QStringLiteral("<b>加粗</b> ") + QString(300, QChar(0x516C)));
  EXPECT_EQ(list.announcement_label->textFormat(), Qt::PlainText);
  list.resize(600, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // The shown text has a prefix, keeps the markup as written, is cut with an ellipsis, and fits
  // within the label width minus 8. The tool tip carries no prefix.
  const QString shown = list.announcement_label->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("公告 · <b>加粗</b>")));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LE(list.announcement_label->fontMetrics().horizontalAdvance(shown), list.announcement_label->width() - 8);
  EXPECT_FALSE(list.announcement_label->toolTip().startsWith(QStringLiteral("公告")));

  // Widening the panel re-elides the text to a longer version.
  list.resize(1000, 200);
  QCoreApplication::processEvents();
  EXPECT_GT(list.announcement_label->text().size(), shown.size());
}


// ---- A long list: only the rows in view are widgets ----

// `count` tasks, oldest first; task i is "t<i>" titled "任务 <i>", every
// third one completed.
std::vector<DownloadTask> many_tasks(int count) {
  // Task i is completed when i % 3 == 0 and paused while downloading otherwise, with progress i %
  // 100. For example, t2999 is paused at 99.
  std::vector<DownloadTask> tasks;
  tasks.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    DownloadTask task = i % 3 == 0 ? sample_task("t" + std::to_string(i), TaskStatus::COMPLETED, TaskStage::COMPLETED)
                                   : sample_task("t" + std::to_string(i), TaskStatus::PAUSED, TaskStage::DOWNLOADING);
    task.title = "任务 " + std::to_string(i);
    task.progress = i % 100;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// Counts the paint events of each row it watches.
class PaintCounter : public QObject {
 public:
  // Each watched row starts at zero paints and gets this object as its event filter.
  void watch(const std::vector<TaskRow*>& rows) {
    for (TaskRow* row : rows) {
      paints_[row] = 0;
      row->installEventFilter(this);
    }
  }
  // Uses at(), so asking about a row that was never watched throws.
  int paints(TaskRow* row) const { return paints_.at(row); }
  void reset() {
    for (auto& [row, count] : paints_) count = 0;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Counts paint events and returns false, so the row still paints normally.
    if (event->type() == QEvent::Paint) ++paints_[static_cast<TaskRow*>(watched)];
    return false;
  }

 private:
  std::map<TaskRow*, int> paints_;
};

class LongTaskListTest : public ::testing::Test {
 protected:
  // Member initialisers run before SetUp, so all 3000 tasks exist when they are set and shown at
  // the default height.
  void SetUp() override {
    list.set_tasks(tasks);
    show_list(list);
  }

  std::size_t row_widgets() const {
    // Counts the TaskRow widgets that are direct children of the canvas, which is the whole row
    // pool, including any row not currently in view.
    return static_cast<std::size_t>(list.rows_canvas->findChildren<TaskRow*>(Qt::FindDirectChildrenOnly).size());
  }
  // Rows that can be in view at once: every row the view can cut, and one.
  std::size_t rows_that_fit() const {
    // The viewport height divided by the stride counts the rows that fit whole; adding 2 allows
    // one cut row at each edge. For example, a 600-pixel view with an 86-pixel stride gives 6 + 2
    // = 8.
    return static_cast<std::size_t>(list.scroll->viewport()->height() / stride()) + 2;
  }

  QScrollBar* bar() const { return list.scroll->verticalScrollBar(); }
  int stride() const { return list.row_height() + TaskList::ROW_SPACING; }

  // Every row in view sits where its task stands in the whole list, shows
  // that task, and together they cover the view.
  void expect_rows_match_their_places() {
    // This check ties the widget pool to the model: any row bound to the wrong task, or placed off
    // the stride grid, fails here.
    const QStringList shown = list.visible_task_ids();
    const std::vector<TaskRow*> rows = list.rows_in_view();
    ASSERT_FALSE(rows.empty());
    for (TaskRow* row : rows) {
      // Each row starts on a stride boundary, and y / stride is its index among the visible ids;
      // the title and progress follow from the id's number as many_tasks builds them.
      ASSERT_EQ(row->y() % stride(), 0) << row->y();
      const int index = row->y() / stride();
      ASSERT_LT(index, shown.size());
      EXPECT_EQ(row->task_id(), shown[index]) << "at " << index;
      const int number = shown[index].mid(1).toInt();
      EXPECT_EQ(row->title_label->text(), QStringLiteral("任务 %1").arg(number));
      EXPECT_EQ(row->progress_bar->value(), number % 100);
    }
    // The first row starts at or above the view's top, and the row after the
    // last would start at or below its bottom.
    const int view_top = bar()->value() - list.rows_canvas->y();
    const int view_bottom = view_top + list.scroll->viewport()->height();
    EXPECT_LE(rows.front()->y(), std::max(view_top, 0));
    EXPECT_GE(rows.back()->y() + stride(), std::min(view_bottom, list.rows_canvas->height()));
  }

  TaskList list;
  std::vector<DownloadTask> tasks = many_tasks(3000);
};

TEST_F(LongTaskListTest, OnlyTheRowsInViewAreWidgets) {
  // Bounds the pool: at least 5 rows are in view at 720 pixels, and there is at most one spare
  // widget beyond what the view can cut.
  const std::size_t in_view = list.rows_in_view().size();
  EXPECT_GE(in_view, 5u);
  EXPECT_LE(in_view, rows_that_fit());
  EXPECT_LE(row_widgets(), rows_that_fit() + 1);
  // The canvas is as tall as the whole list.
  EXPECT_EQ(list.rows_canvas->height(), 3000 * list.row_height() + 2999 * TaskList::ROW_SPACING);
  EXPECT_EQ(list.count_label->text(), QStringLiteral("3000 个任务 · 仅保存在本机"));
  // The newest task, t2999, is on top.
  EXPECT_EQ(list.rows_in_view().front()->task_id(), QStringLiteral("t2999"));
}

TEST_F(LongTaskListTest, ScrollingShowsTheRightTaskInEveryRow) {
  const int max = bar()->maximum();
  // The scroll range exceeds half of the full stride sum, proving the scroll covers the whole
  // canvas, not just the pool.
  ASSERT_GT(max, 3000 * stride() / 2);
  // The offsets cover the top, one pixel, just short of one stride, an offset not on a stride,
  // fractions of the range, the end and back to the top, so rebinding is checked in both
  // directions.
  for (const int value : {0, 1, stride() - 1, stride() * 7 + 31, max / 3, max / 2 + 5, max - 1, max, max / 5, 0}) {
    bar()->setValue(value);
    QCoreApplication::processEvents();
    SCOPED_TRACE(value);
    expect_rows_match_their_places();
    // Scrolling recycles the rows; the pool stays what one view needs.
    EXPECT_LE(row_widgets(), rows_that_fit() + 1);
  }
  bar()->setValue(max);
  QCoreApplication::processEvents();
  // At the end of the range, the last row in view is t0, the oldest task.
  EXPECT_EQ(list.rows_in_view().back()->task_id(), QStringLiteral("t0"));

  // A filter over the whole list: the shown tasks close up, the count stays.
  list.set_filter("completed");
  EXPECT_EQ(list.visible_task_ids().size(), 1000);
  EXPECT_EQ(list.rows_canvas->height(), 1000 * list.row_height() + 999 * TaskList::ROW_SPACING);
  EXPECT_EQ(list.count_label->text(), QStringLiteral("3000 个任务 · 仅保存在本机"));
  for (const int value : {0, bar()->maximum() / 2, bar()->maximum()}) {
    bar()->setValue(value);
    QCoreApplication::processEvents();
    SCOPED_TRACE(value);
    expect_rows_match_their_places();
    // Every row under this filter is completed and so shows the open-location caption.
    for (const TaskRow* row : list.rows_in_view()) EXPECT_EQ(row->control_button->text(), QStringLiteral("打开位置"));
  }
}

TEST_F(LongTaskListTest, ARowsButtonsActOnItsOwnTask) {
  QStringList* log = test::record_requests(&list);
  // The half-range plus 17 pixels leaves the top row cut.
  bar()->setValue(bar()->maximum() / 2 + 17);
  QCoreApplication::processEvents();
  QStringList expected;
  for (TaskRow* row : list.rows_in_view()) {
    const QString id = row->task_id();
    row->detail_button->click();
    row->control_button->click();  // paused: resume; completed: open the folder
    // The same rule many_tasks uses: completed tasks log "open", paused ones "resume" and also
    // have a cancel button.
    const bool completed = id.mid(1).toInt() % 3 == 0;
    expected << "details:" + id << (completed ? "open:" : "resume:") + id;
    if (!completed) {
      row->cancel_button->click();
      expected << "cancel:" + id;
    }
  }
  EXPECT_EQ(*log, expected);

  // row_for scrolls a far task into view and hands out the row bound to it.
  TaskRow* far = list.row_for("t5");
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->task_id(), QStringLiteral("t5"));
  EXPECT_EQ(far->title_label->text(), QStringLiteral("任务 5"));
  log->clear();
  far->detail_button->click();
  EXPECT_EQ(*log, QStringList{"details:t5"});
  expect_rows_match_their_places();
}

TEST_F(LongTaskListTest, AProgressReportChangesOnlyItsRow) {
  // Scrolls to exactly row 40, so the rows in view are aligned to the stride grid.
  bar()->setValue(stride() * 40);
  QCoreApplication::processEvents();
  const std::vector<TaskRow*> rows = list.rows_in_view();
  ASSERT_GE(rows.size(), 3u);
  TaskRow* target = rows[1];
  const QString target_id = target->task_id();
  // Remembers which task each row showed, to prove afterwards that the update rebound nothing.
  std::map<TaskRow*, QString> bound;
  for (TaskRow* row : rows) bound[row] = row->task_id();
  PaintCounter counter;
  counter.watch(rows);

  // tasks is oldest first, with t<i> at index i, so the id's number indexes the matching task.
  DownloadTask report = tasks[static_cast<std::size_t>(target_id.mid(1).toInt())];
  report.status = TaskStatus::ACTIVE;
  report.progress = 64;
  report.downloaded_text = "12.0 MB";
  list.update_task(report);
  QCoreApplication::processEvents();

  EXPECT_EQ(target->progress_bar->value(), 64);
  EXPECT_TRUE(target->progress_label->text().startsWith(QStringLiteral("64% · 12.0 MB")));
  // Only the target repaints: the progress report reaches its row alone and leaves every other row
  // in view bound as before.
  EXPECT_GT(counter.paints(target), 0);
  for (TaskRow* row : rows) {
    EXPECT_EQ(row->task_id(), bound[row]);
    if (row != target) {
      EXPECT_EQ(counter.paints(row), 0) << row->task_id().toStdString();
    }
  }

  // A report of a task out of view touches no row; its row shows it later.
  counter.reset();
  // t7 lies near the bottom of the list, far from the rows in view, so the report paints nothing
  // now; row_for later brings it into view with progress 3.
  DownloadTask far = tasks[7];
  far.progress = 3;
  list.update_task(far);
  QCoreApplication::processEvents();
  for (TaskRow* row : rows) EXPECT_EQ(counter.paints(row), 0) << row->task_id().toStdString();
  EXPECT_EQ(list.row_for("t7")->progress_bar->value(), 3);
}


TEST(TaskListTest, RowForBindsTheTaskOfAListNeverShown) {
  TaskList list;
  list.set_tasks(many_tasks(50));
  QStringList* log = test::record_requests(&list);
  // Even a list that was never shown or laid out hands out a row bound to the asked task, and its
  // buttons forward that task's id.
  TaskRow* row = list.row_for("t3");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->task_id(), QStringLiteral("t3"));
  EXPECT_EQ(row->title_label->text(), QStringLiteral("任务 3"));
  row->detail_button->click();
  EXPECT_EQ(*log, QStringList{"details:t3"});
}
}  // namespace
}  // namespace kovra
