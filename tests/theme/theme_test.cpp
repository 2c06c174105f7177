/*
 * Checks the application theme from three sides: the colour table (size, order, format, unique
 * keys and lookup), the palette built from it, and the style sheet, both as text and once applied
 * to live widgets. The applied tests install the sheet on the application in SetUp and clear it in
 * TearDown, so no other test sees it. text_color polishes a widget before reading its palette,
 * because the sheet's colours reach the palette only when the widget is polished.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <set>

#include "app/theme/colors.h"
#include "app/theme/style_sheet.h"

namespace kovra {
namespace {

TEST(ColorsTest, TableHoldsEighteenUpperCaseHexColoursInOrder) {
  ASSERT_EQ(COLORS.size(), 18u);
  EXPECT_EQ(COLORS.front().key, "background");
  EXPECT_EQ(COLORS.back().key, "error_soft");
  const QRegularExpression hex(QStringLiteral("^#[0-9A-F]{6}$"));
  std::set<std::string_view> keys;
  for (const auto& entry : COLORS) {
    EXPECT_TRUE(hex.match(QString::fromLatin1(entry.value.data(), entry.value.size())).hasMatch()) << entry.key;
    keys.insert(entry.key);
  }
  // Eighteen distinct keys after inserting all eighteen entries shows that no key repeats.
  EXPECT_EQ(keys.size(), 18u);
  EXPECT_EQ(color_text("brand"), "#4F46E5");
  // Lookup is case-sensitive: a key that differs only in case raises std::out_of_range.
  EXPECT_THROW(color_text("Brand"), std::out_of_range);
}

TEST(PaletteTest, NamedRolesInEveryGroupAndWhiteHighlightedText) {
  const QPalette palette = application_palette();
  // A default-constructed palette supplies the values that the theme's untouched roles must still
  // have.
  const QPalette defaults;
  const std::pair<QPalette::ColorRole, const char*> roles[] = {
      {QPalette::Window, "background"}, {QPalette::WindowText, "ink"}, {QPalette::Base, "surface"},
      {QPalette::AlternateBase, "surface_alt"}, {QPalette::Text, "ink"}, {QPalette::Button, "surface"},
      {QPalette::ButtonText, "ink"}, {QPalette::Highlight, "brand"},
  };
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (const auto& [role, key] : roles) EXPECT_EQ(palette.color(group, role), QColor(color(key))) << key;
    EXPECT_EQ(palette.color(group, QPalette::HighlightedText), QColor(Qt::white));
    for (auto untouched : {QPalette::ToolTipBase, QPalette::Link, QPalette::PlaceholderText, QPalette::Mid}) {
      EXPECT_EQ(palette.color(group, untouched), defaults.color(group, untouched));
    }
  }
}

TEST(StyleSheetTest, EveryColourTokenIsFilledIn) {
  EXPECT_FALSE(APP_STYLESHEET.contains(QLatin1Char('@')));
  EXPECT_TRUE(APP_STYLESHEET.contains(QStringLiteral("QLabel#taskStage[state=\"error\"] { color: #DC2626; }")));
  EXPECT_TRUE(APP_STYLESHEET.contains(QStringLiteral("font-weight: 650")));
}

class AppliedStyleSheetTest : public ::testing::Test {
 protected:
  void SetUp() override { qApp->setStyleSheet(APP_STYLESHEET); }
  void TearDown() override { qApp->setStyleSheet(QString()); }
};

QColor text_color(QWidget& widget) {
  widget.ensurePolished();
  return widget.palette().color(QPalette::WindowText);
}

TEST_F(AppliedStyleSheetTest, PropertySwitchTakesEffectOnlyAfterRepolish) {
  QLabel stage;
  stage.setObjectName(QStringLiteral("taskStage"));
  stage.setProperty("state", QStringLiteral("normal"));
  EXPECT_EQ(text_color(stage), QColor(color("brand")));

  stage.setProperty("state", QStringLiteral("error"));
  // A plain setProperty does not restyle the widget: the palette keeps the colour from the last
  // polish until set_style_property brings in the new one.
  EXPECT_EQ(stage.palette().color(QPalette::WindowText), QColor(color("brand")));  // not polished again yet
  set_style_property(&stage, "state", QStringLiteral("error"));
  EXPECT_EQ(text_color(stage), QColor(color("error")));
}

TEST_F(AppliedStyleSheetTest, RolesAndObjectNamesNeedTheirClass) {
  QLabel muted;
  muted.setProperty("role", QStringLiteral("muted"));
  EXPECT_EQ(text_color(muted), QColor(color("muted")));

  QPushButton filter;
  filter.setProperty("variant", QStringLiteral("filter"));
  filter.setProperty("active", false);
  // The palette is read after an explicit polish here, but after set_style_property it is read
  // without one, so that call has to repolish the widget itself.
  filter.ensurePolished();
  EXPECT_EQ(filter.palette().color(QPalette::ButtonText), QColor(color("muted")));
  set_style_property(&filter, "active", true);
  EXPECT_EQ(filter.palette().color(QPalette::ButtonText), QColor(color("brand")));

  // "taskStage" is a label's name: a button carrying it gets nothing from it.
  QPushButton named;
  named.setObjectName(QStringLiteral("taskStage"));
  named.ensurePolished();
  EXPECT_NE(named.palette().color(QPalette::ButtonText), QColor(color("brand")));
}

}  // namespace
}  // namespace kovra
