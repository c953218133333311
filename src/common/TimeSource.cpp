#include "TimeSource.h"

#include "ClockTimer.h"

#include "Platform.h"

#include <atomic>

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
  if (Clock::now() < wakeAt) Platform::sleepUntil(wakeAt);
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
