#pragma once

#include "common/TimeSource.h"

#include <chrono>

class SerialLine;

// Where a reply ends in the fast reply end: once its first byte has come,
// the reply is over when the bytes so far form a complete frame (a valid
// CRC and a length its function code allows) and 3.5 characters of silence
// follow, or when the line has been silent for the USB converter's latency
// whatever the bytes are. A byte that comes before either silence is over
// extends the reply, so a reply that pauses in the middle is never taken for
// a shorter one whose CRC happens to fit. Both the exchange routines and
// the polling loop end their replies with it.
class ReplyEndWatch {
 public:
  using Clock = TimeSource::Clock;

  explicit ReplyEndWatch(double usbSilenceMs);

  // Looks at the line again and returns when the reply ends unless another
  // byte comes first. More bytes than any reply holds end it at once.
  Clock::time_point update(const SerialLine& line);

  qint64 seen() const { return seen_; }
  bool complete() const { return complete_; }

 private:
  Clock::duration usbSilence_;
  qint64 seen_ = -1;
  bool complete_ = false;
  Clock::time_point lastChange_{};
};
