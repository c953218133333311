#include "RTDelay.h"

#include <chrono>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace RTDelay {
namespace {
using Clock = std::chrono::steady_clock;
// A sleep on a loaded machine may overshoot by a few hundred microseconds;
// waking this much early and spinning the rest keeps the delay exact.
constexpr auto SpinMargin = std::chrono::microseconds(1000);
}  // namespace

void Init() {
#if defined(__linux__)
  // The default timer slack of 50 us would add itself to every sleep.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void RTMicroDelay(int32_t us) {
  if (us <= 0) return;
  const auto deadline = Clock::now() + std::chrono::microseconds(us);
  if (deadline - Clock::now() > SpinMargin) std::this_thread::sleep_until(deadline - SpinMargin);
  while (Clock::now() < deadline) {
  }
}

}  // namespace RTDelay
