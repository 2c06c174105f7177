#pragma once
// The task queue panel of the download page: title with the task count and
// "清空记录", the filter bar with the service announcement, and one TaskRow
// per task (newest first) above the empty state. A passive view: the window
// pushes tasks in with set_tasks and update_task, and the panel reports
// requests through its signals, forwarding each row's with the task id.

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/models/task_state.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kovra {

class TaskRow;

class TaskList : public QFrame {
  Q_OBJECT

 public:
  struct Filter {
    const char* key;
    const char* label;
  };
  // The filter bar's buttons, in order.
  static constexpr std::array<Filter, 4> FILTERS{{
      {"all", "全部"},
      {"active", "处理中"},
      {"completed", "已完成"},
      {"failed", "需重试"},
  }};

  explicit TaskList(QWidget* parent = nullptr);

  // Replaces every row; `tasks` is oldest first, the last becomes the top row.
  void set_tasks(const std::vector<DownloadTask>& tasks);
  // A known task's row shows the new copy in place; a new task's row goes on
  // top.
  void update_task(const DownloadTask& task);
  // Shows the rows of one filter; an unknown key selects "all".
  void set_filter(const QString& key);
  // The service announcement; empty or white space only hides the line.
  void set_announcement(const QString& text);
  void set_compact_workspace(bool compact);
  // Keeps the header and the rows clear of the rightmost `width` pixels,
  // where a panel floats over the list (0: the full width). Rows that no
  // longer fit then scroll sideways instead of being cut.
  void reserve_right(int width);

  int task_count() const { return static_cast<int>(order_.size()); }
  // The row of `task_id`; an unknown id raises std::out_of_range.
  TaskRow* row_for(const QString& task_id) const;
  // Ids of the rows not hidden, newest first.
  QStringList visible_task_ids() const;
  const QString& current_filter() const { return filter_; }
  const QString& announcement_text() const { return announcement_text_; }

  QLabel* count_label;
  QPushButton* clear_button;
  QWidget* filters_bar;
  std::vector<std::pair<QString, QPushButton*>> filter_buttons;
  QLabel* announcement_label;
  QScrollArea* scroll;
  QWidget* container;
  QVBoxLayout* rows_layout;
  QWidget* empty_state;
  QLabel* empty_title;
  QLabel* empty_label;

 Q_SIGNALS:
  void details_requested(const QString& task_id);
  void play_requested(const QString& task_id);
  void open_location_requested(const QString& task_id);
  void pause_requested(const QString& task_id);
  void resume_requested(const QString& task_id);
  void retry_requested(const QString& task_id);
  void cancel_requested(const QString& task_id);
  void clear_history_requested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void connect_row(TaskRow* row);
  bool matches(const DownloadTask& task) const;
  void refresh_visibility();
  void apply_density();
  void refresh_announcement_label();

  // Newest first; the maps hold the copy and the row of each id.
  std::vector<QString> order_;
  std::map<QString, DownloadTask> tasks_;
  std::map<QString, TaskRow*> rows_;
  QString filter_ = QStringLiteral("all");
  QString announcement_text_;
  bool compact_workspace_ = false;
};

}  // namespace kovra
