/*
 * Checks the product collection page as the rest of the app drives it. The page is filled through
 * set_tasks with JSON task records, its state is switched with set_busy and set_notice, and what
 * the user enters is read back through selected_kinds, output_path, input_text and zip_enabled.
 * The tests also check that each button emits only its own request signal. Row selection is kept
 * by task id across refreshes, and it decides which buttons are enabled and which message the
 * notice shows.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "app/platform/home_folder.h"
#include "app/product/product_errors.h"
#include "app/ui/product/product_collection_page.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Progress is taken as Json, so tests can pass negative, fractional or huge values as well as
// plain integers.
Json task(const std::string& id, const std::string& status, const std::string& message = "", Json progress = 0) {
  return Json{{"id", id},
              {"source", "https://v.douyin.com/" + id + "/"},
              {"title", "商品 " + id},
              {"status", status},
              {"progress", std::move(progress)},
              {"message", message}};
}

// Assumes the cell has an item; a missing one would be dereferenced as null.
QString cell(const ProductCollectionPage& page, int row, int column) { return page.table->item(row, column)->text(); }

TEST(ProductCollectionPage, StartsIdleWithItsDefaults) {
  // Without a path, the default save folder is Downloads/商品采集 under the current home folder, shown
  // with native separators; a given path is shown as it is.
  const fs::path home_default = current_home_folder() / "Downloads" / "商品采集";
  ProductCollectionPage page(std::nullopt);
  EXPECT_EQ(page.objectName(), QStringLiteral("productCollectionPage"));
  EXPECT_EQ(page.output_edit->text(), QDir::toNativeSeparators(QString::fromStdString(home_default.string())));
  EXPECT_EQ(ProductCollectionPage(fs::path("/data/商品")).output_edit->text(), QStringLiteral("/data/商品"));

  EXPECT_TRUE(page.cancel_button->isHidden());
  EXPECT_TRUE(page.start_button->isEnabled());
  EXPECT_FALSE(page.retry_button->isEnabled());
  EXPECT_FALSE(page.open_button->isEnabled());
  EXPECT_FALSE(page.clear_history_button->isEnabled());
  EXPECT_TRUE(page.login_button->isEnabled());
  EXPECT_TRUE(page.open_download_button->isEnabled());
  EXPECT_FALSE(page.empty_label->isHidden());
  EXPECT_EQ(page.count_label->text(), QStringLiteral("已添加 0 个商品"));
  EXPECT_EQ(page.notice_label->text(), QStringLiteral("添加商品链接并设置内容，即可开始采集"));
  EXPECT_EQ(page.notice_label->textFormat(), Qt::PlainText);
  EXPECT_FALSE(page.zip_checkbox->isChecked());
  EXPECT_EQ(page.start_button->objectName(), QStringLiteral("productStartButton"));
  EXPECT_EQ(page.table->objectName(), QStringLiteral("productTable"));
  EXPECT_EQ(page.products_card->property("card"), true);
  EXPECT_EQ(page.start_button->cursor().shape(), Qt::PointingHandCursor);

  // The kind grid, row by row, and its first state.
  QGridLayout* grid = nullptr;
  // Takes the first nested grid layout in the settings card; itemAt(i)->layout() is null for
  // widget items, so those are skipped.
  for (int i = 0; i < page.settings_card->layout()->count() && !grid; ++i) {
    grid = qobject_cast<QGridLayout*>(page.settings_card->layout()->itemAt(i)->layout());
  }
  ASSERT_NE(grid, nullptr);
  const QStringList texts{QStringLiteral("商品主图"), QStringLiteral("详情图片"), QStringLiteral("SKU 图片"),
                          QStringLiteral("商品视频"), QStringLiteral("买家秀")};
  for (int i = 0; i < 5; ++i) {
    // The kinds sit two to a row, with index i at row i/2 and column i%2: i=3 goes to (1,1) and
    // i=4 to (2,0), which leaves (2,1) empty.
    auto* box = qobject_cast<QCheckBox*>(grid->itemAtPosition(i / 2, i % 2)->widget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), texts[i]);
    EXPECT_EQ(box, page.kind_checkboxes[static_cast<std::size_t>(i)].second);
  }
  EXPECT_EQ(grid->itemAtPosition(2, 1), nullptr);
  // At start only the first three kinds are checked.
  EXPECT_EQ(page.selected_kinds(), (std::vector<std::string>{"main", "detail", "sku"}));
}

TEST(ProductCollectionPage, EachButtonEmitsOnlyItsOwnRequest) {
  ProductCollectionPage page(fs::path("/out"));
  // A failed and selected task keeps retry, open and clear history enabled; a click on a disabled
  // button would emit nothing.
  page.set_tasks({task("a", "failed")});
  page.table->selectRow(0);
  const std::vector<std::pair<QPushButton*, void (ProductCollectionPage::*)()>> buttons{
      {page.start_button, &ProductCollectionPage::start_requested},
      {page.cancel_button, &ProductCollectionPage::cancel_requested},
      {page.login_button, &ProductCollectionPage::login_requested},
      {page.retry_button, &ProductCollectionPage::retry_requested},
      {page.open_button, &ProductCollectionPage::open_requested},
      {page.open_download_button, &ProductCollectionPage::open_download_requested},
      {page.clear_history_button, &ProductCollectionPage::clear_history_requested},
  };
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  // All seven spies exist before the first click, so each one counts from zero.
  for (const auto& [button, signal] : buttons) spies.push_back(std::make_unique<QSignalSpy>(&page, signal));
  // The cancel button is hidden until the page is busy, so it is shown before the clicks.
  page.cancel_button->setVisible(true);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    buttons[i].first->click();
    // After click i, spies 0 to i read 1 and the later ones 0; for i=2 that is 1,1,1,0,0,0,0. A
    // stray or doubled signal would break the pattern.
    for (std::size_t j = 0; j < spies.size(); ++j) EXPECT_EQ(spies[j]->count(), j <= i ? 1 : 0) << i << " " << j;
  }

  page.links_edit->setPlainText(QStringLiteral("x"));
  // Clear empties the links and emits none of the seven requests.
  page.clear_button->click();
  EXPECT_TRUE(page.links_edit->toPlainText().isEmpty());
  for (const auto& spy : spies) EXPECT_EQ(spy->count(), 1);
}

TEST(ProductCollectionPage, FillsTheTableFromTheTasks) {
  ProductCollectionPage page(fs::path("/out"));
  Json bare{{"id", "b"}};
  Json source_only{{"id", "s"}, {"source", "https://v.douyin.com/<b>x</b>/"}, {"title", ""}};
  Json strange = task("c", "paused", "", 45.9);
  // Edge cases: a record with only an id, a source holding markup with a blank title, fractional,
  // negative, over-100 and huge progress, and an empty status.
  page.set_tasks({task("a", "cancelling", "正在停止保存…", -3), bare, source_only, strange,
                  task("d", "partial", "", 130), task("e", "", "", 1e300)});

  ASSERT_EQ(page.table->rowCount(), 6);
  EXPECT_EQ(cell(page, 0, 0), QStringLiteral("商品 a · v.douyin.com/a"));
  EXPECT_EQ(page.table->item(0, 0)->data(Qt::UserRole).toString(), QStringLiteral("a"));
  // "cancelling" gets its own label, and the task's message becomes the cell's tool tip.
  EXPECT_EQ(cell(page, 0, 1), QStringLiteral("正在停止"));
  EXPECT_EQ(page.table->item(0, 1)->toolTip(), QStringLiteral("正在停止保存…"));
  // Negative progress is clamped to 0%.
  EXPECT_EQ(cell(page, 0, 2), QStringLiteral("0%"));
  // With neither title nor source, a placeholder is shown and there is no tool tip; a missing
  // status leaves its cell empty.
  EXPECT_EQ(cell(page, 1, 0), QStringLiteral("等待识别商品"));
  EXPECT_TRUE(page.table->item(1, 0)->toolTip().isEmpty());
  EXPECT_EQ(cell(page, 1, 1), QString());
  EXPECT_EQ(cell(page, 1, 2), QStringLiteral("0%"));
  // A blank title falls back to the full source text.
  EXPECT_EQ(cell(page, 2, 0), QStringLiteral("https://v.douyin.com/<b>x</b>/"));
  // Tool tips show markup as text.
  EXPECT_FALSE(Qt::mightBeRichText(page.table->item(2, 0)->toolTip()) &&
               page.table->item(2, 0)->toolTip().contains(QStringLiteral("<b>")));
  // An unknown status is shown as its raw text, and 45.9 is cut down to 45%.
  EXPECT_EQ(cell(page, 3, 1), QStringLiteral("paused"));
  EXPECT_EQ(cell(page, 3, 2), QStringLiteral("45%"));
  EXPECT_EQ(cell(page, 4, 1), QStringLiteral("部分完成"));
  EXPECT_EQ(cell(page, 4, 2), QStringLiteral("100%"));
  // Both 130 and 1e300 are clamped to 100%.
  EXPECT_EQ(cell(page, 5, 2), QStringLiteral("100%"));
  EXPECT_EQ(page.count_label->text(), QStringLiteral("已添加 6 个商品"));
  EXPECT_TRUE(page.empty_label->isHidden());
  // No row is selected, so retry stays off even though a failed task is listed.
  EXPECT_FALSE(page.retry_button->isEnabled());
  EXPECT_TRUE(page.clear_history_button->isEnabled());

  // Tasks of one title from two batches show their links' marks; a long
  // title gives way in its middle, so the mark stays in sight.
  page.set_tasks(
      {task("1", "failed"), Json{{"id", "2"},
                                 {"source", "https://haohuo.jinritemai.com/views/product/item2?id=3612345678901"},
                                 {"title", "商品 1"}}});
  EXPECT_EQ(cell(page, 0, 0), QStringLiteral("商品 1 · v.douyin.com/1"));
  // The second link carries an id query, so its mark is that id rather than host and path.
  EXPECT_EQ(cell(page, 1, 0), QStringLiteral("商品 1 · ID 3612345678901"));
  EXPECT_EQ(page.table->textElideMode(), Qt::ElideMiddle);

  const QStringList labels{QStringLiteral("等待采集"), QStringLiteral("正在采集"), QStringLiteral("正在保存"),
                           QStringLiteral("采集完成"), QStringLiteral("采集失败"), QStringLiteral("已取消")};
  const std::vector<std::string> statuses{"queued", "collecting", "downloading", "completed", "failed", "cancelled"};
  std::vector<Json> all;
  for (const std::string& status : statuses) all.push_back(task(status, status));
  page.set_tasks(all);
  // Each of the six known statuses gets its label, in the order of the two lists.
  for (int row = 0; row < 6; ++row) EXPECT_EQ(cell(page, row, 1), labels[row]);

  // Cells cannot be edited; a click selects one whole row.
  EXPECT_EQ(page.table->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(page.table->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(page.table->selectionMode(), QAbstractItemView::SingleSelection);

  page.set_tasks({});
  // An empty list brings back the empty label and disables clear history.
  EXPECT_EQ(page.table->rowCount(), 0);
  EXPECT_FALSE(page.empty_label->isHidden());
  EXPECT_FALSE(page.clear_history_button->isEnabled());
}

TEST(ProductCollectionPage, KeepsTheSelectedTaskAndShowsItsMessage) {
  ProductCollectionPage page(fs::path("/out"));
  page.set_tasks({task("a", "failed", "失败 <i>a</i>"), task("b", "completed", "")});
  // Nothing is selected until a row is picked.
  EXPECT_EQ(page.selected_task_id(), std::nullopt);
  page.table->selectRow(0);
  EXPECT_EQ(page.selected_task_id(), "a");
  // Picking a row shows that task's message in the notice, markup included as text.
  EXPECT_EQ(page.notice_label->text(), QStringLiteral("失败 <i>a</i>"));
  EXPECT_TRUE(page.retry_button->isEnabled());
  EXPECT_TRUE(page.open_button->isEnabled());

  page.set_notice("其他");
  // The refresh moves task "a" from row 0 to row 2; the selection follows its id, and the new
  // message replaces the notice set just before.
  page.set_tasks({task("x", "queued"), task("b", "completed", ""), task("a", "failed", "再次失败")});
  EXPECT_EQ(page.selected_task_id(), "a");
  EXPECT_EQ(page.table->currentRow(), 2);
  EXPECT_EQ(page.table->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(page.notice_label->text(), QStringLiteral("再次失败"));

  page.table->selectRow(1);  // an empty message keeps the notice
  EXPECT_EQ(page.notice_label->text(), QStringLiteral("再次失败"));

  // Once the selected task is gone, the selection is cleared and retry turns off.
  page.set_tasks({task("x", "queued")});
  EXPECT_EQ(page.selected_task_id(), std::nullopt);
  EXPECT_FALSE(page.retry_button->isEnabled());
}

TEST(ProductCollectionPage, BusyLocksTheInputsButNotTheTable) {
  ProductCollectionPage page(fs::path("/out"));
  page.set_tasks({task("a", "failed")});
  page.table->selectRow(0);
  // The table stays enabled while busy, so a task can still be selected and opened.
  page.set_busy(true);
  for (QWidget* input : std::initializer_list<QWidget*>{
           page.links_edit, page.output_edit, page.choose_button, page.paste_button, page.clear_button,
           page.start_button, page.zip_checkbox, page.retry_button, page.clear_history_button}) {
    EXPECT_FALSE(input->isEnabled()) << input->metaObject()->className();
  }
  for (const auto& [kind, box] : page.kind_checkboxes) EXPECT_FALSE(box->isEnabled()) << kind;
  EXPECT_FALSE(page.cancel_button->isHidden());
  EXPECT_TRUE(page.cancel_button->isEnabled());
  EXPECT_TRUE(page.open_button->isEnabled());
  EXPECT_TRUE(page.login_button->isEnabled());
  EXPECT_TRUE(page.open_download_button->isEnabled());
  EXPECT_TRUE(page.table->isEnabled());

  page.set_busy(false);
  // Retry comes back after busy ends because the failed task is still selected.
  EXPECT_TRUE(page.retry_button->isEnabled());
  EXPECT_TRUE(page.start_button->isEnabled());
  EXPECT_TRUE(page.cancel_button->isHidden());
}

TEST(ProductCollectionPage, ReadsKindsSaveLocationAndLinks) {
  ProductCollectionPage page(fs::path("/out"));
  for (const auto& [kind, box] : page.kind_checkboxes) box->setChecked(false);
  EXPECT_TRUE(page.selected_kinds().empty());
  page.kind_checkboxes[3].second->setChecked(true);
  page.kind_checkboxes[0].second->setChecked(true);
  // The result follows checkbox order, not the order of checking: box 3 was checked before box 0,
  // yet main comes first.
  EXPECT_EQ(page.selected_kinds(), (std::vector<std::string>{"main", "video"}));

  // Blanks including the ideographic space count as empty, so output_path throws ProductError
  // instead of returning a path.
  page.output_edit->setText(QStringLiteral(" \u3000 "));
  try {
    page.output_path();
    ADD_FAILURE() << "a blank save location was taken";
  } catch (const product::ProductError& refused) {
    EXPECT_STREQ(refused.what(), "请选择商品保存位置。");
  }
  page.output_edit->setText(QStringLiteral("  ~/商品  "));
  // The text is trimmed and a leading ~ becomes the current home folder.
  EXPECT_EQ(page.output_path(), current_home_folder() / "商品");
  page.output_edit->setText(QStringLiteral("relative/dir"));
  // A relative path is returned as it is, not resolved.
  EXPECT_EQ(page.output_path(), fs::path("relative/dir"));

  page.links_edit->setPlainText(QStringLiteral("  a\n\nb  "));
  // The links text is returned untrimmed; splitting it is left to the caller.
  EXPECT_EQ(page.input_text(), "  a\n\nb  ");
  page.zip_checkbox->setChecked(true);
  EXPECT_TRUE(page.zip_enabled());
}

TEST(ProductCollectionPage, ChoosesTheSaveFolder) {
  ProductCollectionPage page(fs::path("/out"));
  QString started_in;
  QString answer = QStringLiteral("/chosen");
  // The injected chooser replaces the folder dialog and receives the page, the dialog title and
  // the starting folder.
  page.set_directory_chooser([&](QWidget* parent, const QString& title, const QString& start) {
    EXPECT_EQ(parent, &page);
    EXPECT_EQ(title, QStringLiteral("选择商品保存位置"));
    started_in = start;
    return answer;
  });
  page.output_edit->setText(QStringLiteral(" /data "));
  page.choose_button->click();
  // The chooser starts in the field's trimmed text.
  EXPECT_EQ(started_in, QStringLiteral("/data"));
  EXPECT_EQ(page.output_edit->text(), QStringLiteral("/chosen"));

  page.output_edit->clear();
  answer.clear();
  page.choose_button->click();
  // With an empty field it starts in Downloads under the home folder, and an empty answer, as from
  // a cancelled choice, leaves the field unchanged.
  EXPECT_EQ(started_in, QString::fromStdString((current_home_folder() / "Downloads").string()));
  EXPECT_TRUE(page.output_edit->text().isEmpty());
}

TEST(ProductCollectionPage, PasteAppendsTheTrimmedClipboardOnANewLine) {
  ProductCollectionPage page(fs::path("/out"));
  QApplication::clipboard()->setText(QStringLiteral("  https://v.douyin.com/b/ \n"));
  page.paste_button->click();
  // The clipboard text is trimmed before it goes in.
  EXPECT_EQ(page.links_edit->toPlainText(), QStringLiteral("https://v.douyin.com/b/"));

  page.links_edit->setPlainText(QStringLiteral(" https://v.douyin.com/a/\n\n"));
  page.paste_button->click();
  // Trailing blank lines are dropped and the new link goes on its own line, while the existing
  // text keeps its leading space.
  EXPECT_EQ(page.links_edit->toPlainText(), QStringLiteral(" https://v.douyin.com/a/\nhttps://v.douyin.com/b/"));

  QApplication::clipboard()->setText(QStringLiteral(" \t\u3000"));
  page.paste_button->click();
  // A clipboard holding only whitespace, including the ideographic space, adds nothing.
  EXPECT_EQ(page.links_edit->toPlainText(), QStringLiteral(" https://v.douyin.com/a/\nhttps://v.douyin.com/b/"));
}

TEST(ProductCollectionPage, NoticeShowsMarkupAsText) {
  ProductCollectionPage page(fs::path("/out"));
  page.set_notice("<b>粗体</b>");
  EXPECT_EQ(page.notice_label->text(), QStringLiteral("<b>粗体</b>"));
  // The ignored horizontal policy together with word wrap lets a long notice wrap instead of
  // widening the page.
  EXPECT_EQ(page.notice_label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
  EXPECT_TRUE(page.notice_label->wordWrap());
}

}  // namespace
}  // namespace kovra
