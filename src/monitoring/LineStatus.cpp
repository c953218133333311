#include "LineStatus.h"

#include <QLocale>
#include <algorithm>

LineStatus::LineStatus(QObject* parent) : QObject(parent) {
  newsTimer_.setSingleShot(true);
  connect(&newsTimer_, &ClockTimer::timeout, this, [this] {
    if (kind_ == Kind::News) clear();
  });
}

QString LineStatus::problemSentence(const ExchangeResult& result, int badChecksInARow) {
  const int a = result.address;
  switch (result.outcome) {
    case ExchangeOutcome::Accepted:
      return QString();
    case ExchangeOutcome::TimeOut:
      return QStringLiteral("No reply from %1 (time-out)").arg(a);
    case ExchangeOutcome::BadCheck:
      // Two detectors answering one address garble each other the same way
      // every time; a single bad reply is more likely noise.
      if (badChecksInARow >= 2)
        return QStringLiteral("Replies from %1 fail their check (two detectors on one address?)").arg(a);
      return QStringLiteral("Reply from %1 failed its check (bad CRC)").arg(a);
    case ExchangeOutcome::TooLong:
      return QStringLiteral("Too many bytes after the request to %1 (noise on the line?)").arg(a);
    case ExchangeOutcome::Exception:
      return QStringLiteral("Detector %1 answered with %2").arg(a).arg(result.text());
    case ExchangeOutcome::LineClosed:
      return QStringLiteral("No request to %1: the port is closed").arg(a);
  }
  return QString();
}

LineStatus::Poll LineStatus::classify(bool success, const ExchangeResult& result) const {
  if (success) return Poll::Good;
  switch (result.outcome) {
    case ExchangeOutcome::TimeOut:
      return Poll::Lost;
    case ExchangeOutcome::BadCheck:
      // Before any good reply there is no telling whole from cut; a longer
      // hold is then the likelier help.
      return wholeLength_ > 0 && result.byteCount >= wholeLength_ ? Poll::Garbled : Poll::Lost;
    case ExchangeOutcome::TooLong:
      return Poll::Garbled;
    case ExchangeOutcome::Accepted:
    case ExchangeOutcome::Exception:
    case ExchangeOutcome::LineClosed:
      break;
  }
  return Poll::Other;
}

void LineStatus::pollFinished(bool success, const ExchangeResult& result) {
  // A failed cycle whose exchange was good is a command that took the
  // poll's reply (or a reply too short for a status): not the line's doing.
  if (!success && result.ok()) return;
  if (result.address != address_) {
    // The operator moved on (or the ring did): the polls of the last
    // address say nothing of this one.
    address_ = result.address;
    recent_.clear();
    wholeLength_ = 0;
    badChecksInARow_ = 0;
  }
  recent_.push_back(classify(success, result));
  while (recent_.size() > static_cast<size_t>(HintWindow)) recent_.pop_front();
  if (success) wholeLength_ = result.byteCount;
  badChecksInARow_ = !success && result.outcome == ExchangeOutcome::BadCheck ? badChecksInARow_ + 1 : 0;

  if (!success) {
    // While the port is away every poll fails; the port's own sentence says
    // more than "line closed". News (the search gave up, a command found no
    // reply) stays up its while rather than give way to the next failure.
    if (portLost_ || kind_ == Kind::News) return;
    show(problemSentence(result, badChecksInARow_), Kind::Problem);
    return;
  }
  if (const QString sentence = hint(); !sentence.isEmpty()) {
    show(sentence, Kind::Hint);
    return;
  }
  if (kind_ == Kind::Problem || kind_ == Kind::Hint) clear();
}

QString LineStatus::hint() const {
  int lost = 0, garbled = 0;
  bool goodAfterFailure = false;
  for (Poll p : recent_) {
    if (p == Poll::Lost) ++lost;
    if (p == Poll::Garbled) ++garbled;
    if (p == Poll::Good && lost + garbled > 0) goodAfterFailure = true;
  }
  if (!goodAfterFailure) return {};
  // Tuning mends the lost replies only; where whole replies fail their
  // check too, the search would stop at its first good poll and the
  // failures would go on.
  if (lost >= HintFailures && garbled < HintFailures)
    return QStringLiteral("Replies lost now and then (%1 of the last %2 polls): press F12 to tune the line")
        .arg(lost)
        .arg(recent_.size());
  if (garbled >= HintFailures)
    return QStringLiteral("Replies from %1 arrive whole but fail their check: look for noise, wiring or termination")
        .arg(address_);
  return {};
}

void LineStatus::portLost(const QString& port) {
  if (portLost_) return;
  portLost_ = true;
  lostAt_ = TimeSource::current().now();
  show(QStringLiteral("Port %1 lost, reopening...").arg(port), Kind::Problem);
}

void LineStatus::identityChanged(int address, const QString& model, const QString& serial,
                                 const QString& previousModel, const QString& previousSerial) {
  // The polls before were another detector's: they call for no hint about
  // this one.
  recent_.clear();
  wholeLength_ = 0;
  badChecksInARow_ = 0;
  show(QStringLiteral("Another detector answers at %1: %2 %3 (was %4 %5)")
           .arg(address)
           .arg(model, serial, previousModel, previousSerial),
       Kind::News);
}

void LineStatus::portBack(const QString& port) {
  Q_UNUSED(port);
  if (!portLost_) return;
  portLost_ = false;
  const double seconds = std::chrono::duration<double>(TimeSource::current().now() - lostAt_).count();
  recent_.clear();
  show(QStringLiteral("Port back after %1 s").arg(QLocale::c().toString(seconds, 'f', 1)), Kind::News);
}

void LineStatus::tuningStarted() {
  recent_.clear();
  if (kind_ == Kind::Hint) clear();
}

void LineStatus::tuningSaved(double charTimeUs) {
  recent_.clear();
  show(QStringLiteral("Line tuned: %1 µs per character, saved").arg(QLocale::c().toString(charTimeUs, 'g', 6)),
       Kind::News);
}

void LineStatus::tuningGaveUp(int polls) {
  recent_.clear();
  show(QStringLiteral("Tuning gave up after %1 polls").arg(polls), Kind::News);
}

void LineStatus::commandTrouble(const QString& sentence) {
  // The polls after the command go on well; the command's failure must
  // still be there to read when the operator looks.
  show(sentence, Kind::News);
}

void LineStatus::show(const QString& sentence, Kind kind) {
  const QString time = TimeSource::current().currentDateTime().time().toString(QStringLiteral("HH:mm:ss"));
  kind_ = kind;
  newsTimer_.stop();
  if (kind == Kind::News) newsTimer_.start(NewsMs);
  const QString text = time + QStringLiteral("  ") + sentence;
  if (text == text_) return;
  text_ = text;
  emit changed(text_);
}

void LineStatus::clear() {
  kind_ = Kind::None;
  newsTimer_.stop();
  if (text_.isEmpty()) return;
  text_.clear();
  emit changed(text_);
}
