/*
 * Draws each button picture at run time. icon() makes a transparent 64 x 64 pixmap and scales its
 * painter by two so that draw() and its helpers work in 32-unit grid coordinates. draw() picks the
 * shapes by Kind, and arrow, document and chip supply outlines that several kinds share, all in
 * the Ink, Navy and Paper colours. The painter is ended before the pixmap becomes the icon.
 */
#include "ButtonIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ButtonIcons {
namespace {

// Pictures are drawn on a 32 x 32 grid and rendered at twice that size so
// that they stay sharp when the button shows them larger.
constexpr int Grid = 32;
// The pixmap side is Grid * Scale = 64 pixels, while the shapes keep their 32-unit coordinates
// because icon() scales the painter.
constexpr int Scale = 2;

const QColor Ink(30, 30, 30);
const QColor Navy(20, 50, 140);
const QColor Paper(250, 250, 245);

// Builds a seven-point outline that closeSubpath joins back to its tip. The head spans x 3 to 29
// and the shaft x 11 to 21. The down arrow mirrors the up one about y = 16, so 3 becomes 29 and 17
// becomes 15.
void arrow(QPainter& p, bool up) {
  QPainterPath path;
  if (up) {
    path.moveTo(16, 3);
    path.lineTo(29, 17);
    path.lineTo(21, 17);
    path.lineTo(21, 29);
    path.lineTo(11, 29);
    path.lineTo(11, 17);
    path.lineTo(3, 17);
  } else {
    path.moveTo(16, 29);
    path.lineTo(29, 15);
    path.lineTo(21, 15);
    path.lineTo(21, 3);
    path.lineTo(11, 3);
    path.lineTo(11, 15);
    path.lineTo(3, 15);
  }
  path.closeSubpath();
  p.setPen(QPen(Ink, 1));
  p.setBrush(Navy);
  p.drawPath(path);
}

// A page ruled every 4 units, starting 5 below its top and stopping 3 short of its bottom. For the
// page at y 3 that is 25 tall, the bottom is 28, so rules fall at 8, 12, 16, 20 and 24.
void document(QPainter& p, const QRectF& r) {
  p.setPen(QPen(Ink, 1.2));
  p.setBrush(Paper);
  p.drawRect(r);
  p.setPen(QPen(QColor(120, 120, 120), 1.2));
  for (double y = r.top() + 5; y < r.bottom() - 3; y += 4)
    p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
}

// Four pins per side at 9, 13.7, 18.4 and 23.1, each running from the edge to the body at 7 or 25;
// the digit is centred in white on the dark body.
void chip(QPainter& p, const QString& digit) {
  p.setPen(QPen(Ink, 1.5));
  for (int i = 0; i < 4; ++i) {
    const double x = 9 + i * 4.7;
    p.drawLine(QPointF(x, 3), QPointF(x, 7));
    p.drawLine(QPointF(x, 25), QPointF(x, 29));
    p.drawLine(QPointF(3, x), QPointF(7, x));
    p.drawLine(QPointF(25, x), QPointF(29, x));
  }
  p.setPen(QPen(Ink, 1));
  p.setBrush(QColor(50, 55, 65));
  p.drawRoundedRect(QRectF(7, 7, 18, 18), 2, 2);
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(13);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(7, 7, 18, 18), Qt::AlignCenter, digit);
}

// Expects a painter already scaled so that the picture fills 0 to 32 on both axes.
void draw(QPainter& p, Kind kind) {
  switch (kind) {
    case Kind::Up:
      arrow(p, true);
      break;
    case Kind::Down:
      arrow(p, false);
      break;
    case Kind::Search: {
      // A magnifier over the line: looking for whoever answers.
      p.setPen(QPen(Ink, 1));
      // Two red dots stand for the detectors on the line.
      p.setBrush(QColor(200, 60, 30));
      p.drawEllipse(QPointF(11, 22), 3, 3);
      p.drawEllipse(QPointF(22, 25), 3, 3);
      p.setPen(QPen(Ink, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(18, 16), QPointF(28, 28));
      p.setPen(QPen(Ink, 2.5));
      p.setBrush(QColor(190, 225, 255, 200));
      // The lens is drawn after the handle, whose end at (18, 16) lies inside its 8-unit radius,
      // so the translucent glass (alpha 200) covers that end.
      p.drawEllipse(QPointF(12, 11), 8, 8);
      break;
    }
    case Kind::About: {
      p.setPen(QPen(Ink, 1));
      p.setBrush(Navy);
      p.drawEllipse(QPointF(16, 16), 13, 13);
      // No pen, so the dot and bar of the sign have no outline on the disc.
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(16, 9), 2.2, 2.2);
      p.drawRect(QRectF(14, 13, 4, 11));
      break;
    }
    case Kind::Log:
      document(p, QRectF(5, 3, 18, 25));
      p.setPen(QPen(Ink, 1));
      // The red dot overlaps the page's lower right corner, since the page ends at x 23 and y 28.
      p.setBrush(QColor(220, 30, 30));
      p.drawEllipse(QPointF(24, 24), 5, 5);
      break;
    case Kind::ViewLog: {
      document(p, QRectF(5, 3, 18, 25));
      QPainterPath eye;
      eye.moveTo(12, 23);
      // Two quadratic curves between (12, 23) and (30, 23) make an eye shape; with control points
      // at y 14 and y 32, each curve peaks halfway at y 18.5 and 27.5.
      eye.quadTo(21, 14, 30, 23);
      eye.quadTo(21, 32, 12, 23);
      p.setPen(QPen(Ink, 1.2));
      p.setBrush(Qt::white);
      p.drawPath(eye);
      p.setBrush(Navy);
      p.drawEllipse(QPointF(21, 23), 3, 3);
      break;
    }
    case Kind::ChangeAddress: {
      QFont f(QStringLiteral("Arial"));
      f.setPixelSize(12);
      f.setBold(true);
      p.setFont(f);
      p.setPen(QPen(Ink, 1));
      p.setBrush(Paper);
      p.drawRect(QRectF(2, 4, 12, 12));
      p.setBrush(QColor(255, 240, 150));
      p.drawRect(QRectF(18, 16, 12, 12));
      p.setPen(Ink);
      p.drawText(QRectF(2, 4, 12, 12), Qt::AlignCenter, QStringLiteral("1"));
      p.drawText(QRectF(18, 16, 12, 12), Qt::AlignCenter, QStringLiteral("2"));
      // A red bend from below box 1 toward box 2, ending in a triangle whose tip at (17, 24) stops
      // just left of box 2 at x 18.
      p.setPen(QPen(QColor(200, 40, 30), 2));
      p.setBrush(Qt::NoBrush);
      QPainterPath bend;
      bend.moveTo(8, 18);
      bend.quadTo(8, 26, 15, 24);
      p.drawPath(bend);
      p.setBrush(QColor(200, 40, 30));
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(17, 24), QPointF(12, 20), QPointF(13, 27)}));
      break;
    }
    case Kind::Setup: {
      p.setPen(QPen(Ink, 1.2));
      p.setBrush(Paper);
      p.drawRect(QRectF(3, 5, 26, 22));
      p.setBrush(QColor(180, 200, 230));
      // A header band 6 units tall over a table of three rows and three columns.
      p.drawRect(QRectF(3, 5, 26, 6));
      for (double y : {16.5, 22.0}) p.drawLine(QPointF(3, y), QPointF(29, y));
      for (double x : {12.0, 20.5}) p.drawLine(QPointF(x, 5), QPointF(x, 27));
      break;
    }
    case Kind::Version:
      chip(p, QStringLiteral("1"));
      break;
    case Kind::SecondVersion:
      chip(p, QStringLiteral("2"));
      break;
    case Kind::Bit: {
      p.setPen(QPen(Ink, 1));
      p.setBrush(QColor(30, 150, 50));
      p.drawEllipse(QPointF(16, 16), 13, 13);
      p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(9, 16), QPointF(14, 22), QPointF(23, 10)}));
      break;
    }
    case Kind::Exit: {
      // The stand-by symbol.
      p.setPen(QPen(QColor(190, 20, 20), 4, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt measures arcs in sixteenths of a degree. Starting at 120 degrees and running 300
      // degrees leaves a 60-degree gap centred on the top, where the line is drawn.
      p.drawArc(QRectF(5, 6, 22, 22), 120 * 16, 300 * 16);
      p.drawLine(QPointF(16, 3), QPointF(16, 15));
      break;
    }
  }
}

}  // namespace

QIcon icon(Kind kind) {
  QPixmap pixmap(Grid * Scale, Grid * Scale);
  // A new QPixmap's contents are undefined, so it is filled transparent and only the shapes show.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(Scale, Scale);
  draw(p, kind);
  // Ends painting before the pixmap is handed to QIcon.
  p.end();
  return QIcon(pixmap);
}

}  // namespace ButtonIcons
