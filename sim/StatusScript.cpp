/*
 * Computes a simulated detector's status from a list of timed steps that repeats from
 * construction, with an optional one-off sequence laid over it, and counts status changes only
 * when asked. The constructor fixes the cycle length and how many changes one full cycle holds.
 * current() and changes() both call advanceTo with the clock's time, which walks from
 * evaluatedUntil_ to each next step boundary in turn and compares the status there with
 * statusThen_. runOnce brings the count up to now before it installs its sequence, and statusAt
 * lets that sequence win while its window covers the time.
 */
#include "StatusScript.h"

#include <algorithm>

namespace {

// Finds the step whose half-open span contains offset: steps of 2 s and 3 s give the second step
// for offsets from 2 s up to just under 5 s. An offset past the total falls to the last step, and
// steps must not be empty.
DetectorStatus stepAtOffset(const QList<StatusStep>& steps, std::chrono::nanoseconds offset) {
  std::chrono::nanoseconds end{};
  for (const StatusStep& step : steps) {
    end += step.duration;
    if (offset < end) return step.status;
  }
  return steps.back().status;
}

// The first step boundary after offset, counted from the start of the list.
std::chrono::nanoseconds boundaryAfterOffset(const QList<StatusStep>& steps, std::chrono::nanoseconds offset) {
  std::chrono::nanoseconds end{};
  for (const StatusStep& step : steps) {
    end += step.duration;
    // Strictly greater, so an offset exactly on a boundary gets the following one: steps of 2 s
    // and 3 s at offset 2 s give 5 s. This is what keeps advanceTo moving forward.
    if (end > offset) return end;
  }
  return end;
}

}  // namespace

StatusScript::StatusScript(const QList<StatusStep>& steps, SimClock clock) : clock_(std::move(clock)) {
  // With no clock given, the steady clock is used, so clock_ is called below without a check.
  if (!clock_) clock_ = steadySimClock();
  // Only positive durations are kept. A zero cycle_ would make the modulo in statusAt a division
  // by zero.
  for (const StatusStep& step : steps)
    if (step.duration.count() > 0) steps_.append(step);
  if (steps_.isEmpty()) steps_.append(StatusStep{DetectorStatus{'N', 0}, std::chrono::hours(24)});
  for (int i = 0; i < steps_.size(); ++i) {
    cycle_ += steps_[i].duration;
    // The wrap from last to first is compared too, so changesPerCycle_ is what one full cycle adds
    // wherever it starts. N0, A1, N0 gives 2: N0 to A1, A1 to N0, and N0 to N0 at the wrap adds
    // nothing.
    if (!(steps_[i].status == steps_[(i + 1) % steps_.size()].status)) ++changesPerCycle_;
  }
  // evaluatedUntil_ and statusThen_ begin at the origin, so no change is counted before it.
  start_ = clock_();
  evaluatedUntil_ = start_;
  statusThen_ = statusAt(start_);
}

DetectorStatus StatusScript::statusAt(TimePoint t) const {
  if (!once_.isEmpty() && t >= onceStart_ && t < onceEnd_) return stepAtOffset(once_, t - onceStart_);
  // Outside the one-off window, time wraps into the repeating cycle measured from start_.
  return stepAtOffset(steps_, (t - start_) % cycle_);
}

StatusScript::TimePoint StatusScript::nextChangePointAfter(TimePoint t) const {
  const auto offset = (t - start_) % cycle_;
  // The boundary is found inside the cycle and shifted back to absolute time. With steps of 2 s
  // and 3 s, t at 12 s after start gives offset 2 s and boundary 5 s, so next is t + 3 s.
  TimePoint next = t + (boundaryAfterOffset(steps_, offset) - offset);
  if (!once_.isEmpty()) {
    // Before the window, its start is a change point. Inside it, its own next boundary is, and its
    // end is the last of those. After it, only the script's boundaries count.
    if (t < onceStart_) {
      next = std::min(next, onceStart_);
    } else if (t < onceEnd_) {
      const auto inOnce = t - onceStart_;
      next = std::min(next, onceStart_ + boundaryAfterOffset(once_, inOnce));
    }
  }
  return next;
}

void StatusScript::advanceTo(TimePoint t) {
  while (evaluatedUntil_ < t) {
    // Whole cycles of the script change the status the same number of times
    // wherever they start, so a long quiet stretch is skipped in one go.
    const bool onceOver = once_.isEmpty() || onceEnd_ <= evaluatedUntil_;
    // Skipping needs the one-off sequence to be over, because its changes are not in
    // changesPerCycle_. It leaves more than one cycle to walk: 10.5 cycles ahead skips 9. After
    // whole cycles the status equals statusThen_ again.
    if (onceOver && t - evaluatedUntil_ > 2 * cycle_) {
      const auto wholeCycles = (t - evaluatedUntil_) / cycle_ - 1;
      evaluatedUntil_ += wholeCycles * cycle_;
      changes_ += static_cast<quint64>(wholeCycles) * changesPerCycle_;
    }
    const TimePoint next = nextChangePointAfter(evaluatedUntil_);
    // A boundary exactly at t is still taken, so the status at t is settled.
    if (next > t) break;
    const DetectorStatus s = statusAt(next);
    if (!(s == statusThen_)) {
      ++changes_;
      statusThen_ = s;
    }
    evaluatedUntil_ = next;
  }
}

DetectorStatus StatusScript::current() {
  advanceTo(clock_());
  return statusThen_;
}

void StatusScript::runOnce(const QList<StatusStep>& steps) {
  QList<StatusStep> sequence;
  for (const StatusStep& step : steps)
    if (step.duration.count() > 0) sequence.append(step);
  if (sequence.isEmpty()) return;
  const TimePoint now = clock_();
  // The script's changes up to now are counted first, because the window set next hides the
  // script's status from statusAt.
  advanceTo(now);
  once_ = sequence;
  onceStart_ = now;
  onceEnd_ = now;
  for (const StatusStep& step : once_) onceEnd_ += step.duration;
  // The next advanceTo starts at the window's start, including when a running sequence is
  // restarted.
  evaluatedUntil_ = now;
  // Entering the sequence is a change of its own when its first status differs from the one shown.
  const DetectorStatus s = statusAt(now);
  if (!(s == statusThen_)) {
    ++changes_;
    statusThen_ = s;
  }
}

bool StatusScript::runningOnce() {
  const TimePoint now = clock_();
  // The window is kept after it ends, so this checks whether now still lies inside it.
  return !once_.isEmpty() && now >= onceStart_ && now < onceEnd_;
}

quint64 StatusScript::changes() {
  advanceTo(clock_());
  return changes_;
}
