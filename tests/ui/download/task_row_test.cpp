/*
 * Tests TaskRow, the widget for one task line. The tests cover the control and cancel buttons by
 * status, stage, waiting flag, retryability and error code; the progress and status texts; the
 * play button; media icon names; submission time text; and plain, elided texts. The last test
 * checks that calling update_task on an existing row gives exactly the widget state of a new row
 * built for that task, as the row recycling in the list depends on. Requests are logged through
 * record_requests as "kind:id".
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/domain/errors.h"
#include "app/ui/download/task_row.h"
#include "tests/ui/download/task_samples.h"

namespace kovra {
namespace {

using test::record_requests;
using test::sample_task;

// One expected outcome per task state: the control caption, whether it has an icon, is enabled and
// is shown, whether cancel is shown, and which request a click emits.
struct ControlCase {
  const char* name;
  TaskStatus status;
  TaskStage stage;
  bool waiting;
  bool can_retry;
  const char* code;
  const char* caption;
  bool has_icon;
  bool enabled;
  bool control_shown;
  bool cancel_shown;
  const char* emitted;  // on a click of the control button, or "" for none
};

// Queued tasks show a disabled caption without an icon. Unsupported material hides the control
// even when retryable, yet keeps an icon if retryable. Cancel is shown only for queued, active and
// paused tasks, and only failed, paused, active and completed tasks emit anything.
const ControlCase CONTROL_CASES[] = {
    {"queued first stage", TaskStatus::QUEUED, TaskStage::READING, false, true, "", "处理中", false, false, true, true, ""},
    {"active downloading", TaskStatus::ACTIVE, TaskStage::DOWNLOADING, false, true, "", "暂停", true, true, true, true, "pause"},
    {"waiting for analysis", TaskStatus::ACTIVE, TaskStage::ANALYZING, true, true, "", "暂停", true, true, true, true, "pause"},
    // Resumed while its last run still ends: the engine would not pause it.
    {"queued waiting for analysis", TaskStatus::QUEUED, TaskStage::ANALYZING, true, true, "", "处理中", false, false, true, true, ""},
    {"paused", TaskStatus::PAUSED, TaskStage::DOWNLOADING, false, true, "", "继续", true, true, true, true, "resume"},
    {"failed local storage", TaskStatus::FAILED, TaskStage::DOWNLOADING, false, true, "LOCAL_STORAGE_ERROR", "继续下载", true, true, true, false, "retry"},
    {"failed gateway", TaskStatus::FAILED, TaskStage::ANALYZING, false, true, "GATEWAY_TIMEOUT", "继续处理", true, true, true, false, "retry"},
    {"failed busy", TaskStatus::FAILED, TaskStage::ANALYZING, false, true, "ANALYSIS_BUSY", "继续处理", true, true, true, false, "retry"},
    {"failed internal", TaskStatus::FAILED, TaskStage::ANALYZING, false, true, "INTERNAL_ERROR", "重试", true, true, true, false, "retry"},
    {"failed no code", TaskStatus::FAILED, TaskStage::ANALYZING, false, true, "", "重试", true, true, true, false, "retry"},
    {"failed for good", TaskStatus::FAILED, TaskStage::ANALYZING, false, false, "INTERNAL_ERROR", "已结束", false, false, true, false, ""},
    {"unsupported retryable", TaskStatus::FAILED, TaskStage::ANALYZING, false, true, "MATERIAL_UNSUPPORTED", "重试", true, false, false, false, ""},
    {"unsupported final", TaskStatus::FAILED, TaskStage::ANALYZING, false, false, "MATERIAL_UNSUPPORTED", "已结束", false, false, false, false, ""},
    {"completed", TaskStatus::COMPLETED, TaskStage::COMPLETED, false, true, "", "打开位置", true, true, true, false, "open"},
    {"cancelled", TaskStatus::CANCELLED, TaskStage::ANALYZING, false, true, "", "已取消", false, false, true, false, ""},
};

TEST(TaskRowTest, ControlAndCancelButtonsFollowTheTaskState) {
  for (const auto& c : CONTROL_CASES) {
    SCOPED_TRACE(c.name);
    DownloadTask task = sample_task("task-1", c.status, c.stage);
    task.analysis_waiting = c.waiting;
    task.can_retry = c.can_retry;
    task.error_code = c.code;
    // Failed cases get a non-empty message so they appear as real failures.
    if (c.status == TaskStatus::FAILED) task.error_message = "处理失败";
    TaskRow row(task);
    QStringList* log = record_requests(&row);

    EXPECT_EQ(row.control_button->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(!row.control_button->icon().isNull(), c.has_icon);
    EXPECT_EQ(row.control_button->isEnabled(), c.enabled);
    EXPECT_EQ(!row.control_button->isHidden(), c.control_shown);
    EXPECT_EQ(!row.cancel_button->isHidden(), c.cancel_shown);
    EXPECT_FALSE(row.detail_button->isHidden());
    // The "state" property is "error" only for failed tasks and "normal" for every other status.
    EXPECT_EQ(row.status_label->property("state").toString(),
              c.status == TaskStatus::FAILED ? QStringLiteral("error") : QStringLiteral("normal"));

    // The control is clicked before details, so the log holds the control's request, if any,
    // followed by the details request.
    row.control_button->click();
    row.detail_button->click();
    QStringList expected;
    if (*c.emitted != '\0') expected << QString::fromLatin1(c.emitted) + QStringLiteral(":task-1");
    expected << QStringLiteral("details:task-1");
    EXPECT_EQ(*log, expected);
  }
}

TEST(TaskRowTest, ProgressTextByStatus) {
  DownloadTask task = sample_task("t", TaskStatus::ACTIVE, TaskStage::DOWNLOADING);
  task.progress = 45;
  task.downloaded_text = "A";
  task.eta_text = "B";
  TaskRow row(task);
  EXPECT_EQ(row.progress_bar->value(), 45);
  // An active task's line is the percentage, the downloaded amount and the ETA joined by middle
  // dots.
  EXPECT_EQ(row.progress_label->text(), QStringLiteral("45% · A · B"));

  // A failed task resets the bar to 0 and shows an unfinished text instead of a percentage.
  task.status = TaskStatus::FAILED;
  row.update_task(task);
  EXPECT_EQ(row.progress_bar->value(), 0);
  EXPECT_EQ(row.progress_label->text(), QStringLiteral("未完成"));

  task.status = TaskStatus::CANCELLED;
  row.update_task(task);
  EXPECT_EQ(row.progress_label->text(), QStringLiteral("已取消"));
  // A cancelled task shows the generic cancelled line, not its last stage.
  EXPECT_EQ(row.status_label->text(), QStringLiteral("任务已取消")) << "not the stage it was cancelled in";

  // A retried task loses the error look at once.
  task.status = TaskStatus::ACTIVE;
  task.progress = 0;
  task.downloaded_text.clear();
  task.eta_text.clear();
  row.update_task(task);
  // Empty downloaded and ETA texts are left out, leaving just "0%".
  EXPECT_EQ(row.progress_label->text(), QStringLiteral("0%"));
  EXPECT_EQ(row.status_label->property("state").toString(), QStringLiteral("normal"));
  EXPECT_FALSE(row.cancel_button->isHidden());
}

// The row's lines for stopped and waiting tasks agree with each other and
// with its buttons.
TEST(TaskRowTest, PausedCancelledAndWaitingRowsSayWhatTheTaskIsDoing) {
  DownloadTask paused = sample_task("t", TaskStatus::PAUSED, TaskStage::DOWNLOADING);
  paused.progress = 60;
  paused.downloaded_text = "1.2 GB";
  // The speed text is not part of the paused line; full_text gives the whole text before any
  // eliding, just the percentage and the downloaded amount.
  paused.speed_text = "自动续传 2";
  TaskRow row(paused);
  EXPECT_EQ(row.status_label->text(), QStringLiteral("下载已暂停"));
  EXPECT_EQ(row.progress_label->full_text(), QStringLiteral("60% · 1.2 GB"));
  EXPECT_EQ(row.control_button->text(), QStringLiteral("继续"));

  DownloadTask cancelled = sample_task("t", TaskStatus::CANCELLED, TaskStage::DOWNLOADING);
  row.update_task(cancelled);
  EXPECT_EQ(row.status_label->text(), QStringLiteral("任务已取消"));
  EXPECT_EQ(row.status_label->accessibleName(), QStringLiteral("任务已取消"));
  EXPECT_EQ(row.control_button->text(), QStringLiteral("已取消"));
  EXPECT_FALSE(row.status_label->text().contains(QStringLiteral("正在")));

  DownloadTask matching = sample_task("t", TaskStatus::ACTIVE, TaskStage::MATCHING);
  // While matching with no media counted yet, the summary says recognition is under way; reading
  // with analysis_waiting set shows the waiting texts instead.
  matching.media = MediaSummary{0, 0};
  row.update_task(matching);
  EXPECT_EQ(row.status_label->text(), QStringLiteral("AI正在匹配资源"));
  EXPECT_EQ(row.summary_label->text(), QStringLiteral("视频识别中"));
  matching.stage = TaskStage::READING;
  matching.analysis_waiting = true;
  row.update_task(matching);
  EXPECT_EQ(row.status_label->text(), QStringLiteral("等待解析"));
  EXPECT_EQ(row.summary_label->text(), QStringLiteral("等待识别"));

  DownloadTask ended = sample_task("t", TaskStatus::FAILED, TaskStage::DOWNLOADING);
  ended.error_code = "NETWORK_UNSTABLE";
  ended.error_message = user_message(ErrorCode::NETWORK_UNSTABLE);
  // A failure that cannot be retried shows the ended caption, and its status line shows the error
  // message itself.
  ended.can_retry = false;
  row.update_task(ended);
  EXPECT_EQ(row.control_button->text(), QStringLiteral("已结束"));
  EXPECT_EQ(row.status_label->text(), QStringLiteral("网络连接不稳定，请稍后重试"));
}

TEST(TaskRowTest, MediaButtonPlaysOnlyAPublishedVideo) {
  DownloadTask task = sample_task("t", TaskStatus::COMPLETED, TaskStage::COMPLETED);
  TaskRow row(task);
  // A completed task without files cannot play; its tool tip explains why and the cursor stays an
  // arrow, but opening the location is still enabled.
  EXPECT_FALSE(row.play_button->isEnabled());
  EXPECT_EQ(row.play_button->toolTip(), QStringLiteral("视频下载完成后可播放"));
  EXPECT_EQ(row.play_button->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(row.control_button->isEnabled());  // "打开位置" even without files

  task.downloaded_files = {"clip.mp4", "other.mp4"};
  row.update_task(task);
  QStringList* log = record_requests(&row);
  EXPECT_TRUE(row.play_button->isEnabled());
  EXPECT_EQ(row.play_button->toolTip(), QStringLiteral("播放视频"));
  // With files, the accessible name names the first file, and a click emits "play" with the task
  // id.
  EXPECT_EQ(row.play_button->accessibleName(), QStringLiteral("播放视频：clip.mp4"));
  EXPECT_EQ(row.play_button->cursor().shape(), Qt::PointingHandCursor);
  row.play_button->click();
  EXPECT_EQ(*log, QStringList{QStringLiteral("play:t")});
}

TEST(TaskRowTest, MediaIconNameByCounts) {
  // No media and images only give "image", videos only give "video", and both give "mixed".
  const std::tuple<int, int, const char*> cases[] = {{0, 0, "image"}, {2, 0, "video"}, {0, 6, "image"}, {1, 8, "mixed"}};
  for (const auto& [videos, images, name] : cases) {
    DownloadTask task = sample_task("t");
    task.media = MediaSummary{videos, images};
    EXPECT_EQ(TaskRow::media_icon_name(task), QString::fromLatin1(name));
  }
}

TEST(TaskRowTest, SubmissionTimeAsTheValueStands) {
  DownloadTask task = sample_task("t");
  task.created_at = DateTime(2025, 3, 7, 9, 5, 3);
  EXPECT_EQ(TaskRow::submission_time_text(task), QStringLiteral("提交时间：2025-03-07 09:05:03"));
  // A value with an 8-hour offset is shown at the wall time it was given, not converted; when the
  // time is not known, the unknown text is shown.
  task.created_at = DateTime::with_exact_offset(2025, 3, 7, 23, 0, 0, 0, 8 * 3600);
  EXPECT_EQ(TaskRow::submission_time_text(task), QStringLiteral("提交时间：2025-03-07 23:00:00"));
  task.submission_time_known = false;
  EXPECT_EQ(TaskRow::submission_time_text(task), QStringLiteral("提交时间：未知"));
}

TEST(TaskRowTest, TextsArePlainAndLongOnesElided) {
  DownloadTask task = sample_task("t", TaskStatus::FAILED, TaskStage::ANALYZING);
  task.title = "<img src=file:///etc/passwd>";
  task.error_message = std::string(200, 'x');
  task.downloaded_files = {"a-very-long-file-name-that-cannot-fit-into-a-narrow-label-at-all.mp4"};
  TaskRow row(task);
  EXPECT_EQ(row.title_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(row.title_label->text(), QStringLiteral("<img src=file:///etc/passwd>"));
  // The title text is shown literally, while its tool tip is an escaped copy, so a rich tool tip
  // shows the markup as text.
  EXPECT_NE(row.title_label->toolTip(), row.title_label->text());  // escaped for the rich tool tip
  EXPECT_TRUE(row.title_label->toolTip().contains(QStringLiteral("&lt;img")));
  // The 200-character message is elided with an ellipsis in the status line but kept whole in the
  // accessible name.
  EXPECT_TRUE(row.status_label->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(row.status_label->accessibleName(), QString(200, QLatin1Char('x')));
  EXPECT_EQ(row.quality_label->text(), QStringLiteral("AI优选"));

  // At 900 pixels the file name is elided in the middle, keeping its start and the extension; at
  // 1400 the label stops at FILENAME_MAX_WIDTH and shows at least as much text, while the action
  // panel keeps its fixed width.
  row.resize(900, 90);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  const QString narrow = row.filename_label->text();
  EXPECT_TRUE(narrow.contains(QChar(0x2026)));
  EXPECT_TRUE(narrow.startsWith(QLatin1Char('a')));
  EXPECT_TRUE(narrow.endsWith(QStringLiteral(".mp4")));
  row.resize(1400, 90);
  QCoreApplication::processEvents();
  EXPECT_LE(row.filename_label->width(), TaskRow::FILENAME_MAX_WIDTH);
  EXPECT_GE(row.filename_label->text().size(), narrow.size());
  EXPECT_EQ(row.action_panel->width(), TaskRow::ACTION_PANEL_WIDTH);
}


// Everything a row's widgets show, in the order the row made them.
QStringList row_state(const TaskRow& row) {
  // Each widget gives one line: object name, hidden and enabled flags, tool tip, accessible name,
  // "state" property and cursor shape, plus label text, button text with a hash of its 16-pixel
  // icon, or the bar value. Comparing the lists in order requires both rows to create their
  // children alike.
  QStringList state;
  for (const QWidget* widget : row.findChildren<QWidget*>()) {
    QString line = widget->objectName() + '|' + QString::number(widget->isHidden()) +
                   QString::number(widget->isEnabled()) + '|' + widget->toolTip() + '|' + widget->accessibleName() +
                   '|' + widget->property("state").toString() + '|' +
                   QString::number(static_cast<int>(widget->cursor().shape()));
    if (const auto* label = qobject_cast<const QLabel*>(widget)) line += '|' + label->text();
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
      line += '|' + button->text();
      const QImage icon = button->icon().pixmap(16).toImage();
      // Hashing the icon's pixel bytes compares what the icon looks like rather than which QIcon
      // object was set.
      line += '|' + QString::number(qHashBits(icon.constBits(), static_cast<std::size_t>(icon.sizeInBytes())));
    }
    if (const auto* bar = qobject_cast<const QProgressBar*>(widget)) line += '|' + QString::number(bar->value());
    state << line;
  }
  return state;
}

TEST(TaskRowTest, ARowRewrittenForAnotherTaskShowsWhatANewRowShows) {
  std::vector<DownloadTask> tasks;
  // One task per control case, with the title, media counts, files, downloaded text and known
  // submission time varied, so rebinding must overwrite each of these fields.
  for (const auto& c : CONTROL_CASES) {
    DownloadTask task = sample_task(c.name, c.status, c.stage);
    task.title = c.name;
    task.analysis_waiting = c.waiting;
    task.can_retry = c.can_retry;
    task.error_code = c.code;
    if (c.status == TaskStatus::FAILED) task.error_message = std::string("失败：") + c.name;
    if (c.status == TaskStatus::COMPLETED) task.downloaded_files = {"成片.mp4"};
    task.media = MediaSummary{c.waiting ? 0 : 1, c.can_retry ? 2 : 0};
    task.downloaded_text = c.status == TaskStatus::ACTIVE ? "3 MB" : "";
    task.submission_time_known = !c.waiting;
    tasks.push_back(std::move(task));
  }
  // Every ordered pair of the 15 cases, each case with itself included, gives 225 rebinds.
  for (const DownloadTask& before : tasks) {
    for (const DownloadTask& after : tasks) {
      SCOPED_TRACE(before.id + " -> " + after.id);
      TaskRow rebound(before);
      QStringList* log = record_requests(&rebound);
      rebound.update_task(after);
      const TaskRow fresh(after);
      EXPECT_EQ(row_state(rebound), row_state(fresh));
      // After rebinding, clicks must carry the new task's id; the details request always comes
      // last in the log.
      rebound.control_button->click();
      rebound.detail_button->click();
      ASSERT_FALSE(log->isEmpty());
      EXPECT_EQ(log->back(), QString::fromStdString("details:" + after.id));
    }
  }
}
}  // namespace
}  // namespace kovra
