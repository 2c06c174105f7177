// Reports of the task engine reach the window in two ways: those of the
// worker threads queued, those of the controls the user clicks at once. A
// report that was queued before a click arrives after the click's own, and
// must not put back what the click ended: the row, the window's record and
// the detail drawer keep showing the newer state.

#include <QTest>

#include "app/ui/download/task_detail_drawer.h"
#include "tests/app/engine_window_fixture.h"

namespace kovra::testing {
namespace {

class TaskReportOrderTest : public EngineWindowTest {
 protected:
  void SetUp() override {
    open_engine_window();
    window->show();  // the drawer follows its task only while it is visible
  }

  // One task downloading, its transfer held with a share on disk, the
  // window up to date with it and its details open.
  std::string downloading_task() {
    const std::string id = submit(1).front();
    EXPECT_TRUE(process_until([&] { return transfers->waiting(id) && shown(id)->stage == TaskStage::DOWNLOADING; }));
    transfers->report(id, 300);
    EXPECT_TRUE(process_until([&] { return shown(id)->downloaded_text == "300 B"; }));
    Q_EMIT window->task_list->details_requested(QString::fromStdString(id));
    return id;
  }

  // The transfer reports more bytes; its report waits in the window's
  // queue until the next turn of the event loop.
  void queue_progress_report(const std::string& id) {
    transfers->report(id, 570);
    EXPECT_EQ(shown(id)->downloaded_text, "300 B") << "the report is still queued";
  }
};

TEST_F(TaskReportOrderTest, AProgressReportQueuedBeforeACancelLeavesTheRowCancelled) {
  const std::string id = downloading_task();
  queue_progress_report(id);
  QTest::mouseClick(row(id)->cancel_button, Qt::LeftButton);
  EXPECT_EQ(shown(id)->status, TaskStatus::CANCELLED) << "the cancel is reported before the click returns";
  EXPECT_EQ(row(id)->status_label->text(), "任务已取消");

  QCoreApplication::processEvents();  // the older report arrives
  ASSERT_TRUE(process_until([&] { return !transfers->has_transfer(id); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(tasks->task(id)->status, TaskStatus::CANCELLED);
  EXPECT_EQ(shown(id)->status, TaskStatus::CANCELLED);
  EXPECT_EQ(row(id)->status_label->text(), "任务已取消");
  EXPECT_EQ(row(id)->control_button->text(), "已取消");
  EXPECT_FALSE(row(id)->cancel_button->isVisible());
  EXPECT_TRUE(window->detail_drawer->diagnostics_text().contains("\"status\": \"cancelled\""))
      << window->detail_drawer->diagnostics_text().toStdString();
  EXPECT_FALSE(std::filesystem::exists(HeldDownloads::partial_path(out, id)));
  EXPECT_FALSE(store->record(id));
}

TEST_F(TaskReportOrderTest, AProgressReportQueuedBeforeAPauseLeavesTheRowPausedAndItsResumeWorks) {
  const std::string id = downloading_task();
  queue_progress_report(id);
  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);
  EXPECT_EQ(shown(id)->status, TaskStatus::PAUSED);

  QCoreApplication::processEvents();
  EXPECT_EQ(tasks->task(id)->status, TaskStatus::PAUSED);
  EXPECT_EQ(shown(id)->status, TaskStatus::PAUSED);
  EXPECT_EQ(row(id)->status_label->text(), "下载已暂停");
  EXPECT_EQ(row(id)->control_button->text(), "继续");
  EXPECT_TRUE(window->detail_drawer->diagnostics_text().contains("\"status\": \"paused\""));

  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);
  EXPECT_EQ(tasks->task(id)->status, TaskStatus::ACTIVE);
  transfers->complete(id);
  ASSERT_TRUE(process_until([&] { return shown(id)->status == TaskStatus::COMPLETED; }));
  EXPECT_EQ(read_file(out / shown(id)->downloaded_files.at(0)), video_bytes(id));
}

}  // namespace
}  // namespace kovra::testing
