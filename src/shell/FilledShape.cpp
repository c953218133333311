/*
 * Paints a rectangle in a stored 0x00BBGGRR colour, repainting only when setFillColor receives a
 * different value.
 */
#include "FilledShape.h"

#include "common/ColorsQt.h"

#include <QPainter>

FilledShape::FilledShape(QWidget* parent) : QWidget(parent), fill_(Colors::White) {}

void FilledShape::setFillColor(uint32_t bbggrr) {
  if (fill_ == bbggrr) return;
  fill_ = bbggrr;
  update();
}

void FilledShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Colors::toQColor(fill_));
  // Inset one pixel so the right and bottom border lines stay inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}
