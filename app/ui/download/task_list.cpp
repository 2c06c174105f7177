/*
 * Shows the download tasks as a virtualized list. tasks_ holds the shared records in arrival
 * order, positions_ maps each id to its place, and shown_ holds the places matching the filter,
 * newest first. Only rows inside the viewport are bound: place_rows lays out a pool of TaskRow
 * widgets on rows_canvas at a fixed stride of row_height_ plus ROW_SPACING. It reuses rows whose
 * task stays in view and hides the rest instead of deleting them. set_tasks, update_task and
 * set_filter feed refresh_visibility, which recomputes shown_, the canvas height, the empty state
 * and the counts, then places rows. Scrolling, viewport resizes and canvas moves re-place rows
 * through the event filter.
 */
#include "app/ui/download/task_list.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/theme/colors.h"
#include "app/theme/style_sheet.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/task_row.h"
#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

// Qt's largest widget size; apply_density sets it as the maximum height to undo the fixed height
// of the empty state.
constexpr int QT_MAX_SIZE = 16777215;
const QString READY_TITLE = QStringLiteral("Kovra AI 已就绪");
const QString READY_DESCRIPTION = QStringLiteral("提交素材后，这里会显示每条任务的识别、匹配处理与下载状态。");

// The object name is what the style sheet selects these labels by.
QLabel* named_label(const QString& text, const char* object_name) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(object_name));
  return label;
}

}  // namespace

TaskList::TaskList(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("taskPanel"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 10, 16, 10);
  root->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(named_label(QStringLiteral("AI任务队列"), "taskTitle"));
  // Placeholder text; refresh_visibility replaces it on every call.
  count_label = named_label(QStringLiteral("0 个任务 · 仅保存在本机"), "taskCount");
  header->addWidget(count_label, 0, Qt::AlignBottom);
  clear_button = new QPushButton(QStringLiteral("清空记录"));
  clear_button->setProperty("variant", QStringLiteral("ghost"));
  // Only a request: the list does not clear its tasks itself.
  connect(clear_button, &QPushButton::clicked, this, &TaskList::clear_history_requested);
  root->addLayout(header);

  // The filters and the announcement share the title's row, so the rows get
  // that height (the bar takes the room between the count and the button).
  filters_bar = new QWidget;
  auto* filters_layout = new QHBoxLayout(filters_bar);
  filters_layout->setContentsMargins(0, 0, 0, 0);
  filters_layout->setSpacing(4);
  for (const auto& filter : FILTERS) {
    const QString key = QString::fromLatin1(filter.key);
    auto* button = new QPushButton(QString::fromUtf8(filter.label));
    button->setProperty("variant", QStringLiteral("filter"));
    // Only the "all" button starts active; set_filter moves the property afterwards.
    button->setProperty("active", key == QLatin1String("all"));
    connect(button, &QPushButton::clicked, this, [this, key] { set_filter(key); });
    filters_layout->addWidget(button);
    filter_buttons.emplace_back(key, button);
  }
  announcement_label = named_label(QString(), "taskAnnouncement");
  announcement_label->setAccessibleName(QStringLiteral("管理后台公告"));
  announcement_label->setTextFormat(Qt::PlainText);
  announcement_label->setAlignment(Qt::AlignCenter);
  announcement_label->setMinimumWidth(0);
  // With an ignored horizontal policy a long announcement cannot widen the bar; the label takes
  // whatever width the layout gives, and refresh_announcement_label elides the text to it.
  announcement_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The label's width settles after the panel's own resize when the filter
  // bar's layout runs later, so the label's resizes elide again too.
  announcement_label->installEventFilter(this);
  filters_layout->addWidget(announcement_label, 1);
  header->addWidget(filters_bar, 1);
  header->addWidget(clear_button);

  scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(54);
  container = new QWidget;
  rows_layout = new QVBoxLayout(container);
  rows_layout->setContentsMargins(0, 2, 3, 0);
  rows_layout->setSpacing(ROW_SPACING);
  rows_canvas = new QWidget;
  rows_canvas->setObjectName(QStringLiteral("taskRows"));
  // Hidden until refresh_visibility finds tasks to show. The rows are its children, placed by
  // setGeometry, with no layout of their own.
  rows_canvas->hide();
  // The rows move and resize with the canvas, the view and the scroll bar.
  rows_canvas->installEventFilter(this);
  rows_layout->addWidget(rows_canvas);

  empty_state = new QWidget;
  empty_state->setMinimumHeight(54);
  auto* empty_layout = new QHBoxLayout(empty_state);
  empty_layout->setContentsMargins(12, 6, 12, 6);
  empty_layout->setSpacing(10);
  auto* empty_icon = named_label(QString(), "emptyIcon");
  empty_icon->setFixedSize(38, 38);
  empty_icon->setAlignment(Qt::AlignCenter);
  empty_icon->setPixmap(icon_pixmap(QStringLiteral("spark"), 20, color("brand")));
  empty_layout->addWidget(empty_icon);
  auto* text_column = new QVBoxLayout;
  text_column->setSpacing(1);
  empty_title = named_label(READY_TITLE, "emptyTitle");
  empty_label = named_label(READY_DESCRIPTION, "emptyDescription");
  empty_label->setWordWrap(true);
  text_column->addWidget(empty_title);
  text_column->addWidget(empty_label);
  empty_layout->addLayout(text_column, 1);
  rows_layout->addWidget(empty_state);
  rows_layout->addStretch();
  scroll->setWidget(container);
  scroll->viewport()->installEventFilter(this);
  // The newly exposed range of indexes needs rows as soon as the view scrolls.
  connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_rows(); });
  root->addWidget(scroll, 1);

  apply_density();
}

// A negative width counts as 0. While part of the right edge is reserved, the horizontal bar is
// allowed, so the canvas's minimum width from keep_row_width scrolls sideways.
void TaskList::reserve_right(int width) {
  layout()->setContentsMargins(16, 10, 16 + std::max(0, width), 10);
  scroll->setHorizontalScrollBarPolicy(width > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TaskList::set_tasks(const SharedTasks& tasks) {
  tasks_ = tasks;
  positions_.clear();
  positions_.reserve(tasks_.size(), tasks_);
  for (std::size_t position = 0; position < tasks_.size(); ++position) {
    // Checking before adding is what detects a repeated id; later_record_of_each_id then replaces
    // the whole list and the index is rebuilt from it.
    if (positions_.find(tasks_[position]->id, tasks_)) {
      // The callers hold one record per id; should one repeat, the later
      // record counts, in its own place.
      tasks_ = later_record_of_each_id(tasks_);
      positions_.rebuild(tasks_);
      break;
    }
    positions_.add(position, tasks_);
  }
  // Every row shows a task of the new list from here on.
  free_all_rows();
  refresh_visibility();
}

void TaskList::set_tasks(const std::vector<DownloadTask>& tasks) {
  SharedTasks shared;
  shared.reserve(tasks.size());
  // Each record is copied into its own shared object.
  for (const DownloadTask& task : tasks) shared.push_back(std::make_shared<const DownloadTask>(task));
  set_tasks(shared);
}

void TaskList::update_task(const DownloadTask& task) { update_task(std::make_shared<const DownloadTask>(task)); }

// A known id replaces its record in place; its row, if bound, redraws at once. The full refresh
// runs only when the filter membership changed. An unknown id is appended at the end, the newest
// place, so it is shown first.
void TaskList::update_task(SharedTask task) {
  if (const auto position = positions_.find(task->id, tasks_)) {
    // The new record has the id of the one it replaces, so its place stays.
    const bool was_shown = matches(*tasks_[*position]);
    tasks_[*position] = std::move(task);
    const DownloadTask& record = *tasks_[*position];
    if (TaskRow* row = bound_row(qt_text(record.id))) row->update_task(record);
    // A report that keeps the task under the filter touches its row alone.
    if (matches(record) == was_shown) return;
  } else {
    tasks_.push_back(std::move(task));
    positions_.add(tasks_.size() - 1, tasks_);
  }
  refresh_visibility();
}

void TaskList::set_filter(const QString& key) {
  const bool known = std::any_of(filter_buttons.begin(), filter_buttons.end(),
                                 [&](const auto& entry) { return entry.first == key; });
  // An unknown key falls back to "all", so filter_ always names a button.
  filter_ = known ? key : QStringLiteral("all");
  for (auto& [button_key, button] : filter_buttons) set_style_property(button, "active", button_key == filter_);
  refresh_visibility();
}

std::optional<std::size_t> TaskList::position_of(const QString& task_id) const {
  return positions_.find(utf8_text(task_id), tasks_);
}

// The binary search relies on shown_ being descending. With shown_ {9, 6, 2}, place 6 gives index
// 1; place 5 lands on 2, which differs, so nullopt.
std::optional<int> TaskList::shown_index(std::size_t position) const {
  // shown_ holds places newest first: descending.
  const auto found = std::lower_bound(shown_.begin(), shown_.end(), position, std::greater<>());
  if (found == shown_.end() || *found != position) return std::nullopt;
  return static_cast<int>(found - shown_.begin());
}

const DownloadTask* TaskList::record(const QString& task_id) const {
  const std::optional<std::size_t> position = position_of(task_id);
  return position ? tasks_[*position].get() : nullptr;
}

// Throws std::out_of_range for an unknown id and returns null for a task the filter hides.
// Otherwise it scrolls so the row's middle is in view and binds the row at that index even outside
// the viewport.
TaskRow* TaskList::row_for(const QString& task_id) {
  const std::optional<std::size_t> position = position_of(task_id);
  if (!position) throw std::out_of_range("no such task in the list");
  const std::optional<int> shown = shown_index(*position);
  if (!shown) return nullptr;
  // Settles pending layouts first, so the scroll range spans the canvas.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int top = rows_canvas->y() + *shown * (row_height_ + ROW_SPACING);
  // The y margin of half a row plus one keeps the whole row inside the view, not just its middle
  // line.
  scroll->ensureVisible(0, top + row_height_ / 2, 0, row_height_ / 2 + 1);
  // Bound even where the view cannot show it (a list never shown).
  place_rows(*shown);
  return bound_row(task_id);
}

// All shown tasks in display order, newest first, whether or not a row is bound to them.
QStringList TaskList::visible_task_ids() const {
  QStringList ids;
  ids.reserve(static_cast<qsizetype>(shown_.size()));
  for (const std::size_t position : shown_) ids << qt_text(tasks_[position]->id);
  return ids;
}

std::vector<TaskRow*> TaskList::rows_in_view() const {
  std::vector<TaskRow*> rows;
  for (TaskRow* row : pool_) {
    if (!row->isHidden()) rows.push_back(row);
  }
  // Sorted by y, which matches display order since each row's y is index * stride.
  std::sort(rows.begin(), rows.end(), [](const TaskRow* a, const TaskRow* b) { return a->y() < b->y(); });
  return rows;
}

// Linear search of the pool, skipping free rows, whose task id is stale.
TaskRow* TaskList::bound_row(const QString& task_id) const {
  for (TaskRow* row : pool_) {
    if (!row->isHidden() && row->task_id() == task_id) return row;
  }
  return nullptr;
}

void TaskList::free_all_rows() {
  for (TaskRow* row : pool_) row->hide();
}

// Example with a stride of 50, a canvas y of 2, a scroll value of 122 and a viewport of 200:
// view_top is 120 and view_bottom 320, so indexes 2 to 6 are placed, clamped to the last shown
// index. A negative view_top divides toward zero and is clamped to 0.
void TaskList::place_rows(std::optional<int> also) {
  if (shown_.empty()) {
    free_all_rows();
    return;
  }
  const int stride = row_height_ + ROW_SPACING;
  const int last_index = static_cast<int>(shown_.size()) - 1;
  // The part of the canvas in view; the scroll bar's value is the top of the
  // view in the container.
  const int view_top = scroll->verticalScrollBar()->value() - rows_canvas->y();
  const int view_bottom = view_top + std::max(scroll->viewport()->height(), 1);
  const int first = std::clamp(view_top / stride, 0, last_index);
  const int last = std::clamp(view_bottom / stride, first, last_index);
  std::vector<int> places;
  for (int index = first; index <= last; ++index) places.push_back(index);
  // The extra index from row_for is bound even when it lies outside the visible range.
  if (also && (*also < first || *also > last)) places.push_back(*also);
  const auto wanted = [&places](int index) { return std::find(places.begin(), places.end(), index) != places.end(); };

  // Rows whose task stays in view keep it; the others are free.
  std::vector<TaskRow*> free_rows;
  std::unordered_map<QString, TaskRow*> kept;
  for (TaskRow* row : pool_) {
    if (row->isHidden()) {
      free_rows.push_back(row);
      continue;
    }
    const std::optional<std::size_t> position = position_of(row->task_id());
    const std::optional<int> place = position ? shown_index(*position) : std::nullopt;
    // A row keeps its task only if that task is still shown at a wanted index; a second row with
    // the same id becomes free.
    if (place && wanted(*place) && !kept.contains(row->task_id())) {
      kept.emplace(row->task_id(), row);
    } else {
      free_rows.push_back(row);
    }
  }
  for (const int index : places) {
    const DownloadTask& task = shown_task(index);
    TaskRow* row = nullptr;
    if (const auto found = kept.find(qt_text(task.id)); found != kept.end()) {
      row = found->second;
    } else if (!free_rows.empty()) {
      row = free_rows.back();
      free_rows.pop_back();
      // A free row is rebound to the new task here; a kept row is not redrawn, since update_task
      // already redraws bound rows.
      row->update_task(task);
    } else {
      // New rows are made only when no free row is left; the pool never shrinks, it only hides
      // rows.
      row = new TaskRow(task, rows_canvas);
      connect_row(row);
      pool_.push_back(row);
    }
    // Every row gets the same height and the full canvas width, at its index times the stride.
    row->setGeometry(0, index * stride, rows_canvas->width(), row_height_);
    row->show();
    keep_row_width(row);
  }
  // Whatever was not reused stays hidden, which is what marks a row as free.
  for (TaskRow* row : free_rows) row->hide();
}

void TaskList::keep_row_width(const TaskRow* row) {
  // The canvas is never narrower than a row needs: where the list is
  // narrower (a panel reserves its right edge), the rows scroll sideways
  // whole instead of being squeezed under their buttons. The width only
  // grows, so the rows do not jump as they scroll.
  const int needed = row->minimumSizeHint().width();
  if (needed > rows_canvas->minimumWidth()) rows_canvas->setMinimumWidth(needed);
}

// Each row is connected once, when it is created; rebinding keeps these connections.
void TaskList::connect_row(TaskRow* row) {
  connect(row, &TaskRow::play_requested, this, &TaskList::play_requested);
  connect(row, &TaskRow::open_location_requested, this, &TaskList::open_location_requested);
  connect(row, &TaskRow::details_requested, this, &TaskList::details_requested);
  connect(row, &TaskRow::pause_requested, this, &TaskList::pause_requested);
  connect(row, &TaskRow::resume_requested, this, &TaskList::resume_requested);
  connect(row, &TaskRow::retry_requested, this, &TaskList::retry_requested);
  connect(row, &TaskRow::cancel_requested, this, &TaskList::cancel_requested);
}

bool TaskList::matches(const DownloadTask& task) const {
  // The active filter covers queued, active and paused tasks; the failed filter also covers
  // cancelled ones; any other key, "all" included, matches every task.
  if (filter_ == QLatin1String("active")) {
    return task.status == TaskStatus::QUEUED || task.status == TaskStatus::ACTIVE ||
           task.status == TaskStatus::PAUSED;
  }
  if (filter_ == QLatin1String("completed")) return task.status == TaskStatus::COMPLETED;
  if (filter_ == QLatin1String("failed")) {
    return task.status == TaskStatus::FAILED || task.status == TaskStatus::CANCELLED;
  }
  return true;
}

void TaskList::refresh_visibility() {
  shown_.clear();
  // Walking places from the end fills shown_ newest first, the descending order shown_index needs;
  // the post-decrement also ends the loop on an empty list.
  for (std::size_t position = tasks_.size(); position-- > 0;) {
    if (matches(*tasks_[position])) shown_.push_back(position);
  }
  const int shown = static_cast<int>(shown_.size());
  // The height is measured once, from a hidden probe row that then joins the pool as a free row.
  if (shown > 0 && row_height_ == 0) {
    // Every row has the height of the first one made, as the row layout
    // gives each the same.
    auto* row = new TaskRow(shown_task(0), rows_canvas);
    row->hide();
    connect_row(row);
    pool_.push_back(row);
    row->ensurePolished();
    row_height_ = std::max(row->sizeHint().height(), row->minimumHeight());
  }
  // Example: 3 shown rows of height 40 make the canvas 3 * 40 + 2 * ROW_SPACING tall, with no
  // spacing after the last row.
  rows_canvas->setFixedHeight(shown > 0 ? shown * row_height_ + (shown - 1) * ROW_SPACING : 0);
  rows_canvas->setVisible(shown > 0);
  empty_state->setVisible(shown == 0);
  const QString count_text = QString::number(tasks_.size()) + QStringLiteral(" 个任务 · 仅保存在本机");
  // No tasks at all shows the ready text and a waiting count; tasks hidden by the filter show a
  // hint to switch filters; otherwise only the count changes.
  if (tasks_.empty()) {
    empty_title->setText(READY_TITLE);
    empty_label->setText(READY_DESCRIPTION);
    count_label->setText(QStringLiteral("等待素材"));
  } else if (shown == 0) {
    empty_title->setText(QStringLiteral("当前筛选下暂无任务"));
    empty_label->setText(QStringLiteral("切换筛选条件即可查看其他本地任务"));
    count_label->setText(count_text);
  } else {
    count_label->setText(count_text);
  }
  apply_density();
  place_rows();
}

void TaskList::set_announcement(const QString& text) {
  // Every run of white space becomes one space; the ends are trimmed.
  announcement_text_ = text.simplified();
  // The tooltip carries the full text, since the label may show it elided.
  announcement_label->setToolTip(plain_tooltip(announcement_text_));
  refresh_announcement_label();
  apply_density();
}

void TaskList::set_compact_workspace(bool compact) {
  compact_workspace_ = compact;
  apply_density();
}

// The panel's own resize re-elides, in addition to the label's resizes seen by the event filter.
void TaskList::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  refresh_announcement_label();
}

bool TaskList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == announcement_label && event->type() == QEvent::Resize) refresh_announcement_label();
  const bool canvas_moved =
      watched == rows_canvas && (event->type() == QEvent::Resize || event->type() == QEvent::Move);
  const bool view_resized = scroll && watched == scroll->viewport() && event->type() == QEvent::Resize;
  if (canvas_moved || view_resized) place_rows();
  return QFrame::eventFilter(watched, event);
}

// Leaves 8 pixels spare inside the label. Before the label has a width, the full text is set; its
// later resize elides it.
void TaskList::refresh_announcement_label() {
  if (announcement_text_.isEmpty()) {
    announcement_label->clear();
    return;
  }
  const QString display = QStringLiteral("公告 · ") + announcement_text_;
  const int available = std::max(announcement_label->width() - 8, 0);
  if (available == 0) {
    announcement_label->setText(display);
    return;
  }
  announcement_label->setText(announcement_label->fontMetrics().elidedText(display, Qt::ElideRight, available));
}

// Without tasks the panel has a fixed height, 164 with an announcement and 136 without. With tasks
// it expands from a minimum of 196 in the compact workspace or 220 otherwise, with the maximum
// lifted. The filter buttons and the clear button exist only while there are tasks.
void TaskList::apply_density() {
  const bool has_tasks = !tasks_.empty();
  const bool has_announcement = !announcement_text_.isEmpty();
  filters_bar->setVisible(has_tasks || has_announcement);
  for (auto& [key, button] : filter_buttons) button->setVisible(has_tasks);
  announcement_label->setVisible(has_announcement);
  clear_button->setVisible(has_tasks);
  if (has_tasks) {
    setMinimumHeight(compact_workspace_ ? 196 : 220);
    setMaximumHeight(QT_MAX_SIZE);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  } else {
    setFixedHeight(has_announcement ? 164 : 136);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

}  // namespace kovra
