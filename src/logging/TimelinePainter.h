#pragma once

#include "logging/StatusTimeline.h"

#include <QColor>
#include <QFont>
#include <QRectF>

class QPaintDevice;
class QPainter;

// The status timeline drawn with QPainter: time across, one band per
// address, each stretch coloured by the kind of its status, a legend above
// and a time axis below. Painted rather than charted: the same few lines
// draw it on the screen, into the PDF of the service report and on a
// printer, at any resolution, and it needs no module beyond Qt's own
// painting (a chart library would bring a scene and widgets of its own for
// what is a row of coloured rectangles).
namespace TimelinePainter {

QColor colorOf(StatusTimeline::Kind kind);

// The height the drawing needs for this many bands in this font, in the
// units of the device it is drawn on (the screen when none is given).
double heightFor(int bands, const QFont& font, QPaintDevice* device = nullptr);

// Draws t into rect. When t has no bands, says so.
void paint(QPainter& painter, const QRectF& rect, const StatusTimeline::Timeline& t, const QFont& font);

}  // namespace TimelinePainter
