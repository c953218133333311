#pragma once

#include <QByteArray>
#include <QList>

// What sits at the far end of a SimulatedLine: it is handed each frame that
// made it across the wire and tells what it sends back, and when.
class LinePeer {
 public:
  struct Answer {
    QByteArray bytes;
    // From the end of the request's last byte to the start of the answer.
    int delayUs = 2000;
  };

  virtual ~LinePeer() = default;

  // A frame as it arrived (possibly cut short by an early RTS drop).
  virtual QList<Answer> onFrame(const QByteArray& frame) = 0;

  // How long after the last byte a converter needs RTS held before it lets
  // go of the bus; a frame whose RTS drops earlier loses its last byte.
  virtual int requiredHoldUs() const { return 0; }
};
