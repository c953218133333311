/*
 * Draws a Timeline with QPainter from top to bottom: a legend row with one swatch per kind, then
 * one labelled lane per band filled with coloured rectangles placed by time, then a time axis with
 * ticks and labels. Every size is derived from the font's metrics on the target device, so the
 * same code gives proportionate results on screen, in a PDF and on a printer. heightFor adds up
 * the same legend, band and axis heights that paint uses, so it should be called with the same
 * font and device the drawing will use.
 */
#include "TimelinePainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <array>

namespace TimelinePainter {

using StatusTimeline::Kind;

QColor colorOf(Kind kind) {
  switch (kind) {
    case Kind::Normal:
      return {0, 170, 0};
    case Kind::Warning:
      return {255, 210, 0};
    case Kind::Fault:
      return {255, 130, 0};
    case Kind::Alarm:
      return {220, 0, 0};
    case Kind::Disconnected:
      return {150, 150, 150};
  }
  // Reached only for a value outside the five enumerators.
  return Qt::white;
}

namespace {

struct Metrics {
  double line;  // one line of text
  double band;
  double gap;
  double labelWidth;
};

Metrics metricsFor(const QFont& font, QPaintDevice* device) {
  // With no device the metrics are the screen's; a high-resolution printer gives much larger
  // values for the same font.
  const QFontMetricsF fm = device ? QFontMetricsF(font, device) : QFontMetricsF(font);
  // A band is 1.3 lines high and the gap 0.35 lines. The label column fits "Addr. 247" plus 0.6 of
  // a line of padding.
  return {fm.height(), fm.height() * 1.3, fm.height() * 0.35,
          fm.horizontalAdvance(QStringLiteral("Addr. 247")) + fm.height() * 0.6};
}

// A tick step that gives a handful of ticks over the span: whole seconds,
// minutes, hours or days.
qint64 tickStep(qint64 spanSecs) {
  static const std::array<qint64, 17> steps{1,   2,   5,    10,   15,   30,    60,    120,  300,
                                            600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
  // The first step that divides the span into at most 8 whole steps is taken. Example: 3000 s
  // gives 10 steps of 300 s, which is too many, but 5 steps of 600 s, so 600 s is chosen.
  for (qint64 s : steps)
    if (spanSecs / s <= 8) return s;
  qint64 days = 1;
  while (spanSecs / (days * 86400) > 8) days *= 2;
  return days * 86400;
}

}  // namespace

double heightFor(int bands, const QFont& font, QPaintDevice* device) {
  const Metrics m = metricsFor(font, device);
  // std::max keeps room for one band even when there are none, which is where paint writes its "no
  // records" line.
  return m.line * 1.6 + std::max(1, bands) * (m.band + m.gap) + m.line * 2.4;
}

void paint(QPainter& painter, const QRectF& rect, const StatusTimeline::Timeline& t, const QFont& font) {
  // Every exit, the early one included, goes through restore, so the caller's pen and font come
  // back unchanged.
  painter.save();
  painter.setFont(font);
  const Metrics m = metricsFor(font, painter.device());
  painter.setPen(Qt::black);

  // Legend.
  double x = rect.left();
  const double legendY = rect.top();
  // The legend steps through the enum by integer, which relies on KindCount matching the five
  // enumerators and their order.
  for (int k = 0; k < StatusTimeline::KindCount; ++k) {
    const auto kind = static_cast<Kind>(k);
    const QRectF swatch(x, legendY + m.line * 0.2, m.line * 0.9, m.line * 0.7);
    painter.fillRect(swatch, colorOf(kind));
    painter.drawRect(swatch);
    const QString name = StatusTimeline::kindName(kind);
    const QRectF text(swatch.right() + m.line * 0.3, legendY, m.line * 8, m.line);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
    // The next swatch starts after the name's measured width plus one line; the 8-line text box
    // only bounds the drawing.
    x = text.left() + QFontMetricsF(font, painter.device()).horizontalAdvance(name) + m.line;
  }

  const double top = legendY + m.line * 1.6;
  if (t.isEmpty()) {
    painter.drawText(QRectF(rect.left(), top, rect.width(), m.line), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("No status records in the log."));
    painter.restore();
    return;
  }

  const double left = rect.left() + m.labelWidth;
  // Room on the right for half the last tick's label.
  const double width = std::max(1.0, rect.right() - left - m.line * 1.6);
  const QDateTime from = t.from;
  // The span is at least one minute, so records that all fall in the same second still get a lane
  // of usable width and avoid a division by zero.
  const qint64 spanMs = std::max<qint64>(60000, from.msecsTo(t.to));
  const auto xAt = [&](const QDateTime& when) { return left + width * double(from.msecsTo(when)) / double(spanMs); };

  double y = top;
  for (const StatusTimeline::Band& band : t.bands) {
    painter.setPen(Qt::black);
    painter.drawText(QRectF(rect.left(), y, m.labelWidth, m.band), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Addr. ") + band.address);
    const QRectF lane(left, y, width, m.band);
    painter.fillRect(lane, QColor(245, 245, 245));
    for (const StatusTimeline::Segment& s : band.segments) {
      // A status seen once still shows, at least a hair's width, inside the
      // lane also at its end.
      const double hair = std::max(2.0, width / 400);
      double x0 = xAt(s.from);
      double x1 = std::max(xAt(s.to), x0 + hair);
      if (x1 > left + width) {
        x1 = left + width;
        x0 = std::min(x0, x1 - hair);
      }
      painter.fillRect(QRectF(x0, y, x1 - x0, m.band), colorOf(s.kind));
    }
    painter.setPen(QColor(90, 90, 90));
    painter.drawRect(lane);
    y += m.band + m.gap;
  }

  // Time axis: ticks on whole steps, the date with the first tick and
  // wherever the day changes.
  painter.setPen(Qt::black);
  const double axisY = y;
  painter.drawLine(QPointF(left, axisY), QPointF(left + width, axisY));
  const qint64 step = tickStep(spanMs / 1000);
  const qint64 startSecs = from.toSecsSinceEpoch();
  // Rounds the start up to the next multiple of the step in epoch seconds: a start of 10:07:30
  // with a 600 s step gives a first tick at 10:10:00.
  qint64 tick = (startSecs + step - 1) / step * step;
  // Steps of hours and days fall on the local clock, not on UTC.
  const qint64 offset = from.offsetFromUtc();
  // Shifts into local seconds, rounds up, and shifts back. Example: with an offset of +3600, a
  // local start of 09:20 and a 3600 s step, the first tick is at local 10:00.
  if (step >= 3600) tick = ((startSecs + offset + step - 1) / step) * step - offset;
  QDate lastDate;
  for (; tick * 1000 <= startSecs * 1000 + spanMs; tick += step) {
    const QDateTime when =
        QDateTime::fromSecsSinceEpoch(tick, from.timeSpec(), from.timeSpec() == Qt::OffsetFromUTC ? offset : 0);
    const double tx = xAt(when);
    painter.drawLine(QPointF(tx, axisY), QPointF(tx, axisY + m.line * 0.3));
    QString label = when.time().toString(step < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    // lastDate starts out null, so the first tick always carries a date.
    if (when.date() != lastDate) {
      label += QLatin1Char('\n') + when.date().toString(Qt::ISODate);
      lastDate = when.date();
    }
    // The label is centred in a box 8 lines wide under its tick, which is why the lane leaves room
    // on the right.
    painter.drawText(QRectF(tx - m.line * 4, axisY + m.line * 0.35, m.line * 8, m.line * 2.1),
                     Qt::AlignHCenter | Qt::AlignTop, label);
  }
  painter.restore();
}

}  // namespace TimelinePainter
