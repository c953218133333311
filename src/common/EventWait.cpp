#include "EventWait.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

std::vector<std::function<void()>*>& activeChecks() {
  static std::vector<std::function<void()>*> checks;
  return checks;
}

}  // namespace

bool EventWait::until(Clock::time_point deadline, const std::function<bool()>& cond) {
  const auto satisfied = [&] { return cond && cond(); };
  if (satisfied()) return true;
  if (Clock::now() >= deadline) return false;

  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the deadline is re-checked
  // against the steady clock on every wake-up.
  timer.setTimerType(Qt::PreciseTimer);
  bool met = false;
  bool expired = false;

  std::function<void()> check = [&] {
    if (met || expired) return;
    if (satisfied()) {
      met = true;
      loop.quit();
      return;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      expired = true;
      loop.quit();
      return;
    }
    const auto remainingUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    timer.start(static_cast<int>(std::max<long long>(1, (remainingUs + 999) / 1000)));
  };
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] { check(); });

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
  return until(Clock::now() + us, cond);
}

void EventWait::wakeAll() {
  const auto checks = activeChecks();
  for (auto* check : checks) {
    const auto& current = activeChecks();
    if (std::find(current.begin(), current.end(), check) != current.end()) (*check)();
  }
}

int EventWait::depth() { return static_cast<int>(activeChecks().size()); }
