/*
 * Tests the material input card and the material_lines splitter. material_lines turns pasted text
 * into trimmed, non-blank items, and the card's count badge follows those items on every text
 * change, whether condensed or not. Paste rewrites the box as normalised items, while the prefix
 * checkbox and the batch lock decide which controls stay editable. output_path resolves the typed
 * folder with tilde expansion and trimming, and the folder chooser is injected so clicks can be
 * scripted.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/domain/errors.h"
#include "app/ui/download/material_input.h"

namespace kovra {
namespace {

using Items = std::vector<std::string>;

TEST(MaterialLinesTest, SplitsAtEveryBoundaryAndTrimsUnicodeSpace) {
  EXPECT_EQ(material_lines(QString()), Items{});
  // Text made only of spaces, tabs and the ideographic space U+3000 gives no items, just as an
  // empty string does.
  EXPECT_EQ(material_lines(QStringLiteral(" \n\t\n\u3000 ")), Items{});
  EXPECT_EQ(material_lines(QStringLiteral("  a  \n\n b")), (Items{"a", "b"}));
  // The literal is split after \x0b and \x0c because otherwise the hex escapes would swallow the
  // following "f" and "g". Each of CRLF, U+2028, CR, U+2029, VT, FF, 0x1c and U+0085 ends a line,
  // which gives nine items.
  EXPECT_EQ(material_lines(QStringLiteral("a\r\nb\u2028c\rd\u2029e\x0b" "f\x0c" "g\x1ch\u0085i")),
            (Items{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  // Spaces inside an item are kept, while the outer U+3000 and the no-break space U+00A0 are
  // trimmed.
  EXPECT_EQ(material_lines(QStringLiteral("\u3000链接 https://v.douyin.com/x/\u3000\u00a0")),
            Items{"链接 https://v.douyin.com/x/"});
  // Repeated items are kept, so the splitter does no de-duplication.
  EXPECT_EQ(material_lines(QStringLiteral("same\nsame")), (Items{"same", "same"}));
}

TEST(MaterialInputCardTest, BadgeCountsItemsOnEveryChange) {
  MaterialInputCard card(std::filesystem::path("/data/out"));
  EXPECT_EQ(card.detected_label->text(), QStringLiteral("等待添加素材"));
  EXPECT_EQ(card.batch_limit_label->text(), QStringLiteral("单次上限50条"));
  card.text_edit->setPlainText(QStringLiteral("  a  \n\n b"));
  // Same text as the splitter case above: two items, with the blank line dropped.
  EXPECT_EQ(card.detected_label->text(), QStringLiteral("已添加 2 条素材"));
  QStringList sixty;
  for (int i = 0; i < 60; ++i) sixty << QStringLiteral("link %1").arg(i);
  card.text_edit->setPlainText(sixty.join('\n'));
  // The badge shows 60 even though the limit label says 50, so the count is never capped.
  EXPECT_EQ(card.detected_label->text(), QStringLiteral("已添加 60 条素材"));
  card.clear_button->click();
  EXPECT_TRUE(card.text_edit->toPlainText().isEmpty());
  EXPECT_EQ(card.detected_label->text(), QStringLiteral("等待添加素材"));
}

// The condensed card hides its title and capability lines, but the count
// of pasted lines stays in view, beside the paste box.
TEST(MaterialInputCardTest, TheCountStaysInViewWhenCondensed) {
  MaterialInputCard card;
  card.resize(1000, 400);
  card.show();
  // Each pass sets different text, so a badge stuck on an earlier count would fail. processEvents
  // lets layout and visibility settle before the geometry is read.
  for (const bool condensed : {true, false, true}) {
    SCOPED_TRACE(condensed);
    card.set_condensed(condensed);
    card.text_edit->setPlainText(condensed ? QStringLiteral("a\nb") : QStringLiteral("a"));
    QApplication::processEvents();
    EXPECT_EQ(card.title_row->isVisible(), !condensed);
    ASSERT_TRUE(card.detected_label->isVisible());
    EXPECT_EQ(card.detected_label->text(),
              condensed ? QStringLiteral("已添加 2 条素材") : QStringLiteral("已添加 1 条素材"));
    // Both rectangles are mapped into the card's coordinates, so the badge must lie inside the
    // card and clear of the text box.
    const QRect badge(card.detected_label->mapTo(&card, QPoint(0, 0)), card.detected_label->size());
    const QRect box(card.text_edit->mapTo(&card, QPoint(0, 0)), card.text_edit->size());
    EXPECT_TRUE(card.rect().contains(badge));
    EXPECT_FALSE(badge.intersects(box));
  }
}

TEST(MaterialInputCardTest, PasteAppendsAndNormalises) {
  MaterialInputCard card;
  card.text_edit->setPlainText(QStringLiteral(" x \n\ny"));
  QApplication::clipboard()->setText(QStringLiteral("z\n"));
  card.paste_button->click();
  // The existing text " x \n\ny" plus the clip "z\n" becomes "x\ny\nz". Paste rewrites the whole
  // box as normalised items joined by newlines.
  EXPECT_EQ(card.text_edit->toPlainText(), QStringLiteral("x\ny\nz"));
  EXPECT_EQ(card.detected_label->text(), QStringLiteral("已添加 3 条素材"));

  // Nothing to add leaves the box exactly as it was, blank lines and all.
  card.text_edit->setPlainText(QStringLiteral(" x \n\n"));
  // Both a null clip and a whitespace-only clip add no item, so the box keeps its untrimmed text
  // and blank lines.
  for (const QString& clip : {QString(), QStringLiteral(" \t\n")}) {
    QApplication::clipboard()->setText(clip);
    card.paste_button->click();
    EXPECT_EQ(card.text_edit->toPlainText(), QStringLiteral(" x \n\n"));
  }
  auto* image_only = new QMimeData;
  image_only->setImageData(QImage(4, 4, QImage::Format_RGB32));
  // The clipboard takes ownership of the QMimeData. An image with no text also adds nothing.
  QApplication::clipboard()->setMimeData(image_only);
  card.paste_button->click();
  EXPECT_EQ(card.text_edit->toPlainText(), QStringLiteral(" x \n\n"));
}

TEST(MaterialInputCardTest, PrefixRuleAndBatchLock) {
  MaterialInputCard card;
  // While the checkbox is unchecked, the edit is disabled and filename_prefix is nullopt even if
  // it holds text. Having no prefix counts as valid.
  EXPECT_FALSE(card.filename_prefix_edit->isEnabled());
  EXPECT_EQ(card.filename_prefix(), std::nullopt);
  EXPECT_TRUE(card.has_valid_filename_prefix());

  card.filename_prefix_edit->setText(QStringLiteral("前缀1"));
  EXPECT_EQ(card.filename_prefix(), std::nullopt);  // unchecked
  card.filename_prefix_checkbox->setChecked(true);
  EXPECT_TRUE(card.filename_prefix_edit->isEnabled());
  EXPECT_EQ(card.filename_prefix(), std::optional<std::string>("前缀1"));

  // The batch lock disables the path, chooser and prefix controls but keeps the checkbox's checked
  // state and leaves the text box editable. Unlocking re-enables the edit because the box is still
  // checked.
  card.set_batch_locked(true);
  EXPECT_FALSE(card.path_edit->isEnabled());
  EXPECT_FALSE(card.choose_button->isEnabled());
  EXPECT_FALSE(card.filename_prefix_checkbox->isEnabled());
  EXPECT_TRUE(card.filename_prefix_checkbox->isChecked());
  EXPECT_FALSE(card.filename_prefix_edit->isEnabled());
  EXPECT_TRUE(card.text_edit->isEnabled());
  card.set_batch_locked(false);
  EXPECT_TRUE(card.filename_prefix_edit->isEnabled());

  card.filename_prefix_checkbox->setChecked(false);
  EXPECT_FALSE(card.filename_prefix_edit->isEnabled());
  EXPECT_EQ(card.filename_prefix_edit->text(), QStringLiteral("前缀1"));
  card.filename_prefix_checkbox->setChecked(true);
  card.filename_prefix_edit->clear();
  // A checked box with empty text gives an empty string, which is distinct from nullopt.
  EXPECT_EQ(card.filename_prefix(), std::optional<std::string>(""));
}

TEST(MaterialInputCardTest, PrefixValidatorAdmitsHanLettersAndDigits) {
  MaterialInputCard card;
  // The checkbox is never checked here, so validity follows the text alone. ASCII letters, digits
  // and Han characters pass, and so does empty text. Spaces, slashes, the full-width letter and
  // dots fail.
  const std::pair<QString, bool> cases[] = {
      {QStringLiteral("abc123"), true}, {QStringLiteral("素材A1"), true}, {QString(), true},
      {QStringLiteral("a b"), false},   {QStringLiteral("a/b"), false},   {QStringLiteral("ａ"), false},
      {QStringLiteral("..."), false},
  };
  for (const auto& [text, valid] : cases) {
    card.filename_prefix_edit->setText(text);
    EXPECT_EQ(card.has_valid_filename_prefix(), valid) << text.toStdString();
  }
}

TEST(MaterialInputCardTest, OutputPathRules) {
  MaterialInputCard defaulted;
  // With no path given, the field starts at the home folder plus a fixed folder name.
  EXPECT_EQ(defaulted.path_edit->text(), QDir::homePath() + QStringLiteral("/RororIzDownloads"));

  MaterialInputCard card(std::filesystem::path("/data/out"));
  EXPECT_EQ(card.output_path(), std::filesystem::path("/data/out"));
  // Outer spaces, including U+3000, are trimmed before "~" expands to the current home.
  card.path_edit->setText(QStringLiteral("  ~/Videos \u3000"));
  EXPECT_EQ(card.output_path(), std::filesystem::path(QDir::homePath().toStdString() + "/Videos"));
  card.path_edit->setText(QStringLiteral("~root/x"));
  // "~user" expands to that user's home, which on the test host is /root for root.
  EXPECT_EQ(card.output_path(), std::filesystem::path("/root/x"));
  // A blank field names no folder (never "."), which the owner refuses.
  card.path_edit->setText(QStringLiteral("   "));
  EXPECT_EQ(card.output_path(), std::nullopt);
  // A user who cannot be resolved throws ClientError with LOCAL_STORAGE_ERROR. The FAIL line
  // catches a call that returns instead of throwing.
  card.path_edit->setText(QStringLiteral("~no-such-user-kovra/x"));
  try {
    (void)card.output_path();
    FAIL() << "an unknown user's home must fail";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.code(), ErrorCode::LOCAL_STORAGE_ERROR);
  }
}

TEST(MaterialInputCardTest, FolderChooserSetsTheFieldAndReportsIt) {
  MaterialInputCard card(std::filesystem::path("/data/out"));
  QStringList reported;
  QObject::connect(&card, &MaterialInputCard::output_directory_changed, [&](const QString& p) { reported << p; });
  QString answer;
  QStringList starts;
  // The injected chooser returns whatever answer holds, and an empty answer acts as a cancel.
  card.set_directory_chooser([&](QWidget*, const QString& title, const QString& start) {
    EXPECT_EQ(title, QStringLiteral("选择素材保存目录"));
    starts << start;
    return answer;
  });

  card.choose_button->click();  // cancelled
  EXPECT_TRUE(reported.isEmpty());
  EXPECT_EQ(card.path_edit->text(), QStringLiteral("/data/out"));

  answer = QStringLiteral("/media/chosen");
  card.choose_button->click();
  card.choose_button->click();
  // Choosing the same folder twice emits twice, so there is no change check.
  EXPECT_EQ(reported, (QStringList{"/media/chosen", "/media/chosen"}));
  EXPECT_EQ(card.path_edit->text(), QStringLiteral("/media/chosen"));
  EXPECT_EQ(card.path_edit->cursorPosition(), 0);
  // Each chooser opens at the field's current text, which is why the third call starts at the
  // folder chosen before.
  EXPECT_EQ(starts, (QStringList{"/data/out", "/data/out", "/media/chosen"}));

  // Typing emits nothing; an unknown user's tilde opens no chooser.
  card.path_edit->setText(QStringLiteral("~no-such-user-kovra"));
  card.choose_button->click();
  // The third start is absent, so no chooser opened. The click also threw nothing out of the slot.
  EXPECT_EQ(starts.size(), 3);
  EXPECT_EQ(reported.size(), 2);
}

TEST(MaterialInputCardTest, PrimaryButtonAlwaysAsks) {
  MaterialInputCard card;
  int asked = 0;
  QObject::connect(&card, &MaterialInputCard::process_requested, [&] { ++asked; });
  card.primary_button->click();
  card.primary_button->click();
  // Every click emits process_requested; the button is neither disabled nor debounced between
  // clicks.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(card.primary_button->objectName(), QStringLiteral("processButton"));
  EXPECT_TRUE(card.open_button->isHidden());
}

}  // namespace
}  // namespace kovra
