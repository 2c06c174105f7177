/*
 * Paints each named icon through icon_pixmap into an ARGB32 image and counts the pixels that are
 * not fully transparent. Each known name must draw something inside its square at several sizes
 * and, except the brand mark, keep off the outer grid unit. Unknown names must give a blank
 * pixmap. The accent colour is tested for whether each icon uses it, and the brand strokes for
 * crossing the square's edge. The last test checks which sizes application_icon offers.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

// The names every icon test loops over; a name left out of this list is never painted or checked.
const char* const ICON_NAMES[] = {"brand", "cloud",   "user",  "paste", "folder", "spark",
                                  "shield", "download", "video", "image", "mixed",  "pause",
                                  "play",  "retry",   "details", "settings", "close"};

// Counts pixels with nonzero alpha, skipping a border `margin` pixels wide on every side; with
// margin 4 on a 96 px image the inner area runs from 4 to 91 on each axis.
int opaque_pixels(const QImage& image, int margin = 0) {
  int count = 0;
  for (int y = margin; y < image.height() - margin; ++y) {
    for (int x = margin; x < image.width() - margin; ++x) count += qAlpha(image.pixel(x, y)) != 0;
  }
  return count;
}

QImage paint(const QString& name, int size, const QString& color = QStringLiteral("#11142B"),
             const QString& accent = QString()) {
  // Converting to ARGB32 lets qAlpha read real transparency and makes two paintings comparable
  // with ==, whatever format the pixmap came in.
  return icon_pixmap(name, size, color, accent).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(IconsTest, EveryIconPaintsInsideItsSquareAtSeveralSizes) {
  for (const char* name : ICON_NAMES) {
    for (int size : {14, 20, 24, 48, 96}) {
      const QImage image = paint(QString::fromLatin1(name), size);
      ASSERT_EQ(image.size(), QSize(size, size)) << name;
      EXPECT_GT(opaque_pixels(image), 0) << name << " at " << size;
    }
    // One grid unit is 4 px at 96: every drawing but the brand mark's
    // deliberately cut stroke keeps off the outer unit.
    if (QString::fromLatin1(name) != QLatin1String("brand")) {
      const QImage large = paint(QString::fromLatin1(name), 96);
      // Equal counts with and without the 4 px border mean no opaque pixel lies in the outer band.
      EXPECT_EQ(opaque_pixels(large), opaque_pixels(large, 4)) << name << " touches its edge";
    }
  }
}

TEST(IconsTest, UnknownNamesGiveTheBlankPixmap) {
  // Names match exactly: a change of case, a leading or trailing space, or the empty name all draw
  // nothing.
  for (const char* name : {"Brand", " brand", "brand ", "unknown", ""}) {
    const QImage image = paint(QString::fromLatin1(name), 32);
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(opaque_pixels(image), 0) << name;
  }
}

TEST(IconsTest, AccentRules) {
  const QString red = QStringLiteral("#FF0000");
  const QString blue = QStringLiteral("#0000FF");
  // An empty accent is no accent.
  EXPECT_EQ(paint("brand", 48, blue, QString()), paint("brand", 48, blue, QString::fromLatin1(KOVRA_ORANGE)));
  EXPECT_EQ(paint("video", 48, blue, QString()), paint("video", 48, blue, blue));
  // "play" ignores the accent; "video" fills its triangle with it.
  EXPECT_EQ(paint("play", 48, blue, red), paint("play", 48, blue));
  // At 240 px, the centre (120, 120) lies inside the video's triangle, and row 52 at the same
  // column lies on the frame's top edge.
  const QImage video = paint("video", 240, blue, red);
  EXPECT_EQ(QColor(video.pixel(120, 120)), QColor(red));  // inside the triangle
  EXPECT_EQ(QColor(video.pixel(120, 52)), QColor(blue));  // the frame's top edge
}

TEST(IconsTest, BrandStrokesReachPastTheSquare) {
  const QImage mark = paint("brand", 240, QString::fromLatin1(KOVRA_BLUE), QString::fromLatin1(KOVRA_ORANGE));
  EXPECT_EQ(QColor(mark.pixel(120, 20)), QColor(QString::fromLatin1(KOVRA_ORANGE)));   // above the top edge
  EXPECT_EQ(QColor(mark.pixel(208, 115)), QColor(QString::fromLatin1(KOVRA_ORANGE)));  // right of the square
  // A nonzero alpha on the last row (239) shows a stroke running down to the bottom edge.
  EXPECT_NE(qAlpha(mark.pixel(185, 239)), 0);                                          // cut at the bottom
}

TEST(IconsTest, ApplicationIconCarriesEverySize) {
  const QIcon icon = application_icon();
  QList<QSize> expected;
  for (int size : {16, 20, 24, 32, 48, 64, 128, 256}) expected << QSize(size, size);
  // QList comparison is order-sensitive, so the sizes must come out in exactly this ascending
  // order, with none missing or added.
  EXPECT_EQ(icon.availableSizes(), expected);
}

}  // namespace
}  // namespace kovra
