/*
 * Builds a task row's widgets once and rewrites every text, icon and button state from one
 * DownloadTask copy in update_task, which the constructor calls last. Of that copy the row keeps
 * only the id, status, stage and analysis flag, so that handle_control can turn a click on the one
 * control button into a resume, retry, open-location or pause signal. The play, cancel and details
 * buttons emit their signals directly with the id. The file name is elided in the middle to the
 * label's current width, both on each update and on each resize of that label, seen through the
 * event filter.
 */
#include "app/ui/download/task_row.h"

#include <algorithm>
#include <cstdio>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/domain/errors.h"
#include "app/theme/colors.h"
#include "app/theme/style_sheet.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/task_row_texts.h"
#include "app/ui/widgets/elided_label.h"
#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

// Every label built here shows plain text; a null name leaves the object name unset.
QLabel* plain_label(const char* object_name = nullptr) {
  auto* label = new QLabel;
  // Titles, file names and messages come from the user or the server.
  label->setTextFormat(Qt::PlainText);
  if (object_name != nullptr) label->setObjectName(QString::fromLatin1(object_name));
  return label;
}

// The "variant" property marks the button as a row action; its minimum width keeps short captions
// from shrinking the button.
QPushButton* row_action(const QString& caption, int minimum_width) {
  auto* button = new QPushButton(caption);
  button->setProperty("variant", QStringLiteral("rowAction"));
  button->setMinimumWidth(minimum_width);
  return button;
}

// The icon is the named pixmap drawn at `size` pixels in the theme's "muted" colour.
QIcon muted_icon(const char* name, int size) {
  return QIcon(icon_pixmap(QString::fromLatin1(name), size, color("muted")));
}

// A task's error code is held as text, so each check compares it with the member's text form.
bool is_code(const std::string& code, ErrorCode member) { return code == to_text(member); }

// A running task that downloads or waits for its analysis can be paused.
bool pausable(TaskStatus status, TaskStage stage, bool analysis_waiting) {
  // For example, ACTIVE in DOWNLOADING is pausable, ACTIVE in another stage only while
  // analysis_waiting is set, and QUEUED never.
  return status == TaskStatus::ACTIVE && (stage == TaskStage::DOWNLOADING || analysis_waiting);
}


}  // namespace

// task_id_ is set before the button lambdas capture `this`; the layout built here stays empty
// until the final update_task fills it.
TaskRow::TaskRow(const DownloadTask& task, QWidget* parent) : QFrame(parent), task_id_(qt_text(task.id)) {
  setObjectName(QStringLiteral("taskRow"));
  setMinimumHeight(78);

  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(11, 8, 10, 8);
  root->setSpacing(9);
  play_button = new QPushButton;
  play_button->setObjectName(QStringLiteral("mediaIcon"));
  play_button->setFixedSize(36, 36);
  play_button->setIconSize(QSize(21, 21));
  // The lambda reads task_id_ at click time, so a row rebound to another task by update_task
  // reports the new id.
  connect(play_button, &QPushButton::clicked, this, [this] { Q_EMIT play_requested(task_id_); });
  root->addWidget(play_button, 0, Qt::AlignTop);

  auto* center = new QVBoxLayout;
  center->setSpacing(3);
  auto* title_line = new QHBoxLayout;
  title_line->setSpacing(7);
  title_label = plain_label("taskRowTitle");
  title_label->setMaximumWidth(150);
  quality_label = plain_label("qualityBadge");
  filename_label = plain_label("taskFilename");
  filename_label->setMinimumWidth(0);
  filename_label->setMaximumWidth(FILENAME_MAX_WIDTH);
  // With an Ignored horizontal policy the label takes the width the layout gives it, not its
  // text's width, so a long name cannot widen the row; refresh_filename then elides to that width.
  filename_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Resizes of the label reach eventFilter, which elides the name again for the new width.
  filename_label->installEventFilter(this);
  submitted_at_label = plain_label("taskSubmittedAt");
  submitted_at_label->setProperty("role", QStringLiteral("muted"));
  submitted_at_label->setStyleSheet(QStringLiteral("font-size:10px;"));
  submitted_at_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  submitted_at_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  title_line->addWidget(title_label);
  title_line->addWidget(quality_label);
  title_line->addWidget(filename_label, 1);
  title_line->addStretch();
  title_line->addWidget(submitted_at_label);
  center->addLayout(title_line);
  summary_label = plain_label();
  summary_label->setProperty("role", QStringLiteral("muted"));
  center->addWidget(summary_label);
  auto* progress_line = new QHBoxLayout;
  progress_line->setSpacing(10);
  progress_bar = new QProgressBar;
  progress_bar->setRange(0, 100);
  progress_bar->setTextVisible(false);
  // The text takes the room it needs beside the bar, at least the 150
  // pixels it always had; only a row too narrow for it cuts its end.
  progress_label = new ElidedLabel(nullptr, Qt::ElideRight);
  progress_label->setMinimumWidth(PROGRESS_TEXT_MIN_WIDTH);
  progress_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  progress_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  progress_label->setProperty("role", QStringLiteral("muted"));
  progress_line->addWidget(progress_bar, 1);
  progress_line->addWidget(progress_label);
  center->addLayout(progress_line);
  root->addLayout(center, 1);

  action_panel = new QWidget;
  action_panel->setObjectName(QStringLiteral("taskActionPanel"));
  // The fixed width matches the pixel width that update_task elides the status text to.
  action_panel->setFixedWidth(ACTION_PANEL_WIDTH);
  action_panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* right = new QVBoxLayout(action_panel);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(4);
  status_label = plain_label("taskStage");
  status_label->setMinimumWidth(260);
  status_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  status_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  right->addWidget(status_label);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  control_button = row_action(QStringLiteral("暂停"), 64);
  connect(control_button, &QPushButton::clicked, this, [this] { handle_control(); });
  detail_button = row_action(QStringLiteral("详情"), 68);
  detail_button->setIcon(muted_icon("details", 14));
  connect(detail_button, &QPushButton::clicked, this, [this] { Q_EMIT details_requested(task_id_); });
  cancel_button = row_action(QStringLiteral("取消"), 56);
  connect(cancel_button, &QPushButton::clicked, this, [this] { Q_EMIT cancel_requested(task_id_); });
  buttons->addStretch();
  buttons->addWidget(control_button);
  buttons->addWidget(cancel_button);
  buttons->addWidget(detail_button);
  right->addLayout(buttons);
  root->addWidget(action_panel, 0);

  // Filling the widgets here keeps a single code path for a new row and for a rebound one.
  update_task(task);
}

QString TaskRow::media_icon_name(const DownloadTask& task) {
  // Both counts non-zero gives "mixed", for example 2 videos and 1 image; 2 videos and no image
  // gives "video"; no video at all gives "image", even with 0 images.
  if (task.media.video_count != 0 && task.media.image_count != 0) return QStringLiteral("mixed");
  if (task.media.video_count != 0) return QStringLiteral("video");
  return QStringLiteral("image");
}

QString TaskRow::submission_time_text(const DownloadTask& task) {
  if (!task.submission_time_known) return QStringLiteral("提交时间：未知");
  const DateTime& at = task.created_at;
  char stamp[32];
  // "YYYY-MM-DD HH:MM:SS" needs 19 characters and the terminator; snprintf truncates rather than
  // overflows if a field is wider than its format.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", at.year(), at.month(), at.day(), at.hour(),
                at.minute(), at.second());
  return QStringLiteral("提交时间：") + QString::fromLatin1(stamp);
}

bool TaskRow::is_passing_service_failure(const std::string& code) {
  return is_code(code, ErrorCode::NETWORK_UNSTABLE) || is_code(code, ErrorCode::GATEWAY_TIMEOUT) ||
         is_code(code, ErrorCode::GATEWAY_UNAVAILABLE) || is_code(code, ErrorCode::ANALYSIS_BUSY);
}

void TaskRow::update_task(const DownloadTask& task) {
  // The status, stage and analysis flag are kept so that handle_control acts on the same state the
  // buttons were set up for.
  task_id_ = qt_text(task.id);
  task_status_ = task.status;
  task_stage_ = task.stage;
  analysis_waiting_ = task.analysis_waiting;

  const QString filename = task.downloaded_files.empty() ? QString() : qt_text(task.downloaded_files.front());
  // Playing needs both a completed task and a first downloaded file; a completed task with no
  // files keeps the button disabled.
  const bool can_play = task.status == TaskStatus::COMPLETED && !filename.isEmpty();
  const bool failed = task.status == TaskStatus::FAILED;
  const QString status_text = qt_text(row_status_text(task));
  // A failed task whose material is unsupported hides the control button below and never enables
  // it.
  const bool unsupported_material = failed && is_code(task.error_code, ErrorCode::MATERIAL_UNSUPPORTED);

  const QString brand = color("brand");
  play_button->setIcon(QIcon(icon_pixmap(media_icon_name(task), 21, brand, brand)));
  title_label->setText(qt_text(task.title));
  title_label->setToolTip(plain_tooltip(title_label->text()));
  quality_label->setText(QStringLiteral("AI优选"));
  filename_ = filename;
  filename_label->setToolTip(plain_tooltip(filename));
  // refresh_filename elides filename_ to the label's present width; a later resize elides it
  // again.
  refresh_filename();
  submitted_at_label->setText(submission_time_text(task));

  play_button->setEnabled(can_play);
  play_button->setToolTip(can_play ? QStringLiteral("播放视频") : QStringLiteral("视频下载完成后可播放"));
  play_button->setAccessibleName(can_play ? QStringLiteral("播放视频：") + filename
                                          : QStringLiteral("视频下载完成后可播放"));
  play_button->setCursor(can_play ? Qt::PointingHandCursor : Qt::ArrowCursor);

  summary_label->setText(qt_text(row_summary_text(task)));

  const RowProgress progress = row_progress(task);
  progress_bar->setValue(progress.value);
  progress_label->set_full_text(qt_text(progress.text));

  // The status text is elided to ACTION_PANEL_WIDTH pixels, while the tool tip and accessible name
  // carry the whole text.
  status_label->setText(status_label->fontMetrics().elidedText(status_text, Qt::ElideRight, ACTION_PANEL_WIDTH));
  status_label->setToolTip(plain_tooltip(status_text));
  status_label->setAccessibleName(status_text);
  // The "state" property switches between "error" for a failed task and "normal" for every other
  // status.
  set_style_property(status_label, "state", failed ? QStringLiteral("error") : QStringLiteral("normal"));

  control_button->setVisible(!unsupported_material);

  switch (task.status) {
    case TaskStatus::PAUSED:
      control_button->setText(QStringLiteral("继续"));
      control_button->setIcon(muted_icon("play", 13));
      control_button->setEnabled(true);
      cancel_button->setVisible(true);
      break;
    case TaskStatus::FAILED: {
      // For example, LOCAL_STORAGE_ERROR with can_retry reads "继续下载", GATEWAY_TIMEOUT with
      // can_retry reads "继续处理", any other retryable code reads "重试", and a task that cannot be
      // retried reads "已结束" with the button disabled.
      const bool continue_download = task.can_retry && is_code(task.error_code, ErrorCode::LOCAL_STORAGE_ERROR);
      const QString retry_text =
          is_passing_service_failure(task.error_code) ? QStringLiteral("继续处理") : QStringLiteral("重试");
      control_button->setText(continue_download ? QStringLiteral("继续下载")
                              : task.can_retry  ? retry_text
                                                : QStringLiteral("已结束"));
      control_button->setIcon(task.can_retry ? muted_icon("retry", 14) : QIcon());
      control_button->setEnabled(task.can_retry && !unsupported_material);
      cancel_button->setVisible(false);
      break;
    }
    case TaskStatus::COMPLETED:
    case TaskStatus::CANCELLED: {
      const bool completed = task.status == TaskStatus::COMPLETED;
      control_button->setText(completed ? QStringLiteral("打开位置") : QStringLiteral("已取消"));
      control_button->setIcon(completed ? muted_icon("folder", 14) : QIcon());
      control_button->setEnabled(completed);
      cancel_button->setVisible(false);
      break;
    }
    case TaskStatus::QUEUED:
    case TaskStatus::ACTIVE: {
      // The engine pauses only a running task: a queued one (resumed while
      // its last run still ends) offers no pause that would do nothing.
      const bool can_pause = pausable(task.status, task.stage, task.analysis_waiting);
      // For example, ACTIVE in DOWNLOADING reads "暂停" and is enabled, while a QUEUED task reads
      // "处理中" with the button disabled.
      control_button->setText(can_pause ? QStringLiteral("暂停") : QStringLiteral("处理中"));
      control_button->setIcon(can_pause ? muted_icon("pause", 13) : QIcon());
      control_button->setEnabled(can_pause);
      cancel_button->setVisible(true);
      break;
    }
  }
}

void TaskRow::refresh_filename() {
  // A label not yet laid out may report a negative contents width; clamping it to 0 gives an empty
  // elided text instead.
  const int available = std::max(0, filename_label->contentsRect().width());
  filename_label->setText(filename_label->fontMetrics().elidedText(filename_, Qt::ElideMiddle, available));
}

bool TaskRow::eventFilter(QObject* watched, QEvent* event) {
  // The event still goes on to the base filter, so this hook only adds the new elision and the
  // label is resized as usual.
  if (watched == filename_label && event->type() == QEvent::Resize) refresh_filename();
  return QFrame::eventFilter(watched, event);
}

// The action follows the status stored by the last update_task, the same status that chose the
// button's caption.
void TaskRow::handle_control() {
  switch (task_status_) {
    case TaskStatus::PAUSED:
      Q_EMIT resume_requested(task_id_);
      break;
    case TaskStatus::FAILED:
      Q_EMIT retry_requested(task_id_);
      break;
    case TaskStatus::COMPLETED:
      Q_EMIT open_location_requested(task_id_);
      break;
    // A cancelled task's button reads "已取消" and is disabled, so a click emits nothing.
    case TaskStatus::CANCELLED:
      break;
    case TaskStatus::QUEUED:
    case TaskStatus::ACTIVE:
      // pausable is checked again here, so only a task whose button read "暂停" sends
      // pause_requested.
      if (pausable(task_status_, task_stage_, analysis_waiting_)) Q_EMIT pause_requested(task_id_);
      break;
  }
}

}  // namespace kovra
