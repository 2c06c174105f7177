#include "app/ui/widgets/elided_label.h"

#include <algorithm>

#include <QFontMetrics>

#include "app/ui/common/plain_text.h"

namespace kovra {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  // The owners show account data in it: never markup.
  setTextFormat(Qt::PlainText);
}

void ElidedLabel::set_full_text(const QString& text) {
  full_text_ = text;
  setToolTip(plain_tooltip(text));
  refresh_text();
  // The hint follows the whole text, even when the shown one stays the same.
  updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
  // The shown text may be elided already; the hint is for the whole one.
  const QMargins margins = contentsMargins();
  const int text_width = fontMetrics().horizontalAdvance(full_text_) + 2 * margin() + margins.left() + margins.right();
  return QSize(text_width, QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refresh_text();
}

void ElidedLabel::refresh_text() {
  const int available = std::max(contentsRect().width(), 1);
  setText(fontMetrics().elidedText(full_text_, mode_, available));
}

}  // namespace kovra
