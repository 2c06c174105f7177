#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/download/task_list.h"
#include "app/ui/download/task_row.h"
#include "tests/ui/download/task_samples.h"

namespace kovra {
namespace {

using test::record_requests;
using test::sample_task;

void flush_deletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The ids of the rows in the layout, from the top.
QStringList layout_order(const TaskList& list) {
  QStringList ids;
  for (int i = 0; i < list.rows_layout->count(); ++i) {
    if (auto* row = qobject_cast<TaskRow*>(list.rows_layout->itemAt(i)->widget())) ids << row->task_id();
  }
  return ids;
}

QPushButton* filter_button(const TaskList& list, const char* key) {
  for (const auto& [button_key, button] : list.filter_buttons) {
    if (button_key == QLatin1String(key)) return button;
  }
  return nullptr;
}

TEST(TaskListTest, NewPanelShowsTheReadyState) {
  TaskList list;
  EXPECT_EQ(list.objectName(), QStringLiteral("taskPanel"));
  EXPECT_EQ(list.count_label->text(), QStringLiteral("0 个任务 · 仅保存在本机"));
  EXPECT_TRUE(list.filters_bar->isHidden());
  EXPECT_TRUE(list.clear_button->isHidden());
  EXPECT_FALSE(list.empty_state->isHidden());
  EXPECT_EQ(list.minimumHeight(), 136);
  EXPECT_EQ(list.maximumHeight(), 136);

  list.set_tasks({});
  EXPECT_EQ(list.count_label->text(), QStringLiteral("等待素材"));
  EXPECT_EQ(list.empty_title->text(), QStringLiteral("Kovra AI 已就绪"));
}

TEST(TaskListTest, RowsAreNewestFirstAndUpdatesKeepTheirPlace) {
  TaskList list;
  list.set_tasks({sample_task("A"), sample_task("B"), sample_task("C")});
  EXPECT_EQ(layout_order(list), (QStringList{"C", "B", "A"}));
  EXPECT_EQ(list.count_label->text(), QStringLiteral("3 个任务 · 仅保存在本机"));

  list.update_task(sample_task("D"));
  EXPECT_EQ(layout_order(list), (QStringList{"D", "C", "B", "A"}));
  EXPECT_EQ(list.visible_task_ids(), (QStringList{"D", "C", "B", "A"}));

  list.update_task(sample_task("B", TaskStatus::COMPLETED, TaskStage::COMPLETED));
  EXPECT_EQ(layout_order(list), (QStringList{"D", "C", "B", "A"}));
  EXPECT_EQ(list.row_for("B")->control_button->text(), QStringLiteral("打开位置"));
  EXPECT_THROW(list.row_for("nope"), std::out_of_range);

  // Replacing the set builds new rows; the old ones go.
  list.set_tasks({sample_task("X"), sample_task("Y")});
  flush_deletions();
  EXPECT_EQ(layout_order(list), (QStringList{"Y", "X"}));
  EXPECT_EQ(list.task_count(), 2);
}

TEST(TaskListTest, FiltersShowTheirStatusesAndCountEveryTask) {
  TaskList list;
  list.set_tasks({
      sample_task("queued", TaskStatus::QUEUED),
      sample_task("active", TaskStatus::ACTIVE),
      sample_task("paused", TaskStatus::PAUSED),
      sample_task("done", TaskStatus::COMPLETED, TaskStage::COMPLETED),
      sample_task("failed", TaskStatus::FAILED),
      sample_task("cancelled", TaskStatus::CANCELLED),
  });
  const std::pair<const char*, QStringList> cases[] = {
      {"active", {"paused", "active", "queued"}},
      {"completed", {"done"}},
      {"failed", {"cancelled", "failed"}},
      {"all", {"cancelled", "failed", "done", "paused", "active", "queued"}},
      {"bogus", {"cancelled", "failed", "done", "paused", "active", "queued"}},
  };
  for (const auto& [key, expected] : cases) {
    list.set_filter(QString::fromLatin1(key));
    EXPECT_EQ(list.visible_task_ids(), expected) << key;
    EXPECT_EQ(list.count_label->text(), QStringLiteral("6 个任务 · 仅保存在本机"));
    EXPECT_TRUE(list.empty_state->isHidden());
  }
  EXPECT_EQ(list.current_filter(), QStringLiteral("all"));
  for (const auto& [key, button] : list.filter_buttons) {
    EXPECT_EQ(button->property("active").toBool(), key == QLatin1String("all")) << key.toStdString();
  }

  filter_button(list, "completed")->click();
  EXPECT_EQ(list.current_filter(), QStringLiteral("completed"));
  EXPECT_TRUE(filter_button(list, "completed")->property("active").toBool());
}

TEST(TaskListTest, EmptyFilterShowsItsOwnEmptyState) {
  TaskList list;
  list.set_tasks({sample_task("t", TaskStatus::ACTIVE, TaskStage::DOWNLOADING)});
  list.set_filter("active");
  list.update_task(sample_task("t", TaskStatus::COMPLETED, TaskStage::COMPLETED));
  EXPECT_TRUE(list.visible_task_ids().isEmpty());
  EXPECT_FALSE(list.empty_state->isHidden());
  EXPECT_EQ(list.empty_title->text(), QStringLiteral("当前筛选下暂无任务"));
  EXPECT_EQ(list.empty_label->text(), QStringLiteral("切换筛选条件即可查看其他本地任务"));
  EXPECT_EQ(list.count_label->text(), QStringLiteral("1 个任务 · 仅保存在本机"));
  // The density looks at all tasks, not the visible ones.
  EXPECT_FALSE(list.filters_bar->isHidden());
  EXPECT_FALSE(list.clear_button->isHidden());

  // A new task outside the filter still goes on top, hidden.
  list.update_task(sample_task("new", TaskStatus::FAILED));
  EXPECT_EQ(layout_order(list).first(), QStringLiteral("new"));
  EXPECT_TRUE(list.row_for("new")->isHidden());

  // Clearing keeps the chosen filter.
  list.set_tasks({});
  flush_deletions();
  EXPECT_EQ(list.current_filter(), QStringLiteral("active"));
  EXPECT_EQ(list.empty_title->text(), QStringLiteral("Kovra AI 已就绪"));
  EXPECT_EQ(list.count_label->text(), QStringLiteral("等待素材"));
  EXPECT_TRUE(list.filters_bar->isHidden());
}

TEST(TaskListTest, RowRequestsAreForwardedOnceWithTheTaskId) {
  TaskList list;
  list.set_tasks({sample_task("p", TaskStatus::PAUSED, TaskStage::DOWNLOADING),
                  sample_task("c", TaskStatus::CANCELLED)});
  QStringList* log = record_requests(&list);
  int cleared = 0;
  QObject::connect(&list, &TaskList::clear_history_requested, [&] { ++cleared; });

  list.row_for("p")->control_button->click();
  list.row_for("p")->cancel_button->click();
  list.row_for("p")->detail_button->click();
  list.row_for("c")->control_button->click();  // disabled: nothing
  list.clear_button->click();
  EXPECT_EQ(*log, (QStringList{"resume:p", "cancel:p", "details:p"}));
  EXPECT_EQ(cleared, 1);
}

TEST(TaskListTest, DensityByTasksAnnouncementAndCompactFlag) {
  TaskList list;
  list.set_compact_workspace(true);
  EXPECT_EQ(list.maximumHeight(), 136);
  list.set_announcement("  维护通知 ");
  EXPECT_EQ(list.maximumHeight(), 164);
  EXPECT_FALSE(list.filters_bar->isHidden());
  EXPECT_FALSE(list.announcement_label->isHidden());
  EXPECT_TRUE(filter_button(list, "all")->isHidden());
  EXPECT_TRUE(list.clear_button->isHidden());

  list.update_task(sample_task("t"));
  EXPECT_EQ(list.minimumHeight(), 196);
  EXPECT_EQ(list.maximumHeight(), 16777215);
  EXPECT_EQ(list.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
  list.set_compact_workspace(false);
  EXPECT_EQ(list.minimumHeight(), 220);
  EXPECT_FALSE(filter_button(list, "all")->isHidden());

  list.set_tasks({});
  list.set_announcement(" \t\n ");
  EXPECT_EQ(list.maximumHeight(), 136);
  EXPECT_TRUE(list.filters_bar->isHidden());
  EXPECT_TRUE(list.announcement_label->text().isEmpty());
  EXPECT_TRUE(list.announcement_label->toolTip().isEmpty());
}

TEST(TaskListTest, AnnouncementIsNormalisedPlainAndElided) {
  TaskList list;
  list.set_announcement(QStringLiteral("  今日\n维护\t通知   请   稍候  "));
  EXPECT_EQ(list.announcement_text(), QStringLiteral("今日 维护 通知 请 稍候"));
  EXPECT_EQ(list.announcement_label->toolTip(), list.announcement_text());

  list.set_announcement(QStringLiteral("<b>加粗</b> ") + QString(300, QChar(0x516C)));
  EXPECT_EQ(list.announcement_label->textFormat(), Qt::PlainText);
  list.resize(600, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QString shown = list.announcement_label->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("公告 · <b>加粗</b>")));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LE(list.announcement_label->fontMetrics().horizontalAdvance(shown), list.announcement_label->width() - 8);
  EXPECT_FALSE(list.announcement_label->toolTip().startsWith(QStringLiteral("公告")));

  list.resize(1000, 200);
  QCoreApplication::processEvents();
  EXPECT_GT(list.announcement_label->text().size(), shown.size());
}

}  // namespace
}  // namespace kovra
