#include "ReplyEndWatch.h"

#include "Communication.h"
#include "Frames.h"
#include "SerialLine.h"

ReplyEndWatch::ReplyEndWatch(double usbSilenceMs)
    : usbSilence_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(usbSilenceMs))) {}

ReplyEndWatch::Clock::time_point ReplyEndWatch::update(const SerialLine& line) {
  const auto now = TimeSource::current().now();
  const qint64 count = line.bytesAvailable();
  if (count != seen_) {
    seen_ = count;
    lastChange_ = now;
    complete_ = count <= Communication::RxBufSize && Frames::isCompleteReply(line.peekAll());
  }
  if (seen_ > Communication::RxBufSize) return now;
  // A byte is seen only once it has come whole: a silence on the wire is
  // over one character later than the last byte seen, and a byte that
  // started inside it is seen only then.
  const auto silence = complete_ ? std::chrono::duration_cast<Clock::duration>(Frames::FrameEndSilence) : usbSilence_;
  return lastChange_ + silence + std::chrono::duration_cast<Clock::duration>(Frames::CharTime);
}
