/*
 * Draws a black line between two parent points on a widget that clicks pass through.
 */
#include "LineControl.h"

#include <QPainter>

LineControl::LineControl(QPoint from, QPoint to, QWidget* parent) : QWidget(parent), from_(from), to_(to) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(QRect(from_, to_).normalized());
}

void LineControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QPen(Qt::black, 1));
  // Shifts the parent-coordinate ends into widget coordinates.
  p.drawLine(from_ - pos(), to_ - pos());
}
