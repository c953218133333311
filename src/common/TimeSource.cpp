#include "TimeSource.h"

#include "ClockTimer.h"

#include <atomic>
#include <thread>

#if defined(__linux__)
#include <cerrno>
#include <ctime>
#endif

namespace {

SteadyTimeSource& steadySource() {
  static SteadyTimeSource source;
  return source;
}

std::atomic<TimeSource*> installed{nullptr};

// A sleep on a quiet machine wakes some tens of microseconds late (with the
// timer slack at its minimum); waking this much early and spinning the rest
// keeps a delay exact while the spin stays a small part of it.
constexpr auto SpinMargin = std::chrono::microseconds(100);

}  // namespace

TimeSource& TimeSource::current() {
  TimeSource* source = installed.load(std::memory_order_acquire);
  return source ? *source : steadySource();
}

TimeSource* TimeSource::install(TimeSource* source) {
  TimeSource* before = installed.exchange(source, std::memory_order_acq_rel);
  return before;
}

void SteadyTimeSource::sleepUntil(TimePoint t) {
  const TimePoint wakeAt = t - SpinMargin;
  if (Clock::now() < wakeAt) {
#if defined(__linux__)
    // The steady clock is CLOCK_MONOTONIC here. An absolute deadline does
    // not drift when the sleep is interrupted and resumed.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt.time_since_epoch()).count();
    timespec at{};
    at.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
#else
    std::this_thread::sleep_until(wakeAt);
#endif
  }
  while (Clock::now() < t) {
  }
}

void SteadyTimeSource::arm(ClockTimer* timer, TimePoint t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
  // A precise timer has millisecond resolution; rounding up and checking
  // again when it fires keeps the timer from ever firing early.
  timer->wake_.start(static_cast<int>(std::max<long long>(0, (us + 999) / 1000)));
}

void SteadyTimeSource::disarm(ClockTimer* timer) { timer->wake_.stop(); }
