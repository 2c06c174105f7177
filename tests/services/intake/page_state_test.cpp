// The download page's task records (a late report never replaces a newer
// one; history copies only for changed records) and the notice line's
// status (never "ready" while tasks run; the unreachable service while
// running tasks wait on it, taken back once it answers).

#include <gtest/gtest.h>

#include "app/services/intake/status_notice.h"
#include "app/services/intake/task_records.h"

namespace kovra {
namespace {

DownloadTask report(const std::string& id, TaskStatus status, std::uint64_t revision) {
  DownloadTask task({.id = id, .title = id, .output_dir = "/data/out"});
  task.status = status;
  task.revision = revision;
  return task;
}

TEST(TaskRecordsTest, AReportOlderThanTheHeldOneIsRefusedAndAnyOtherReplacesItWhole) {
  TaskRecords records;
  EXPECT_TRUE(records.takes(report("a", TaskStatus::ACTIVE, 7))) << "an unknown task";
  records.store(report("a", TaskStatus::CANCELLED, 9));
  EXPECT_FALSE(records.takes(report("a", TaskStatus::ACTIVE, 8))) << "queued before the cancel";
  EXPECT_TRUE(records.takes(report("a", TaskStatus::CANCELLED, 9))) << "the same report again";
  EXPECT_TRUE(records.takes(report("a", TaskStatus::CANCELLED, 10)));
  // A record no engine stamped (the history's) takes every report, and a
  // report without a stamp (an engine that stamps none) replaces only such
  // a record.
  records.store(report("b", TaskStatus::FAILED, 0));
  EXPECT_TRUE(records.takes(report("b", TaskStatus::QUEUED, 0)));
  EXPECT_FALSE(records.takes(report("a", TaskStatus::ACTIVE, 0)));
}

TEST(TaskRecordsTest, KeepsTheFirstPlaceOfAnIdAndHandsOutItsOneRecord) {
  TaskRecords records;
  records.assign({report("a", TaskStatus::FAILED, 0), report("b", TaskStatus::FAILED, 0),
                  report("a", TaskStatus::COMPLETED, 0)});
  ASSERT_EQ(records.all().size(), 2u);
  EXPECT_EQ(records.all()[0]->status, TaskStatus::COMPLETED) << "the later of two, in the place of the first";
  records.store(report("c", TaskStatus::ACTIVE, 3));

  // A snapshot is the records themselves, newest first; a change is a new
  // record in the old one's place, which lives on only where it is held.
  const HistorySnapshot first = records.snapshot();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]->id, "c") << "newest first";
  EXPECT_EQ(first[0], records.all()[2]);
  EXPECT_EQ(records.shared("c"), first[0]);
  EXPECT_EQ(records.find("c"), first[0].get());
  records.store(report("b", TaskStatus::CANCELLED, 4));
  const HistorySnapshot second = records.snapshot();
  EXPECT_EQ(second[0], first[0]);
  EXPECT_NE(second[1], first[1]) << "b changed";
  EXPECT_EQ(second[1]->status, TaskStatus::CANCELLED);
  EXPECT_EQ(first[1]->status, TaskStatus::FAILED) << "the held one is untouched";
  EXPECT_EQ(second[2], first[2]);
  EXPECT_EQ(records.find("b")->status, TaskStatus::CANCELLED);

  const SharedTasks taken = records.take_all();
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(records.find("a"), nullptr);
  EXPECT_EQ(records.shared("a"), nullptr);
  records.store(taken[1]);
  EXPECT_EQ(records.all(), SharedTasks{taken[1]});
}

struct NoticeCase {
  const char* what;
  PageActivity activity;
  bool was_waiting;
  std::string_view shown;
  std::optional<std::string_view> expected;  // the text, or no change
};

TEST(StatusNoticeTest, FollowsThePageAndTheServiceWithoutTouchingOtherNotices) {
  const LineNotice idle{std::string(READY_NOTICE), "muted"};
  const LineNotice used_up{"今日 AI 分析额度已用完", "warning"};
  const std::string_view accepted = "AI已接收 2 条素材，正在智能分析";
  const PageActivity running{.tasks_running = true};
  const PageActivity paused_batch{.batch_active = true};
  const PageActivity idle_page{};
  const PageActivity running_unreachable{.tasks_running = true, .tasks_waiting = true, .service_reachable = false};
  const PageActivity moving_on_its_own{.tasks_running = true, .service_reachable = false};
  const PageActivity idle_unreachable{.service_reachable = false};
  const NoticeCase cases[] = {
      {"running, called ready", running, false, READY_NOTICE, WORKING_NOTICE},
      {"a paused batch, called ready", paused_batch, false, READY_NOTICE, WORKING_NOTICE},
      {"running, another notice", running, false, accepted, std::nullopt},
      {"ended work", idle_page, false, WORKING_NOTICE, READY_NOTICE},
      {"idle, ready", idle_page, false, READY_NOTICE, std::nullopt},
      {"tasks begin to wait", running_unreachable, false, accepted, SERVICE_UNREACHABLE_NOTICE},
      {"they go on waiting", running_unreachable, true, "当前批次任务执行中，请等待完成", std::nullopt},
      {"the service answers", running, true, SERVICE_UNREACHABLE_NOTICE, WORKING_NOTICE},
      {"nothing waits any more", idle_unreachable, true, SERVICE_UNREACHABLE_NOTICE, READY_NOTICE},
      {"unreachable, nothing runs", idle_unreachable, false, READY_NOTICE, std::nullopt},
      {"unreachable, a download moves on its own", moving_on_its_own, false, READY_NOTICE, WORKING_NOTICE},
      {"the last waiting task moves on its own", moving_on_its_own, true, SERVICE_UNREACHABLE_NOTICE,
       WORKING_NOTICE},
  };
  for (const NoticeCase& c : cases) {
    const std::optional<LineNotice> change = status_notice(c.activity, c.was_waiting, c.shown, idle);
    ASSERT_EQ(change.has_value(), c.expected.has_value()) << c.what;
    if (change) {
      EXPECT_EQ(change->text, *c.expected) << c.what;
    }
  }
  EXPECT_EQ(status_notice(running_unreachable, false, "", idle)->role, "warning");
  EXPECT_EQ(status_notice(running, false, READY_NOTICE, idle)->role, "muted");
  // Once idle, the account has the word: a used-up quota says so.
  EXPECT_EQ(status_notice(idle_page, false, WORKING_NOTICE, used_up), used_up);
}

}  // namespace
}  // namespace kovra
