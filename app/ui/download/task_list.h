#pragma once
// The task queue panel of the download page: title with the task count and
// "清空记录", the filter bar with the service announcement, and the tasks as
// rows (newest first) above the empty state. A passive view: the window
// pushes tasks in with set_tasks and update_task, and the panel reports
// requests through its signals, forwarding each row's with the task id.
//
// Its cost does not grow with the number of tasks: only the rows in view
// are widgets. The rows stand on a canvas as tall as the whole list (one
// row height and spacing per task the filter shows), and a small pool of
// TaskRows is bound to the tasks in view, each rebound to another task with
// update_task as the list scrolls. A report of a task in view updates its
// row alone; filters, counts and the empty state look at the whole list.
// The list keeps no copy of its own: it holds the page's immutable shared
// records (a new report is a new record).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/models/task_id_index.h"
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

  // Replaces every row; `tasks` is oldest first, the last becomes the top
  // row. Of two with one id, the later counts, in its own place.
  void set_tasks(const SharedTasks& tasks);
  // A known task's row shows the new record in place; a new task's row goes
  // on top.
  void update_task(SharedTask task);
  // The same for plain copies, which the list then shares.
  void set_tasks(const std::vector<DownloadTask>& tasks);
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

  int task_count() const { return static_cast<int>(tasks_.size()); }
  // The record the list holds for an id (the one it was handed), or null.
  const DownloadTask* record(const QString& task_id) const;
  // The row that shows `task_id`, scrolled into view first; nullptr while
  // the filter hides the task. An unknown id raises std::out_of_range.
  TaskRow* row_for(const QString& task_id);
  // Ids of the tasks the filter shows, newest first (in view or not).
  QStringList visible_task_ids() const;
  // The rows in view, top to bottom: the only row widgets there are.
  std::vector<TaskRow*> rows_in_view() const;
  // Height of one row; the rows stand ROW_SPACING apart.
  int row_height() const { return row_height_; }
  static constexpr int ROW_SPACING = 10;
  const QString& current_filter() const { return filter_; }
  const QString& announcement_text() const { return announcement_text_; }

  QLabel* count_label;
  QPushButton* clear_button;
  QWidget* filters_bar;
  std::vector<std::pair<QString, QPushButton*>> filter_buttons;
  QLabel* announcement_label;
  QScrollArea* scroll = nullptr;
  QWidget* container;
  QVBoxLayout* rows_layout;
  QWidget* rows_canvas = nullptr;  // first in rows_layout: the whole list's height, the rows in view on it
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
  // After a change of the task set or the filter: which tasks are shown,
  // the canvas height, the empty state, the texts and the density.
  void refresh_visibility();
  // Binds a row to every shown task in view (and to the one at `also`), at
  // its place on the canvas; a row that keeps its task is only moved.
  void place_rows(std::optional<int> also = std::nullopt);
  TaskRow* bound_row(const QString& task_id) const;
  // The place in tasks_ of an id, or nothing.
  std::optional<std::size_t> position_of(const QString& task_id) const;
  // The place in shown_ of the task at `position`, or nothing while the
  // filter hides it.
  std::optional<int> shown_index(std::size_t position) const;
  const DownloadTask& shown_task(int index) const { return *tasks_[shown_[static_cast<std::size_t>(index)]]; }
  void keep_row_width(const TaskRow* row);
  void free_all_rows();
  void apply_density();
  void refresh_announcement_label();

  // Every task oldest first (the top row is the last), the place of each
  // id, and the places the filter shows, newest first.
  SharedTasks tasks_;
  TaskIdIndex positions_;
  std::vector<std::size_t> shown_;
  // The row widgets; a hidden one is free.
  std::vector<TaskRow*> pool_;
  int row_height_ = 0;
  QString filter_ = QStringLiteral("all");
  QString announcement_text_;
  bool compact_workspace_ = false;
};

}  // namespace kovra
