#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// The text of FlameDetectorLog.txt. Items stand at fixed columns (counted
// from 1) so that the file reads as a table in any fixed-pitch viewer; lines
// end with CR LF.
namespace LogLayout {

inline constexpr int AddressColumn = 1;
inline constexpr int DateColumn = 7;
inline constexpr int TimeColumn = 20;
inline constexpr int StatusColumn = 30;
inline constexpr int SerialColumn = 38;
inline constexpr int RuleLength = 48;
inline constexpr const char* LineEnd = "\r\n";

// What one record line shows, as text.
struct Record {
  QString address;  // the address box
  QString date;     // the system's short date
  QString time;     // hh:mm:ss, 24 hours
  QString status;   // status letter followed by the status number ("N0")
  QString serial;   // serial number label
};

// Puts item at column (1-based) of the line being built at the end of text:
// blanks up to the column, or, when the line already reaches the column
// before it, a new line and column - 1 blanks. An item therefore never runs
// into the one before it: an address of six characters sends the date to
// column 7 of the next line rather than gluing the two together.
void placeAt(QString& text, int column, const QString& item);

// Written each time logging starts: an empty line, the column titles and a
// rule of 48 hyphens, each ended by CR LF.
QString headerBlock();

// One record, ended by CR LF (more than one line when an item was pushed on).
QString recordLine(const Record& record);

// The date and time as the record shows them.
QString dateText(const QDate& date);
QString timeText(const QTime& time);

}  // namespace LogLayout
