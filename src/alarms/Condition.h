#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// One alarm condition of one detector: whether the thing it watches holds
// now (active), whether someone in the control room has taken note of it
// (acknowledged), and whether it is set aside for a while (shelved). A
// detector has four, one per class. The state a control room sees follows
// from those three facts:
//   normal       not active, nothing left to acknowledge
//   unacked      active, not acknowledged
//   acked        active, acknowledged
//   rtn-unacked  returned to normal before anyone acknowledged it
//   shelved      set aside until shelvedUntil, whatever it does meanwhile
// A condition that becomes active wants a new acknowledgement; one that
// returns to normal after its acknowledgement is normal at once.
namespace Alarms {

enum class ConditionClass { Alarm, Fault, Warning, Communication };
inline constexpr std::array<ConditionClass, 4> AllClasses{ConditionClass::Alarm, ConditionClass::Fault,
                                                          ConditionClass::Warning, ConditionClass::Communication};

// "alarm", "fault", "warning", "communication".
QString className(ConditionClass c);
std::optional<ConditionClass> classFromName(const QString& name);

// 1..1000, higher is more urgent: a flame (alarm) above a detector that may
// be blind (fault) above one that cannot be heard (communication) above a
// detector that still watches but wants attention (warning).
int severityOf(ConditionClass c);

enum class State { Normal, Unacked, Acked, RtnUnacked, Shelved };
QString stateName(State s);  // "normal", "unacked", "acked", "rtn-unacked", "shelved"

struct Condition {
  QString line;
  uint8_t address = 0;
  ConditionClass cls = ConditionClass::Alarm;

  bool active = false;
  QDateTime activeSince;  // when it last became active (source time)
  QDateTime returnedAt;   // when it last returned to normal (source time)
  bool acked = true;      // nothing is owed while it never was active
  QString ackedBy, ackComment;
  QDateTime ackTime;
  QDateTime shelvedUntil;  // valid while shelved
  QString shelvedBy, shelveComment;
  QString status;         // the detector's status ("A1", "F3", "D") behind the last change
  QDateTime sourceTime;   // the poll that saw the last change
  QDateTime receiveTime;  // when the gateway handled it
  bool stale = false;     // the link is bad: the last known value is kept
  quint64 sequence = 0;   // of the detector's condition messages

  State state() const;
  int severity() const { return severityOf(cls); }

  // Each returns true when it changed something that is published.
  // The thing the condition watches holds (or not) as seen by a poll at
  // sourceTime.
  bool setActive(bool on, const QString& statusText, const QDateTime& sourceTime, const QDateTime& receiveTime);
  bool setStale(bool isStale, const QDateTime& receiveTime);
  // Only an unacknowledged condition (unacked, rtn-unacked) takes one.
  bool acknowledge(const QString& user, const QString& comment, const QDateTime& time);
  bool shelve(const QString& user, const QDateTime& until, const QString& comment, const QDateTime& time);
  bool unshelve(const QDateTime& time);
};

// The retained message of a condition, compact JSON with the fields in a
// fixed order:
// {"line","address","class","state","active","activeSince","returnedAt",
//  "acked","ackedBy","ackComment","ackTime","shelvedUntil","shelvedBy",
//  "shelveComment","severity","status","sourceTime","receiveTime",
//  "quality","sequence"}; times ISO 8601 UTC with milliseconds, null when
// not known.
QByteArray conditionPayload(const Condition& c);
// The condition a payload describes (a journal's last word on it).
std::optional<Condition> conditionFromPayload(const QByteArray& payload);

// flamedesk/SITE/LINE/ADDRESS/condition/CLASS
QString conditionTopic(const QString& site, const QString& line, uint8_t address, ConditionClass c);

// What a control room sends on .../condition/CLASS/ack, /shelve, /unshelve.
struct Request {
  enum class Kind { Ack, Shelve, Unshelve };
  Kind kind = Kind::Ack;
  QString line;
  uint8_t address = 0;
  ConditionClass cls = ConditionClass::Alarm;
  QString user, comment;
  int minutes = 0;  // a shelve's length
};
// flamedesk/SITE/+/+/condition/+/+ : every request of the site.
QString requestFilter(const QString& site);
// The request a topic and payload make; nothing, with the reason in error,
// for a topic that is not a request of this site or a payload that is not
// a valid one ({"user":"...","comment":"..."}; a shelve also "minutes":
// 1..MaxShelveMinutes).
inline constexpr int MaxShelveMinutes = 7 * 24 * 60;
inline constexpr int MaxRequestBytes = 1024;
std::optional<Request> parseRequest(const QString& site, const QString& topic, const QByteArray& payload,
                                    QString* error);
bool isRequestTopic(const QString& site, const QString& topic);

QString isoTime(const QDateTime& t);  // "2026-12-12T23:04:05.123Z"; empty when invalid

}  // namespace Alarms
