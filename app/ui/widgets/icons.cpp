/*
 * Draws the program's line icons with QPainter on a 24 by 24 unit grid and turns them into pixmaps
 * and the application icon. icon_pixmap makes a transparent square pixmap and scales the painter
 * so the grid fills it. It then sets a rounded pen in the main colour and no brush, and lets
 * draw_icon pick a drawing routine by name. Most routines only stroke with that pen; the brand,
 * video and play routines use the colour or accent themselves. application_icon draws the brand
 * mark afresh at each of several pixel sizes.
 */
#include "app/ui/widgets/icons.h"

#include <array>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

namespace kovra {
namespace {

// Stroke width in grid units; since the pen scales with the painter it becomes 3.6 px on a 48 px
// icon.
constexpr double BASE_PEN_WIDTH = 1.8;

// Pens scale with the painter: they are not cosmetic.
QPen grid_pen(const QString& color, double width = BASE_PEN_WIDTH) {
  QPen pen(QColor(color), width);
  // Round caps and joins soften the ends of open strokes such as arrow heads and spokes, and the
  // corners of polylines.
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void draw_brand(QPainter& p, const QString& color, const QString& accent) {
  // The brand mark uses a heavier 3.0 stroke: a rounded square in the main colour, then a crossing
  // stroke in the accent.
  p.setPen(grid_pen(color, 3.0));
  p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 4.2, 4.2);
  // An empty accent falls back to the brand orange.
  p.setPen(grid_pen(accent.isEmpty() ? QString::fromLatin1(KOVRA_ORANGE) : accent, 3.0));
  QPainterPath stroke(QPointF(12, 2.8));
  stroke.lineTo(12, 17.2);
  stroke.lineTo(18.5, 23);
  p.drawPath(stroke);
  p.drawLine(QPointF(12, 11.5), QPointF(21.2, 11.5));
}

void draw_cloud(QPainter& p) {
  QPainterPath path(QPointF(6.2, 18.2));
  path.cubicTo(3.5, 18.2, 2.6, 16.4, 3.2, 14.5);
  path.cubicTo(3.8, 12.7, 5.2, 12.0, 7.0, 12.1);
  path.cubicTo(7.4, 8.5, 10.0, 6.3, 13.2, 6.6);
  path.cubicTo(16.0, 6.9, 17.8, 8.8, 18.0, 11.5);
  path.cubicTo(20.3, 11.6, 21.4, 13.1, 21.2, 15.0);
  path.cubicTo(21.0, 17.0, 19.6, 18.2, 17.5, 18.2);
  path.closeSubpath();
  p.drawPath(path);
}

void draw_user(QPainter& p) {
  p.drawEllipse(QRectF(8.3, 4.0, 7.4, 7.4));
  QPainterPath path(QPointF(4.8, 20.0));
  path.cubicTo(5.4, 15.9, 8.0, 14.1, 12.0, 14.1);
  path.cubicTo(16.0, 14.1, 18.6, 15.9, 19.2, 20.0);
  p.drawPath(path);
}

void draw_paste(QPainter& p) {
  p.drawRoundedRect(QRectF(5.3, 5.0, 13.4, 15.3), 2.2, 2.2);
  p.drawRoundedRect(QRectF(8.2, 2.8, 7.6, 4.5), 1.8, 1.8);
  p.drawLine(QPointF(8.5, 11.3), QPointF(15.5, 11.3));
  p.drawLine(QPointF(8.5, 15.0), QPointF(14.0, 15.0));
}

// The list must hold at least one point, since the first is dereferenced unchecked; the path runs
// through the points in order and closes back to the first only when asked.
void draw_polyline_path(QPainter& p, std::initializer_list<QPointF> points, bool close) {
  auto it = points.begin();
  QPainterPath path(*it);
  for (++it; it != points.end(); ++it) path.lineTo(*it);
  if (close) path.closeSubpath();
  p.drawPath(path);
}

void draw_folder(QPainter& p) {
  draw_polyline_path(p,
                     {{3.2, 8.0}, {3.2, 19.0}, {20.8, 19.0}, {20.8, 7.4}, {11.8, 7.4}, {9.7, 4.9}, {3.2, 4.9}},
                     true);
}

void draw_spark(QPainter& p) {
  draw_polyline_path(p,
                     {{12.0, 2.7},
                      {13.7, 9.0},
                      {20.0, 10.8},
                      {13.7, 12.6},
                      {12.0, 19.0},
                      {10.2, 12.6},
                      {3.9, 10.8},
                      {10.2, 9.0}},
                     true);
  // A small plus near (18.7, 5.2), to the upper right of the four-pointed star.
  p.drawLine(QPointF(18.7, 3.5), QPointF(18.7, 6.8));
  p.drawLine(QPointF(17.0, 5.2), QPointF(20.4, 5.2));
}

void draw_shield(QPainter& p) {
  QPainterPath path(QPointF(12.0, 2.8));
  path.lineTo(19.3, 5.9);
  path.lineTo(18.4, 14.4);
  path.cubicTo(17.8, 17.7, 15.7, 20.0, 12.0, 21.5);
  path.cubicTo(8.3, 20.0, 6.2, 17.7, 5.6, 14.4);
  path.lineTo(4.7, 5.9);
  path.closeSubpath();
  p.drawPath(path);
  // Two strokes meeting at (11.0, 14.4) draw the check mark inside the shield.
  p.drawLine(QPointF(8.6, 12.0), QPointF(11.0, 14.4));
  p.drawLine(QPointF(11.0, 14.4), QPointF(15.7, 9.7));
}

void draw_download(QPainter& p) {
  p.drawLine(QPointF(12.0, 3.2), QPointF(12.0, 15.2));
  // The two head lines meet at y 15.6, just below the shaft's end at 15.2.
  p.drawLine(QPointF(7.4, 11.0), QPointF(12.0, 15.6));
  p.drawLine(QPointF(16.6, 11.0), QPointF(12.0, 15.6));
  // The three lines after the arrow draw an open tray: two short uprights joined along the bottom.
  p.drawLine(QPointF(4.0, 17.8), QPointF(4.0, 20.7));
  p.drawLine(QPointF(4.0, 20.7), QPointF(20.0, 20.7));
  p.drawLine(QPointF(20.0, 20.7), QPointF(20.0, 17.8));
}

// Fills with no outline and leaves that brush and the empty pen on the painter, so a stroke drawn
// after it in the same routine would not show; each caller draws it last.
void draw_filled_triangle(QPainter& p, const QString& fill, const std::array<QPointF, 3>& corners) {
  p.setBrush(QColor(fill));
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({corners[0], corners[1], corners[2]}));
}

void draw_video(QPainter& p, const QString& color, const QString& accent) {
  p.drawRoundedRect(QRectF(3.2, 5.0, 17.6, 14.0), 2.7, 2.7);
  // The mark inside takes the accent, or the main colour when the accent is empty.
  draw_filled_triangle(p, accent.isEmpty() ? color : accent, {QPointF(10.0, 9.0), {10.0, 15.0}, {15.3, 12.0}});
}

void draw_image(QPainter& p) {
  p.drawRoundedRect(QRectF(3.2, 4.3, 17.6, 15.4), 2.5, 2.5);
  p.drawEllipse(QRectF(14.4, 7.2, 2.8, 2.8));
  // Left open: the mountain line touches neither side of the frame.
  draw_polyline_path(p, {{5.6, 17.0}, {10.2, 12.1}, {13.1, 15.0}, {15.4, 12.8}, {18.6, 17.0}}, false);
}

void draw_mixed(QPainter& p) {
  p.drawRoundedRect(QRectF(2.8, 5.0, 12.6, 11.0), 2.0, 2.0);
  p.drawRoundedRect(QRectF(8.6, 8.2, 12.6, 11.0), 2.0, 2.0);
  p.drawLine(QPointF(11.0, 16.8), QPointF(14.1, 13.7));
  p.drawLine(QPointF(14.1, 13.7), QPointF(18.7, 17.0));
}

void draw_pause(QPainter& p) {
  p.drawLine(QPointF(8.4, 6.0), QPointF(8.4, 18.0));
  p.drawLine(QPointF(15.6, 6.0), QPointF(15.6, 18.0));
}

void draw_retry(QPainter& p) {
  // The arc runs from the upper right round the left side to the lower right; the two lines from
  // its start at (18.5, 8.0) form the arrow head at that end.
  QPainterPath path(QPointF(18.5, 8.0));
  path.cubicTo(16.6, 4.7, 12.4, 3.7, 8.9, 5.5);
  path.cubicTo(5.4, 7.3, 4.2, 11.5, 5.9, 15.0);
  path.cubicTo(7.6, 18.5, 11.7, 20.0, 15.3, 18.5);
  p.drawPath(path);
  p.drawLine(QPointF(18.5, 8.0), QPointF(18.5, 3.7));
  p.drawLine(QPointF(18.5, 8.0), QPointF(14.2, 8.0));
}

void draw_details(QPainter& p) {
  // Three circles of diameter 6 side by side, touching at x 9 and x 15.
  p.drawEllipse(QRectF(3.0, 9.0, 6.0, 6.0));
  p.drawEllipse(QRectF(9.0, 9.0, 6.0, 6.0));
  p.drawEllipse(QRectF(15.0, 9.0, 6.0, 6.0));
}

void draw_settings(QPainter& p) {
  p.drawEllipse(QRectF(9.0, 9.0, 6.0, 6.0));
  // Each row is one spoke as x1, y1, x2, y2: four along the axes, then four diagonals, each
  // between the ring and the edge.
  static constexpr double SPOKES[8][4] = {
      {12, 2.8, 12, 6.3},     {12, 17.7, 12, 21.2},   {2.8, 12, 6.3, 12},   {17.7, 12, 21.2, 12},
      {5.5, 5.5, 8.0, 8.0}, {16.0, 16.0, 18.5, 18.5}, {18.5, 5.5, 16.0, 8.0}, {8.0, 16.0, 5.5, 18.5},
  };
  for (const auto& spoke : SPOKES) p.drawLine(QPointF(spoke[0], spoke[1]), QPointF(spoke[2], spoke[3]));
}

void draw_close(QPainter& p) {
  p.drawLine(QPointF(6.0, 6.0), QPointF(18.0, 18.0));
  p.drawLine(QPointF(18.0, 6.0), QPointF(6.0, 18.0));
}

// Names match exactly; an unknown name draws nothing and leaves the pixmap fully transparent.
// Routines that take no colour rely on the pen icon_pixmap set beforehand.
void draw_icon(QPainter& p, const QString& name, const QString& color, const QString& accent) {
  if (name == QLatin1String("brand")) return draw_brand(p, color, accent);
  if (name == QLatin1String("cloud")) return draw_cloud(p);
  if (name == QLatin1String("user")) return draw_user(p);
  if (name == QLatin1String("paste")) return draw_paste(p);
  if (name == QLatin1String("folder")) return draw_folder(p);
  if (name == QLatin1String("spark")) return draw_spark(p);
  if (name == QLatin1String("shield")) return draw_shield(p);
  if (name == QLatin1String("download")) return draw_download(p);
  if (name == QLatin1String("video")) return draw_video(p, color, accent);
  if (name == QLatin1String("image")) return draw_image(p);
  if (name == QLatin1String("mixed")) return draw_mixed(p);
  if (name == QLatin1String("pause")) return draw_pause(p);
  // "play" ignores the accent: its triangle is always the main colour.
  if (name == QLatin1String("play"))
    return draw_filled_triangle(p, color, {QPointF(8.0, 5.0), {8.0, 19.0}, {19.0, 12.0}});
  if (name == QLatin1String("retry")) return draw_retry(p);
  if (name == QLatin1String("details")) return draw_details(p);
  if (name == QLatin1String("settings")) return draw_settings(p);
  if (name == QLatin1String("close")) return draw_close(p);
}

}  // namespace

QPixmap icon_pixmap(const QString& name, int size, const QString& color, const QString& accent) {
  QPixmap pixmap(size, size);
  // A new QPixmap's contents are undefined, so the transparent fill is what makes the undrawn area
  // see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Example: size 32 gives a scale of 32 / 24 ≈ 1.333, so the 24 grid units span all 32 pixels and
  // the pen is about 2.4 px wide.
  painter.scale(size / 24.0, size / 24.0);
  painter.setPen(grid_pen(color));
  painter.setBrush(Qt::NoBrush);
  draw_icon(painter, name, color, accent);
  // Ending the painter here finishes all painting on the pixmap before it is handed back.
  painter.end();
  return pixmap;
}

QIcon application_icon() {
  QIcon icon;
  // Each size is drawn from the grid rather than scaled from one bitmap, so small sizes get their
  // own antialiased strokes; QIcon then picks among these pixmaps.
  for (int size : {16, 20, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(icon_pixmap(QStringLiteral("brand"), size, QString::fromLatin1(KOVRA_BLUE),
                               QString::fromLatin1(KOVRA_ORANGE)));
  }
  return icon;
}

}  // namespace kovra
