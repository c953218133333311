/*
 * Keeps one condition per detector line, address and class, rebuilt on construction from the
 * journal's retained payloads and then changed by observe for each poll and by apply for
 * control-room requests. Every change goes through record, which appends an entry to the journal.
 * Outside a batch, record emits written at once. Inside observe's batch, it holds the entry in
 * held_ until endBatch commits the journal transaction and emits the held entries in order.
 * Shelves use one single-shot ClockTimer per condition key in shelves_, armed from the shelve's
 * calendar end and removed when the shelf ends or is lifted.
 */
#include "ConditionBook.h"

#include "StatusClass.h"
#include "common/ClockTimer.h"
#include "common/TimeSource.h"

#include <QLoggingCategory>
#include <algorithm>
#include <utility>

// Journal write failures are warned under this category, and the change is still announced.
Q_LOGGING_CATEGORY(lcConditions, "flamedesk.conditions")

using namespace Alarms;

namespace {

// Every stamp this file takes comes from TimeSource, converted to UTC so that it compares directly
// with the UTC times the journal keeps.
QDateTime utcNow() { return TimeSource::current().currentDateTime().toUTC(); }

}  // namespace

ConditionBook::ConditionBook(const QString& site, Journal& journal, QObject* parent)
    : QObject(parent), site_(site), journal_(journal) {
  const QHash<QString, QByteArray> retained = journal_.retained();
  // Runs before any poll, so the book starts with what was last published for each topic.
  for (auto it = retained.cbegin(); it != retained.cend(); ++it) {
    const auto c = conditionFromPayload(it.value());
    // A payload that does not parse, or whose own line, address and class give a different topic
    // than the one it is stored under, is skipped.
    if (!c || conditionTopic(site_, c->line, c->address, c->cls) != it.key()) continue;
    conditions_.insert(keyOf(c->line, c->address, c->cls), *c);
  }
  // A shelve whose end passed while the program was down ends now; the
  // others at their time.
  const QDateTime now = utcNow();
  // Loops over a sorted copy, so shelfEnded may change the stored condition while the loop runs.
  for (const Condition& c : conditions()) {
    if (!c.shelvedUntil.isValid()) continue;
    // An end equal to now counts as passed.
    if (c.shelvedUntil <= now)
      shelfEnded(keyOf(c.line, c.address, c.cls));
    else
      armShelf(c);
  }
}

ConditionBook::~ConditionBook() = default;

QString ConditionBook::keyOf(const QString& line, uint8_t address, ConditionClass cls) {
  // For example, line "L1", address 3 gives "L1/3/" followed by the class name. The same key
  // indexes both conditions_ and shelves_.
  return line + '/' + QString::number(address) + '/' + className(cls);
}

// Inserts a condition with only line, address and class set when none exists. The returned
// reference is only good until the next insert into conditions_, which observe keeps to by using
// each one within a single loop pass.
Condition& ConditionBook::conditionFor(const QString& line, uint8_t address, ConditionClass cls) {
  const QString key = keyOf(line, address, cls);
  auto it = conditions_.find(key);
  if (it == conditions_.end()) {
    Condition c;
    c.line = line;
    c.address = address;
    c.cls = cls;
    it = conditions_.insert(key, c);
  }
  return it.value();
}

// The pointer points into conditions_ and becomes invalid once a later observe inserts a new
// condition.
const Condition* ConditionBook::find(const QString& line, uint8_t address, ConditionClass cls) const {
  auto it = conditions_.constFind(keyOf(line, address, cls));
  return it == conditions_.cend() ? nullptr : &it.value();
}

// QHash order is arbitrary, so the copies are sorted by line, then address, then class.
QList<Condition> ConditionBook::conditions() const {
  QList<Condition> out = conditions_.values();
  std::sort(out.begin(), out.end(), [](const Condition& a, const Condition& b) {
    if (a.line != b.line) return a.line < b.line;
    if (a.address != b.address) return a.address < b.address;
    return a.cls < b.cls;
  });
  return out;
}

void ConditionBook::observe(const DetectorSnapshot& s) {
  const StatusClass::Class cls = StatusClass::of(s);
  // An unknown status class returns before any condition is created or journaled.
  if (cls == StatusClass::Class::Unknown) return;
  const QDateTime receive = utcNow();
  const bool linkBad = s.link == DetectorSnapshot::Link::Bad;
  // The poll that saw it: the reply's time, or now for the poll that found
  // the link lost.
  const QDateTime source = linkBad || !s.lastGood.isValid() ? receive : s.lastGood.toUTC();
  // The changes one poll makes are committed together, then announced.
  batch_ = true;
  for (ConditionClass k : AllClasses) {
    // Checked before conditionFor, which would insert the key and hide that this poll is the
    // detector's first.
    const bool known = conditions_.contains(keyOf(s.line, s.address, k));
    Condition& c = conditionFor(s.line, s.address, k);
    bool changed = false;
    if (k == ConditionClass::Communication) {
      // Communication is active exactly when the link is bad, and then carries status "D".
      // Otherwise it clears with the reported status.
      changed = c.setActive(linkBad, linkBad ? QStringLiteral("D") : s.status(), source, receive);
    } else if (linkBad) {
      // What the detector showed last still stands, only no longer known
      // to be true.
      changed = c.setStale(true, receive);
    } else {
      // Only the class matching the snapshot's status class is on. For example, a Fault status
      // turns Fault on and Alarm and Warning off.
      const bool on = (k == ConditionClass::Alarm && cls == StatusClass::Class::Alarm) ||
                      (k == ConditionClass::Fault && cls == StatusClass::Class::Fault) ||
                      (k == ConditionClass::Warning && cls == StatusClass::Class::Warning);
      // setActive is evaluated before the ||, so both setters always run, and changed is true when
      // either reports a change.
      changed = c.setStale(false, receive);
      changed = c.setActive(on, s.status(), source, receive) || changed;
      if (changed && c.sourceTime != source) c.sourceTime = source;
    }
    // A detector's first poll makes each of its conditions known, normal
    // ones too, so that a control room has one retained message per class.
    if (changed || !known) {
      // A new condition that no setter changed still gets the status and both times of this poll,
      // so its first entry carries them.
      if (!known && !changed) {
        c.status = linkBad ? QStringLiteral("D") : s.status();
        c.sourceTime = source;
        c.receiveTime = receive;
      }
      // The entry time is the poll's time, not the moment of recording.
      record(c, QStringLiteral("condition"), source);
    }
  }
  endBatch();
}

// The journal batch is opened by record only when the first entry is held, so an empty held_ means
// there is no transaction to close.
void ConditionBook::endBatch() {
  batch_ = false;
  if (held_.isEmpty()) return;
  if (!journal_.endBatch()) {
    // Published all the same, as unjournaled: the control room must hear.
    qCWarning(lcConditions).noquote() << "journal write failed:" << journal_.lastError();
    // Setting id to 0 marks each held entry as not journaled, as the written signal's contract
    // says.
    for (JournalEntry& e : held_) e.id = 0;
  }
  // held_ is emptied before any signal goes out. batch_ is already false, so a slot that causes
  // another record emits directly.
  const QList<JournalEntry> entries = std::exchange(held_, {});
  for (const JournalEntry& e : entries) emit written(e);
}

// Acts only on conditions a poll or the journal has made known. A request never creates one.
bool ConditionBook::apply(const Request& r, QString* why) {
  auto refuse = [&](const QString& reason) {
    if (why) *why = reason;
    return false;
  };
  auto it = conditions_.find(keyOf(r.line, r.address, r.cls));
  if (it == conditions_.end())
    return refuse(QStringLiteral("no %1 condition for %2/%3").arg(className(r.cls), r.line).arg(r.address));
  Condition& c = it.value();
  const QDateTime now = utcNow();
  switch (r.kind) {
    case Request::Kind::Ack:
      if (!c.acknowledge(r.user, r.comment, now)) return refuse(QStringLiteral("nothing to acknowledge"));
      record(c, QStringLiteral("ack"), now);
      break;
    case Request::Kind::Shelve:
      // Minutes are widened to qint64 before being multiplied into seconds. For example, 90
      // minutes ends 5400 s after now.
      if (!c.shelve(r.user, now.addSecs(qint64(r.minutes) * 60), r.comment, now))
        return refuse(QStringLiteral("cannot shelve"));
      record(c, QStringLiteral("shelve"), now);
      // Re-shelving an already shelved condition restarts its existing timer at the new end.
      armShelf(c);
      break;
    case Request::Kind::Unshelve:
      if (!c.unshelve(now)) return refuse(QStringLiteral("not shelved"));
      // take gives nullptr when no timer is pending, and deleting that does nothing.
      delete shelves_.take(keyOf(c.line, c.address, c.cls));
      record(c, QStringLiteral("unshelve"), now);
      break;
  }
  return true;
}

void ConditionBook::record(Condition& c, const QString& kind, const QDateTime& time) {
  JournalEntry e;
  e.line = c.line;
  e.address = c.address;
  e.kind = kind;
  e.time = time;
  // A condition never stamped with a receive time gets now instead.
  e.receiveTime = c.receiveTime.isValid() ? c.receiveTime : utcNow();
  e.topic = conditionTopic(site_, c.line, c.address, c.cls);
  e.qos = 1;
  // Retained entries also update the journal's retained table, which the constructor reads back on
  // the next start.
  e.retain = true;
  // The journal transaction opens only for the first entry held in a batch, so a poll that changes
  // nothing opens none.
  if (batch_ && held_.isEmpty()) journal_.beginBatch();
  // The callback gets the next sequence, stores it on the condition and serialises the condition
  // with it, so the payload carries its own sequence number.
  const bool ok = journal_.append(e, [&](quint64 sequence) {
    c.sequence = sequence;
    return conditionPayload(c);
  });
  if (!ok) {
    // Published all the same: the control room must hear of it.
    qCWarning(lcConditions).noquote() << "journal write failed:" << journal_.lastError();
    // Without the journal, the sequence is the journal's cached last value plus one. For example,
    // 41 gives 42.
    c.sequence = journal_.lastSequence(c.line, c.address, Journal::streamOf(kind)) + 1;
    e.sequence = c.sequence;
    e.payload = conditionPayload(c);
    e.id = 0;
  }
  if (batch_)
    held_ << e;
  else
    emit written(e);
}

void ConditionBook::armShelf(const Condition& c) {
  const QString key = keyOf(c.line, c.address, c.cls);
  // operator[] inserts a null entry for a new key, which the next lines fill.
  ClockTimer*& timer = shelves_[key];
  if (!timer) {
    timer = new ClockTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this, key] { shelfEnded(key); });
  }
  // The end is a calendar time (it survives a restart); the timer runs on
  // the program's clock from now.
  const qint64 leftMs = std::max<qint64>(0, utcNow().msecsTo(c.shelvedUntil));
  timer->startAt(TimeSource::nowPoint() + std::chrono::milliseconds(leftMs));
}

void ConditionBook::shelfEnded(const QString& key) {
  // deleteLater is used because this runs from the timer's own timeout. A missing condition only
  // clears the timer.
  if (ClockTimer* t = shelves_.take(key)) t->deleteLater();
  auto it = conditions_.find(key);
  if (it == conditions_.end()) return;
  const QDateTime now = utcNow();
  // An unshelve that changes nothing records nothing.
  if (it->unshelve(now)) record(it.value(), QStringLiteral("unshelve"), now);
}
