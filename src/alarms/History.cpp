/*
 * Renders journal entries for people and programs. historyText makes one fixed-width line per
 * entry with a summary drawn from its JSON payload. historyJson makes an indented array whose
 * message is the payload object or its raw text. parseTime reads a command-line time into UTC.
 */
#include "History.h"

#include "Condition.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace Alarms {

namespace {

// A payload that is not a JSON object gives an empty object.
QJsonObject objectOf(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

// Status entries show their status, the status before it and the description. Every other kind
// shows class and state, the status in brackets and a stale mark, plus who acted and the comment
// for ack and shelve.
QString summary(const JournalEntry& e) {
  const QJsonObject o = objectOf(e.payload);
  // Non-JSON or empty-object payloads are shown as raw text.
  if (o.isEmpty()) return QString::fromUtf8(e.payload);
  if (e.kind == QStringLiteral("status")) {
    QString s = o.value(QStringLiteral("status")).toString();
    const QString previous = o.value(QStringLiteral("previous")).toString();
    if (!previous.isEmpty()) s += QStringLiteral(" (was %1)").arg(previous);
    const QString d = o.value(QStringLiteral("description")).toString();
    if (!d.isEmpty()) s += ' ' + d;
    return s;
  }
  QString s = o.value(QStringLiteral("class")).toString() + ' ' + o.value(QStringLiteral("state")).toString();
  const QString status = o.value(QStringLiteral("status")).toString();
  if (!status.isEmpty()) s += QStringLiteral(" [%1]").arg(status);
  if (o.value(QStringLiteral("quality")).toString() == QStringLiteral("stale")) s += QStringLiteral(" stale");
  QString by, comment;
  if (e.kind == QStringLiteral("ack")) {
    by = o.value(QStringLiteral("ackedBy")).toString();
    comment = o.value(QStringLiteral("ackComment")).toString();
  } else if (e.kind == QStringLiteral("shelve")) {
    by = o.value(QStringLiteral("shelvedBy")).toString();
    comment = o.value(QStringLiteral("shelveComment")).toString();
    // The shelve end is shown as the payload's own text.
    s += QStringLiteral(" until %1").arg(o.value(QStringLiteral("shelvedUntil")).toString());
  }
  if (!by.isEmpty()) s += QStringLiteral(" by %1").arg(by);
  if (!comment.isEmpty()) s += QStringLiteral(" \"%1\"").arg(comment);
  return s;
}

}  // namespace

QString historyText(const QList<JournalEntry>& entries) {
  QString out;
  for (const JournalEntry& e : entries) {
    // A negative field width pads on the right. For example, line "L1" becomes "L1" followed by
    // six spaces, while the address is right-aligned in three columns.
    out += QStringLiteral("%1  %2 %3  %4 #%5  %6\n")
               .arg(isoTime(e.time), -24)
               .arg(e.line, -8)
               .arg(e.address, 3)
               .arg(e.kind, -9)
               .arg(e.sequence, -5)
               .arg(summary(e));
  }
  return out;
}

QByteArray historyJson(const QList<JournalEntry>& entries) {
  QJsonArray a;
  for (const JournalEntry& e : entries) {
    QJsonObject o;
    o[QStringLiteral("id")] = e.id;
    o[QStringLiteral("line")] = e.line;
    o[QStringLiteral("address")] = e.address;
    o[QStringLiteral("kind")] = e.kind;
    // The unsigned sequence goes in as qint64, the 64-bit type QJsonValue takes.
    o[QStringLiteral("sequence")] = static_cast<qint64>(e.sequence);
    o[QStringLiteral("time")] = isoTime(e.time);
    o[QStringLiteral("receiveTime")] = isoTime(e.receiveTime);
    o[QStringLiteral("topic")] = e.topic;
    o[QStringLiteral("delivered")] = e.delivered;
    const QJsonDocument doc = QJsonDocument::fromJson(e.payload);
    // A payload that is not a JSON object is kept as a string rather than dropped.
    o[QStringLiteral("message")] = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(QString::fromUtf8(e.payload));
    a.append(o);
  }
  return QJsonDocument(a).toJson(QJsonDocument::Indented);
}

// All-digit text is seconds since 1970 in UTC, so "60" gives one minute past the epoch. Otherwise
// the text is read as an ISO date-time with milliseconds, then as a bare ISO date at midnight UTC.
// Anything else yields an invalid QDateTime.
QDateTime parseTime(const QString& text) {
  const QString t = text.trimmed();
  bool isNumber = false;
  const qint64 seconds = t.toLongLong(&isNumber);
  if (isNumber) return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!d.isValid()) {
    const QDate day = QDate::fromString(t, Qt::ISODate);
    if (day.isValid()) d = QDateTime(day, QTime(0, 0), Qt::UTC);
  }
  // A time without a zone is the UTC the journal keeps.
  if (d.isValid() && d.timeSpec() == Qt::LocalTime) d.setTimeSpec(Qt::UTC);
  // A zoned input is converted, so every valid result is in UTC.
  return d.isValid() ? d.toUTC() : QDateTime();
}

}  // namespace Alarms
