// The batch rename tab end to end on a real display: a folder of real files
// dropped on the page, a naming rule typed into the rule panel, the preview,
// the rename and its undo, with the files checked on disk at every step.

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QTest>
#include <QUrl>

#include "app/services/rename/batch_rename_controller.h"
#include "app/theme/colors.h"
#include "app/services/rename/local_rename_engine.h"
#include "app/ui/common/path_text.h"
#include "app/ui/rename/batch_rename_page.h"
#include "app/ui/rename/rename_file_table.h"
#include "app/ui/rename/rename_rule_panel.h"
#include "tests/rename/rename_fixtures.h"
#include "tests/support/event_waits.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using rename::RenameResult;
using rename::ResultStatus;
using rename::testing::read_file;
using rename::testing::RenameFolder;
using rename::testing::write_file;
using testing::ManualTimer;
using testing::process_until;

// The names in the folder, sorted, each with its content.
std::vector<std::pair<std::string, std::string>> folder_contents(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents.emplace_back(entry.path().filename().string(), read_file(entry.path()));
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

void drop_on(QWidget& page, const fs::path& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path_text(path))});
  const QPointF centre(page.width() / 2.0, page.height() / 2.0);
  QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &drop);
  ASSERT_TRUE(drop.isAccepted());
}

TEST(BatchRenameEndToEndTest, ImportPreviewRenameAndUndoRealFiles) {
  RenameFolder root;
  const fs::path photos = root / "相册";
  fs::create_directories(photos);
  write_file(photos / "b.jpg", "second");
  write_file(photos / "a.jpg", "first");
  write_file(photos / "c.txt", "third");
  const auto original = folder_contents(photos);
  fs::create_directories(root / "state");
  const fs::path journal = root / "state" / "rename-journal.json";

  BatchRenamePage page;
  std::vector<QString> questions;
  page.set_dialogs({nullptr, nullptr, [&questions](QWidget*, const QString& title, const QString&) {
                      questions.push_back(title);
                      return true;
                    }});
  page.resize(1100, 700);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

  auto timer_owner = std::make_unique<ManualTimer>();
  ManualTimer* timer = timer_owner.get();
  std::vector<std::vector<RenameResult>> history;
  BatchRenameController controller(
      page, BatchRenameControllerSeams{make_local_rename_engine(journal), std::move(timer_owner)},
      [] { return std::vector<fs::path>{}; },
      [&journal](const std::vector<fs::path>&) { return std::vector<fs::path>{journal}; },
      [&history](const std::vector<RenameResult>& results) {
        history.push_back(results);
        return true;
      });
  ASSERT_TRUE(process_until([&] { return !controller.state().loading; }));
  ASSERT_TRUE(controller.state().journal_ready);
  EXPECT_FALSE(page.undo_button->isEnabled());

  // Import: the folder dropped on the page lists its files in path order.
  drop_on(page, photos);
  ASSERT_TRUE(process_until([&] { return !controller.state().discovering && page.table->rowCount() == 3; }));
  EXPECT_EQ(page.all_paths(), (std::vector<fs::path>{photos / "a.jpg", photos / "b.jpg", photos / "c.txt"}));
  EXPECT_EQ(page.count_label->text(), QStringLiteral("已添加 3 个文件"));

  // Before a name is typed the rows wait, none marked as an error.
  ASSERT_TRUE(timer->fire());
  ASSERT_TRUE(process_until([&] { return controller.state().plan_size == 3; }));
  for (int row = 0; row < 3; ++row) {
    const QTableWidgetItem* status = page.table->item(row, RenameFileTable::STATUS_COLUMN);
    EXPECT_EQ(status->text(), QStringLiteral("等待预览"));
    EXPECT_NE(status->foreground().color(), QColor(color("error")));
  }
  EXPECT_EQ(page.message_label->text(), QStringLiteral("添加文件并设置规则，即可预览改名"));
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("开始改名（0）"));

  // Rule and preview: nothing on disk changes.
  // Chinese text arrives from the input method as one committed string.
  QInputMethodEvent typed;
  typed.setCommitString(QStringLiteral("旅行"));
  QCoreApplication::sendEvent(page.rule_panel->name_edit, &typed);
  ASSERT_EQ(page.rule_panel->name_edit->text(), QStringLiteral("旅行"));
  ASSERT_TRUE(timer->fire());
  ASSERT_TRUE(process_until([&] { return page.ready_count() == 3; }));
  const QString previewed[] = {QStringLiteral("旅行_001.jpg"), QStringLiteral("旅行_002.jpg"),
                               QStringLiteral("旅行_003.txt")};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(page.table->item(row, RenameFileTable::TARGET_COLUMN)->text(), previewed[row]);
    EXPECT_EQ(page.table->item(row, RenameFileTable::STATUS_COLUMN)->text(), QStringLiteral("可改名"));
  }
  EXPECT_EQ(page.message_label->text(), QStringLiteral("预览已就绪，可改名 3 个文件"));
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("开始改名（3）"));
  EXPECT_EQ(folder_contents(photos), original);

  // Rename: every file under its new name, contents untouched.
  QTest::mouseClick(page.execute_button, Qt::LeftButton);
  ASSERT_EQ(questions, std::vector<QString>{QStringLiteral("确认批量改名")});
  ASSERT_TRUE(process_until([&] { return !controller.state().mutating; }));
  const std::vector<std::pair<std::string, std::string>> renamed{
      {"旅行_001.jpg", "first"}, {"旅行_002.jpg", "second"}, {"旅行_003.txt", "third"}};
  EXPECT_EQ(folder_contents(photos), renamed);
  EXPECT_TRUE(fs::is_regular_file(journal));
  EXPECT_EQ(page.message_label->text(), QStringLiteral("处理完成：成功 3 项，跳过或未完成 0 项"));
  EXPECT_EQ(page.table->item(0, RenameFileTable::STATUS_COLUMN)->text(), QStringLiteral("已改名"));
  EXPECT_EQ(page.all_paths().front(), photos / "旅行_001.jpg");
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].size(), 3u);
  EXPECT_EQ(history[0][0].source, photos / "a.jpg");
  EXPECT_EQ(history[0][0].target, photos / "旅行_001.jpg");
  EXPECT_TRUE(page.undo_button->isEnabled());
  EXPECT_FALSE(page.execute_button->isEnabled());

  // Undo: the former names come back and the history hears of it.
  QTest::mouseClick(page.undo_button, Qt::LeftButton);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1], QStringLiteral("撤销上一次改名"));
  ASSERT_TRUE(process_until([&] { return !controller.state().mutating; }));
  EXPECT_EQ(folder_contents(photos), original);
  ASSERT_EQ(history.size(), 2u);
  ASSERT_EQ(history[1].size(), 3u);
  for (const auto& restored : history[1]) EXPECT_EQ(restored.status, ResultStatus::success);
  EXPECT_EQ(page.all_paths(), (std::vector<fs::path>{photos / "a.jpg", photos / "b.jpg", photos / "c.txt"}));
  EXPECT_FALSE(page.undo_button->isEnabled());
  // The undo's own outcome, not the rename's words again.
  EXPECT_EQ(page.message_label->text(), QStringLiteral("撤销完成：已恢复 3 项，跳过或未完成 0 项"));

  // The undo asked for a preview: the table shows the names on disk and the
  // start button counts them again, with no rule touched; the summary stays.
  ASSERT_TRUE(timer->fire());
  ASSERT_TRUE(process_until([&] { return page.ready_count() == 3; }));
  const QString restored[] = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.txt")};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(page.table->item(row, RenameFileTable::NAME_COLUMN)->text(), restored[row]);
    EXPECT_EQ(page.table->item(row, RenameFileTable::TARGET_COLUMN)->text(), previewed[row]);
    EXPECT_EQ(page.table->item(row, RenameFileTable::STATUS_COLUMN)->text(), QStringLiteral("可改名"));
  }
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("开始改名（3）"));
  EXPECT_TRUE(page.execute_button->isEnabled());
  EXPECT_EQ(page.message_label->text(), QStringLiteral("撤销完成：已恢复 3 项，跳过或未完成 0 项"));

  EXPECT_TRUE(controller.close());
}

}  // namespace
}  // namespace kovra
