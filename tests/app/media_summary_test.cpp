// What the download page says of a task's videos: a task the service never
// analysed is still waiting to be recognised, also after a restart, and only
// an analysis that found no video says that none was found. The row and the
// detail drawer say the same.

#include <QTest>

#include "app/ui/common/plain_text.h"
#include "app/ui/download/task_detail_drawer.h"
#include "tests/app/engine_window_fixture.h"

namespace kovra::testing {
namespace {

class MediaSummaryTest : public EngineWindowTest {
 protected:
  void SetUp() override { open_engine_window(); }

  std::string row_summary(const std::string& id) const { return row(id)->summary_label->text().toStdString(); }
  std::string drawer_summary(const std::string& id) {
    Q_EMIT window->task_list->details_requested(qt_text(id));
    EXPECT_EQ(window->detail_drawer->shown_task_id(), qt_text(id));
    return window->detail_drawer->summary_label->text().toStdString();
  }
};

TEST_F(MediaSummaryTest, ATaskNeverAnalysedWaitsToBeRecognisedAfterARestart) {
  service->set_down(true);
  const std::string id = submit(1).front();
  ASSERT_TRUE(process_until([&] { return service->waiting_runs() == 1 && shown(id)->analysis_waiting; }))
      << "the task waiting for the service";
  EXPECT_EQ(row_summary(id), "等待识别");

  restart();
  ASSERT_EQ(shown(id)->status, TaskStatus::FAILED);
  ASSERT_EQ(shown(id)->media.video_count, 0) << "never analysed";
  EXPECT_EQ(row_summary(id), "等待识别");
  EXPECT_EQ(drawer_summary(id), "等待识别 · 原画优先");

  // 继续下载 analyses it: the video it finds is what the row then counts.
  service->set_down(false);
  QTest::mouseClick(row(id)->control_button, Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return transfers->waiting(id); })) << "the download after the analysis";
  ASSERT_TRUE(process_until([&] { return shown(id)->media.video_count == 1; }));
  EXPECT_EQ(row_summary(id), "1 个视频 · 1 KB");
  transfers->complete(id);
  ASSERT_TRUE(process_until([&] { return shown(id)->status == TaskStatus::COMPLETED; }));
  EXPECT_EQ(row_summary(id), "1 个视频 · 1 KB");
  EXPECT_EQ(drawer_summary(id), "1 个视频 · 1 KB · 原画优先");
}

TEST_F(MediaSummaryTest, OnlyAnAnalysisThatFoundNoVideoSaysNoneWasFound) {
  service->set_videos(0);
  const std::string found_none = submit(1).front();
  ASSERT_TRUE(process_until([&] { return shown(found_none)->status == TaskStatus::FAILED; }))
      << "the analysis without a video";
  ASSERT_EQ(shown(found_none)->error_code, "MATERIAL_UNSUPPORTED");
  EXPECT_EQ(row_summary(found_none), "未识别到视频");
  EXPECT_EQ(drawer_summary(found_none), "未识别到视频 · 原画优先");

  // Cancelled while it waited for the service: nothing was analysed.
  service->set_down(true);
  const std::string cancelled = submit(1).front();
  ASSERT_TRUE(process_until([&] { return service->waiting_runs() == 1 && shown(cancelled)->analysis_waiting; }))
      << "the task waiting for the service";
  QTest::mouseClick(row(cancelled)->cancel_button, Qt::LeftButton);
  ASSERT_EQ(shown(cancelled)->status, TaskStatus::CANCELLED);
  EXPECT_EQ(row_summary(cancelled), "等待识别");
  EXPECT_EQ(drawer_summary(cancelled), "等待识别 · 原画优先");

  // The history keeps both as they were.
  service->set_down(false);
  restart();
  EXPECT_EQ(row_summary(found_none), "未识别到视频");
  EXPECT_EQ(row_summary(cancelled), "等待识别");
}

}  // namespace
}  // namespace kovra::testing
