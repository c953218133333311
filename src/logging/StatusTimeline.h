#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// The records of FlameDetectorLog.txt read back, and what they say over
// time: for each address, which status held from when to when. The log
// viewer draws it as its second view and the service report prints it.
namespace StatusTimeline {

// The five kinds a timeline tells apart, by the status letter:
//  - normal: N;
//  - warning: W, and the states a detector passes through on purpose (a
//    BIT: B, M, E; start-up S; calibration C; G and J shown as T; Z);
//  - fault: F, f, P (parameters), V (low voltage), and letters the event
//    table does not know;
//  - alarm: A, X;
//  - disconnected: D, the letter the main window shows from the third
//    failed poll.
enum class Kind { Normal, Warning, Fault, Alarm, Disconnected };
inline constexpr int KindCount = 5;

Kind kindOf(const QString& status);
QString kindName(Kind kind);  // "normal", "warning", ...

// One record line of the log.
struct Record {
  QString address;  // as the address box held it
  QDateTime at;
  QString status;  // letter and number, "N0"; "DD" when disconnected
  QString serial;
  int session = 0;  // counts the header blocks before it: one per start of logging
};

// The record lines of a log, in file order. Lines that are not records
// (headers, rules, blank lines, anything else) are skipped; a date in the
// system's short format with a two-digit year is read in this century.
QList<Record> parse(const QByteArray& logBytes);

// A status that held from one time to another.
struct Segment {
  QDateTime from, to;
  QString status;
  Kind kind = Kind::Normal;
};

struct Band {
  QString address;
  QList<Segment> segments;
};

struct Timeline {
  QDateTime from, to;  // the time the records span
  QList<Band> bands;   // by address, in numeric order
  bool isEmpty() const { return bands.isEmpty(); }
};

// Each record's status holds until the next record of its address; the
// last one of a logging session until the last record of that session
// (nothing is known of the time between sessions). Only the given
// addresses when the list is not empty.
Timeline build(const QList<Record>& records, const QStringList& addresses = {});

}  // namespace StatusTimeline
