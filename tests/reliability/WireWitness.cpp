/*
 * Forwards each request to the bus and counts every answer. Answers of at least 4 bytes with an
 * accepted function and a valid CRC are kept in a bounded history: order_ holds arrival order and
 * counts_ holds copies per frame, so sentWhole is a hash lookup.
 */
#include "WireWitness.h"

#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"

WireWitness::WireWitness(DetectorBus& bus, int kept) : bus_(bus), capacity_(static_cast<size_t>(kept)) {}

void WireWitness::serveOn(SimulatedLine& line) {
  bus_.serveOn(line);
  line.setPeer(this);
}

QList<LinePeer::Answer> WireWitness::onFrame(const QByteArray& frame) {
  const QList<Answer> answers = bus_.onFrame(frame);
  for (const Answer& a : answers) {
    ++answers_;
    if (a.bytes.size() >= 4 && Frames::isAcceptedFunction(static_cast<uint8_t>(a.bytes[1])) &&
        Frames::hasValidCrc(a.bytes))
      remember(a.bytes);
  }
  return answers;
}

int WireWitness::requiredHoldUs() const { return bus_.requiredHoldUs(); }

void WireWitness::remember(const QByteArray& frame) {
  ++valid_;
  ++counts_[frame];
  order_.push_back(frame);
  // Example, capacity 2 and frames A, B, A: the oldest A is dropped, A's count falls to 1, and A
  // is still known.
  while (order_.size() > capacity_) {
    auto it = counts_.find(order_.front());
    if (--it.value() == 0) counts_.erase(it);
    order_.pop_front();
  }
}

bool WireWitness::sentWhole(const QByteArray& bytes) const { return counts_.contains(bytes); }

bool WireWitness::sentWhole(const uint8_t* bytes, int count) const {
  return sentWhole(QByteArray(reinterpret_cast<const char*>(bytes), count));
}
