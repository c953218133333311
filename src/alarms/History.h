#pragma once

#include "Journal.h"

#include <QByteArray>
#include <QString>

// A journal's entries as a technician reads them: one line per entry, or a
// JSON array for another program.
namespace Alarms {

// "2026-12-12T23:04:05.123Z  line1   3  status     #12  T7 (was N0) Test pending"
QString historyText(const QList<JournalEntry>& entries);
// [{"id","line","address","kind","sequence","time","receiveTime","topic",
//   "delivered","message"}], message being the published JSON.
QByteArray historyJson(const QList<JournalEntry>& entries);
// A time given on a command line: ISO 8601 ("2026-12-12T23:04:05Z", a
// date alone meaning its midnight UTC) or seconds since 1970.
QDateTime parseTime(const QString& text);

}  // namespace Alarms
