/*
 * Builds the log's header block and record lines by placing each item at its fixed column with
 * placeAt and ending the line with CR LF. Dates follow the system locale's short format and times
 * a 24-hour clock.
 */
#include "LogLayout.h"

#include <QLocale>

namespace LogLayout {

void placeAt(QString& text, int column, const QString& item) {
  const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n')) + 1;
  const qsizetype used = text.size() - lineStart;
  const qsizetype before = qMax(0, column - 1);
  // The used > 0 test keeps an empty line from breaking: for column 1, used 0 and before 0 would
  // otherwise start a new line. An address "12" leaves used 2, so the date at column 7 gets 4
  // blanks.
  if (used > 0 && used >= before) {
    text += QLatin1String(LineEnd);
    text += QString(before, QLatin1Char(' '));
  } else {
    text += QString(before - used, QLatin1Char(' '));
  }
  text += item;
}

QString headerBlock() {
  QString text = QLatin1String(LineEnd);
  placeAt(text, AddressColumn, QStringLiteral("Addr."));
  placeAt(text, DateColumn, QStringLiteral("Date"));
  placeAt(text, TimeColumn, QStringLiteral("Time"));
  placeAt(text, StatusColumn, QStringLiteral("Status"));
  placeAt(text, SerialColumn, QStringLiteral("Serial No."));
  text += QLatin1String(LineEnd);
  text += QString(RuleLength, QLatin1Char('-'));
  text += QLatin1String(LineEnd);
  return text;
}

QString recordLine(const Record& record) {
  QString text;
  placeAt(text, AddressColumn, record.address);
  placeAt(text, DateColumn, record.date);
  placeAt(text, TimeColumn, record.time);
  placeAt(text, StatusColumn, record.status);
  placeAt(text, SerialColumn, record.serial);
  text += QLatin1String(LineEnd);
  return text;
}

QString dateText(const QDate& date) { return QLocale::system().toString(date, QLocale::ShortFormat); }

QString timeText(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

}  // namespace LogLayout
