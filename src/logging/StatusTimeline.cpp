/*
 * Reads the detector log back as records and turns them into one band of status stretches per
 * address. parse splits the bytes into lines, counts each header line starting with "Addr." as the
 * start of a new logging session, and cuts every other line into the fixed columns given by
 * LogLayout. build uses those session numbers to decide how long each status held, and merges
 * repeats into one stretch. kindOf and kindName sort statuses into the five kinds that the painter
 * colours and names in its legend.
 */
#include "StatusTimeline.h"

#include "LogLayout.h"

#include <QLocale>
#include <QTime>
#include <algorithm>
#include <map>

namespace StatusTimeline {

// Only the first character decides, so "N0" and "N" are both Normal. The switch is case-sensitive:
// any lowercase letter falls to Fault, as does an empty status or any other unlisted letter.
Kind kindOf(const QString& status) {
  if (status.isEmpty()) return Kind::Fault;
  switch (status.front().unicode()) {
    case 'N':
      return Kind::Normal;
    case 'W':
    case 'B':
    case 'M':
    case 'E':
    case 'S':
    case 'C':
    case 'T':
    case 'G':
    case 'J':
    case 'Z':
      return Kind::Warning;
    case 'A':
    case 'X':
      return Kind::Alarm;
    case 'D':
      return Kind::Disconnected;
    default:
      return Kind::Fault;
  }
}

QString kindName(Kind kind) {
  switch (kind) {
    case Kind::Normal:
      return QStringLiteral("normal");
    case Kind::Warning:
      return QStringLiteral("warning");
    case Kind::Fault:
      return QStringLiteral("fault");
    case Kind::Alarm:
      return QStringLiteral("alarm");
    case Kind::Disconnected:
      return QStringLiteral("disconnected");
  }
  // Reached only for a value outside the five enumerators, which then gets an empty name.
  return {};
}

namespace {

// The item that starts at column (1-based) and runs to the next column.
QString item(const QString& line, int column, int nextColumn = -1) {
  // Columns are 1-based: item(line, 5, 12) takes the 7 characters at indices 4 to 10, trimmed. A
  // line too short to reach the column gives an empty string, so parse drops it.
  const int from = column - 1;
  if (line.size() <= from) return {};
  return (nextColumn < 0 ? line.mid(from) : line.mid(from, nextColumn - column)).trimmed();
}

QDate readDate(const QString& text) {
  // The date must be in the system locale's short format, so a line written under another locale
  // fails to read here and parse skips it.
  QDate date = QLocale::system().toDate(text, QLocale::ShortFormat);
  // A short format with two-digit years reads them as 19xx.
  if (date.isValid() && date.year() < 1970) date = date.addYears(100);
  return date;
}

}  // namespace

QList<Record> parse(const QByteArray& logBytes) {
  using namespace LogLayout;
  QList<Record> records;
  int session = 0;
  for (const QByteArray& raw : logBytes.split('\n')) {
    // Dropping '\r' lets CRLF files parse. The empty piece after a final '\n' has no address and
    // is skipped.
    const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
    // A header raises the session number for the records after it, so any records before the first
    // header stay in session 0.
    if (line.startsWith(QLatin1String("Addr."))) {
      ++session;
      continue;
    }
    Record r;
    r.address = item(line, AddressColumn, DateColumn);
    const QDate date = readDate(item(line, DateColumn, TimeColumn));
    const QTime time = QTime::fromString(item(line, TimeColumn, StatusColumn), QStringLiteral("HH:mm:ss"));
    r.status = item(line, StatusColumn, SerialColumn);
    r.serial = item(line, SerialColumn);
    // A record needs an address, a valid date and time, and a status; the serial may be empty.
    if (r.address.isEmpty() || !date.isValid() || !time.isValid() || r.status.isEmpty()) continue;
    r.at = QDateTime(date, time);
    r.session = session;
    records << r;
  }
  return records;
}

Timeline build(const QList<Record>& records, const QStringList& addresses) {
  Timeline t;
  // The last time each session is known to have run.
  std::map<int, QDateTime> sessionEnd;
  for (const Record& r : records) {
    // operator[] inserts an invalid QDateTime the first time a session is seen, which the validity
    // check then replaces.
    QDateTime& end = sessionEnd[r.session];
    if (!end.isValid() || r.at > end) end = r.at;
  }
  // Numeric order: "2" before "10".
  std::map<std::pair<int, QString>, QList<const Record*>> byAddress;
  for (const Record& r : records) {
    // An empty address list keeps every record.
    if (!addresses.isEmpty() && !addresses.contains(r.address)) continue;
    // The key pairs toInt with the text, so "2" becomes (2,"2") and sorts before (10,"10"). A
    // non-numeric address gives 0 and sorts first, with ties ordered by text. Each list keeps file
    // order.
    byAddress[{r.address.toInt(), r.address}] << &r;
    if (!t.from.isValid() || r.at < t.from) t.from = r.at;
    // The span ends at the end of a session, so it can reach past this address's last record up to
    // the last record of any address in that session.
    if (!t.to.isValid() || sessionEnd[r.session] > t.to) t.to = sessionEnd[r.session];
  }
  for (const auto& [key, list] : byAddress) {
    Band band;
    band.address = key.second;
    for (int i = 0; i < list.size(); ++i) {
      const Record& r = *list[i];
      Segment s;
      s.from = r.at;
      s.status = r.status;
      s.kind = kindOf(r.status);
      const bool nextInSession = i + 1 < list.size() && list[i + 1]->session == r.session;
      // Within a session a status ends where the next one starts; std::max keeps the length from
      // going negative if the clock stepped back. Example: N0 at 10:00, N0 at 10:05 and W1 at
      // 10:10, with the session ending at 10:30, give the stretches N0 10:00–10:10 and W1
      // 10:10–10:30. The same status across sessions stays two stretches, because the first ends
      // at its session's end rather than at the next start.
      s.to = nextInSession ? std::max(r.at, list[i + 1]->at) : sessionEnd[r.session];
      // The same status again is the same stretch.
      if (!band.segments.isEmpty() && band.segments.last().status == s.status && band.segments.last().to == s.from)
        band.segments.last().to = s.to;
      else
        band.segments << s;
    }
    t.bands << band;
  }
  return t;
}

}  // namespace StatusTimeline
