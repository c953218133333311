#pragma once

#include "link/LinePeer.h"

#include <QByteArray>
#include <QHash>
#include <deque>

class DetectorBus;
class SimulatedLine;

// Stands between the wire and the simulated detectors and remembers every
// whole, valid frame the far end put on the line (right CRC, a function the
// program accepts). Faults only ever drop, cut, corrupt, delay, repeat or
// surround an answer, so such a frame is exactly what a detector said; a
// reply the program shows must be one of them, byte for byte.
class WireWitness : public LinePeer {
 public:
  // kept: how many of the latest valid frames are remembered; a reply is
  // looked up as soon as it is shown, so a few hundred would do.
  explicit WireWitness(DetectorBus& bus, int kept = 20000);

  // Puts the bus and this witness at the far end of the line (the bus's own
  // unsolicited bytes included).
  void serveOn(SimulatedLine& line);

  QList<Answer> onFrame(const QByteArray& frame) override;
  int requiredHoldUs() const override;

  // True when the bytes are a whole valid frame some detector sent.
  bool sentWhole(const QByteArray& bytes) const;
  bool sentWhole(const uint8_t* bytes, int count) const;

  quint64 answersSent() const { return answers_; }
  quint64 validFramesSent() const { return valid_; }

 private:
  void remember(const QByteArray& frame);

  DetectorBus& bus_;
  size_t capacity_;
  QHash<QByteArray, int> counts_;
  std::deque<QByteArray> order_;
  quint64 answers_ = 0;
  quint64 valid_ = 0;
};
