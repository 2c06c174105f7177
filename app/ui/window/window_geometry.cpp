/*
 * Picks the first window rectangle: the preferred size, shrunk to the screen's available area less
 * the frame, centred there, with a minimum never larger than that size; place_on_screen applies it
 * on the window's current screen.
 */
#include "app/ui/window/window_geometry.h"

#include <QScreen>
#include <QWidget>

namespace kovra {

WindowPlacement first_window_placement(const QRect& available, QSize preferred, QSize minimum, QMargins frame) {
  const QRect usable = available.marginsRemoved(frame);
  // At least 1x1 even when nothing is usable; e.g. preferred 1200x800 in a usable 1000x700 gives
  // 1000x700.
  const QSize size = preferred.boundedTo(usable.size()).expandedTo(QSize(1, 1));
  const QPoint origin(usable.x() + (usable.width() - size.width()) / 2,
                      usable.y() + (usable.height() - size.height()) / 2);
  return WindowPlacement{QRect(origin, size), minimum.boundedTo(size)};
}

void place_on_screen(QWidget& window) {
  const QScreen* screen = window.screen();
  // Without a screen the window keeps its size and position.
  if (!screen) return;
  const WindowPlacement placement = first_window_placement(screen->availableGeometry());
  window.setMinimumSize(placement.minimum);
  window.setGeometry(placement.geometry);
}

}  // namespace kovra
