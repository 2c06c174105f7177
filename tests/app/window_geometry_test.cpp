// The window's first size and place on the screen it opens on: the table
// of the rule, then the program's window on a 1440 x 900 screen at a scale
// of 2 (720 x 450 device-independent pixels), in a child run whose platform
// is given that screen before the application starts: the window fits, and
// the header's controls and the bottom bar are in view without scrolling.

#include <sys/wait.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <fstream>
#include <vector>

#include "app/theme/colors.h"
#include "app/theme/style_sheet.h"
#include "app/ui/account/account_header.h"
#include "app/ui/download/download_workspace.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"
#include "app/ui/widgets/legal_link_bar.h"

#include "app/ui/window/window_geometry.h"
#include "tests/app/window_fixture.h"
#include "tests/support/child_test_run.h"

namespace kovra::testing {
namespace {

TEST(WindowGeometryTest, FitsThePreferredSizeOrWhatTheScreenHolds) {
  struct Case {
    QRect available;
    QRect geometry;
    QSize minimum;
  };
  const Case cases[] = {
      // Room enough: 1180 x 760, centred inside the frame allowance.
      {QRect(0, 0, 1920, 1040), QRect(370, 152, 1180, 760), QSize(1024, 680)},
      // A common laptop with a task bar: the height gives way, the minimum
      // stays as long as the first size holds it.
      {QRect(0, 0, 1366, 728), QRect(93, 32, 1180, 688), QSize(1024, 680)},
      {QRect(0, 0, 1280, 680), QRect(50, 32, 1180, 640), QSize(1024, 640)},
      // 1440 x 900 at a scale of 2, with a panel of 27 px on top.
      {QRect(0, 27, 720, 423), QRect(8, 59, 704, 383), QSize(704, 383)},
      // A second screen to the left of the first.
      {QRect(-1600, 0, 1600, 900), QRect(-1390, 82, 1180, 760), QSize(1024, 680)},
  };
  for (const Case& c : cases) {
    const WindowPlacement placement = first_window_placement(c.available);
    EXPECT_EQ(placement.geometry, c.geometry) << c.available.width() << "x" << c.available.height();
    EXPECT_EQ(placement.minimum, c.minimum) << c.available.width() << "x" << c.available.height();
    EXPECT_TRUE(c.available.contains(placement.geometry));
  }
}

class SmallScreenWindow : public WindowTest {};

// The part of `widget` the window shows: its rectangle in the window's
// coordinates, cut to each of its ancestors.
QRect shown_part(const QWidget* widget) {
  const QWidget* window = widget->window();
  QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
  }
  return shown;
}

// Runs only as the child of the test below, on its small scaled screen.
TEST_F(SmallScreenWindow, DISABLED_OpensInsideItsScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 2.0);
  const QRect available = screen->availableGeometry();
  ASSERT_EQ(available.size(), QSize(720, 450));
  qApp->setPalette(application_palette());
  qApp->setStyleSheet(APP_STYLESHEET);
  open_signed_in();
  for (int i = 0; i < 6; ++i) {
    DownloadTask task({.id = "task-" + std::to_string(i), .title = "t", .output_dir = folder.path()});
    task.media = MediaSummary{1, 0};
    Q_EMIT engine->task_created(task);
  }
  window->set_notice(QStringLiteral("任务已创建，正在排队处理"), QStringLiteral("success"));
  place_on_screen(*window);
  window->show();
  settle();
  EXPECT_TRUE(available.contains(window->frameGeometry())) << "the whole window is on the screen";
  EXPECT_LE(window->minimumWidth(), available.width());
  EXPECT_LE(window->minimumHeight(), available.height());

  // The header's controls and the bottom bar are in view as the window
  // opens, whole, and in nothing that scrolls: the header wraps, the bar
  // stays at the bottom, and the card and list scroll between them.
  AccountHeader* header = window->header;
  EXPECT_TRUE(header->wrapped());
  const std::vector<QWidget*> reachable{header->brand_block,         header->legal_link_bar,
                                        header->account_cluster,     header->subscription_button,
                                        header->account_button,      header->logout_button,
                                        window->material_input->primary_button, window->open_output_button,
                                        window->notice_label,        window->privacy_label};
  for (QWidget* widget : reachable) {
    SCOPED_TRACE(widget->objectName().toStdString() + " " + widget->property("text").toString().toStdString());
    ASSERT_TRUE(widget->isVisible());
    const QRect whole(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    EXPECT_EQ(shown_part(widget), whole) << "cut by the window or a part of it";
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
      if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up)) {
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "scrolled in " << area->objectName().toStdString();
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "scrolled in " << area->objectName().toStdString();
      }
    }
  }
  // The notice line is read whole, wrapped if need be.
  EXPECT_GE(window->notice_label->height(), window->notice_label->heightForWidth(window->notice_label->width()));
  auto* page = window->findChild<QScrollArea*>(QStringLiteral("downloadPageContent"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isAncestorOf(window->task_list)) << "the rows scroll with the card";

  // An open detail drawer ends at the bottom bar instead of covering it.
  window->download_workspace().show_task_detail(QStringLiteral("task-0"));
  settle();
  ASSERT_TRUE(window->detail_drawer->isVisible());
  const QRect drawer(window->detail_drawer->mapTo(window.get(), QPoint(0, 0)), window->detail_drawer->size());
  for (QWidget* action : {static_cast<QWidget*>(window->material_input->primary_button),
                          static_cast<QWidget*>(window->open_output_button)}) {
    EXPECT_FALSE(drawer.intersects(QRect(action->mapTo(window.get(), QPoint(0, 0)), action->size())));
  }
}

TEST(WindowOnASmallScaledScreen, OpensInsideTheScreenAndNeverAsksForMore) {
  TemporaryFolder folder;
  const std::filesystem::path config = folder.path() / "screens.json";
  std::ofstream(config) << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1440, "height": 900}]})";
  const pid_t child =
      spawn_child_test("SmallScreenWindow.DISABLED_OpensInsideItsScreen",
                       {"QT_QPA_PLATFORM=offscreen:configfile=" + config.string(), "QT_SCALE_FACTOR=2"});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed; run it by hand with --gtest_also_run_disabled_tests";
}

}  // namespace
}  // namespace kovra::testing
