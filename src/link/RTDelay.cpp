#include "RTDelay.h"

#include "common/Platform.h"
#include "common/TimeSource.h"

namespace RTDelay {

void Init() {
  // The default timer slack of 50 us would add itself to every sleep; with
  // it at its minimum a sleep wakes close enough to its deadline that only
  // the last tenth of a millisecond is spun.
  Platform::useFineTimers();
}

void RTMicroDelay(int32_t us) {
  if (us <= 0) return;
  TimeSource& time = TimeSource::current();
  time.sleepUntil(time.now() + std::chrono::microseconds(us));
}

}  // namespace RTDelay
