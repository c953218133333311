#include "LogRecords.h"

#include "logging/LogLayout.h"

namespace LogRecords {

namespace {

bool isRule(const QString& line) { return !line.isEmpty() && line.count(QLatin1Char('-')) == line.size(); }

// The field from column (1-based) up to the next column, trimmed.
QString field(const QString& line, int column, int nextColumn) {
  return line.mid(column - 1, nextColumn - column).trimmed();
}

}  // namespace

Read read(const QByteArray& logBytes) {
  using namespace LogLayout;
  Read out;
  // An address too long for its column stands alone on its line, and the
  // rest of its record follows on the next line without an address.
  QString carried;
  const auto dropCarried = [&] {
    if (carried.isEmpty()) return;
    ++out.unreadable;
    carried.clear();
  };
  for (const QByteArray& raw : logBytes.split('\n')) {
    const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("Addr.")) || isRule(trimmed)) continue;
    if (const QList<StatusTimeline::Record> one = StatusTimeline::parse(raw); !one.isEmpty()) {
      dropCarried();
      out.records << one.first();
      continue;
    }
    // The timeline's reader drops a record with an empty address or status.
    // A stand-in in the empty field lets it read the rest (the date in the
    // system's format, the time) as it reads any record.
    QString patched = line.leftJustified(StatusColumn);
    const bool noAddress = field(line, AddressColumn, DateColumn).isEmpty();
    const bool noStatus = field(line, StatusColumn, SerialColumn).isEmpty();
    if (noAddress) patched[AddressColumn - 1] = QLatin1Char('?');
    if (noStatus) patched[StatusColumn - 1] = QLatin1Char('?');
    const QList<StatusTimeline::Record> one = StatusTimeline::parse(patched.toUtf8());
    if ((!noAddress && !noStatus) || one.isEmpty()) {
      dropCarried();
      if (trimmed.contains(QLatin1Char(' ')))
        ++out.unreadable;
      else
        carried = trimmed;
      continue;
    }
    StatusTimeline::Record r = one.first();
    if (noAddress)
      r.address = carried;
    else
      dropCarried();
    carried.clear();
    if (noStatus) {
      r.status.clear();
      ++out.blank;
    }
    out.records << r;
  }
  dropCarried();
  return out;
}

}  // namespace LogRecords
