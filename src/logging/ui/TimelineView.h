#pragma once

#include "logging/TimelinePainter.h"

#include <QWidget>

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
