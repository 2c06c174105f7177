// The batch rename page and its file table: rows, statuses and colours, the
// tri-state select-all box, counts, removal, drops of local files, the busy
// state, the message line and the routing of the page's requests.

#include "app/ui/rename/batch_rename_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/rename/path_identity.h"
#include "app/theme/colors.h"
#include "app/ui/rename/rename_file_table.h"
#include "app/ui/rename/rename_rule_panel.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using rename::PlanStatus;
using rename::RenameEntry;
using rename::RenameResult;
using rename::ResultStatus;
using Col = RenameFileTable::Column;

// The item must exist at that row and column, or this dereferences null.
QString cell(const BatchRenamePage& page, int row, int column) { return page.table->item(row, column)->text(); }
QString tip(const BatchRenamePage& page, int row, int column) { return page.table->item(row, column)->toolTip(); }
// Gives the colour as #RRGGBB, upper-cased, so it compares equal to theme() whatever letter case
// either side uses.
QString colour(const BatchRenamePage& page, int row, int column) {
  return page.table->item(row, column)->foreground().color().name(QColor::HexRgb).toUpper();
}
// Upper-cases the theme colour so it matches the form colour() produces.
QString theme(std::string_view key) { return color(key).toUpper(); }

// Changing the check state on the item itself takes the same path as a user's click, as the counts
// of selection_changed in later tests show.
void set_checked(BatchRenamePage& page, int row, bool checked) {
  page.table->item(row, Col::CHECK_COLUMN)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The optional last field is always left empty, and the message defaults to empty.
RenameEntry entry(const char* source, const char* target, PlanStatus status, const char* message = "") {
  return {source, target, status, message, std::nullopt};
}

// A page with rows /d/0.txt ... /d/<n-1>.txt, all checked.
void fill(BatchRenamePage& page, int n) {
  std::vector<fs::path> paths;
  // Each path is distinct, so none is folded into another row and the table holds exactly n rows.
  for (int i = 0; i < n; ++i) paths.emplace_back("/d/" + std::to_string(i) + ".txt");
  page.add_files(paths);
}

TEST(BatchRenamePageTest, ANewPageIsIdleWithNothingToRename) {
  BatchRenamePage page;
  EXPECT_EQ(page.objectName(), QStringLiteral("batchRenamePage"));
  EXPECT_TRUE(page.acceptDrops());
  // The start button shows the number of ready rows, zero on a new page, and stays disabled.
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("开始改名（0）"));
  EXPECT_FALSE(page.execute_button->isEnabled());
  EXPECT_FALSE(page.undo_button->isEnabled());
  // The stop button is shown only while the page is busy.
  EXPECT_TRUE(page.cancel_button->isHidden());
  EXPECT_EQ(page.select_all_checkbox->checkState(), Qt::Unchecked);
  EXPECT_FALSE(page.recursive());
  for (QPushButton* button : {page.files_button, page.folders_button, page.completed_button, page.clear_button,
                              page.remove_button}) {
    EXPECT_TRUE(button->isEnabled());
  }
  EXPECT_EQ(page.count_label->text(), QStringLiteral("已添加 0 个文件"));
  EXPECT_EQ(page.selection_label->text(), QStringLiteral("已选 0 项 · 可改名 0 项"));
  EXPECT_EQ(page.message_label->text(), QStringLiteral("添加文件并设置规则，即可预览改名"));
  // A section of -1 means no column is sorted, so rows stay in the order they were added.
  EXPECT_EQ(page.table->horizontalHeader()->sortIndicatorSection(), -1);
  EXPECT_EQ(page.table->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(page.table->textElideMode(), Qt::ElideMiddle);
  // The page reports the rule panel's options as its own.
  EXPECT_EQ(page.options(), page.rule_panel->options());
}

TEST(BatchRenamePageTest, ButtonsSendTheirRequestsWithoutArguments) {
  BatchRenamePage page;
  QSignalSpy files(&page, &BatchRenamePage::files_requested);
  QSignalSpy folders(&page, &BatchRenamePage::folders_requested);
  QSignalSpy completed(&page, &BatchRenamePage::completed_requested);
  QSignalSpy execute(&page, &BatchRenamePage::execute_requested);
  QSignalSpy undo(&page, &BatchRenamePage::undo_requested);
  QSignalSpy cancel(&page, &BatchRenamePage::cancel_requested);
  QTest::mouseClick(page.files_button, Qt::LeftButton);
  QTest::mouseClick(page.folders_button, Qt::LeftButton);
  QTest::mouseClick(page.completed_button, Qt::LeftButton);
  page.add_files({"/d/a.txt"});
  // A plan with one ready row is what enables the start button. The undo button needs
  // set_undo_available as well.
  page.set_plan({entry("/d/a.txt", "/d/b.txt", PlanStatus::ready)});
  page.set_undo_available(true);
  page.show();
  QTest::mouseClick(page.execute_button, Qt::LeftButton);
  QTest::mouseClick(page.undo_button, Qt::LeftButton);
  // Going busy reveals the stop button, so it can be clicked.
  page.set_busy(true, {});
  QTest::mouseClick(page.cancel_button, Qt::LeftButton);
  // Each click emits its own request exactly once.
  for (const QSignalSpy* spy : {&files, &folders, &completed, &execute, &undo, &cancel}) EXPECT_EQ(spy->count(), 1);
}

// A RenameIntents that records which request arrived.
struct RecordedIntents : RenameIntents {
  void choose_files() override { calls.push_back("files"); }
  void choose_folder() override { calls.push_back("folder"); }
  void import_completed() override { calls.push_back("completed"); }
  void import_paths(const std::vector<fs::path>& paths) override {
    // Records only the first path, which is enough for the single-path drop below.
    calls.push_back("import " + paths.front().string());
  }
  void request_preview() override { calls.push_back("preview"); }
  // Throws instead of recording. The later undo and cancel entries in the test show that the
  // failure does not stop routing.
  void execute() override { throw std::runtime_error("failures stay out of the event loop"); }
  void undo() override { calls.push_back("undo"); }
  void cancel() override { calls.push_back("cancel"); }
  std::vector<std::string> calls;
};

TEST(BatchRenamePageTest, BindRoutesTheRequestsUntilTheReceiverGoes) {
  BatchRenamePage page;
  RecordedIntents intents;
  auto receiver = std::make_unique<QObject>();
  // Routing lives only as long as the receiver; destroying the receiver ends it.
  page.bind(receiver.get(), intents);
  Q_EMIT page.files_requested();
  Q_EMIT page.folders_requested();
  Q_EMIT page.completed_requested();
  Q_EMIT page.dropped_paths({"/d/x"});
  // Both options_changed and selection_changed lead to request_preview, which is why the expected
  // list holds two preview entries.
  Q_EMIT page.options_changed();
  Q_EMIT page.selection_changed();
  Q_EMIT page.execute_requested();
  Q_EMIT page.undo_requested();
  Q_EMIT page.cancel_requested();
  EXPECT_EQ(intents.calls, (std::vector<std::string>{"files", "folder", "completed", "import /d/x", "preview",
                                                      "preview", "undo", "cancel"}));
  // With the receiver gone, the next undo request reaches nothing, so the count stays at eight.
  receiver.reset();
  Q_EMIT page.undo_requested();
  EXPECT_EQ(intents.calls.size(), 8u);
}

TEST(BatchRenamePageTest, AddedRowsAreUniqueByTheirNormalisedPathWithLetterCaseKept) {
  BatchRenamePage page;
  QSignalSpy changed(&page, &BatchRenamePage::selection_changed);
  // Five inputs become three rows. "./" and "y/.." both collapse onto /d/x.txt, X.txt stays
  // separate because letter case is kept, and the relative path is made absolute.
  page.add_files({"/d/x.txt", "/d/./x.txt", "/d/y/../x.txt", "/d/X.txt", "rel.txt"});
  // One call to add_files sends one selection_changed, however many rows it adds.
  EXPECT_EQ(changed.count(), 1);
  const std::vector<fs::path> expected{"/d/x.txt", "/d/X.txt", rename::absolute_lexical_text("rel.txt")};
  EXPECT_EQ(page.all_paths(), expected);

  EXPECT_EQ(page.table->item(0, Col::CHECK_COLUMN)->checkState(), Qt::Checked);
  // The check column can be checked but not edited.
  EXPECT_EQ(page.table->item(0, Col::CHECK_COLUMN)->flags(),
            Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  EXPECT_EQ(cell(page, 0, Col::NAME_COLUMN), QStringLiteral("x.txt"));
  EXPECT_EQ(tip(page, 0, Col::NAME_COLUMN), QStringLiteral("/d/x.txt"));
  // UserRole keeps the full path while the cell shows only the file name.
  EXPECT_EQ(page.table->item(0, Col::NAME_COLUMN)->data(Qt::UserRole).toString(), QStringLiteral("/d/x.txt"));
  // A dash marks a row that has no target yet.
  EXPECT_EQ(cell(page, 0, Col::TARGET_COLUMN), QStringLiteral("—"));
  EXPECT_EQ(cell(page, 0, Col::STATUS_COLUMN), QStringLiteral("等待预览"));
  EXPECT_EQ(page.count_label->text(), QStringLiteral("已添加 3 个文件"));

  page.add_files({"/d/x.txt"});
  EXPECT_EQ(changed.count(), 1) << "nothing new, nothing said";
  // While busy, add_files is ignored, so the table keeps its three rows.
  page.set_busy(true, {});
  page.add_files({"/d/new.txt"});
  EXPECT_EQ(page.table->rowCount(), 3);
}

TEST(BatchRenamePageTest, APlanShowsOnCheckedRowsWithTheColoursOfItsStatuses) {
  BatchRenamePage page;
  page.add_files({"/d/a", "/d/b", "/d/c", "/d/d", "/d/e", "/d/f", "/d/g", "/d/h"});
  // Row h is unchecked, so its ready entry in the plan must not appear.
  set_checked(page, 7, false);
  QSignalSpy changed(&page, &BatchRenamePage::selection_changed);
  page.set_plan({
      entry("/d/a", "/d/A1", PlanStatus::ready),
      entry("/d/b", "/d/b", PlanStatus::unchanged),
      entry("/d/c", "/d/c2", PlanStatus::conflict, "目标文件已存在"),
      entry("/d/d", "/d/d", PlanStatus::invalid, "名称无效"),
      entry("/d/e", "/d/e", PlanStatus::missing),
      entry("/d/f", "/d/f", PlanStatus::blocked, "文件正在使用，请等待任务结束"),
      entry("/d/g", "/d/g-old", PlanStatus::blocked),
      entry("/d/g", "/d/G1", PlanStatus::ready),  // the later entry of a key wins
      entry("/d/h", "/d/H1", PlanStatus::ready),  // the row is not checked
      entry("/d/zz", "/d/zz1", PlanStatus::ready),  // no such row
  });
  // Setting a plan does not count as a selection change.
  EXPECT_EQ(changed.count(), 0);
  struct Row {
    const char* target;
    const char* label;
    std::string_view colour_key;
  };
  // A conflict shows muted, not as an error. Only the later entry for /d/g is used, and the
  // unchecked row h keeps the waiting dash.
  const Row rows[] = {{"A1", "可改名", "success"},    {"b", "无需修改", "muted"},     {"c2", "重名冲突", "muted"},
                      {"d", "名称无效", "error"},     {"e", "文件不存在", "error"},   {"f", "暂不可改名", "error"},
                      {"G1", "可改名", "success"},    {"—", "等待预览", "muted"}};
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(cell(page, row, Col::TARGET_COLUMN), QString::fromUtf8(rows[row].target));
    // In each of these rows the target text is brand coloured, whatever the status.
    EXPECT_EQ(colour(page, row, Col::TARGET_COLUMN), theme("brand"));
    EXPECT_EQ(cell(page, row, Col::STATUS_COLUMN), QString::fromUtf8(rows[row].label));
    EXPECT_EQ(colour(page, row, Col::STATUS_COLUMN), theme(rows[row].colour_key));
  }
  // A plan entry's message becomes the tooltip of the status cell.
  EXPECT_EQ(tip(page, 5, Col::STATUS_COLUMN), QStringLiteral("文件正在使用，请等待任务结束"));
  EXPECT_EQ(tip(page, 0, Col::TARGET_COLUMN), QStringLiteral("/d/A1"));
  // With no target, the target tooltip is empty.
  EXPECT_EQ(tip(page, 7, Col::TARGET_COLUMN), QString());
  // Rows a and g are ready. h is unchecked and zz has no row, so the count is 2.
  EXPECT_EQ(page.ready_count(), 2);
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("开始改名（2）"));
  EXPECT_TRUE(page.execute_button->isEnabled());
  // Seven of the eight rows are checked, and two of them can be renamed.
  EXPECT_EQ(page.selection_label->text(), QStringLiteral("已选 7 项 · 可改名 2 项"));

  // An empty plan returns every row to waiting and disables the start button.
  page.set_plan({});
  EXPECT_EQ(cell(page, 0, Col::TARGET_COLUMN), QStringLiteral("—"));
  EXPECT_EQ(colour(page, 0, Col::TARGET_COLUMN), theme("brand"));
  EXPECT_EQ(cell(page, 0, Col::STATUS_COLUMN), QStringLiteral("等待预览"));
  EXPECT_FALSE(page.execute_button->isEnabled());
}

TEST(BatchRenamePageTest, ResultsMoveRenamedRowsToTheirNewPaths) {
  BatchRenamePage page;
  page.add_files({"/d/x.txt", "/d/y.txt", "/d/v.txt", "/d/w.txt", "/d/u.txt"});
  page.set_plan({entry("/d/x.txt", "/d/z.txt", PlanStatus::ready)});
  page.apply_results({
      {"/d/x.txt", "/d/z.txt", ResultStatus::success, "改名成功"},
      {"/d/y.txt", "/d/y2.txt", ResultStatus::error, "改名失败：权限不足"},
      {"/d/v.txt", "/d/v.txt", ResultStatus::cancelled, "已取消，文件未改名"},
      {"/d/w.txt", "/d/w.txt", ResultStatus::skipped, "该文件无需改名"},
      {"/d/elsewhere.txt", "/d/q.txt", ResultStatus::success, ""},
  });
  // The name cell keeps the old name, while the tooltip and stored path move to the new one; the
  // next plan redraws the name.
  EXPECT_EQ(cell(page, 0, Col::NAME_COLUMN), QStringLiteral("x.txt")) << "the old name until the next plan";
  EXPECT_EQ(tip(page, 0, Col::NAME_COLUMN), QStringLiteral("/d/z.txt"));
  EXPECT_EQ(cell(page, 0, Col::TARGET_COLUMN), QStringLiteral("z.txt"));
  EXPECT_EQ(cell(page, 0, Col::STATUS_COLUMN), QStringLiteral("已改名"));
  EXPECT_EQ(colour(page, 0, Col::STATUS_COLUMN), theme("success"));
  EXPECT_EQ(tip(page, 0, Col::STATUS_COLUMN), QStringLiteral("改名成功"));
  EXPECT_EQ(cell(page, 1, Col::STATUS_COLUMN), QStringLiteral("改名失败"));
  EXPECT_EQ(colour(page, 1, Col::STATUS_COLUMN), theme("error"));
  EXPECT_EQ(cell(page, 2, Col::STATUS_COLUMN), QStringLiteral("已停止"));
  EXPECT_EQ(cell(page, 3, Col::STATUS_COLUMN), QStringLiteral("已跳过"));
  EXPECT_EQ(colour(page, 3, Col::STATUS_COLUMN), theme("muted"));
  // Row u got no result and is untouched. The result for /d/elsewhere.txt matches no row and is
  // ignored.
  EXPECT_EQ(cell(page, 4, Col::STATUS_COLUMN), QStringLiteral("等待预览")) << "no result, untouched";
  // Only the success result moves its row to the target path. Error, cancelled and skipped rows
  // keep their source path.
  EXPECT_EQ(page.all_paths(), (std::vector<fs::path>{"/d/z.txt", "/d/y.txt", "/d/v.txt", "/d/w.txt", "/d/u.txt"}));
  EXPECT_EQ(page.table->item(0, Col::CHECK_COLUMN)->checkState(), Qt::Checked);
  // After results nothing counts as ready, so a fresh plan is needed before another start.
  EXPECT_EQ(page.ready_count(), 0);

  page.set_plan({});
  EXPECT_EQ(cell(page, 0, Col::NAME_COLUMN), QStringLiteral("z.txt"));
  // An unknown status key falls back to the waiting label.
  EXPECT_EQ(rename_status_label("no-such-status"), QStringLiteral("等待预览"));
}

TEST(BatchRenamePageTest, TheSelectAllBoxFollowsTheRowsAndChecksThemAsOneChange) {
  BatchRenamePage page;
  QSignalSpy changed(&page, &BatchRenamePage::selection_changed);
  // On an empty table the click still emits once, but the box stays unchecked because there is
  // nothing to check.
  page.select_all_checkbox->click();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(page.select_all_checkbox->checkState(), Qt::Unchecked) << "an empty table has nothing to check";

  fill(page, 100);
  // Adding rows, which arrive checked, sets the box to checked.
  EXPECT_EQ(page.select_all_checkbox->checkState(), Qt::Checked);
  changed.clear();
  set_checked(page, 1, false);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(page.select_all_checkbox->checkState(), Qt::PartiallyChecked);
  // Clicking a partly checked box checks every row.
  page.select_all_checkbox->click();  // partly checked counts as checked
  EXPECT_EQ(changed.count(), 2);
  // All 100 rows change with one signal, not one per row.
  EXPECT_EQ(page.selected_paths().size(), 100u);
  EXPECT_EQ(page.select_all_checkbox->checkState(), Qt::Checked);
  page.select_all_checkbox->click();
  EXPECT_EQ(changed.count(), 3);
  EXPECT_TRUE(page.selected_paths().empty());
  EXPECT_EQ(page.select_all_checkbox->checkState(), Qt::Unchecked);
  EXPECT_EQ(page.selection_label->text(), QStringLiteral("已选 0 项 · 可改名 0 项"));

  // A change of the other columns is not a change of the selection.
  page.table->item(0, Col::STATUS_COLUMN)->setText(QStringLiteral("x"));
  // Editing a status cell leaves the count at three.
  EXPECT_EQ(changed.count(), 3);
}

TEST(BatchRenamePageTest, CheckingARowDropsThePlanBeforeTellingTheController) {
  BatchRenamePage page;
  fill(page, 2);
  page.set_plan({entry("/d/0.txt", "/d/n0.txt", PlanStatus::ready), entry("/d/1.txt", "/d/n1.txt", PlanStatus::ready)});
  int ready_when_told = -1;
  // Reads ready_count inside the handler, so it proves the plan was dropped before the signal went
  // out.
  QObject::connect(&page, &BatchRenamePage::selection_changed, [&] { ready_when_told = page.ready_count(); });
  set_checked(page, 0, false);
  EXPECT_EQ(ready_when_told, 0);
  EXPECT_FALSE(page.execute_button->isEnabled());

  ready_when_told = -1;
  page.set_plan({entry("/d/1.txt", "/d/n1.txt", PlanStatus::ready)});
  QObject::connect(&page, &BatchRenamePage::options_changed, [&] { ready_when_told = page.ready_count(); });
  page.rule_panel->name_edit->setText(QStringLiteral("新"));
  // Editing the rule's name drops the plan in the same way before options_changed is sent.
  EXPECT_EQ(ready_when_told, 0);
}

TEST(BatchRenamePageTest, RemovingAndClearingTouchOnlyTheListAndSpeakOnce) {
  BatchRenamePage page;
  fill(page, 5);
  set_checked(page, 2, false);
  set_checked(page, 4, false);
  QSignalSpy changed(&page, &BatchRenamePage::selection_changed);
  // Remove deletes the checked rows 0, 1 and 3, leaving the two unchecked ones.
  page.remove_button->click();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(page.all_paths(), (std::vector<fs::path>{"/d/2.txt", "/d/4.txt"}));
  page.remove_button->click();
  // With nothing checked, no row goes, yet the signal is still sent once.
  EXPECT_EQ(changed.count(), 2) << "nothing checked, still one signal";
  EXPECT_EQ(page.table->rowCount(), 2);
  page.clear_button->click();
  page.clear_button->click();
  // Clearing twice emits twice, even when the table is already empty.
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(page.table->rowCount(), 0);
}

TEST(BatchRenamePageTest, SortingByAHeaderReordersThePathsAndCountsAsASelectionChange) {
  BatchRenamePage page;
  page.add_files({"/d/b.txt", "/d/c.txt", "/d/a.txt"});
  QSignalSpy changed(&page, &BatchRenamePage::selection_changed);
  // Setting the sort indicator reorders the rows, all_paths follows the table's order, and one
  // selection_changed is sent.
  page.table->horizontalHeader()->setSortIndicator(Col::NAME_COLUMN, Qt::AscendingOrder);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(page.all_paths(), (std::vector<fs::path>{"/d/a.txt", "/d/b.txt", "/d/c.txt"}));
  page.add_files({"/d/0.txt"});
  // Under ascending name order, 0.txt sorts ahead of a.txt.
  EXPECT_EQ(page.all_paths().front(), fs::path("/d/0.txt")) << "new rows take their sorted place";

  page.set_busy(true, {});
  changed.clear();
  page.table->horizontalHeader()->setSortIndicator(Col::NAME_COLUMN, Qt::DescendingOrder);
  // While busy, a change of sort order sends nothing.
  EXPECT_EQ(changed.count(), 0);
}

QMimeData* urls_data(const QList<QUrl>& urls) {
  // The caller owns the returned object; the drop events in the tests only borrow it.
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

TEST(BatchRenamePageTest, DropsHandOnOnlyLocalFilePaths) {
  BatchRenamePage page;
  QSignalSpy dropped(&page, &BatchRenamePage::dropped_paths);
  // Only the local file URL is kept. The https URL and the file URL with a host name are both left
  // out.
  std::unique_ptr<QMimeData> mixed(urls_data({QUrl(QStringLiteral("https://example.com/a.txt")),
                                             QUrl::fromLocalFile(QStringLiteral("/d/相册")),
                                             QUrl(QStringLiteral("file://server/share/x.txt"))}));
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &enter);
  // Enter is accepted because at least one local path is present.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_EQ(dropped.count(), 1);
  // The non-ASCII local path arrives intact, as the only path in one signal.
  EXPECT_EQ(dropped[0][0].value<std::vector<fs::path>>(), std::vector<fs::path>{"/d/相册"});

  std::unique_ptr<QMimeData> remote(urls_data({QUrl(QStringLiteral("file://server/share/x.txt"))}));
  QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, remote.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &refused);
  // A drag carrying only a file URL with a host has no local path and is refused on enter.
  EXPECT_FALSE(refused.isAccepted());

  page.set_busy(true, {});
  // Busy turns drops off.
  EXPECT_FALSE(page.acceptDrops());
  QDropEvent while_busy(QPointF(5, 5), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &while_busy);
  // A drop sent straight to the page while busy is still refused and emits nothing.
  EXPECT_FALSE(while_busy.isAccepted());
  EXPECT_EQ(dropped.count(), 1);
}

TEST(BatchRenamePageTest, TheBusyStateLocksTheInputsAndOffersOnlyTheStopButton) {
  BatchRenamePage page;
  fill(page, 3);
  page.set_plan({entry("/d/0.txt", "/d/n.txt", PlanStatus::ready)});
  // An earlier error message, so the test can check that going busy replaces both its text and its
  // colour.
  page.set_message("旧消息", true);
  QSignalSpy changed(&page, &BatchRenamePage::selection_changed);
  QSignalSpy options(&page, &BatchRenamePage::options_changed);

  page.set_busy(true, "正在读取本地文件列表");
  EXPECT_EQ(page.message_label->text(), QStringLiteral("正在读取本地文件列表"));
  // The busy message uses the ink colour, not the error colour left from before.
  EXPECT_EQ(page.message_label->styleSheet(), QStringLiteral("color: %1;").arg(color("ink")));
  for (QWidget* input : std::initializer_list<QWidget*>{page.rule_panel, page.table, page.files_button,
                                                        page.folders_button, page.completed_button, page.clear_button,
                                                        page.remove_button, page.recursive_checkbox,
                                                        page.select_all_checkbox}) {
    EXPECT_FALSE(input->isEnabled());
  }
  EXPECT_FALSE(page.cancel_button->isHidden());
  EXPECT_TRUE(page.cancel_button->isEnabled());
  EXPECT_FALSE(page.execute_button->isEnabled());
  // Going busy resets the start count to zero.
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("开始改名（0）"));
  page.set_undo_available(true);
  // Undo offered during busy stays disabled until busy ends.
  EXPECT_FALSE(page.undo_button->isEnabled());

  page.clear_button->click();
  page.rule_panel->name_edit->setText(QStringLiteral("x"));
  EXPECT_EQ(page.table->rowCount(), 3);
  EXPECT_EQ(changed.count(), 0);
  // While busy, clearing and typing a name change no rows and send no signals.
  EXPECT_EQ(options.count(), 0);

  page.set_busy(false, {});
  EXPECT_EQ(page.message_label->text(), QStringLiteral("正在读取本地文件列表")) << "the last message stays";
  EXPECT_TRUE(page.cancel_button->isHidden());
  // The undo offered during busy takes effect once busy ends.
  EXPECT_TRUE(page.undo_button->isEnabled());
  // Leaving busy does not bring back the old plan.
  EXPECT_FALSE(page.execute_button->isEnabled()) << "only the next plan enables the start button";
}

TEST(BatchRenamePageTest, MessagesArePlainTextInTheirColourAndTheRetryLabelLastsUntilTheNextRecount) {
  BatchRenamePage page;
  page.set_message("<b>文件</b> 失败", true);
  EXPECT_EQ(page.message_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(page.message_label->text(), QStringLiteral("<b>文件</b> 失败"));
  // Error messages are drawn in #DC2626 and other messages in #0F172A.
  EXPECT_EQ(page.message_label->styleSheet(), QStringLiteral("color: #DC2626;"));
  EXPECT_FALSE(page.message_label->toolTip().contains(QStringLiteral("<b>文件</b>")))
      << "the tooltip shows the markup literally";
  page.set_message("完成", false);
  EXPECT_EQ(page.message_label->styleSheet(), QStringLiteral("color: #0F172A;"));
  EXPECT_EQ(page.message_label->toolTip(), QStringLiteral("完成"));

  page.show_save_retry(true);
  // Retry mode relabels the start button and enables it with no plan at all.
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("重试保存记录"));
  EXPECT_TRUE(page.execute_button->isEnabled());
  // Invalidating the plan restores the counted label and disables the button again.
  page.invalidate_plan();
  EXPECT_EQ(page.execute_button->text(), QStringLiteral("开始改名（0）"));
  EXPECT_FALSE(page.execute_button->isEnabled());
}

TEST(BatchRenamePageTest, TheDialogSeamAnswersForTheUser) {
  BatchRenamePage page;
  QString asked;
  // Three callbacks in order: the file chooser, the folder chooser and the confirmation.
  page.set_dialogs({[](QWidget*) { return QStringList{QStringLiteral("/d/a.txt")}; },
                    [](QWidget*) { return QString(); },
                    [&asked](QWidget* parent, const QString& title, const QString& text) {
                      asked = title + QLatin1Char('|') + text;
                      // Returns true only when a parent is passed, so a true from confirm shows
                      // the page passes a widget.
                      return parent != nullptr;
                    }});
  EXPECT_EQ(page.choose_files(), std::vector<fs::path>{"/d/a.txt"});
  // An empty string from the folder chooser gives no value.
  EXPECT_FALSE(page.choose_folder().has_value());
  EXPECT_TRUE(page.confirm("确认批量改名", "是否继续？"));
  EXPECT_EQ(asked, QStringLiteral("确认批量改名|是否继续？"));
}

}  // namespace
}  // namespace kovra
