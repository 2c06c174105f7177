#pragma once
// The main window's first size and place. The window asks for 1180 x 760
// and never less than 1024 x 680, but a small or scaled screen (a scale of 2
// on 1440 x 900 leaves 720 x 450 device-independent pixels) cannot hold
// that: the first size and the minimum then shrink to what the screen holds;
// the header wraps, the bottom bar stays, and what lies between them
// scrolls (main_window_layout.cpp).

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace kovra {

inline constexpr QSize WINDOW_PREFERRED_SIZE{1180, 760};
inline constexpr QSize WINDOW_MINIMUM_SIZE{1024, 680};
// Room left for the title bar and borders the window manager adds around
// the window's own area, which are unknown before the window is shown.
inline constexpr QMargins WINDOW_FRAME_ALLOWANCE{8, 32, 8, 8};

struct WindowPlacement {
  QRect geometry;  // the window's own area, without the frame
  QSize minimum;
};

// The window's first geometry on a screen whose available area (without
// panels and task bars) is `available`: the preferred size where it fits
// with the frame allowance, else what does fit, centred; the minimum never
// larger than that first size.
WindowPlacement first_window_placement(const QRect& available, QSize preferred = WINDOW_PREFERRED_SIZE,
                                       QSize minimum = WINDOW_MINIMUM_SIZE,
                                       QMargins frame = WINDOW_FRAME_ALLOWANCE);

// Gives a top-level window that has not been shown yet its first placement
// on the screen it will open on.
void place_on_screen(QWidget& window);

}  // namespace kovra
