#include "ManualClock.h"

// Far from the epoch, so that nothing mistakes the start for "no time".
ManualClock::ManualClock() : now_(std::make_shared<TimePoint>(TimePoint{} + std::chrono::hours(1))) {}

void ManualClock::advance(std::chrono::nanoseconds by) {
  if (by.count() > 0) *now_ += by;
}

SimClock ManualClock::clock() const {
  auto now = now_;
  return [now] { return *now; };
}
