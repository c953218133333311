#pragma once

#include "LineStatistics.h"
#include "TrafficRing.h"
#include "common/TimeSource.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <array>

class Communication;
class SerialLine;

// Listens to a Communication and keeps what goes over its line: every
// request, every reply and every exchange that ended without one, in a
// bounded ring, and the figures per address. It only listens: the link
// runs exactly as it does without it, and a recorder that is destroyed
// leaves nothing behind.
//
// Pausing stops the ring, not the figures: the technician holds the list
// still to read it while the counts go on.
class TrafficRecorder : public QObject {
  Q_OBJECT

 public:
  explicit TrafficRecorder(Communication& comm, QObject* parent = nullptr);
  ~TrafficRecorder() override;

  const TrafficRing& ring() const { return ring_; }
  const LineStatistics& statistics() const { return statistics_; }
  void setCapacity(int frames) { ring_.setCapacity(frames); }

  void setPaused(bool paused);
  bool isPaused() const { return paused_; }
  // Frames that came while paused and were not kept, since the last clear.
  quint64 missedWhilePaused() const { return missed_; }

  // Empties the ring and the figures; times count on from the same start.
  void clear();

  // When the recording started: times in the ring count from here.
  TimeSource::TimePoint startedAt() const { return startedAt_; }
  QDateTime startedAtDate() const { return startedAtDate_; }

 signals:
  // A frame went into the ring (not emitted while paused).
  void frameAdded();
  // Figures changed.
  void statisticsChanged();

 private:
  void attachLine();
  void onFrameSent(const QByteArray& frame);
  void onSendEvent();
  void onDataArrived();
  void onReplyCollected(const QByteArray& bytes, bool accepted);
  void onExchangeFinished(const ExchangeResult& result);
  void add(TrafficFrame frame);

  Communication& comm_;
  QPointer<SerialLine> line_;
  QMetaObject::Connection sendEventConnection_;
  TrafficRing ring_;
  LineStatistics statistics_;
  TimeSource::TimePoint startedAt_;
  QDateTime startedAtDate_;
  bool paused_ = false;
  quint64 missed_ = 0;

  QByteArray request_;  // the last request sent
  TimeSource::TimePoint sentAt_{};
  bool requestWritten_ = false;
  bool awaitingFirstByte_ = false;
  QByteArray reply_;  // collected, waiting for the exchange's end
  bool replyPending_ = false;
  // The last status reply's layout and family per address.
  std::array<DetectorContext, 256> contexts_{};
};
