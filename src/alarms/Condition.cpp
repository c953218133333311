/*
 * Names alarm condition classes and states, derives a condition's state and severity, converts a
 * condition to its retained JSON message and back, and builds and checks a site's MQTT-style
 * topics and request payloads. State is derived on each call from active, acked and shelvedUntil.
 * The mutators change those fields, stamp receiveTime and report whether anything published
 * changed. parseRequest checks the topic with isRequestTopic before it reads the address, class,
 * kind and payload.
 */
#include "Condition.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>

namespace Alarms {

namespace {

const QString Root = QStringLiteral("flamedesk");

QJsonValue textOrNull(const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }
QJsonValue timeOrNull(const QDateTime& t) { return t.isValid() ? QJsonValue(isoTime(t)) : QJsonValue(); }
// Anything other than a parsable ISO string, null included, gives an invalid time, which
// timeOrNull writes back as null, so an unknown time survives a round trip.
QDateTime timeFrom(const QJsonValue& v) {
  if (!v.isString()) return {};
  QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
  return t.isValid() ? t.toUTC() : QDateTime();
}

}  // namespace

// A valid time is written in UTC with milliseconds whatever zone it carries, which is the form
// timeFrom reads back.
QString isoTime(const QDateTime& t) { return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString(); }

// Communication shares the return after the switch. classFromName can only return a class whose
// name appears here.
QString className(ConditionClass c) {
  switch (c) {
    case ConditionClass::Alarm:
      return QStringLiteral("alarm");
    case ConditionClass::Fault:
      return QStringLiteral("fault");
    case ConditionClass::Warning:
      return QStringLiteral("warning");
    case ConditionClass::Communication:
      break;
  }
  return QStringLiteral("communication");
}

// An exact, case-sensitive match against the four names, so "Alarm" gives nothing.
std::optional<ConditionClass> classFromName(const QString& name) {
  for (ConditionClass c : AllClasses)
    if (className(c) == name) return c;
  return std::nullopt;
}

int severityOf(ConditionClass c) {
  switch (c) {
    case ConditionClass::Alarm:
      return 900;
    case ConditionClass::Fault:
      return 700;
    case ConditionClass::Communication:
      return 500;
    case ConditionClass::Warning:
      break;
  }
  return 300;
}

QString stateName(State s) {
  switch (s) {
    case State::Normal:
      return QStringLiteral("normal");
    case State::Unacked:
      return QStringLiteral("unacked");
    case State::Acked:
      return QStringLiteral("acked");
    case State::RtnUnacked:
      return QStringLiteral("rtn-unacked");
    case State::Shelved:
      break;
  }
  return QStringLiteral("shelved");
}

// Shelving is checked first, so a shelved condition that turns active still reads shelved. An
// inactive condition that was never active reads normal, because acked starts true.
State Condition::state() const {
  if (shelvedUntil.isValid()) return State::Shelved;
  if (active) return acked ? State::Acked : State::Unacked;
  return acked ? State::Normal : State::RtnUnacked;
}

bool Condition::setActive(bool on, const QString& statusText, const QDateTime& source, const QDateTime& receive) {
  // A repeated report of the same activity changes nothing and keeps the old status and times;
  // only edges are recorded.
  if (on == active) return false;
  active = on;
  status = statusText;
  sourceTime = source;
  receiveTime = receive;
  if (on) {
    // A new episode: what was acknowledged before does not cover it.
    activeSince = source;
    returnedAt = {};
    acked = false;
    ackedBy.clear();
    ackComment.clear();
    ackTime = {};
  } else {
    // Returning leaves acked alone: an acknowledged condition becomes normal at once, and an
    // unacknowledged one becomes rtn-unacked, still owing its acknowledgement.
    returnedAt = source;
  }
  return true;
}

bool Condition::setStale(bool isStale, const QDateTime& receive) {
  // Active, status and sourceTime stay as last known while only the quality flips.
  if (stale == isStale) return false;
  stale = isStale;
  receiveTime = receive;
  return true;
}

bool Condition::acknowledge(const QString& user, const QString& comment, const QDateTime& time) {
  // A second acknowledgement is refused, so the first user and comment are kept. shelvedUntil is
  // not checked, so a shelved condition can be acknowledged underneath.
  if (acked) return false;
  acked = true;
  ackedBy = user;
  ackComment = comment;
  ackTime = time;
  receiveTime = time;
  return true;
}

bool Condition::shelve(const QString& user, const QDateTime& until, const QString& comment, const QDateTime& time) {
  // until must lie after time. Shelving a shelved condition replaces its end, user and comment,
  // and only unshelve clears it here.
  if (!until.isValid() || until <= time) return false;
  shelvedUntil = until;
  shelvedBy = user;
  shelveComment = comment;
  receiveTime = time;
  return true;
}

bool Condition::unshelve(const QDateTime& time) {
  if (!shelvedUntil.isValid()) return false;
  shelvedUntil = {};
  shelvedBy.clear();
  shelveComment.clear();
  receiveTime = time;
  return true;
}

QByteArray conditionPayload(const Condition& c) {
  // Empty texts and invalid times become JSON null. State and severity are derived values, written
  // for readers, and conditionFromPayload ignores both.
  QJsonObject o;
  o[QStringLiteral("line")] = c.line;
  o[QStringLiteral("address")] = c.address;
  o[QStringLiteral("class")] = className(c.cls);
  o[QStringLiteral("state")] = stateName(c.state());
  o[QStringLiteral("active")] = c.active;
  o[QStringLiteral("activeSince")] = timeOrNull(c.activeSince);
  o[QStringLiteral("returnedAt")] = timeOrNull(c.returnedAt);
  o[QStringLiteral("acked")] = c.acked;
  o[QStringLiteral("ackedBy")] = textOrNull(c.ackedBy);
  o[QStringLiteral("ackComment")] = textOrNull(c.ackComment);
  o[QStringLiteral("ackTime")] = timeOrNull(c.ackTime);
  o[QStringLiteral("shelvedUntil")] = timeOrNull(c.shelvedUntil);
  o[QStringLiteral("shelvedBy")] = textOrNull(c.shelvedBy);
  o[QStringLiteral("shelveComment")] = textOrNull(c.shelveComment);
  o[QStringLiteral("severity")] = c.severity();
  o[QStringLiteral("status")] = textOrNull(c.status);
  o[QStringLiteral("sourceTime")] = timeOrNull(c.sourceTime);
  o[QStringLiteral("receiveTime")] = timeOrNull(c.receiveTime);
  o[QStringLiteral("quality")] = c.stale ? QStringLiteral("stale") : QStringLiteral("good");
  o[QStringLiteral("sequence")] = static_cast<qint64>(c.sequence);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Condition> conditionFromPayload(const QByteArray& payload) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(payload, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const auto cls = classFromName(o.value(QStringLiteral("class")).toString());
  const int address = o.value(QStringLiteral("address")).toInt(-1);
  // Only malformed JSON, an unknown class or an address outside 0..255 is refused; a missing
  // address reads as -1. Other missing fields take their defaults.
  if (!cls || address < 0 || address > 255) return std::nullopt;
  Condition c;
  c.line = o.value(QStringLiteral("line")).toString();
  c.address = static_cast<uint8_t>(address);
  c.cls = *cls;
  c.active = o.value(QStringLiteral("active")).toBool();
  c.activeSince = timeFrom(o.value(QStringLiteral("activeSince")));
  c.returnedAt = timeFrom(o.value(QStringLiteral("returnedAt")));
  // The default true matches a fresh Condition, so a payload without the field does not create an
  // owed acknowledgement.
  c.acked = o.value(QStringLiteral("acked")).toBool(true);
  c.ackedBy = o.value(QStringLiteral("ackedBy")).toString();
  c.ackComment = o.value(QStringLiteral("ackComment")).toString();
  c.ackTime = timeFrom(o.value(QStringLiteral("ackTime")));
  c.shelvedUntil = timeFrom(o.value(QStringLiteral("shelvedUntil")));
  c.shelvedBy = o.value(QStringLiteral("shelvedBy")).toString();
  c.shelveComment = o.value(QStringLiteral("shelveComment")).toString();
  c.status = o.value(QStringLiteral("status")).toString();
  c.sourceTime = timeFrom(o.value(QStringLiteral("sourceTime")));
  c.receiveTime = timeFrom(o.value(QStringLiteral("receiveTime")));
  // Any quality other than "stale", missing included, reads as good.
  c.stale = o.value(QStringLiteral("quality")).toString() == QStringLiteral("stale");
  c.sequence = static_cast<quint64>(o.value(QStringLiteral("sequence")).toInteger());
  return c;
}

QString conditionTopic(const QString& site, const QString& line, uint8_t address, ConditionClass c) {
  // Site S, line L, address 7 and class fault give flamedesk/S/L/7/condition/fault. Site and line
  // are inserted as given.
  return Root + '/' + site + '/' + line + '/' + QString::number(address) + QStringLiteral("/condition/") + className(c);
}

// Seven levels, the last being the action. isRequestTopic narrows matches to ack, shelve and
// unshelve.
QString requestFilter(const QString& site) { return Root + '/' + site + QStringLiteral("/+/+/condition/+/+"); }

bool isRequestTopic(const QString& site, const QString& topic) {
  const QStringList p = topic.split('/');
  // Line, address and class levels are not checked here; parseRequest does that.
  return p.size() == 7 && p[0] == Root && p[1] == site && p[4] == QStringLiteral("condition") &&
         (p[6] == QStringLiteral("ack") || p[6] == QStringLiteral("shelve") || p[6] == QStringLiteral("unshelve"));
}

std::optional<Request> parseRequest(const QString& site, const QString& topic, const QByteArray& payload,
                                    QString* error) {
  auto fail = [&](const QString& why) -> std::optional<Request> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!isRequestTopic(site, topic)) return fail(QStringLiteral("not a condition request topic"));
  const QStringList p = topic.split('/');
  Request r;
  r.line = p[2];
  bool ok = false;
  const uint address = p[3].toUInt(&ok);
  // Comparing with the number printed back refuses spellings such as "07" that toUInt accepts, so
  // each detector has a single request topic.
  if (!ok || address > 255 || p[3] != QString::number(address)) return fail(QStringLiteral("no such address"));
  r.address = static_cast<uint8_t>(address);
  const auto cls = classFromName(p[5]);
  if (!cls) return fail(QStringLiteral("no condition class %1").arg(p[5]));
  r.cls = *cls;
  r.kind = p[6] == QStringLiteral("ack")      ? Request::Kind::Ack
           : p[6] == QStringLiteral("shelve") ? Request::Kind::Shelve
                                              : Request::Kind::Unshelve;
  // The size is checked before parsing, so an oversized payload is never parsed. Topic errors are
  // reported before any payload error.
  if (payload.size() > MaxRequestBytes)
    return fail(QStringLiteral("request of %1 bytes, more than %2").arg(payload.size()).arg(MaxRequestBytes));
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(payload, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    return fail(QStringLiteral("the request is no JSON object"));
  const QJsonObject o = doc.object();
  const QJsonValue user = o.value(QStringLiteral("user"));
  // The user is trimmed, so whitespace alone counts as no user.
  if (!user.isString() || user.toString().trimmed().isEmpty()) return fail(QStringLiteral("the request names no user"));
  r.user = user.toString().trimmed();
  const QJsonValue comment = o.value(QStringLiteral("comment"));
  // An absent or null comment becomes empty text; any other non-string is refused.
  if (!comment.isUndefined() && !comment.isNull() && !comment.isString())
    return fail(QStringLiteral("the comment is no text"));
  r.comment = comment.toString();
  if (r.kind == Request::Kind::Shelve) {
    const QJsonValue minutes = o.value(QStringLiteral("minutes"));
    const double m = minutes.toDouble(-1);
    // The value must be a JSON number with no fraction: 15 passes, while 15.5, "15", 0 and
    // anything above 10080 fail.
    if (!minutes.isDouble() || m != static_cast<int>(m) || m < 1 || m > MaxShelveMinutes)
      return fail(QStringLiteral("a shelve needs whole minutes from 1 to %1").arg(MaxShelveMinutes));
    r.minutes = static_cast<int>(m);
  }
  return r;
}

}  // namespace Alarms
