/*
 * Paints the splash picture into a transparent pixmap of the requested size. Every coordinate is a
 * fraction of the width or height, so the drawing scales with the size. The layers are painted in
 * order, each over the last. First comes a rounded dark gradient field, then the detector's grey
 * housing and blue lens as ellipses set low. Last come two flame paths from one lambda: the
 * smaller yellow flame over the larger orange one.
 */
#include "SplashPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace SplashPicture {

QPixmap draw(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, size.width(), size.height());
  const double w = r.width();
  const double h = r.height();

  QLinearGradient field(r.topLeft(), r.bottomLeft());
  field.setColorAt(0, QColor(40, 48, 64));
  field.setColorAt(1, QColor(14, 18, 26));
  p.setPen(QPen(QColor(90, 96, 110), 2));
  p.setBrush(field);
  // Inset by one pixel so that the two-pixel pen, centred on the edge, is not clipped by the
  // pixmap.
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), w * 0.08, w * 0.08);

  // The detector: a round housing with its lens, seen from the front.
  const QPointF lensCentre(w * 0.5, h * 0.74);
  QRadialGradient housing(lensCentre, w * 0.26);
  housing.setColorAt(0, QColor(170, 174, 182));
  housing.setColorAt(1, QColor(92, 96, 104));
  p.setPen(QPen(QColor(60, 62, 68), 1.5));
  p.setBrush(housing);
  p.drawEllipse(lensCentre, w * 0.26, h * 0.16);
  // Moving the gradient's centre up and left of the lens gives it an off-centre highlight.
  QRadialGradient lens(lensCentre - QPointF(w * 0.03, h * 0.03), w * 0.14);
  lens.setColorAt(0, QColor(150, 200, 255));
  lens.setColorAt(1, QColor(20, 50, 110));
  p.setBrush(lens);
  p.drawEllipse(lensCentre, w * 0.13, h * 0.08);

  // The flame above it: an outer orange tongue and an inner yellow one.
  const auto flame = [&](double scale, double top) {
    QPainterPath path;
    const double cx = w * 0.5;
    const double base = h * 0.58;
    // The scale narrows the inner flame: with w = 200, half is 40 for the outer flame and 22 for
    // the inner one at 0.55.
    const double half = w * 0.2 * scale;
    path.moveTo(cx, base);
    path.cubicTo(cx - half * 1.4, base - h * 0.05, cx - half * 0.9, base - h * 0.3 * scale, cx - half * 0.15, top);
    path.cubicTo(cx + half * 0.1, base - h * 0.2 * scale, cx + half * 0.5, base - h * 0.28 * scale, cx + half * 0.55,
                 top + h * 0.12 * scale);
    path.cubicTo(cx + half * 1.5, base - h * 0.2 * scale, cx + half * 1.2, base - h * 0.04, cx, base);
    return path;
  };
  QLinearGradient outer(QPointF(0, h * 0.1), QPointF(0, h * 0.58));
  outer.setColorAt(0, QColor(255, 90, 20));
  outer.setColorAt(1, QColor(200, 30, 10));
  p.setPen(Qt::NoPen);
  p.setBrush(outer);
  p.drawPath(flame(1.0, h * 0.1));
  QLinearGradient inner(QPointF(0, h * 0.3), QPointF(0, h * 0.58));
  inner.setColorAt(0, QColor(255, 240, 120));
  inner.setColorAt(1, QColor(255, 170, 40));
  p.setBrush(inner);
  p.drawPath(flame(0.55, h * 0.32));

  return pixmap;
}

}  // namespace SplashPicture
