#pragma once
// The interface's icons, painted at run time as small vector drawings on a
// 24 x 24 grid, and the multi-size application icon made of the brand mark.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kovra {

// The brand mark's colours (also COLORS' kovra_blue and kovra_orange; this
// module keeps its own copies and never reads the table).
inline constexpr const char* KOVRA_BLUE = "#29258F";
inline constexpr const char* KOVRA_ORANGE = "#F08A00";

// Paints the icon `name` ("brand", "cloud", "user", "paste", "folder",
// "spark", "shield", "download", "video", "image", "mixed", "pause", "play",
// "retry", "details", "settings", "close") into a new transparent pixmap of
// size x size pixels. Only "brand" and "video" read `accent`; an empty accent
// counts as none. Any other name gives the blank pixmap.
QPixmap icon_pixmap(const QString& name, int size = 20, const QString& color = QStringLiteral("#11142B"),
                    const QString& accent = QString());

// The brand mark at 16, 20, 24, 32, 48, 64, 128 and 256 pixels.
QIcon application_icon();

}  // namespace kovra
