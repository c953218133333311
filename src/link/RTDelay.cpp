#include "RTDelay.h"

#include "common/TimeSource.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace RTDelay {

void Init() {
#if defined(__linux__)
  // The default timer slack of 50 us would add itself to every sleep; with
  // it at its minimum a sleep wakes close enough to its deadline that only
  // the last tenth of a millisecond is spun.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void RTMicroDelay(int32_t us) {
  if (us <= 0) return;
  TimeSource& time = TimeSource::current();
  time.sleepUntil(time.now() + std::chrono::microseconds(us));
}

}  // namespace RTDelay
