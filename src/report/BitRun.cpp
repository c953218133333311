/*
 * Follows one manual BIT by feeding each reported status pair to a BitTest and timing it against
 * two bounds measured from the monotonic start tick. statusSeen always checks the bounds before
 * feeding, so a late status cannot complete an expired test. result and sentence turn the test's
 * phase into report text.
 */
#include "BitRun.h"

#include "monitoring/EventTable.h"

#include <chrono>

BitRun::BitRun(const QDateTime& startedAt, TimeSource::TimePoint startedTick)
    : startedAt_(startedAt), startedTick_(startedTick) {}

void BitRun::expireIfDue(TimeSource::TimePoint now) {
  if (test_.finished()) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - startedTick_).count();
  // Elapsed whole milliseconds since the start tick. Past LimitMs the test expires in any phase;
  // past StartLimitMs it expires only if its start was never seen.
  if (elapsed > BitTest::LimitMs || (!test_.started() && elapsed > BitTest::StartLimitMs)) test_.expire();
}

void BitRun::statusSeen(const BitTest::Pair& pair, TimeSource::TimePoint now, const QDateTime& at) {
  // A status that comes after the bounds says nothing of this test: the
  // detector may have ended it long ago and changed since.
  expireIfDue(now);
  if (test_.finished()) return;
  test_.feed(pair);
  // Once set it stays set, which lets result tell a time-out after the start was seen from one
  // before it.
  shown_ = shown_ || test_.started();
  // The calendar time of the status that ended the test, shown in the result.
  if (test_.finished()) endedAt_ = at;
}

QString BitRun::result() const {
  switch (test_.phase()) {
    case BitTest::Phase::Waiting:
      return QStringLiteral("start not yet seen");
    case BitTest::Phase::Running:
      return QStringLiteral("running");
    case BitTest::Phase::TimedOut:
      return shown_ ? QStringLiteral("not seen to end") : QStringLiteral("not seen to start");
    case BitTest::Phase::Passed:
    case BitTest::Phase::Failed:
      break;
  }
  const BitTest::Pair end = test_.endStatus();
  // The letter byte is taken as a character and the number is written in decimal: ('N', 8) gives
  // "N8".
  const QString code = QString(QChar::fromLatin1(static_cast<char>(end[0]))) + QString::number(end[1]);
  const QString description = EventTable::description(code).value_or(QString());
  // A code with no table entry is shown alone, without a trailing blank.
  const QString status = description.isEmpty() ? code : code + QLatin1Char(' ') + description;
  const QString time = endedAt_.time().toString(QStringLiteral("HH:mm:ss"));
  return QStringLiteral("%1 (%2 at %3)")
      .arg(test_.phase() == BitTest::Phase::Passed ? QStringLiteral("passed") : QStringLiteral("failed"), status, time);
}

QString BitRun::sentence() const {
  return QStringLiteral("BIT started at %1, result %2")
      .arg(startedAt_.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), result());
}
