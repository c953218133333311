#pragma once

#include "TimeSource.h"

#include <chrono>
#include <functional>

// The one way the program waits while the window stays alive: a nested event
// loop that ends when its condition holds or its deadline has passed, never
// earlier. Serial notifications, timers and input run inside it. Nothing
// spins: the loop sleeps until an event, a precise timer at the deadline, or
// a wakeAll() from code that changed something a wait may be looking at.
class EventWait {
 public:
  using Clock = TimeSource::Clock;

  // True when cond held (checked first, without processing events), false
  // when the deadline passed first. An empty cond waits out the deadline.
  static bool until(Clock::time_point deadline, const std::function<bool()>& cond = {});

  // until() with a deadline ms milliseconds from now.
  static bool forMs(double ms, const std::function<bool()>& cond = {});

  // Makes every running wait of the calling thread look at its condition
  // again.
  static void wakeAll();

  // How many waits are running on the calling thread, innermost included.
  static int depth();
};
