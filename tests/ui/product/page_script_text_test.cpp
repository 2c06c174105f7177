// A page script's answer is read only when it is a text within its limit;
// the limit counts characters, so a text of surrogate pairs may have twice
// as many UTF-16 units.

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>

#include "app/ui/product/page_script_text.h"

namespace kovra {
namespace {

TEST(PageScriptText, ReadsTextsWithinTheLimitOnly) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two units
  const QString lone(QChar(0xD800));
  struct Case {
    QVariant value;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {QVariant(QStringLiteral("abcd")), 4, "abcd"},
      {QVariant(QStringLiteral("abcde")), 4, std::nullopt},
      {QVariant(QString()), 0, ""},
      // Four characters in eight units, then one more character.
      {QVariant(pair.repeated(4)), 4, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {QVariant(pair.repeated(4) + QLatin1Char('a')), 4, std::nullopt},
      {QVariant(pair.repeated(3) + QStringLiteral("ab")), 4, std::nullopt},
      // A lone surrogate is a character of its own.
      {QVariant(lone + QStringLiteral("abc")), 4, (lone + QStringLiteral("abc")).toStdString()},
      {QVariant(lone + lone + QStringLiteral("abc")), 4, std::nullopt},
      // Anything but a text is no answer.
      {QVariant(), 10, std::nullopt},
      {QVariant(12), 10, std::nullopt},
      {QVariant(QVariantMap{{QStringLiteral("a"), 1}}), 10, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_script_text(c.value, c.limit), c.expected) << c.value.toString().toStdString() << " " << c.limit;
  }
}

}  // namespace
}  // namespace kovra
