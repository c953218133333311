#include "TrafficRing.h"

#include "link/Frames.h"

#include <algorithm>

QString TrafficFrame::hex() const { return Frames::toHex(bytes); }

QString TrafficFrame::meaning() const {
  return FrameMeaning::describe(direction, bytes, direction == FrameDirection::Sent ? bytes : request, result, context);
}

QString TrafficFrame::directionText() const {
  switch (direction) {
    case FrameDirection::Sent:
      return QStringLiteral("TX");
    case FrameDirection::Received:
      return QStringLiteral("RX");
    case FrameDirection::NoReply:
      break;
  }
  return QStringLiteral("--");
}

TrafficRing::TrafficRing(int capacity) : capacity_(std::max(1, capacity)) {}

void TrafficRing::setCapacity(int capacity) {
  capacity_ = std::max(1, capacity);
  while (frames_.size() > static_cast<size_t>(capacity_)) frames_.pop_front();
}

quint64 TrafficRing::append(TrafficFrame frame) {
  frame.serial = nextSerial_++;
  if (frames_.size() == static_cast<size_t>(capacity_)) frames_.pop_front();
  frames_.push_back(std::move(frame));
  return frames_.back().serial;
}

void TrafficRing::clear() { frames_.clear(); }

const TrafficFrame* TrafficRing::find(quint64 serial) const {
  if (serial < firstSerial() || serial >= nextSerial_) return nullptr;
  return &frames_[static_cast<size_t>(serial - firstSerial())];
}

qint64 TrafficRing::bytesUsed() const {
  // A byte array's block carries a header of about 16 bytes and is
  // rounded up; shared blocks (a reply's request is the request's own
  // block) are counted once, with the frame that sent them.
  qint64 total = static_cast<qint64>(frames_.size() * sizeof(TrafficFrame));
  for (const TrafficFrame& f : frames_) total += f.bytes.capacity() + 16;
  return total;
}
