#pragma once

#include "DetectorStatus.h"
#include "SimClock.h"

#include <QList>
#include <chrono>

// A detector's status over time: a list of steps that repeats for ever from
// the moment the script was made, and now and then a sequence that runs once
// in its place (the manual BIT: "M" 0, then "E" 0, then the script again).
// The script keeps running underneath; when a one-off sequence ends, the
// status is whatever the script has reached by then.
//
// Every change of the status (letter or number) is counted as time passes,
// also when nobody asks for the status in between, so that a long run can
// compare the count with what the program logged.
class StatusScript {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Steps with no duration are dropped; no steps at all means "N" 0 for ever.
  StatusScript(const QList<StatusStep>& steps, SimClock clock);

  DetectorStatus current();

  // Runs the steps once from now, in place of the script. Calling it again
  // while a sequence runs starts the new one at its beginning.
  void runOnce(const QList<StatusStep>& steps);
  bool runningOnce();

  // Status changes from the start up to now.
  quint64 changes();

  const QList<StatusStep>& steps() const { return steps_; }

 private:
  DetectorStatus statusAt(TimePoint t) const;
  TimePoint nextChangePointAfter(TimePoint t) const;
  void advanceTo(TimePoint t);

  QList<StatusStep> steps_;
  std::chrono::nanoseconds cycle_{};
  quint64 changesPerCycle_ = 0;
  SimClock clock_;
  TimePoint start_;

  QList<StatusStep> once_;
  TimePoint onceStart_{};
  TimePoint onceEnd_{};

  TimePoint evaluatedUntil_;
  DetectorStatus statusThen_;
  quint64 changes_ = 0;
};
