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
  return lastChange_ + (complete_ ? std::chrono::duration_cast<Clock::duration>(Frames::FrameEndSilence) : usbSilence_);
}
