#pragma once

#include "SimClock.h"

#include <chrono>
#include <memory>

// A clock that stands still until advance() is called. Copies and the
// SimClock functions taken from it share one time.
class ManualClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ManualClock();

  TimePoint now() const { return *now_; }
  void advance(std::chrono::nanoseconds by);
  SimClock clock() const;

 private:
  std::shared_ptr<TimePoint> now_;
};
