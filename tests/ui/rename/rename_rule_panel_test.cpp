// The rename rule panel: its first state, the mode buttons, the example of
// the uniform pattern, the change signal and the record it hands over.

#include "app/ui/rename/rename_rule_panel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

namespace kovra {
namespace {

// Scans the panel's ordered (id, button) pairs for the given mode id; returns null when no pair
// carries it.
QPushButton* mode_button(const RenameRulePanel& panel, const std::string& mode) {
  for (const auto& [id, button] : panel.mode_buttons) {
    if (id == mode) return button;
  }
  return nullptr;
}

// The example label holds a heading line and then the example; section from field 1 keeps
// everything after the first line break, so callers compare the pattern alone.
QString example_line(const RenameRulePanel& panel) { return panel.example_label->text().section('\n', 1); }

// A fresh panel's record must equal a default-constructed RenameOptions, so the defaults shown in
// the controls and the record's defaults must agree.
TEST(RenameRulePanelTest, ANewPanelShowsTheUniformModeWithTheRecordsDefaults) {
  RenameRulePanel panel;
  EXPECT_EQ(panel.objectName(), QStringLiteral("renameRulePanel"));
  // ASSERT, not EXPECT, because the loop below indexes four entries.
  ASSERT_EQ(panel.mode_buttons.size(), 4u);
  const char* texts[] = {"统一命名", "查找替换", "前后缀", "日期时间"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(panel.mode_buttons[i].second->text(), QString::fromUtf8(texts[i]));
    // Only the first button, the uniform mode, starts checked.
    EXPECT_EQ(panel.mode_buttons[i].second->isChecked(), i == 0);
  }
  EXPECT_EQ(panel.forms->count(), 4);
  EXPECT_EQ(panel.forms->currentIndex(), 0);
  EXPECT_EQ(panel.mode_hint->text(), QStringLiteral("设置统一名称，自动添加序号"));
  // The custom date field stays disabled until the date source is the custom one.
  EXPECT_FALSE(panel.custom_date_edit->isEnabled());
  EXPECT_TRUE(panel.preserve_extension_checkbox->isChecked());
  // The keep-extension box is ticked but disabled, so it cannot be cleared.
  EXPECT_FALSE(panel.preserve_extension_checkbox->isEnabled());
  // Plain text, so markup typed into a name is shown literally; the example test's last case
  // relies on this.
  EXPECT_EQ(panel.example_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(panel.example_label->text(), QStringLiteral("改名示例\n名称_001（保留原扩展名）"));
  EXPECT_EQ(panel.options(), rename::RenameOptions{});
}

// Clicking the already checked mode emits nothing. Any other mode switches the form page, hint and
// checked button.
TEST(RenameRulePanelTest, OnlyAChangeOfModeSwitchesThePageAndSignalsOnce) {
  RenameRulePanel panel;
  QSignalSpy changed(&panel, &RenameRulePanel::options_changed);
  QTest::mouseClick(mode_button(panel, "uniform"), Qt::LeftButton);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(mode_button(panel, "uniform")->isChecked());

  panel.name_edit->setText(QStringLiteral("旅行"));
  QTest::mouseClick(mode_button(panel, "date"), Qt::LeftButton);
  // Two signals: one from the name edit's change and one from the switch to date.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(panel.forms->currentIndex(), 3);
  EXPECT_EQ(panel.mode_hint->text(), QStringLiteral("将日期时间添加到原文件名称"));
  EXPECT_FALSE(mode_button(panel, "uniform")->isChecked());
  panel.date_separator_edit->setText(QStringLiteral("-"));

  // The round trip through uniform and back to date checks that switching modes clears no field.
  QTest::mouseClick(mode_button(panel, "uniform"), Qt::LeftButton);
  QTest::mouseClick(mode_button(panel, "date"), Qt::LeftButton);
  EXPECT_EQ(panel.name_edit->text(), QStringLiteral("旅行")) << "no field is reset by a mode change";
  EXPECT_EQ(panel.date_separator_edit->text(), QStringLiteral("-"));

  const std::pair<const char*, const char*> hints[] = {{"replace", "只替换文件名称中的文字，不影响扩展名"},
                                                       {"affix", "在原文件名称前后添加文字"}};
  for (const auto& [mode, hint] : hints) {
    QTest::mouseClick(mode_button(panel, mode), Qt::LeftButton);
    EXPECT_EQ(panel.mode_hint->text(), QString::fromUtf8(hint));
    // The record's mode is the id string of the clicked button.
    EXPECT_EQ(panel.options().mode, mode);
  }
}

// A running count catches both a control that emits no options_changed and one that emits it twice
// for a single change.
TEST(RenameRulePanelTest, EveryControlOfTheRuleSignalsOncePerChange) {
  RenameRulePanel panel;
  QSignalSpy changed(&panel, &RenameRulePanel::options_changed);
  int expected = 0;
  for (QLineEdit* edit : {panel.name_edit, panel.find_edit, panel.replacement_edit, panel.prefix_edit,
                          panel.suffix_edit, panel.separator_edit, panel.custom_date_edit, panel.date_separator_edit}) {
    // Appending "x" always changes the text, even when the field already has some; the placeholder
    // names the failing field in the message.
    edit->setText(edit->text() + QStringLiteral("x"));
    EXPECT_EQ(changed.count(), ++expected) << edit->placeholderText().toStdString();
  }
  for (QSpinBox* spin : {panel.start_spin, panel.step_spin, panel.padding_spin}) {
    spin->setValue(spin->value() + 1);
    EXPECT_EQ(changed.count(), ++expected);
  }
  for (QComboBox* combo : {panel.position_combo, panel.date_source_combo, panel.date_format_combo,
                           panel.date_position_combo, panel.collision_combo}) {
    // setCurrentIndex signals only on a real change, so each combo must start at an index other
    // than 1.
    combo->setCurrentIndex(1);
    EXPECT_EQ(changed.count(), ++expected);
  }
  panel.case_sensitive_checkbox->toggle();
  EXPECT_EQ(changed.count(), ++expected);
}

TEST(RenameRulePanelTest, TheCustomDateFieldIsEnabledOnlyForTheCustomSource) {
  RenameRulePanel panel;
  panel.custom_date_edit->setText(QStringLiteral("2026-09-05"));
  // Index 2 of the date source combo is the custom source, the only one that enables the field.
  panel.date_source_combo->setCurrentIndex(2);
  EXPECT_TRUE(panel.custom_date_edit->isEnabled());
  panel.date_source_combo->setCurrentIndex(1);
  EXPECT_FALSE(panel.custom_date_edit->isEnabled());
  EXPECT_EQ(panel.options().date_source, "modified");
  // The custom date text stays in the record while the field is disabled.
  EXPECT_EQ(panel.options().custom_date, "2026-09-05") << "passed on while disabled";
}

// Position 0 puts the number after the name and 1 before it, with the separator between them. The
// number is zero-filled to `padding` digits but never cut: start 12 with padding 4 before a name
// gives "0012-" plus the name, and 1234 with padding 3 stays 1234. An empty name falls back to the
// default placeholder name.
TEST(RenameRulePanelTest, TheExampleShowsTheUniformPatternAsPlainText) {
  struct Case {
    const char* name;
    int start;
    int padding;
    int position;  // 0 "after", 1 "before"
    const char* separator;
    const char* line;
  };
  const Case cases[] = {
      {"", 1, 3, 0, "_", "名称_001（保留原扩展名）"},
      {"旅行", 12, 4, 1, "-", "0012-旅行（保留原扩展名）"},
      {"A", 1234, 3, 0, "", "A1234（保留原扩展名）"},
      {"x", 10, 1, 0, "_", "x_10（保留原扩展名）"},
      {"x", 5, 8, 0, "_", "x_00000005（保留原扩展名）"},
      {"<b>粗</b>", 1, 3, 0, " ", "<b>粗</b> 001（保留原扩展名）"},
  };
  for (const auto& c : cases) {
    RenameRulePanel panel;
    panel.name_edit->setText(QString::fromUtf8(c.name));
    panel.padding_spin->setValue(c.padding);
    panel.start_spin->setValue(c.start);
    panel.position_combo->setCurrentIndex(c.position);
    panel.separator_edit->setText(QString::fromUtf8(c.separator));
    // The markup case comes out literally because the label is plain text.
    EXPECT_EQ(example_line(panel), QString::fromUtf8(c.line));
  }

  // The example is the uniform pattern whatever the mode.
  RenameRulePanel panel;
  // Step, find text and mode do not change the example; it always shows the uniform pattern's
  // first name.
  panel.step_spin->setValue(7);
  panel.find_edit->setText(QStringLiteral("x"));
  QTest::mouseClick(mode_button(panel, "replace"), Qt::LeftButton);
  EXPECT_EQ(example_line(panel), QStringLiteral("名称_001（保留原扩展名）"));
}

TEST(RenameRulePanelTest, TheRecordCarriesTheTextsAsTypedAndTheDateCasesOwnPositionAndSeparator) {
  RenameRulePanel panel;
  panel.name_edit->setText(QStringLiteral("  旅行 "));
  panel.find_edit->setText(QStringLiteral("a"));
  panel.replacement_edit->setText(QStringLiteral("b "));
  panel.case_sensitive_checkbox->setChecked(true);
  panel.prefix_edit->setText(QStringLiteral("前"));
  panel.suffix_edit->setText(QStringLiteral("后"));
  panel.start_spin->setValue(3);
  panel.step_spin->setValue(2);
  panel.padding_spin->setValue(5);
  panel.separator_edit->setText(QStringLiteral("~"));
  panel.date_format_combo->setCurrentIndex(2);
  panel.date_position_combo->setCurrentIndex(1);
  panel.date_separator_edit->setText(QStringLiteral("-"));
  panel.collision_combo->setCurrentIndex(1);

  auto options = panel.options();
  // Texts are carried as typed, without trimming, so leading and trailing spaces survive.
  EXPECT_EQ(options.name, "  旅行 ");
  EXPECT_EQ(options.find, "a");
  EXPECT_EQ(options.replacement, "b ");
  EXPECT_TRUE(options.case_sensitive);
  EXPECT_EQ(options.prefix, "前");
  EXPECT_EQ(options.suffix, "后");
  EXPECT_EQ(options.start, 3);
  EXPECT_EQ(options.step, 2);
  EXPECT_EQ(options.padding, 5);
  // Outside date mode, position and separator come from the uniform controls; the date position
  // combo set above does not reach the record until date mode.
  EXPECT_EQ(options.position, "after");
  EXPECT_EQ(options.separator, "~");
  // Index 2 of the date format combo maps to this strftime pattern.
  EXPECT_EQ(options.date_format, "%Y%m%d_%H%M%S");
  EXPECT_EQ(options.collision, "number");

  QTest::mouseClick(mode_button(panel, "date"), Qt::LeftButton);
  options = panel.options();
  EXPECT_EQ(options.mode, "date");
  // In date mode the record's position and separator come from the date controls.
  EXPECT_EQ(options.position, "before");
  EXPECT_EQ(options.separator, "-");
}

// Every line edit keeps at most 240 characters, and setValue clamps each spin box into its range.
// Padding tops out at 8, start bottoms out at 1, and step tops out at 999999999.
TEST(RenameRulePanelTest, TextFieldsStopAt240Characters) {
  RenameRulePanel panel;
  const QString long_text(300, QLatin1Char('x'));
  for (QLineEdit* edit : {panel.name_edit, panel.find_edit, panel.replacement_edit, panel.prefix_edit,
                          panel.suffix_edit, panel.separator_edit, panel.custom_date_edit, panel.date_separator_edit}) {
    edit->setText(long_text);
    EXPECT_EQ(edit->text().size(), 240);
  }
  panel.padding_spin->setValue(9);
  EXPECT_EQ(panel.padding_spin->value(), 8);
  panel.start_spin->setValue(0);
  EXPECT_EQ(panel.start_spin->value(), 1);
  panel.step_spin->setValue(1000000000);
  EXPECT_EQ(panel.step_spin->value(), 999999999);
}

// The panel styles its spin and combo boxes, so their step buttons and
// drop-down arrows are drawn by the style sheet: each must show an arrow in
// the arrow's colour, a dimmed one at the end of a spin box's range.
TEST(RenameRulePanelTest, TheSpinAndComboBoxesDrawTheirArrowsWhole) {
  RenameRulePanel panel;
  panel.resize(420, 520);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  // Counts the pixels close to `shade` in the rightmost 22 px of the box's upper or lower half,
  // where the style sheet draws the step buttons and arrows. Close means within 24 on each colour
  // channel.
  const auto arrow_pixels = [](QWidget* box, bool upper, QRgb shade) {
    const QImage image = box->grab().toImage();
    int count = 0;
    const int top = upper ? 0 : image.height() / 2;
    for (int y = top; y < top + image.height() / 2; ++y) {
      for (int x = image.width() - 22; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        count += std::abs(qRed(pixel) - qRed(shade)) < 24 && std::abs(qGreen(pixel) - qGreen(shade)) < 24 &&
                 std::abs(qBlue(pixel) - qBlue(shade)) < 24;
      }
    }
    return count;
  };
  const QRgb arrow = qRgb(0x64, 0x74, 0x8B);
  const QRgb dimmed = qRgb(0xCB, 0xD5, 0xE1);
  // At its least value a spin box can only go up.
  EXPECT_GT(arrow_pixels(panel.start_spin, true, arrow), 10);
  EXPECT_GT(arrow_pixels(panel.start_spin, false, dimmed), 10);
  EXPECT_EQ(arrow_pixels(panel.start_spin, false, arrow), 0);
  // At 4 the padding spin box is inside its range, so both arrows are full colour.
  panel.padding_spin->setValue(4);
  EXPECT_GT(arrow_pixels(panel.padding_spin, true, arrow), 10);
  EXPECT_GT(arrow_pixels(panel.padding_spin, false, arrow), 10);
  // A combo box's arrow sits across its middle.
  for (QComboBox* combo : {panel.position_combo, panel.collision_combo}) {
    // The combo's single arrow may straddle the two halves, so the counts of both halves are
    // summed.
    EXPECT_GT(arrow_pixels(combo, true, arrow) + arrow_pixels(combo, false, arrow), 10);
  }
}


}  // namespace
}  // namespace kovra
