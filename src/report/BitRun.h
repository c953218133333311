#pragma once

#include "common/TimeSource.h"
#include "monitoring/BitTest.h"

#include <QDateTime>
#include <QString>

// A manual BIT that a detector confirmed in this run, followed through the
// statuses it reported afterwards. The confirmation only says that the
// detector took the command; the test itself runs in the detector, and
// only the status after its "M" and "E" tells whether it passed. The
// report says what was seen of it and when, also when the test had not
// ended by then.
class BitRun {
 public:
  BitRun() = default;
  BitRun(const QDateTime& startedAt, TimeSource::TimePoint startedTick);

  // A status the detector reported; at is the calendar time of now.
  void statusSeen(const BitTest::Pair& pair, TimeSource::TimePoint now, const QDateTime& at);
  // A test not over within its bounds (BitTest::StartLimitMs to show its
  // start, BitTest::LimitMs to end) is over now, unseen.
  void expireIfDue(TimeSource::TimePoint now);

  QDateTime startedAt() const { return startedAt_; }
  BitTest::Phase phase() const { return test_.phase(); }

  // "passed (N0 Normal at 14:03:12)", "failed (N8 BIT fault at 14:03:12)",
  // "running", "not seen to end", "start not yet seen", "not seen to start".
  QString result() const;
  // "BIT started at 2024-05-17 14:03:07, result " and the result.
  QString sentence() const;

 private:
  BitTest test_;
  // Whether the detector showed its test ("M" or "E") before the bound.
  bool shown_ = false;
  QDateTime startedAt_, endedAt_;
  TimeSource::TimePoint startedTick_{};
};
