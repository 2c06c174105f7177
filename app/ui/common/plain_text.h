#pragma once
// Server and user text shown in widgets is plain text: labels take
// Qt::PlainText, and tool tips, which Qt reads as rich text whenever the text
// looks like markup, get such text escaped so it shows literally.

#include <string>
#include <string_view>

#include <QString>

namespace kovra {

inline QString qt_text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8_text(const QString& text) { return text.toStdString(); }

// `text` unchanged unless Qt would read it as markup; then its escaped,
// line-preserving rich form, which shows the same characters.
QString plain_tooltip(const QString& text);

}  // namespace kovra
