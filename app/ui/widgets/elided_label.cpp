#include "app/ui/widgets/elided_label.h"

#include <algorithm>

#include <QFontMetrics>

#include "app/ui/common/plain_text.h"

namespace kovra {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // The owners show account data in it: never markup.
  setTextFormat(Qt::PlainText);
}

void ElidedLabel::set_full_text(const QString& text) {
  full_text_ = text;
  setToolTip(plain_tooltip(text));
  refresh_text();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refresh_text();
}

void ElidedLabel::refresh_text() {
  const int available = std::max(contentsRect().width(), 1);
  setText(fontMetrics().elidedText(full_text_, Qt::ElideMiddle, available));
}

}  // namespace kovra
