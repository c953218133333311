#pragma once

#include "common/TimeSource.h"

#include <chrono>
#include <functional>

// Where a simulated detector reads the time. The programs hand in the
// current TimeSource (the steady clock, or a test's virtual clock); unit
// tests may hand in a ManualClock so that status scripts and BIT sequences
// move on exactly when the test says so.
using SimClock = std::function<std::chrono::steady_clock::time_point()>;

inline SimClock steadySimClock() {
  return [] { return TimeSource::current().now(); };
}
