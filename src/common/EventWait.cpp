#include "EventWait.h"

#include "ClockTimer.h"

#include <QEventLoop>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Per thread: a wait belongs to the event loop of its thread, and a line
// polled on a thread of its own must neither see nor wake the waits of
// another (wakeAll would run their checks on the wrong thread).
std::vector<std::function<void()>*>& activeChecks() {
  thread_local std::vector<std::function<void()>*> checks;
  return checks;
}

}  // namespace

bool EventWait::until(Clock::time_point deadline, const std::function<bool()>& cond) {
  const auto satisfied = [&] { return cond && cond(); };
  if (satisfied()) return true;
  TimeSource& time = TimeSource::current();
  if (time.now() >= deadline) return false;

  QEventLoop loop;
  // Never fires before the deadline; the deadline is still re-checked on
  // every wake-up, which also ends the wait when a blocking step inside it
  // has moved the clock past the deadline.
  ClockTimer timer;
  timer.setSingleShot(true);
  bool met = false;
  bool expired = false;

  std::function<void()> check = [&] {
    if (met || expired) return;
    if (satisfied()) {
      met = true;
      loop.quit();
      return;
    }
    if (time.now() >= deadline) {
      expired = true;
      loop.quit();
      return;
    }
    if (!timer.isActive()) timer.startAt(deadline);
  };
  QObject::connect(&timer, &ClockTimer::timeout, &loop, [&] { check(); });

  auto& checks = activeChecks();
  checks.push_back(&check);
  check();
  if (!met && !expired) loop.exec();
  checks.erase(std::remove(checks.begin(), checks.end(), &check), checks.end());

  // exec() also returns when the application is quitting; then the wait is
  // over whatever its state, and the caller sees that its condition failed.
  return met || satisfied();
}

bool EventWait::forMs(double ms, const std::function<bool()>& cond) {
  const auto us = std::chrono::microseconds(static_cast<long long>(std::ceil(std::max(0.0, ms) * 1000.0)));
  return until(TimeSource::current().now() + us, cond);
}

void EventWait::wakeAll() {
  const auto checks = activeChecks();
  for (auto* check : checks) {
    const auto& current = activeChecks();
    if (std::find(current.begin(), current.end(), check) != current.end()) (*check)();
  }
}

int EventWait::depth() { return static_cast<int>(activeChecks().size()); }
