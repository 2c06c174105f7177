// The download page as the user meets it, styled as the program styles it:
// how many task rows the default window shows, whether the header's and the
// card's controls are whole on the smallest window, where the detail drawer
// stands, what it shows when opened and how it closes, and the keyboard in
// the paste box.

#include <QApplication>
#include <QFontMetrics>
#include <QTextDocument>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/storage/local_history.h"
#include "app/theme/colors.h"
#include "app/ui/common/plain_text.h"
#include "app/theme/style_sheet.h"
#include "app/ui/account/account_header.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"
#include "app/ui/download/task_row.h"
#include "app/ui/widgets/elided_label.h"
#include "tests/app/window_fixture.h"
#include "tests/support/seen_part.h"

namespace kovra::testing {
namespace {

constexpr QSize DEFAULT_SIZE{1180, 760};
constexpr QSize SMALLEST_SIZE{1024, 680};

// `widget`'s rectangle in the window's coordinates.
QRect in_window(const QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

// Whether every line of the box's placeholder is whole inside its text area.
bool placeholder_fits(const QPlainTextEdit* box) {
  const QStringList lines = box->placeholderText().split(QLatin1Char('\n'));
  const QFontMetrics metrics(box->font());
  const int margin = static_cast<int>(std::ceil(box->document()->documentMargin()));
  const QRect area = box->viewport()->rect().adjusted(margin, margin, -margin, -margin);
  int widest = 0;
  for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest <= area.width() && lines.size() * metrics.lineSpacing() <= area.height();
}

class DownloadPageTest : public WindowTest {
 protected:
  void SetUp() override {
    saved_palette_ = qApp->palette();
    qApp->setPalette(application_palette());
    qApp->setStyleSheet(APP_STYLESHEET);
  }
  void TearDown() override {
    WindowTest::TearDown();
    qApp->setStyleSheet(QString());
    qApp->setPalette(saved_palette_);
  }

  // A signed-in window listing `count` tasks in every state, shown at `size`;
  // the tasks come from the engine after start-up, or from the history that
  // the start-up reads (finished and failed ones: the others do not survive
  // a restart as they were).
  void open_with_tasks(int count, QSize size, bool from_history = false) {
    const TaskStatus statuses[] = {TaskStatus::COMPLETED, TaskStatus::ACTIVE, TaskStatus::PAUSED, TaskStatus::FAILED,
                                   TaskStatus::CANCELLED};
    std::vector<DownloadTask> tasks;
    for (int i = 0; i < count; ++i) {
      DownloadTask task({.id = "task-" + std::to_string(i), .title = "t", .output_dir = folder.path()});
      task.media = MediaSummary{1, 0};
      task.status = from_history ? statuses[(i % 2) * 3] : statuses[i % 5];
      task.progress = 40;
      tasks.push_back(task);
    }
    if (!from_history) {
      open_signed_in();
      for (const DownloadTask& task : tasks) Q_EMIT engine->task_created(task);
      show_at(size);
      return;
    }
    // As the program starts: the window is on screen before the reading of
    // its history ends.
    LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = sealer}).save(tasks);
    session->restores.push_back(ScriptedSession::give(snapshot()));
    open_window(false);
    show_at(size);
    run_history_reading();
    run_calls();
    settle();
  }

  void show_at(QSize size) {
    window->show();
    window->resize(size);
    settle();
    ASSERT_EQ(window->size(), size);
  }

  std::vector<TaskRow*> rows() const {
    std::vector<TaskRow*> found;
    for (const DownloadTask& task : window->tasks()) found.push_back(window->task_list->row_for(qt_text(task.id)));
    return found;
  }

  // Rows whose whole height lies inside the list's viewport.
  int whole_rows() const {
    const QWidget* viewport = window->task_list->scroll->viewport();
    int whole = 0;
    for (const TaskRow* row : rows()) {
      const QRect place(row->mapTo(viewport, QPoint(0, 0)), row->size());
      if (place.top() >= 0 && place.bottom() < viewport->height()) ++whole;
    }
    return whole;
  }

  QPalette saved_palette_;
};

TEST_F(DownloadPageTest, TheDefaultWindowShowsFourWholeRowsWhileTasksAreListed) {
  for (const bool from_history : {false, true}) {
    SCOPED_TRACE(from_history ? "tasks read at start-up" : "tasks created");
    open_with_tasks(20, DEFAULT_SIZE, from_history);
    EXPECT_GE(whole_rows(), 4);
    QPlainTextEdit* box = window->material_input->text_edit;
    EXPECT_EQ(box->height(), 52) << "the paste box at its smallest";
    EXPECT_TRUE(placeholder_fits(box)) << box->placeholderText().toStdString();
    // Before any task the card keeps its room and its introduction.
    window->clear_local_history();
    settle();
    EXPECT_TRUE(window->material_input->title_row->isVisible());
    EXPECT_GE(box->height(), 120);
    EXPECT_EQ(box->placeholderText().count(QLatin1Char('\n')), 1) << "two lines again";
    EXPECT_TRUE(placeholder_fits(box));
    window->close();
    window.reset();
    run_history_writes();
  }
}

// Every control of the header and of the card is whole and apart from its
// neighbours on the smallest window, signed in, with tasks listed.
TEST_F(DownloadPageTest, NoControlIsCutOnTheSmallestWindow) {
  for (const QSize size : {SMALLEST_SIZE, DEFAULT_SIZE}) {
    open_with_tasks(3, size);
    // A wrapped line in the navigation bar (as after a sign-in) must not
    // make the page taller than the window.
    window->account_navigation_label->setText(QStringLiteral("登录成功"));
    window->account_navigation_label->show();
    settle();
    // Nothing scrolls: neither the tabs with their page nor the download
    // page's card and list.
    for (const char* name : {"appViewport", "downloadPageContent"}) {
      const auto* content = window->findChild<QScrollArea*>(QString::fromLatin1(name));
      ASSERT_NE(content, nullptr) << name;
      EXPECT_FALSE(content->verticalScrollBar()->isVisible()) << name << " at " << size.width();
      EXPECT_FALSE(content->horizontalScrollBar()->isVisible()) << name << " at " << size.width();
    }
    for (QWidget* action : {static_cast<QWidget*>(window->material_input->primary_button),
                            static_cast<QWidget*>(window->open_output_button)}) {
      EXPECT_TRUE(window->rect().contains(in_window(action))) << size.width();
    }
    AccountHeader* header = window->header;
    QRect previous = in_window(header->account_cluster);
    for (QPushButton* button : {header->subscription_button, header->account_button, header->logout_button}) {
      ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
      const QRect place = in_window(button);
      EXPECT_TRUE(in_window(header).contains(place)) << button->text().toStdString() << " at " << size.width();
      EXPECT_GT(place.left(), previous.right()) << button->text().toStdString() << " at " << size.width();
      previous = place;
    }
    if (header->brand_block->isVisible()) {
      EXPECT_LT(in_window(header->brand_block).right(), in_window(header->account_cluster).left());
    }

    MaterialInputCard* card = window->material_input;
    EXPECT_TRUE(placeholder_fits(card->text_edit)) << "the paste box's hint at " << size.width();
    const QRect inside = in_window(card).adjusted(1, 1, -1, -1);
    previous = QRect();
    const std::vector<QWidget*> save_row{card->path_edit,       card->choose_button, card->filename_prefix_checkbox,
                                         card->filename_prefix_edit, card->paste_button, card->clear_button};
    for (QWidget* control : save_row) {
      ASSERT_TRUE(control->isVisible());
      const QRect place = in_window(control);
      EXPECT_TRUE(inside.contains(place)) << control->metaObject()->className() << " at " << size.width();
      EXPECT_GE(place.width(), control->minimumSizeHint().width()) << control->metaObject()->className();
      if (previous.isValid()) {
        EXPECT_GT(place.left(), previous.right()) << control->metaObject()->className();
      }
      previous = place;
    }
    window->close();
    window.reset();
  }
}

// The tool tabs, too, fit the smallest window without scrolling.
TEST_F(DownloadPageTest, TheToolTabsFitTheSmallestWindow) {
  open_with_tasks(3, SMALLEST_SIZE);
  const auto* content = window->findChild<QScrollArea*>(QStringLiteral("appViewport"));
  ASSERT_NE(content, nullptr);
  for (const int page : {1, 2, 0}) {
    window->show_workspace(page);
    settle();
    EXPECT_FALSE(content->verticalScrollBar()->isVisible()) << page;
    EXPECT_FALSE(content->horizontalScrollBar()->isVisible()) << page;
    EXPECT_EQ(window->workspace_stack->currentWidget()->size(), window->workspace_stack->size()) << page;
  }
}

TEST_F(DownloadPageTest, TheDrawerNeverCoversARowsButtonsAndEscapeClosesIt) {
  for (const QSize size : {DEFAULT_SIZE, SMALLEST_SIZE}) {
    open_with_tasks(6, size);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    TaskRow* first = rows().back();  // the newest, at the top
    const QString first_id = first->task_id();
    QTest::mouseClick(first->detail_button, Qt::LeftButton);
    settle();
    TaskDetailDrawer* drawer = window->detail_drawer;
    ASSERT_TRUE(drawer->isVisible());
    EXPECT_EQ(drawer->shown_task_id(), first->task_id());
    const QRect covered = in_window(drawer);
    const QWidget* viewport = window->task_list->scroll->viewport();
    const QRect seen = in_window(viewport);
    QScrollBar* sideways = window->task_list->scroll->horizontalScrollBar();
    for (TaskRow* row : rows()) {
      for (QPushButton* button : {row->play_button, row->control_button, row->cancel_button, row->detail_button}) {
        if (!button->isVisibleTo(row)) continue;
        // Scrolled into view where the rows are wider than the list, the
        // button is shown whole beside the drawer.
        window->task_list->scroll->ensureWidgetVisible(button, 0, 0);
        settle();
        const QRect place = in_window(button);
        if (!seen.intersects(place)) continue;  // a row further down the list
        EXPECT_FALSE(covered.intersects(place)) << button->text().toStdString() << " at " << size.width();
        EXPECT_TRUE(seen.contains(place)) << button->text().toStdString() << " at " << size.width();
      }
    }
    sideways->setValue(0);

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(drawer->isVisible()) << size.width();
    EXPECT_FALSE(sideways->isVisible()) << "the rows have their width back";
    // Rows are recycled as the list scrolls: the top task's row is asked for again.
    EXPECT_GT(in_window(window->task_list->row_for(first_id)->detail_button).right(), covered.left());
    // A hidden drawer's Escape does nothing more.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(drawer->isVisible());
    window->close();
    window.reset();
  }
}

// The drawer's texts: labels, the link box and the buttons it shows.
std::vector<QWidget*> drawer_texts(TaskDetailDrawer* drawer) {
  std::vector<QWidget*> texts;
  for (QWidget* widget : drawer->findChildren<QWidget*>()) {
    const bool text = qobject_cast<QLabel*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                      qobject_cast<QAbstractButton*>(widget);
    if (text && widget->isVisibleTo(drawer)) texts.push_back(widget);
  }
  return texts;
}

// A finished task whose every line of the drawer is in use, and a failed
// one that also offers its retry.
std::vector<DownloadTask> drawer_tasks(const std::filesystem::path& folder) {
  DownloadTask finished({.id = "0123456789abcdef-finished",
                         .title = "AI智能素材 07 · 一个很长的素材标题，在抽屉里要折成两行才放得下的那种",
                         .output_dir = folder / "一个相当长的保存目录名称" / "再下一层的子目录"});
  finished.media = MediaSummary{3, 0};
  finished.total_bytes = 3'200'000'000;
  finished.submitted_link = "7.43 复制打开抖音，看看【Kovra 演示】的作品 https://v.douyin.com/OpQrStU/ 05/21 kVb:/";
  finished.downloaded_files = {"AI智能素材07.mp4", "AI智能素材07（1）.mp4", "AI智能素材07（2）.mp4",
                               "AI智能素材07（3）.mp4", "AI智能素材07（4）.mp4", "AI智能素材07（5）.mp4"};
  for (const char* line : {"正在读取素材内容", "AI正在识别素材", "AI正在分析素材", "AI正在匹配资源",
                           "AI已匹配 3 个可下载资源", "AI正在优选资源质量", "正在下载资源", "正在校验文件完整性"}) {
    finished.timeline.push_back({"09:20:00", line});
  }
  finished.set_stage(TaskStage::COMPLETED);
  DownloadTask failed({.id = "fedcba9876543210-failed", .title = "AI智能素材 08", .output_dir = folder});
  failed.media = MediaSummary{1, 0};
  failed.set_failed("网络连接不稳定，请稍后重试", std::string(to_text(ErrorCode::NETWORK_UNSTABLE)));
  return {finished, failed};
}

// Every line of the drawer stands apart from the others at every height
// the drawer may get, with the diagnostics open or closed; what does not
// fit scrolls, and nothing is drawn over anything else.
TEST_F(DownloadPageTest, TheDrawerKeepsEveryLineApartAtEveryHeight) {
  open_signed_in();
  for (const DownloadTask& task : drawer_tasks(folder.path())) Q_EMIT engine->task_created(task);
  show_at(DEFAULT_SIZE);
  TaskDetailDrawer* drawer = window->detail_drawer;
  for (const DownloadTask& task : drawer_tasks(folder.path())) {
    QTest::mouseClick(window->task_list->row_for(qt_text(task.id))->detail_button, Qt::LeftButton);
    settle();
    ASSERT_TRUE(drawer->isVisible());
    for (const bool diagnostics : {false, true}) {
      drawer->diagnostics_toggle->setChecked(diagnostics);
      for (const int height : {240, 360, 420, 520, 640}) {
        const std::string where = task.id + (diagnostics ? " with" : " without") + " diagnostics at " +
                                  std::to_string(height);
        SCOPED_TRACE(where);
        drawer->resize(drawer->width(), height);
        settle();
        const std::vector<QWidget*> texts = drawer_texts(drawer);
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const QRect first = seen_in(drawer, texts[i]);
          if (first.isEmpty()) continue;  // scrolled out of view
          if (!qobject_cast<QAbstractScrollArea*>(texts[i]) && texts[i]->hasHeightForWidth()) {
            // Unless a scroll area cuts it, a wrapped line gets the height
            // its text needs.
            EXPECT_TRUE(first.height() < texts[i]->height() ||
                        texts[i]->height() >= texts[i]->heightForWidth(texts[i]->width()))
                << texts[i]->property("text").toString().toStdString();
          }
          for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (texts[i]->isAncestorOf(texts[j]) || texts[j]->isAncestorOf(texts[i])) continue;
            EXPECT_FALSE(first.intersects(seen_in(drawer, texts[j])))
                << texts[i]->property("text").toString().toStdString() << " and "
                << texts[j]->property("text").toString().toStdString();
          }
        }
      }
    }
  }
}

// A cancelled task's timeline ends in 任务已取消 under more steps than the
// drawer shows at once.
DownloadTask cancelled_task(const std::string& id, int steps, const std::filesystem::path& folder) {
  DownloadTask task({.id = id, .title = "t", .output_dir = folder});
  task.media = MediaSummary{1, 0};
  for (int i = 0; i < steps; ++i) task.timeline.push_back({"09:20:" + std::to_string(10 + i), "正在下载资源"});
  task.timeline.push_back({"09:21:00", "任务已取消"});
  task.status = TaskStatus::CANCELLED;
  return task;
}

// Opening a task's details, after the user has read another's (or this
// one's) further down with the diagnostics open, shows its newest step
// whole with the diagnostics closed.
TEST_F(DownloadPageTest, OpeningDetailsShowsTheNewestStepWithTheDiagnosticsClosed) {
  for (const QSize size : {DEFAULT_SIZE, SMALLEST_SIZE}) {
    open_signed_in();
    const DownloadTask tasks[] = {cancelled_task("cancelled-a", 12, folder.path()),
                                  cancelled_task("cancelled-b", 16, folder.path())};
    for (const DownloadTask& task : tasks) Q_EMIT engine->task_created(task);
    show_at(size);
    // Escape is a window shortcut: on a display it reaches only the active window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    TaskDetailDrawer* drawer = window->detail_drawer;
    for (const DownloadTask* task : {&tasks[0], &tasks[1], &tasks[1], &tasks[0]}) {
      SCOPED_TRACE(task->id + " at " + std::to_string(size.width()));
      if (drawer->isVisible()) {
        // Read further down: the timeline to its start, the lines to their end.
        drawer->timeline_scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        drawer->diagnostics_toggle->setChecked(true);
        settle();
        drawer->content_scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        if (task == &tasks[1]) {
          QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                          Qt::Key_Escape);  // closed, then opened again
          settle();
          ASSERT_FALSE(drawer->isVisible());
        }
      }
      QTest::mouseClick(window->task_list->row_for(qt_text(task->id))->detail_button, Qt::LeftButton);
      settle();
      ASSERT_TRUE(drawer->isVisible());
      ASSERT_EQ(drawer->shown_task_id(), qt_text(task->id));
      const int rows = drawer->timeline_layout->count() - 1;
      ASSERT_EQ(rows, static_cast<int>(task->timeline.size()));
      auto* newest = qobject_cast<QLabel*>(drawer->timeline_layout->itemAt(rows - 1)->widget());
      ASSERT_NE(newest, nullptr);
      EXPECT_TRUE(newest->text().endsWith(QStringLiteral("任务已取消")));
      EXPECT_EQ(seen_in(drawer, newest), QRect(newest->mapTo(drawer, QPoint(0, 0)), newest->size()))
          << "任务已取消 seen whole";
      EXPECT_GT(drawer->timeline_scroll->verticalScrollBar()->maximum(), 0) << "more steps than the drawer shows";
      EXPECT_FALSE(seen_in(drawer, drawer->title_label).isEmpty()) << "the title is in view";
      EXPECT_FALSE(drawer->diagnostics_toggle->isChecked());
      EXPECT_TRUE(drawer->diagnostics_label->isHidden());
      EXPECT_TRUE(drawer->copy_diagnostics_button->isHidden());
    }
    window->close();
    window.reset();
  }
}

// The progress text as the row shows it: whole beside the bar at the
// window's sizes, and, where a panel leaves a row only its minimum, cut at
// its end and never at its start (a "75 %" must not read "5 %").
TEST_F(DownloadPageTest, TheProgressTextIsWholeAndNeverLosesItsStart) {
  struct Shown {
    int progress;
    const char* downloaded;
    const char* speed;
    const char* eta;
  };
  const Shown cases[] = {{5, "120.4 MB", "", ""},
                         {75, "2.0 GB", "自动续传 11/20", "剩余 12 分钟"},
                         {80, "2.3 GB", "12.5 MB/s", ""},
                         {100, "3.0 GB", "", ""}};
  for (const QSize size : {DEFAULT_SIZE, SMALLEST_SIZE}) {
    open_signed_in();
    for (const Shown& c : cases) {
      DownloadTask task({.id = "p" + std::to_string(c.progress), .title = "t", .output_dir = folder.path()});
      task.media = MediaSummary{1, 0};
      task.status = c.progress == 100 ? TaskStatus::COMPLETED : TaskStatus::ACTIVE;
      task.stage = c.progress == 100 ? TaskStage::COMPLETED : TaskStage::DOWNLOADING;
      task.progress = c.progress;
      task.downloaded_text = c.downloaded;
      task.speed_text = c.speed;
      task.eta_text = c.eta;
      Q_EMIT engine->task_created(task);
    }
    show_at(size);
    for (TaskRow* row : rows()) {
      const ElidedLabel* label = row->progress_label;
      const QString whole = label->full_text();
      SCOPED_TRACE(whole.toStdString() + " at " + std::to_string(size.width()));
      ASSERT_TRUE(whole.startsWith(QString::number(row->progress_bar->value()) + QLatin1Char('%')));
      EXPECT_EQ(label->text(), whole) << "shown whole";
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
      EXPECT_LE(in_window(label).right(), in_window(row->action_panel).left()) << "clear of the buttons";
      EXPECT_GT(row->progress_bar->width(), row->width() / 5) << "the bar keeps its room";
    }

    // A drawer leaves the rows their minimum: a text that no longer fits
    // loses its end, never its start.
    QTest::mouseClick(rows().front()->detail_button, Qt::LeftButton);
    settle();
    ASSERT_TRUE(window->detail_drawer->isVisible());
    for (TaskRow* row : rows()) {
      const ElidedLabel* label = row->progress_label;
      const QString shown = label->text();
      SCOPED_TRACE(label->full_text().toStdString() + " beside the drawer at " + std::to_string(size.width()));
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(shown));
      if (shown != label->full_text()) {
        ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
        EXPECT_TRUE(label->full_text().startsWith(shown.chopped(1)));
      }
      EXPECT_TRUE(shown.startsWith(QString::number(row->progress_bar->value()) + QLatin1Char('%')));
    }
    window->close();
    window.reset();
  }
}

TEST_F(DownloadPageTest, TabLeavesThePasteBox) {
  open_signed_in();
  show_at(DEFAULT_SIZE);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QPlainTextEdit* box = window->material_input->text_edit;
  box->setFocus();
  QTest::keyClicks(box, QStringLiteral("https://v.douyin.com/abc/"));
  QLineEdit* folder = window->material_input->path_edit;
  const QString chosen = folder->text();
  QTest::keyClick(box, Qt::Key_Tab);
  EXPECT_FALSE(box->hasFocus());
  EXPECT_EQ(box->toPlainText(), QStringLiteral("https://v.douyin.com/abc/"));
  // Keys typed after that Tab never replace the save folder.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
  EXPECT_EQ(folder->text().toStdString(), chosen.toStdString());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_TRUE(box->hasFocus()) << "Shift+Tab comes back";
}

}  // namespace
}  // namespace kovra::testing
