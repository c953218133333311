#pragma once

#include "logging/StatusTimeline.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QWidget>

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

// The timeline as a widget: the log viewer's second view.
class TimelineView : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineView(QWidget* parent = nullptr);

  void setTimeline(const StatusTimeline::Timeline& timeline);
  const StatusTimeline::Timeline& timeline() const { return timeline_; }
  // Reads the records from the text of a log.
  void setLog(const QByteArray& logBytes);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusTimeline::Timeline timeline_;
};
