/*
 * Exercises TaskDetailDrawer, the side panel that shows one download task. The tests cover its
 * empty state, the retry button and status line for each failure, the saved-files line, the
 * timeline rows, link copying and the diagnostics section. Each test builds a drawer, feeds it
 * DownloadTask values from sample_task or the helpers here through set_task or open_task, and then
 * reads the drawer's public child widgets directly. The later tests show the drawer at fixed sizes
 * and pump the event loop with settle, so scroll positions are final before they are checked. They
 * expect open_task to reset the scroll positions and close the diagnostics, while set_task leaves
 * both as the user left them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/domain/errors.h"
#include "app/models/diagnostics.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_row_texts.h"
#include "tests/ui/download/task_samples.h"
#include "tests/support/seen_part.h"

namespace kovra {
namespace {

using test::sample_task;

// Collects the label texts in the timeline layout in layout order. Items that are not QLabels,
// such as the trailing spacer, give null from qobject_cast and are skipped.
QStringList timeline_rows(const TaskDetailDrawer& drawer) {
  QStringList rows;
  for (int i = 0; i < drawer.timeline_layout->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(drawer.timeline_layout->itemAt(i)->widget())) rows << label->text();
  }
  return rows;
}

// The fixed id is the one the retry test later expects in the retry_requested signal. By default
// the task is retryable and has a non-empty message; passing an empty message is one of the cases
// that hides the retry button.
DownloadTask failed_task(const std::string& code, bool can_retry = true, const std::string& message = "下载失败") {
  DownloadTask task = sample_task("0123456789abcdef", TaskStatus::FAILED, TaskStage::DOWNLOADING);
  task.error_code = code;
  task.error_message = message;
  task.can_retry = can_retry;
  return task;
}

// A drawer that has never had a task shows placeholder texts, a disabled copy-link button, a
// hidden retry button and no task id.
TEST(TaskDetailDrawerTest, StartsEmpty) {
  TaskDetailDrawer drawer;
  EXPECT_EQ(drawer.width(), 420);
  EXPECT_EQ(drawer.title_label->text(), QStringLiteral("请选择任务"));
  EXPECT_EQ(drawer.task_id_label->text(), QStringLiteral("任务编号：--"));
  EXPECT_FALSE(drawer.copy_link_button->isEnabled());
  EXPECT_TRUE(drawer.retry_button->isHidden());
  EXPECT_TRUE(drawer.shown_task_id().isEmpty());

  // Copying before any task leaves the clipboard alone.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  // The diagnostics section is opened first so the copy button can be clicked; the click must
  // still leave the clipboard unchanged because no task is shown.
  drawer.diagnostics_toggle->setChecked(true);
  drawer.copy_diagnostics_button->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST(TaskDetailDrawerTest, RetryButtonByFailureAndCode) {
  // Each case is a trace name, the task, whether the retry button is shown and its expected
  // caption. The caption depends on the error code, and hidden cases expect the default caption. A
  // retryable failure with an empty message stays hidden, and so does MATERIAL_UNSUPPORTED.
  const std::tuple<const char*, DownloadTask, bool, const char*> cases[] = {
      {"local storage", failed_task("LOCAL_STORAGE_ERROR"), true, "继续下载当前任务"},
      {"busy", failed_task("ANALYSIS_BUSY"), true, "继续处理当前任务"},
      {"unstable", failed_task("NETWORK_UNSTABLE"), true, "继续处理当前任务"},
      {"delivery", failed_task("DOWNLOAD_DELIVERY_FAILED"), true, "重试当前任务"},
      {"interrupted", failed_task("INTERRUPTED"), true, "重试当前任务"},
      {"unsupported", failed_task("MATERIAL_UNSUPPORTED"), false, "重试当前任务"},
      {"not retryable", failed_task("INTERNAL_ERROR", false), false, "重试当前任务"},
      {"empty message", failed_task("INTERNAL_ERROR", true, ""), false, "重试当前任务"},
      {"completed", sample_task("c", TaskStatus::COMPLETED, TaskStage::COMPLETED), false, "重试当前任务"},
      {"cancelled", sample_task("c", TaskStatus::CANCELLED), false, "重试当前任务"},
  };
  TaskDetailDrawer drawer;
  QStringList retried;
  // Records every id the drawer asks to retry, so the single click at the end can be told apart
  // from the set_task calls in the loop.
  QObject::connect(&drawer, &TaskDetailDrawer::retry_requested, [&](const QString& id) { retried << id; });
  // One drawer is reused for every case, so each set_task must fully overwrite what the previous
  // case left on the button and the status line.
  for (const auto& [name, task, shown, caption] : cases) {
    SCOPED_TRACE(name);
    drawer.set_task(task);
    EXPECT_EQ(!drawer.retry_button->isHidden(), shown);
    EXPECT_EQ(drawer.retry_button->text(), QString::fromUtf8(caption));
    // A failed task's status style carries one colour and every other status carries another; the
    // text itself must match what the list row shows for the same task.
    const bool failed = task.status == TaskStatus::FAILED;
    // The drawer's status line is the row's: never a retry under way for an
    // ended task, never the last stage for a cancelled one.
    EXPECT_EQ(drawer.status_label->text(), QString::fromStdString(row_status_text(task)));
    EXPECT_TRUE(drawer.status_label->styleSheet().contains(failed ? "#DC2626" : "#4F46E5"));
  }
  // When the error message is the user message for NETWORK_UNSTABLE, the status line shows that
  // message rather than a generic failure line.
  drawer.set_task(failed_task("NETWORK_UNSTABLE", true, user_message(ErrorCode::NETWORK_UNSTABLE)));
  EXPECT_EQ(drawer.status_label->text(), QStringLiteral("网络连接不稳定，请稍后重试"));
  drawer.set_task(sample_task("c", TaskStatus::CANCELLED));
  EXPECT_EQ(drawer.status_label->text(), QStringLiteral("任务已取消"));
  drawer.set_task(failed_task("NETWORK_UNSTABLE"));
  // Only this click emits: retried holds exactly one id, which shows that the set_task calls above
  // emitted nothing.
  drawer.retry_button->click();
  EXPECT_EQ(retried, QStringList{QStringLiteral("0123456789abcdef")});
}

TEST(TaskDetailDrawerTest, FilesLineNamesFiveAndCountsAll) {
  TaskDetailDrawer drawer;
  DownloadTask task = sample_task("t", TaskStatus::COMPLETED, TaskStage::COMPLETED);
  // Exactly five files are all named in the line.
  task.downloaded_files = {"1.mp4", "2.mp4", "3.mp4", "4.mp4", "5.mp4"};
  drawer.set_task(task);
  EXPECT_EQ(drawer.files_label->text(), QStringLiteral("已保存：1.mp4、2.mp4、3.mp4、4.mp4、5.mp4"));
  EXPECT_FALSE(drawer.files_label->isHidden());
  // A sixth file switches the line to the first five names plus a total count of 6.
  task.downloaded_files.push_back("6.mp4");
  drawer.set_task(task);
  EXPECT_EQ(drawer.files_label->text(), QStringLiteral("已保存：1.mp4、2.mp4、3.mp4、4.mp4、5.mp4 等 6 个文件"));
  // With no files the label is emptied and hidden rather than left with a stale list.
  task.downloaded_files.clear();
  drawer.set_task(task);
  EXPECT_TRUE(drawer.files_label->text().isEmpty());
  EXPECT_TRUE(drawer.files_label->isHidden());
}

TEST(TaskDetailDrawerTest, TimelineIsRebuiltOldestFirst) {
  TaskDetailDrawer drawer;
  DownloadTask task = sample_task("short");
  // The second set_task with a longer timeline must replace the rows, not append to those already
  // built.
  task.timeline = {{"09:00:00", "读取素材"}};
  drawer.set_task(task);
  task.timeline.push_back({"09:00:05", "<b>识别</b>"});
  drawer.set_task(task);
  EXPECT_EQ(timeline_rows(drawer), (QStringList{QStringLiteral("09:00:00　读取素材"), QStringLiteral("09:00:05　<b>识别</b>")}));
  // Two rows plus one spacer item kept last, at index 2, show that the earlier rows were removed
  // before rebuilding.
  EXPECT_EQ(drawer.timeline_layout->count(), 3);
  EXPECT_NE(drawer.timeline_layout->itemAt(2)->spacerItem(), nullptr);
  EXPECT_EQ(drawer.task_id_label->text(), QStringLiteral("任务编号：short"));
  // visible_text ends with the timeline rows joined by single spaces, oldest first.
  EXPECT_TRUE(drawer.visible_text().endsWith(QStringLiteral("09:00:00　读取素材 09:00:05　<b>识别</b>")));
}

TEST(TaskDetailDrawerTest, LinkSummaryAndPlainTexts) {
  TaskDetailDrawer drawer;
  // The 20-character id shows in the id label cut to its first 12 characters.
  DownloadTask task = sample_task("0123456789abcdef0123");
  task.title = "<img src=file:///etc/passwd>";
  task.submitted_link = "https://v.douyin.com/abc/";
  drawer.set_task(task);
  // The title is set as plain text, so markup in it is shown as written and not interpreted.
  EXPECT_EQ(drawer.title_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(drawer.title_label->text(), QStringLiteral("<img src=file:///etc/passwd>"));
  // The summary and output path come from sample_task's defaults.
  EXPECT_EQ(drawer.summary_label->text(), QStringLiteral("1 个视频 · 原画优先"));
  EXPECT_EQ(drawer.output_label->text(), QStringLiteral("/data/out"));
  EXPECT_EQ(drawer.task_id_label->text(), QStringLiteral("任务编号：0123456789ab"));
  // With a submitted link present, the copy button is enabled and puts that exact link on the
  // clipboard.
  EXPECT_TRUE(drawer.copy_link_button->isEnabled());
  drawer.copy_link_button->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://v.douyin.com/abc/"));

  // With the link cleared, the edit is empty and shows a placeholder, and copying is disabled.
  task.submitted_link.clear();
  drawer.set_task(task);
  EXPECT_TRUE(drawer.source_link_edit->toPlainText().isEmpty());
  EXPECT_EQ(drawer.source_link_edit->placeholderText(), QStringLiteral("该历史任务未保存提交链接"));
  EXPECT_FALSE(drawer.copy_link_button->isEnabled());
}

TEST(TaskDetailDrawerTest, DiagnosticsStayExpandedAndCopyTheTaskShown) {
  TaskDetailDrawer drawer;
  drawer.set_task(failed_task("GATEWAY_TIMEOUT"));
  // Opening the section flips the arrow in the toggle caption and shows the copy button.
  drawer.diagnostics_toggle->setChecked(true);
  EXPECT_EQ(drawer.diagnostics_toggle->text(), QStringLiteral("异常诊断 ▾"));
  EXPECT_FALSE(drawer.copy_diagnostics_button->isHidden());

  DownloadTask second = failed_task("LOCAL_STORAGE_ERROR");
  second.id = "second-task";
  second.submitted_link = "https://v.douyin.com/secret/";
  // Switching tasks with set_task keeps the section open, and the copy then uses the task shown
  // now, not the first one.
  drawer.set_task(second);
  EXPECT_EQ(drawer.diagnostics_toggle->text(), QStringLiteral("异常诊断 ▾"));
  drawer.copy_diagnostics_button->click();
  const QString copied = QApplication::clipboard()->text();
  // The copied text is exactly copyable_task_diagnostics of the second task: it includes the error
  // code and leaves out the distinctive part of the submitted link.
  EXPECT_EQ(copied, QString::fromStdString(copyable_task_diagnostics(second)));
  EXPECT_TRUE(copied.contains(QStringLiteral("LOCAL_STORAGE_ERROR")));
  EXPECT_FALSE(copied.contains(QStringLiteral("secret")));
  // The copied report is not part of what visible_text returns.
  EXPECT_FALSE(drawer.visible_text().contains(copied));

  // Closing the section restores the closed caption and hides the diagnostics label.
  drawer.diagnostics_toggle->setChecked(false);
  EXPECT_EQ(drawer.diagnostics_toggle->text(), QStringLiteral("异常诊断 ▸"));
  EXPECT_TRUE(drawer.diagnostics_label->isHidden());
}

// Delivers what the event loop holds: the scroll areas place their lines
// through posted events.
void settle() {
  // Several passes, because handling one posted event can post more, for example a layout change
  // followed by a scroll-range update.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

using testing::seen_in;

// The timeline layout ends with a spacer, so the newest row is the second-to-last item. The result
// is null when the layout has fewer than two items, that is, no row.
QLabel* newest_row(const TaskDetailDrawer& drawer) {
  const int count = drawer.timeline_layout->count();
  return count < 2 ? nullptr : qobject_cast<QLabel*>(drawer.timeline_layout->itemAt(count - 2)->widget());
}

// A task whose timeline is longer than the drawer shows at once, ending in
// `last`.
DownloadTask long_task(const std::string& id, int steps, const std::string& last) {
  // Based on a retryable NETWORK_UNSTABLE failure. Step i is stamped 09:00:(10+i); for steps 14
  // that is 09:00:10 to 09:00:23, then `last` at 09:01:00, 15 entries in all.
  DownloadTask task = failed_task("NETWORK_UNSTABLE");
  task.id = id;
  for (int i = 0; i < steps; ++i) task.timeline.push_back({"09:00:" + std::to_string(10 + i), "第 " + std::to_string(i) + " 步"});
  task.timeline.push_back({"09:01:00", last});
  return task;
}

// The user has been reading: the timeline scrolled to its start, the lines
// to their end, the diagnostics open.
void read_around(TaskDetailDrawer& drawer) {
  // The timeline goes to its top first. Opening the diagnostics then grows the content, and settle
  // lets the content's scroll range update before it is moved to its maximum.
  drawer.timeline_scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  drawer.diagnostics_toggle->setChecked(true);
  settle();
  drawer.content_scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  settle();
  // These asserts confirm that the setup really moved both scroll bars; otherwise the checks after
  // open_task could pass without open_task doing anything.
  ASSERT_EQ(drawer.timeline_scroll->verticalScrollBar()->value(), 0);
  ASSERT_GT(drawer.content_scroll->verticalScrollBar()->value(), 0) << "the lines scroll at this height";
}

// Opening a task's details, another's or the same again, shows its newest
// step whole, its title, and the diagnostics closed, however the user left
// the drawer; the lines scroll only as far as the timeline needs.
TEST(TaskDetailDrawerTest, OpeningShowsTheNewestStepWithTheDiagnosticsClosed) {
  // At 360 the content itself must scroll to bring the timeline's end into view, so the content's
  // own position is only checked at 520.
  for (const int height : {360, 520}) {
    SCOPED_TRACE(height);
    TaskDetailDrawer drawer;
    drawer.resize(420, height);
    drawer.show();
    const DownloadTask first = long_task("first-task", 14, "任务已取消");
    const DownloadTask second = long_task("second-task", 9, "网络连接不稳定，请稍后重试");
    // The order first, second, second, first covers opening another task, reopening the same task
    // and going back to the first.
    for (const DownloadTask* task : {&first, &second, &second, &first}) {
      SCOPED_TRACE(task->id);
      read_around(drawer);
      drawer.open_task(*task);
      settle();
      EXPECT_EQ(drawer.shown_task_id(), QString::fromStdString(task->id));
      QLabel* newest = newest_row(drawer);
      ASSERT_NE(newest, nullptr);
      EXPECT_TRUE(newest->text().endsWith(QString::fromStdString(task->timeline.back().message)));
      // The region seen_in reports must equal the row's full rectangle in drawer coordinates,
      // meaning no part of the newest row is clipped.
      EXPECT_EQ(seen_in(&drawer, newest), QRect(newest->mapTo(&drawer, QPoint(0, 0)), newest->size()))
          << "the newest step is seen whole";
      QScrollBar* timeline = drawer.timeline_scroll->verticalScrollBar();
      EXPECT_GT(timeline->maximum(), 0) << "the timeline is longer than its room";
      // The timeline really overflows, and open_task leaves it at its end.
      EXPECT_EQ(timeline->value(), timeline->maximum());
      EXPECT_FALSE(drawer.diagnostics_toggle->isChecked());
      EXPECT_EQ(drawer.diagnostics_toggle->text(), QStringLiteral("异常诊断 ▸"));
      EXPECT_TRUE(drawer.diagnostics_label->isHidden());
      EXPECT_TRUE(drawer.copy_diagnostics_button->isHidden());
      // At the taller height the content fits without needing to scroll for the timeline, so it
      // must be left at its top.
      if (height >= 520) {
        EXPECT_EQ(drawer.content_scroll->verticalScrollBar()->value(), 0) << "the lines from the top";
      }
    }
  }
}

// While its details are open, a task's new steps are shown as they come
// unless the user has scrolled the timeline away from its end.
TEST(TaskDetailDrawerTest, TheOpenTimelineFollowsNewStepsUntilScrolledAway) {
  TaskDetailDrawer drawer;
  drawer.resize(420, 520);
  drawer.show();
  // Ten steps plus the last one are enough to overflow the timeline at 520.
  DownloadTask task = long_task("t", 10, "正在下载资源");
  drawer.open_task(task);
  settle();
  QScrollBar* timeline = drawer.timeline_scroll->verticalScrollBar();
  // A new step arrives through set_task while the timeline is at its end, so the view must follow
  // to the new maximum.
  task.timeline.push_back({"09:02:00", "正在校验文件完整性"});
  drawer.set_task(task);
  settle();
  EXPECT_EQ(timeline->value(), timeline->maximum());
  EXPECT_TRUE(newest_row(drawer)->text().endsWith(QStringLiteral("正在校验文件完整性")));

  // The user scrolls to the top; the next update must leave the scroll bar at 0 even though the
  // timeline grew.
  timeline->triggerAction(QAbstractSlider::SliderToMinimum);
  task.timeline.push_back({"09:03:00", "AI素材处理完成"});
  drawer.set_task(task);
  settle();
  EXPECT_EQ(timeline->value(), 0) << "left where the user put it";
  // An update keeps an open section open (only opening details closes it).
  drawer.diagnostics_toggle->setChecked(true);
  drawer.set_task(task);
  EXPECT_TRUE(drawer.diagnostics_toggle->isChecked());
}

}  // namespace
}  // namespace kovra
