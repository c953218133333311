#pragma once

#include <QDateTime>
#include <chrono>

class ClockTimer;

// Where the program reads the time, arms its timers and sleeps. The program
// runs on the steady clock; tests and benchmarks install a VirtualClock, on
// which a 0.9 s time-out or a 3 s display costs no real time and lasts
// exactly as long as it says. Everything that times an exchange (waits,
// timers, the microsecond delays, the simulated wire and detectors) goes
// through here, so the two never mix.
class TimeSource {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  virtual ~TimeSource() = default;

  virtual TimePoint now() const = 0;
  // The calendar time matching now(): titles, log records.
  virtual QDateTime currentDateTime() const = 0;
  // Blocks the calling thread, processing no events, until t has come.
  virtual void sleepUntil(TimePoint t) = 0;

  // The source in use: the steady clock unless a test installed another.
  static TimeSource& current();
  // Makes source the current one (nullptr: the steady clock again) and
  // returns the one it replaces. Install before creating what it times.
  static TimeSource* install(TimeSource* source);

  static TimePoint nowPoint() { return current().now(); }

 protected:
  friend class ClockTimer;
  // Calls timer->fire() at t or later, once; arming again replaces the
  // earlier time.
  virtual void arm(ClockTimer* timer, TimePoint t) = 0;
  virtual void disarm(ClockTimer* timer) = 0;
};

// The steady clock with precise timers; the program's source.
class SteadyTimeSource final : public TimeSource {
 public:
  TimePoint now() const override { return Clock::now(); }
  QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
  // Sleeps on the absolute deadline and spins only the last tenth of a
  // millisecond, so it is never early and costs little processor time.
  void sleepUntil(TimePoint t) override;

 protected:
  void arm(ClockTimer* timer, TimePoint t) override;
  void disarm(ClockTimer* timer) override;
};
