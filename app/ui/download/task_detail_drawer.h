#pragma once
// The side panel that shows one task in full: title, status, media summary,
// the submitted link with a copy button, the save folder, the saved files,
// the timeline, a short task number, the redacted diagnostics (copied, never
// displayed) and a retry button for retryable failures. A passive view: the
// window opens a task's details with open_task, refreshes them with
// set_task and decides where the drawer stands; the drawer reports
// close_requested and retry_requested.

#include <QFrame>
#include <QString>

#include "app/models/task_state.h"

class QLabel;
class QEvent;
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

  // Shows the task as a request for its details does, whichever task the
  // drawer showed before (this one, another or none) and however the user
  // left it: the diagnostics closed, the lines from their top, scrolled
  // only as far as needed to show the timeline, and the timeline at its
  // newest step. It keeps to its newest step as the layout settles and as
  // later steps come, until the user scrolls it away.
  void open_task(const DownloadTask& task);
  // Shows the task's current state in place: what the user opened or
  // scrolled stays so.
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
  QScrollArea* timeline_scroll;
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
  // What open_task brings into view, brought there again whenever the
  // layout moves it.
  void show_newest();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QString task_id_;
  QString diagnostics_text_;
  // Keep the timeline at its newest step; keep the lines from their top,
  // scrolled only to show the timeline. Each holds from open_task until
  // the user scrolls that part (or, for the lines, opens the diagnostics).
  bool follow_newest_ = false;
  bool reveal_timeline_ = false;
};

}  // namespace kovra
