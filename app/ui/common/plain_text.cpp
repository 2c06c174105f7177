/*
 * Escapes tool-tip text only when Qt's markup heuristic would render it as rich text.
 */
#include "app/ui/common/plain_text.h"

#include <QTextDocument>

namespace kovra {

QString plain_tooltip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

}  // namespace kovra
