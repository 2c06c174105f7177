// The window's first size and place on the screen it opens on: the table
// of the rule, then the program's window on a 1440 x 900 screen at a scale
// of 2 (720 x 450 device-independent pixels), in a child run whose platform
// is given that screen before the application starts.

#include <sys/wait.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <fstream>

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

// Runs only as the child of the test below, on its small scaled screen.
TEST_F(SmallScreenWindow, DISABLED_OpensInsideItsScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 2.0);
  const QRect available = screen->availableGeometry();
  ASSERT_EQ(available.size(), QSize(720, 450));
  open_signed_in();
  place_on_screen(*window);
  window->show();
  settle();
  EXPECT_TRUE(available.contains(window->frameGeometry())) << "the whole window is on the screen";
  EXPECT_LE(window->minimumWidth(), available.width());
  EXPECT_LE(window->minimumHeight(), available.height());
  // The content keeps its smallest usable size and scrolls, rather than
  // being squeezed over itself.
  auto* viewport = qobject_cast<QScrollArea*>(window->centralWidget());
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->widget()->size(), QSize(1024, 680));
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
