#pragma once
// One row of the download page's task queue: media button, title, quality
// badge, first published file, submission time, media summary, progress and
// the stage or error line, with the control, cancel and details buttons. It
// keeps no task record: update_task rewrites everything from one copy, and
// clicks come out as signals carrying the task id.

#include <QFrame>
#include <QString>

#include "app/models/task_state.h"
#include "app/ui/widgets/elided_label.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kovra {

class TaskRow : public QFrame {
  Q_OBJECT

 public:
  static constexpr int ACTION_PANEL_WIDTH = 280;
  static constexpr int FILENAME_MAX_WIDTH = 320;
  static constexpr int PROGRESS_TEXT_MIN_WIDTH = 150;

  explicit TaskRow(const DownloadTask& task, QWidget* parent = nullptr);

  // Shows `task` in full, whatever the previous copy showed.
  void update_task(const DownloadTask& task);

  const QString& task_id() const { return task_id_; }

  // "mixed", "video" or "image" by the task's media counts.
  static QString media_icon_name(const DownloadTask& task);
  // "提交时间：YYYY-MM-DD HH:MM:SS", or "提交时间：未知".
  static QString submission_time_text(const DownloadTask& task);
  // Whether a failure's code is the service's passing trouble (network,
  // gateway, busy analysis), whose retry "continues processing".
  static bool is_passing_service_failure(const std::string& error_code);

  QPushButton* play_button;
  QLabel* title_label;
  QLabel* quality_label;
  QLabel* filename_label;
  QLabel* submitted_at_label;
  QLabel* summary_label;
  QProgressBar* progress_bar;
  ElidedLabel* progress_label;  // elided at its end only, its tool tip the whole text
  QWidget* action_panel;
  QLabel* status_label;
  QPushButton* control_button;
  QPushButton* cancel_button;
  QPushButton* detail_button;

 Q_SIGNALS:
  void details_requested(const QString& task_id);
  void play_requested(const QString& task_id);
  void open_location_requested(const QString& task_id);
  void pause_requested(const QString& task_id);
  void resume_requested(const QString& task_id);
  void retry_requested(const QString& task_id);
  void cancel_requested(const QString& task_id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh_filename();
  void handle_control();

  QString task_id_;
  QString filename_;
  TaskStatus task_status_ = TaskStatus::QUEUED;
  TaskStage task_stage_ = TaskStage::READING;
  bool analysis_waiting_ = false;
};

}  // namespace kovra
