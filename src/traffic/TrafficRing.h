#pragma once

#include "FrameMeaning.h"
#include "link/ExchangeOutcome.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>

// One frame the traffic monitor saw, or one exchange that ended without a
// frame (time-out, line closed). Its meaning is worked out when it is
// looked at, not when it is recorded: a line polled for hours costs a few
// copies of shared byte arrays per frame, and only the rows on screen (or
// a saved file) pay for the words.
struct TrafficFrame {
  quint64 serial = 0;  // running number since the recorder started
  qint64 timeNs = 0;   // since the recording started, on the TimeSource
  FrameDirection direction = FrameDirection::Sent;
  uint8_t address = 0;  // the address the request went to
  std::optional<ExchangeResult> result;
  DetectorContext context;
  QByteArray bytes;
  QByteArray request;  // what a reply (or its absence) answers

  double timeMs() const { return timeNs / 1e6; }
  QString hex() const;
  QString meaning() const;
  // "TX", "RX" or "--" (nothing came).
  QString directionText() const;
};

// The last frames, oldest first, at most capacity of them: appending to a
// full ring drops the oldest. Frames keep their serial numbers, so a view
// can tell which of the frames it shows are gone.
class TrafficRing {
 public:
  static constexpr int DefaultCapacity = 100000;

  explicit TrafficRing(int capacity = DefaultCapacity);

  // Keeps the newest frames when made smaller. At least one.
  void setCapacity(int capacity);
  int capacity() const { return capacity_; }

  // Gives the frame its serial number and returns it.
  quint64 append(TrafficFrame frame);
  void clear();

  int size() const { return static_cast<int>(frames_.size()); }
  bool isEmpty() const { return frames_.empty(); }
  // Oldest first.
  const TrafficFrame& at(int index) const { return frames_[static_cast<size_t>(index)]; }
  // The frame with this serial number, or null when it has gone or not come.
  const TrafficFrame* find(quint64 serial) const;
  // Serial number of the oldest frame kept, and the one the next frame gets.
  quint64 firstSerial() const { return nextSerial_ - frames_.size(); }
  quint64 nextSerial() const { return nextSerial_; }

  // The memory the frames hold (structures and byte arrays), roughly.
  qint64 bytesUsed() const;

 private:
  std::deque<TrafficFrame> frames_;
  int capacity_;
  quint64 nextSerial_ = 0;
};
