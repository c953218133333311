#pragma once

#include "DetectorState.h"

#include <deque>

// The status changes waiting for the broker, oldest first, at most capacity
// of them. When it is full the oldest goes, so that what the control room
// gets on the broker's return is the latest news, and the number lost is
// kept until it has been reported.
class EventQueue {
 public:
  explicit EventQueue(int capacity) : capacity_(capacity > 0 ? capacity : 1) {}

  void push(const StatusChange& change);
  bool empty() const { return items_.empty(); }
  qint64 size() const { return static_cast<qint64>(items_.size()); }
  int capacity() const { return capacity_; }
  const StatusChange& front() const { return items_.front(); }
  void pop() { items_.pop_front(); }

  // Lost since the last report, and in all.
  quint64 droppedUnreported() const { return droppedUnreported_; }
  quint64 droppedTotal() const { return droppedTotal_; }
  void markDroppedReported() { droppedUnreported_ = 0; }

 private:
  int capacity_;
  std::deque<StatusChange> items_;
  quint64 droppedUnreported_ = 0;
  quint64 droppedTotal_ = 0;
};
