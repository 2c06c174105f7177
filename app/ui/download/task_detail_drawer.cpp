/*
 * Builds a fixed-width card that shows one DownloadTask: a header with a close button, then a
 * scrolling column with status, summary, link, save folder, saved files, timeline, task number,
 * diagnostics toggle and retry button. set_task copies the task's fields into these widgets and
 * rebuilds the timeline rows; open_task also resets the diagnostics and two scroll flags, then
 * calls show_newest. Layouts settle later through posted events, so show_newest runs again on
 * every range change of both scroll bars and on every move or resize of the timeline area. User
 * actions on the bars clear the flags that drive it. Close, Escape and retry only emit signals;
 * the copy buttons write to the system clipboard.
 */
#include "app/ui/download/task_detail_drawer.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/domain/errors.h"
#include "app/models/diagnostics.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/task_row.h"
#include "app/ui/download/task_row_texts.h"

namespace kovra {
namespace {

constexpr int DRAWER_WIDTH = 420;
// At most this many saved file names are listed; set_task adds the total count when there are
// more.
constexpr int FILES_LISTED = 5;
const QString STATUS_STYLE = QStringLiteral("color:#4F46E5;font-weight:700;");
// Replaces STATUS_STYLE on the status label while the task has failed; set_task picks one of the
// two on every call.
const QString FAILED_STATUS_STYLE = QStringLiteral("color:#DC2626;font-weight:700;");

// Plain text format, so titles, links and messages containing markup characters are shown
// literally instead of being read as rich text.
QLabel* plain_label(const QString& text = QString()) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* bold_label(const QString& text) {
  auto* label = plain_label(text);
  label->setStyleSheet(QStringLiteral("font-weight:700;"));
  return label;
}

// The retry caption depends on the error code: a local storage error asks to continue downloading,
// a failure TaskRow counts as passing asks to continue processing, and any other code asks for a
// retry.
QString retry_caption(const std::string& code) {
  if (code == to_text(ErrorCode::LOCAL_STORAGE_ERROR)) return QStringLiteral("继续下载当前任务");
  return TaskRow::is_passing_service_failure(code) ? QStringLiteral("继续处理当前任务") : QStringLiteral("重试当前任务");
}

}  // namespace

TaskDetailDrawer::TaskDetailDrawer(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("taskDetailDrawer"));
  setProperty("card", true);
  setFixedWidth(DRAWER_WIDTH);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(18, 16, 18, 16);
  root->setSpacing(11);

  auto* header_row = new QHBoxLayout;
  heading = plain_label(QStringLiteral("任务详情"));
  heading->setProperty("role", QStringLiteral("sectionTitle"));
  close_button = new QPushButton(QStringLiteral("关闭"));
  close_button->setProperty("variant", QStringLiteral("ghost"));
  // The button only forwards the click; the window decides whether and how the drawer closes.
  connect(close_button, &QPushButton::clicked, this, &TaskDetailDrawer::close_requested);
  // Escape closes the drawer wherever the focus is in its window, but only
  // while the drawer is shown (a hidden widget's shortcut never fires).
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &TaskDetailDrawer::close_requested);
  header_row->addWidget(heading);
  header_row->addStretch();
  header_row->addWidget(close_button);
  root->addLayout(header_row);

  // Below the header the lines scroll together when the drawer is shorter
  // than they need: a layout squeezed under its minimum would draw them over
  // one another.
  content_scroll = new QScrollArea;
  content_scroll->setObjectName(QStringLiteral("taskDetailContent"));
  // A resizable content widget takes the viewport's width, and with the horizontal bar off the
  // wrapping labels wrap instead of scrolling sideways.
  content_scroll->setWidgetResizable(true);
  content_scroll->setFrameShape(QFrame::NoFrame);
  content_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content_widget = new QWidget;
  auto* content = new QVBoxLayout(content_widget);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(11);
  content_scroll->setWidget(content_widget);
  // Stretch factor 1: the content area takes all height left under the header.
  root->addWidget(content_scroll, 1);

  title_label = plain_label(QStringLiteral("请选择任务"));
  title_label->setStyleSheet(QStringLiteral("font-size:16px;font-weight:700;"));
  title_label->setWordWrap(true);
  content->addWidget(title_label);
  status_label = plain_label();
  status_label->setStyleSheet(STATUS_STYLE);
  content->addWidget(status_label);
  summary_label = plain_label();
  summary_label->setProperty("role", QStringLiteral("muted"));
  content->addWidget(summary_label);

  auto* link_header = new QHBoxLayout;
  link_header->addWidget(bold_label(QStringLiteral("提交链接")));
  link_header->addStretch();
  copy_link_button = new QPushButton(QStringLiteral("复制链接"));
  // Disabled until set_task receives a task with a non-empty submitted link.
  copy_link_button->setEnabled(false);
  connect(copy_link_button, &QPushButton::clicked, this, [this] { copy_link(); });
  link_header->addWidget(copy_link_button);
  content->addLayout(link_header);
  source_link_edit = new QPlainTextEdit;
  source_link_edit->setReadOnly(true);
  source_link_edit->setFixedHeight(64);
  source_link_edit->setPlaceholderText(QStringLiteral("该历史任务未保存提交链接"));
  content->addWidget(source_link_edit);

  content->addWidget(bold_label(QStringLiteral("本地保存位置")));
  output_label = plain_label();
  output_label->setWordWrap(true);
  output_label->setProperty("role", QStringLiteral("muted"));
  content->addWidget(output_label);
  files_label = plain_label();
  files_label->setWordWrap(true);
  files_label->setProperty("role", QStringLiteral("muted"));
  // Hidden until a task with saved files is set.
  files_label->hide();
  content->addWidget(files_label);

  content->addWidget(bold_label(QStringLiteral("处理进度")));
  timeline_scroll = new QScrollArea;
  timeline_scroll->setWidgetResizable(true);
  // The minimum height keeps some timeline visible even when the outer content scrolls; stretch
  // factor 1 below gives it the column's spare height.
  timeline_scroll->setMinimumHeight(100);
  auto* timeline_widget = new QWidget;
  timeline_layout = new QVBoxLayout(timeline_widget);
  timeline_layout->setContentsMargins(0, 2, 4, 2);
  timeline_layout->setSpacing(7);
  // This stretch must stay the last item: set_task removes everything before it and inserts new
  // rows in front of it.
  timeline_layout->addStretch();
  timeline_scroll->setWidget(timeline_widget);
  content->addWidget(timeline_scroll, 1);
  // The scroll areas place their lines through posted events, after
  // open_task has returned: each placement brings the newest step back into
  // view until the user scrolls away from it.
  QScrollBar* timeline_bar = timeline_scroll->verticalScrollBar();
  // The range grows when new timeline rows are laid out, which is the moment to jump to the newest
  // one again.
  connect(timeline_bar, &QScrollBar::rangeChanged, this, [this] { show_newest(); });
  connect(timeline_bar, &QScrollBar::actionTriggered, this, [this, timeline_bar] {
    // At the end again, the timeline follows new steps again.
    follow_newest_ = timeline_bar->sliderPosition() >= timeline_bar->maximum();
  });
  QScrollBar* content_bar = content_scroll->verticalScrollBar();
  connect(content_bar, &QScrollBar::rangeChanged, this, [this] { show_newest(); });
  // Any user action on the outer bar ends the automatic reveal for this opening, until the next
  // open_task.
  connect(content_bar, &QScrollBar::actionTriggered, this, [this] { reveal_timeline_ = false; });
  // Watched for Move and Resize in eventFilter, because lines above the timeline can change height
  // without changing either scroll range.
  timeline_scroll->installEventFilter(this);

  task_id_label = plain_label(QStringLiteral("任务编号：--"));
  task_id_label->setProperty("role", QStringLiteral("subtle"));
  content->addWidget(task_id_label);
  diagnostics_toggle = new QToolButton;
  diagnostics_toggle->setText(QStringLiteral("异常诊断 ▸"));
  diagnostics_toggle->setCheckable(true);
  diagnostics_toggle->setStyleSheet(QStringLiteral("border:none;color:#64748B;text-align:left;"));
  connect(diagnostics_toggle, &QToolButton::toggled, this, [this](bool checked) { toggle_diagnostics(checked); });
  content->addWidget(diagnostics_toggle);
  // The label only shows a fixed privacy note; the diagnostics text itself goes to the clipboard
  // through copy_diagnostics and is never displayed.
  diagnostics_label = plain_label(QStringLiteral("本地诊断已启用隐私保护；不记录素材链接、资源地址或账号凭据。"));
  diagnostics_label->setWordWrap(true);
  diagnostics_label->setProperty("role", QStringLiteral("muted"));
  diagnostics_label->hide();
  content->addWidget(diagnostics_label);
  copy_diagnostics_button = new QPushButton(QStringLiteral("复制脱敏诊断"));
  copy_diagnostics_button->hide();
  connect(copy_diagnostics_button, &QPushButton::clicked, this, [this] { copy_diagnostics(); });
  content->addWidget(copy_diagnostics_button);
  retry_button = new QPushButton(QStringLiteral("重试当前任务"));
  retry_button->hide();
  // task_id_ is read at click time, so the id emitted is that of the task shown last.
  connect(retry_button, &QPushButton::clicked, this, [this] { Q_EMIT retry_requested(task_id_); });
  content->addWidget(retry_button);
}

// Unchecking the toggle first hides the diagnostics through toggled; unchecking never touches
// reveal_timeline_. The flags are set after set_task, and show_newest now is only the first
// placement; later rangeChanged and move events repeat it.
void TaskDetailDrawer::open_task(const DownloadTask& task) {
  diagnostics_toggle->setChecked(false);
  set_task(task);
  follow_newest_ = true;
  reveal_timeline_ = true;
  show_newest();
}

// Scrolling the outer view to 0 before ensureWidgetVisible makes the minimal scroll be measured
// from the top, so the result does not depend on where the user left it. Zero margins scroll only
// until the timeline area's edge is in view.
void TaskDetailDrawer::show_newest() {
  if (follow_newest_) {
    QScrollBar* timeline_bar = timeline_scroll->verticalScrollBar();
    timeline_bar->setValue(timeline_bar->maximum());
  }
  if (reveal_timeline_) {
    content_scroll->verticalScrollBar()->setValue(0);
    content_scroll->ensureWidgetVisible(timeline_scroll, 0, 0);
  }
}

bool TaskDetailDrawer::eventFilter(QObject* watched, QEvent* event) {
  // The timeline moved among the lines (a line above it grew or went).
  if (watched == timeline_scroll && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    show_newest();
  }
  // The base result is returned, so the watched events still reach the timeline area.
  return QFrame::eventFilter(watched, event);
}

void TaskDetailDrawer::set_task(const DownloadTask& task) {
  // Stored first: the retry button, shown_task_id and copy_diagnostics all read these two fields.
  task_id_ = qt_text(task.id);
  diagnostics_text_ = qt_text(copyable_task_diagnostics(task));
  retry_button->setText(retry_caption(task.error_code));
  title_label->setText(qt_text(task.title));

  const bool failed = task.status == TaskStatus::FAILED;
  // The drawer says what the task's row says, so the two never disagree.
  status_label->setText(qt_text(row_status_text(task)));
  status_label->setStyleSheet(failed ? FAILED_STATUS_STYLE : STATUS_STYLE);
  // Row summary, quality label and the priority suffix, joined by a middle dot.
  summary_label->setText(qt_text(row_summary_text(task)) + QStringLiteral(" · ") + qt_text(task.quality_label) +
                         QStringLiteral("优先"));

  source_link_edit->setPlainText(qt_text(task.submitted_link));
  copy_link_button->setEnabled(!task.submitted_link.empty());
  output_label->setText(QString::fromStdString(task.output_dir.string()));

  if (task.downloaded_files.empty()) {
    files_label->clear();
    files_label->hide();
  } else {
    QStringList names;
    // With 7 files, the first 5 names are joined and " 等 7 个文件" follows with the full count; with
    // 5 or fewer no count is added.
    for (std::size_t i = 0; i < task.downloaded_files.size() && i < FILES_LISTED; ++i) {
      names << qt_text(task.downloaded_files[i]);
    }
    QString text = QStringLiteral("已保存：") + names.join(QStringLiteral("、"));
    if (task.downloaded_files.size() > FILES_LISTED) {
      text += QStringLiteral(" 等 ") + QString::number(task.downloaded_files.size()) + QStringLiteral(" 个文件");
    }
    files_label->setText(text);
    files_label->show();
  }

  // Only the first 12 characters of the id are shown; a shorter id is shown whole.
  task_id_label->setText(QStringLiteral("任务编号：") + task_id_.left(12));

  // Every row goes but the closing stretch, which keeps the rows at the top.
  // A row waiting for its deletion is hidden at once, so it is never drawn
  // under the new rows.
  while (timeline_layout->count() > 1) {
    QLayoutItem* item = timeline_layout->takeAt(0);
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Deletion is left to the event loop; the layout item itself is deleted at once below.
      widget->deleteLater();
    }
    delete item;
  }
  for (const auto& entry : task.timeline) {
    // Time and message are separated by an ideographic space (U+3000).
    auto* row = plain_label(qt_text(entry.time_text) + QChar(0x3000) + qt_text(entry.message));
    row->setWordWrap(true);
    row->setProperty("role", QStringLiteral("muted"));
    // Inserting at count() - 1 keeps the stretch last and the rows in task.timeline order.
    timeline_layout->insertWidget(timeline_layout->count() - 1, row);
  }

  // The retry button is shown only for a failed task with an error message, marked retryable,
  // whose code is not MATERIAL_UNSUPPORTED.
  retry_button->setVisible(failed && !task.error_message.empty() && task.can_retry &&
                           task.error_code != to_text(ErrorCode::MATERIAL_UNSUPPORTED));
}

// Includes the privacy note but never diagnostics_text_. The loop also meets the closing stretch,
// which has no widget; qobject_cast of null yields null, so it is skipped.
QString TaskDetailDrawer::visible_text() const {
  QStringList parts{heading->text(),       title_label->text(),       status_label->text(),
                    summary_label->text(), source_link_edit->toPlainText(), output_label->text(),
                    files_label->text(),   task_id_label->text(),     diagnostics_label->text()};
  for (int i = 0; i < timeline_layout->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(timeline_layout->itemAt(i)->widget())) parts << label->text();
  }
  return parts.join(QLatin1Char(' '));
}

void TaskDetailDrawer::toggle_diagnostics(bool checked) {
  // Opened by the user: the lines are left where the user scrolls them.
  if (checked) reveal_timeline_ = false;
  diagnostics_label->setVisible(checked);
  copy_diagnostics_button->setVisible(checked);
  diagnostics_toggle->setText(checked ? QStringLiteral("异常诊断 ▾") : QStringLiteral("异常诊断 ▸"));
}

void TaskDetailDrawer::copy_diagnostics() {
  // With no diagnostics text the clipboard keeps what it held.
  if (diagnostics_text_.isEmpty()) return;
  QApplication::clipboard()->setText(diagnostics_text_);
}

void TaskDetailDrawer::copy_link() {
  const QString link = source_link_edit->toPlainText();
  if (link.isEmpty()) return;
  QApplication::clipboard()->setText(link);
}

}  // namespace kovra
