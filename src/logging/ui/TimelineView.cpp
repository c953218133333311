/*
 * Wraps TimelinePainter in a widget: setLog parses the log and builds a timeline, stores it, and
 * repaints it. sizeHint asks heightFor how tall the bands need to be.
 */
#include "TimelineView.h"

#include <QPaintEvent>
#include <QPainter>

TimelineView::TimelineView(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

void TimelineView::setTimeline(const StatusTimeline::Timeline& timeline) {
  timeline_ = timeline;
  updateGeometry();
  update();
}

void TimelineView::setLog(const QByteArray& logBytes) {
  setTimeline(StatusTimeline::build(StatusTimeline::parse(logBytes)));
}

QSize TimelineView::sizeHint() const {
  // The extra 16 pixels match the 8-pixel inset on each side in paintEvent.
  return {640, static_cast<int>(TimelinePainter::heightFor(int(timeline_.bands.size()), font())) + 16};
}

void TimelineView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TimelinePainter::paint(painter, QRectF(rect()).adjusted(8, 8, -8, -8), timeline_, font());
}
