// The notice line tells the truth about the download page: it never calls
// the page ready while a task runs, also not one the user continued after a
// restart; while running tasks wait on a service that cannot be reached it
// says so, and once a request gets through again it takes that back. The
// rows keep their own texts meanwhile.

#include <QTest>

#include "app/services/intake/status_notice.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/task_row_texts.h"
#include "tests/app/engine_window_fixture.h"

namespace kovra::testing {
namespace {

class NoticeLineTest : public EngineWindowTest {
 protected:
  void SetUp() override { open_engine_window(); }

  std::string downloading_task() {
    const std::string id = submit(1).front();
    EXPECT_TRUE(process_until([&] { return transfers->waiting(id) && shown(id)->stage == TaskStage::DOWNLOADING; }));
    return id;
  }
  std::string row_text(const std::string& id) { return row(id)->status_label->accessibleName().toStdString(); }
};

TEST_F(NoticeLineTest, AContinuedTaskOfTheLastRunIsNeverCalledReady) {
  const std::string id = downloading_task();
  transfers->report(id, 400);
  restart();
  ASSERT_EQ(shown(id)->status, TaskStatus::FAILED);
  EXPECT_EQ(notice(), qt_text(READY_NOTICE)) << "nothing runs";

  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);  // 继续下载
  ASSERT_TRUE(process_until([&] { return transfers->waiting(id) && shown(id)->stage == TaskStage::DOWNLOADING; }));
  EXPECT_EQ(notice(), qt_text(WORKING_NOTICE));
  // The account state applied after each analysis does not call it ready.
  Q_EMIT tasks->quota_updated(quota_summary(quota(QuotaScope::SUBSCRIBER_DAILY, 100, 60), 0));
  EXPECT_EQ(notice(), qt_text(WORKING_NOTICE));
  EXPECT_FALSE(window->material_input->primary_button->text() == "任务执行中") << "it belongs to no batch";

  transfers->complete(id);
  ASSERT_TRUE(process_until([&] { return shown(id)->status == TaskStatus::COMPLETED; }));
  EXPECT_EQ(notice(), qt_text(READY_NOTICE)) << "ready again once it has ended";
  EXPECT_EQ(read_file(out / shown(id)->downloaded_files.at(0)), video_bytes(id));
}

TEST_F(NoticeLineTest, RunningTasksWaitingOnAnUnreachableServiceSaySoUntilARequestGetsThrough) {
  const std::string id = downloading_task();
  EXPECT_EQ(notice().toStdString(), "AI已接收 1 条素材，正在智能分析");
  service->set_down(true);
  EXPECT_EQ(notice().toStdString(), "AI已接收 1 条素材，正在智能分析") << "nothing has reached for it yet";
  transfers->fail(id);
  ASSERT_TRUE(process_until([&] { return shown(id)->status == TaskStatus::FAILED; }));

  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);  // 继续处理
  ASSERT_TRUE(process_until([&] { return service->waiting_runs() == 1 && notice() != qt_text(WORKING_NOTICE); }));
  EXPECT_EQ(notice(), qt_text(SERVICE_UNREACHABLE_NOTICE));
  EXPECT_EQ(notice_role(), "warning");
  EXPECT_EQ(shown(id)->status, TaskStatus::ACTIVE);
  EXPECT_TRUE(shown(id)->analysis_waiting);
  EXPECT_EQ(row_text(id), row_status_text(*shown(id))) << "the row keeps its own text";

  // Paused, the task waits on nothing (and its batch ended when it
  // failed): the line lets go of the warning, and new material may come.
  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);
  ASSERT_EQ(shown(id)->status, TaskStatus::PAUSED);
  EXPECT_EQ(notice(), qt_text(READY_NOTICE));
  EXPECT_TRUE(window->material_input->primary_button->isEnabled());

  service->set_down(false);
  ASSERT_TRUE(process_until([&] { return service->waiting_runs() == 0 && tasks->running_task_ids().empty(); }));
  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);  // 继续
  ASSERT_TRUE(process_until([&] { return transfers->waiting(id); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(reachability->reachable());
  EXPECT_EQ(notice(), qt_text(WORKING_NOTICE)) << "running again, never called ready";
  EXPECT_EQ(row_text(id), row_status_text(*shown(id)));
}

TEST_F(NoticeLineTest, TheWarningGoesOnceTheServiceAnswersAgain) {
  const std::string id = downloading_task();
  service->set_down(true);
  transfers->fail(id);
  ASSERT_TRUE(process_until([&] { return shown(id)->status == TaskStatus::FAILED; }));
  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return notice() == qt_text(SERVICE_UNREACHABLE_NOTICE); }));

  service->set_down(false);
  ASSERT_TRUE(process_until([&] { return transfers->waiting(id); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(notice(), qt_text(WORKING_NOTICE));
  EXPECT_EQ(shown(id)->stage, TaskStage::DOWNLOADING);
}

}  // namespace
}  // namespace kovra::testing
