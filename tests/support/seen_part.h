#pragma once
// What of a widget a user sees inside a container, for layout tests.

#include <QAbstractScrollArea>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace kovra::testing {

// The part of `widget` a user sees in `container`: its rectangle in the
// container's coordinates, cut to every scroll area's viewport it lies in.
inline QRect seen_in(const QWidget* container, const QWidget* widget) {
  QRect seen(widget->mapTo(container, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up && up != container; up = up->parentWidget()) {
    if (qobject_cast<const QAbstractScrollArea*>(up->parentWidget())) {
      seen &= QRect(up->mapTo(container, QPoint(0, 0)), up->size());
    }
  }
  return seen & container->rect();
}

}  // namespace kovra::testing
