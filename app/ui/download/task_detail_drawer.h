#pragma once
// The side panel that shows one task in full: title, status, media summary,
// the submitted link with a copy button, the save folder, the saved files,
// the timeline, a short task number, the redacted diagnostics (copied, never
// displayed) and a retry button for retryable failures. A passive view: the
// window shows a task copy with set_task and decides where the drawer
// stands; the drawer reports close_requested and retry_requested.

#include <QFrame>
#include <QString>

#include "app/models/task_state.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kovra {

class TaskDetailDrawer : public QFrame {
  Q_OBJECT

 public:
  explicit TaskDetailDrawer(QWidget* parent = nullptr);

  void set_task(const DownloadTask& task);
  // The id of the task shown; empty before the first set_task.
  const QString& shown_task_id() const { return task_id_; }
  // Every text of the drawer, hidden ones included, then the timeline rows.
  QString visible_text() const;
  const QString& diagnostics_text() const { return diagnostics_text_; }

  QLabel* heading;
  QPushButton* close_button;
  // Everything below the header, scrolled when the drawer is too short.
  QScrollArea* content_scroll;
  QLabel* title_label;
  QLabel* status_label;
  QLabel* summary_label;
  QPushButton* copy_link_button;
  QPlainTextEdit* source_link_edit;
  QLabel* output_label;
  QLabel* files_label;
  QVBoxLayout* timeline_layout;
  QLabel* task_id_label;
  QToolButton* diagnostics_toggle;
  QLabel* diagnostics_label;
  QPushButton* copy_diagnostics_button;
  QPushButton* retry_button;

 Q_SIGNALS:
  void close_requested();
  void retry_requested(const QString& task_id);

 private:
  void copy_link();
  void toggle_diagnostics(bool checked);
  void copy_diagnostics();

  QString task_id_;
  QString diagnostics_text_;
};

}  // namespace kovra
