/*
 * Parses the JSON line list into a LineList, maps a detector's raw status bytes and status text to
 * a Condition, and compares the list with a scan's entries and status reads, giving Differences
 * that toJson turns into objects. parse refuses unknown keys, duplicate addresses and a scan range
 * that leaves out a listed address, and it sorts the detectors by address. compare walks the union
 * of listed and answered addresses in ascending order. For each address it gives either one
 * difference or a sequence running from identity to status.
 */
#include "LineCheck.h"

#include "logging/StatusTimeline.h"
#include "monitoring/BitTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace LineCheck {

namespace {

// Any key outside these lists refuses the whole file, so a misspelled key cannot be silently
// ignored; "comment" is accepted and never read.
const QStringList TopKeys{QStringLiteral("first"), QStringLiteral("last"), QStringLiteral("detectors"),
                          QStringLiteral("comment")};
const QStringList DetectorKeys{QStringLiteral("address"), QStringLiteral("model"), QStringLiteral("serial"),
                               QStringLiteral("comment")};

// JSON numbers are doubles: 3.0 passes as 3, while 3.5, the text "3", a missing value or one
// outside lowest..highest give nothing.
std::optional<int> wholeIn(const QJsonValue& v, int lowest, int highest) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < lowest || d > highest) return std::nullopt;
  return int(d);
}

// Joins only the parts that are present: "QF VA-3" and "1203" give "QF VA-3, serial number 1203",
// and two empty parts give an empty text, which callers test for.
QString identity(const QString& model, const QString& serial) {
  QStringList parts;
  if (!model.isEmpty()) parts << model;
  if (!serial.isEmpty()) parts << QStringLiteral("serial number %1").arg(serial);
  return parts.join(QStringLiteral(", "));
}

}  // namespace

std::optional<LineList> parse(const QByteArray& content, QString* error) {
  // error may be null; refusing then still returns nothing, only without a reason.
  const auto refuse = [error](const QString& why) -> std::optional<LineList> {
    if (error) *error = why;
    return std::nullopt;
  };
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(content, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return refuse(QStringLiteral("not JSON (%1 at character %2)").arg(parseError.errorString()).arg(parseError.offset));
  if (!doc.isObject()) return refuse(QStringLiteral("not a JSON object"));
  const QJsonObject top = doc.object();
  for (const QString& key : top.keys())
    if (!TopKeys.contains(key))
      return refuse(QStringLiteral("unknown key \"%1\" (known: %2)").arg(key, TopKeys.join(QStringLiteral(", "))));
  const QJsonValue detectors = top.value(QStringLiteral("detectors"));
  // A non-empty array is required; the first() and last() calls after the sort rely on it.
  if (!detectors.isArray() || detectors.toArray().isEmpty())
    return refuse(QStringLiteral("\"detectors\" must list at least one detector"));
  LineList list;
  QSet<int> seen;
  const QJsonArray array = detectors.toArray();
  for (qsizetype i = 0; i < array.size(); ++i) {
    const QString where = QStringLiteral("detectors[%1]").arg(i);
    if (!array[i].isObject()) return refuse(QStringLiteral("%1 is not an object").arg(where));
    const QJsonObject d = array[i].toObject();
    for (const QString& key : d.keys())
      if (!DetectorKeys.contains(key))
        return refuse(QStringLiteral("%1: unknown key \"%2\" (known: %3)")
                          .arg(where, key, DetectorKeys.join(QStringLiteral(", "))));
    // An entry without "address" fails here, because an undefined value is not a double.
    const auto address = wholeIn(d.value(QStringLiteral("address")), LineScan::FirstAddress, LineScan::LastAddress);
    if (!address)
      return refuse(QStringLiteral("%1: \"address\" must be a whole number from %2 to %3")
                        .arg(where)
                        .arg(LineScan::FirstAddress)
                        .arg(LineScan::LastAddress));
    // The second occurrence is refused by its address, whatever its position in the array.
    if (seen.contains(*address)) return refuse(QStringLiteral("address %1 is listed twice").arg(*address));
    seen.insert(*address);
    Listed listed;
    listed.address = *address;
    const QJsonValue model = d.value(QStringLiteral("model"));
    // An absent model reads as an empty text, which compare treats as "not compared"; trimming
    // makes " QF VA-3 " match "QF VA-3".
    if (!model.isUndefined() && !model.isString())
      return refuse(QStringLiteral("%1: \"model\" must be a text such as \"QF VA-3\"").arg(where));
    listed.model = model.toString().trimmed();
    // A serial number as the main window shows it; written as a number too.
    const QJsonValue serial = d.value(QStringLiteral("serial"));
    // A text serial is kept trimmed. A number must be whole, not negative and below 2^32: 1203
    // becomes "1203", while 12.5 and -1 are refused. The qint64 conversion keeps large values free
    // of exponent notation.
    if (serial.isString()) {
      listed.serial = serial.toString().trimmed();
    } else if (serial.isDouble() && serial.toDouble() == std::floor(serial.toDouble()) && serial.toDouble() >= 0 &&
               serial.toDouble() < 4294967296.0) {
      listed.serial = QString::number(qint64(serial.toDouble()));
    } else if (!serial.isUndefined()) {
      return refuse(QStringLiteral("%1: \"serial\" must be a text or a whole number").arg(where));
    }
    list.detectors << listed;
  }
  // Sorted so that LineList::detectors is in address order and its ends give the lowest and
  // highest listed addresses.
  std::sort(list.detectors.begin(), list.detectors.end(),
            [](const Listed& a, const Listed& b) { return a.address < b.address; });
  // Default range: listed addresses 3 and 17 give first 3 and last 17.
  const int lowest = list.detectors.first().address, highest = list.detectors.last().address;
  list.first = lowest;
  list.last = highest;
  // Each bound given in the file replaces its default on its own; each is checked against the scan
  // limits.
  for (const char* key : {"first", "last"}) {
    const QJsonValue v = top.value(QLatin1String(key));
    if (v.isUndefined()) continue;
    const auto value = wholeIn(v, LineScan::FirstAddress, LineScan::LastAddress);
    if (!value)
      return refuse(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                        .arg(QLatin1String(key))
                        .arg(LineScan::FirstAddress)
                        .arg(LineScan::LastAddress));
    (qstrcmp(key, "first") == 0 ? list.first : list.last) = *value;
  }
  // The range must cover every listed address: first 5 with address 3 listed is refused. Because
  // lowest ≤ highest, passing this check also ensures first ≤ last.
  if (list.first > lowest || list.last < highest)
    return refuse(QStringLiteral("the scan from %1 to %2 leaves out listed addresses (%3 to %4)")
                      .arg(list.first)
                      .arg(list.last)
                      .arg(lowest)
                      .arg(highest));
  return list;
}

// Raw bytes come first: a fault the BIT test recognises is a BitFault when the first byte is 'f',
// or 'N' with a second byte of 8 or 9, and a plain Fault otherwise. Without such a fault, the
// status text is classed by the status timeline's rule.
Condition conditionOf(const std::array<uint8_t, 2>& raw, const QString& status) {
  if (BitTest::isFault(raw)) {
    const char letter = static_cast<char>(raw[0]);
    return letter == 'f' || (letter == 'N' && (raw[1] == 8 || raw[1] == 9)) ? Condition::BitFault : Condition::Fault;
  }
  switch (StatusTimeline::kindOf(status)) {
    case StatusTimeline::Kind::Normal:
      return Condition::Normal;
    case StatusTimeline::Kind::Warning:
      return Condition::Warning;
    case StatusTimeline::Kind::Alarm:
      return Condition::Alarm;
    case StatusTimeline::Kind::Fault:
    // Both timeline kinds fall through to the Fault return below.
    case StatusTimeline::Kind::Disconnected:
      break;
  }
  return Condition::Fault;
}

// These names are the "kind" values in JSON output; the empty text is reached only by a value
// outside the enum.
QString kindName(Difference::Kind kind) {
  switch (kind) {
    case Difference::Kind::Missing:
      return QStringLiteral("missing");
    case Difference::Kind::Unexpected:
      return QStringLiteral("unexpected");
    case Difference::Kind::OtherModel:
      return QStringLiteral("otherModel");
    case Difference::Kind::OtherSerial:
      return QStringLiteral("otherSerial");
    case Difference::Kind::Conflict:
      return QStringLiteral("conflict");
    case Difference::Kind::Refusal:
      return QStringLiteral("refusal");
    case Difference::Kind::NoStatus:
      return QStringLiteral("noStatus");
    case Difference::Kind::Alarm:
      return QStringLiteral("alarm");
    case Difference::Kind::Warning:
      return QStringLiteral("warning");
    case Difference::Kind::Fault:
      return QStringLiteral("fault");
    case Difference::Kind::BitFault:
      return QStringLiteral("bitFault");
  }
  return {};
}

// Built into hashes by address; if found holds one address twice, the later entry replaces the
// earlier. parse already keeps the list free of duplicates.
QList<Difference> compare(const LineList& list, const QList<ScanEntry>& found,
                          const QHash<int, std::optional<DetectorSnapshot>>& statuses) {
  QHash<int, Listed> listed;
  for (const Listed& l : list.detectors) listed.insert(l.address, l);
  QHash<int, ScanEntry> answered;
  for (const ScanEntry& e : found) answered.insert(e.address, e);
  // Union in ascending order: listed {3, 17} and answered {3, 5} give 3, 5, 17.
  QList<int> addresses = listed.keys() + answered.keys();
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());

  QList<Difference> differences;
  for (const int address : addresses) {
    const bool isListed = listed.contains(address);
    // For an unlisted address this is a default Listed with an empty model and serial, so the
    // model and serial comparisons below are skipped for it.
    const Listed l = listed.value(address);
    Difference d;
    d.address = address;
    d.listedModel = l.model;
    d.listedSerial = l.serial;
    // Reached only by listed addresses, since every address in the union either answered or is
    // listed; a missing address gives just this one difference.
    if (!answered.contains(address)) {
      d.kind = Difference::Kind::Missing;
      const QString who = identity(l.model, l.serial);
      d.text = who.isEmpty() ? QStringLiteral("missing: nobody answers")
                             : QStringLiteral("missing: nobody answers (listed: %1)").arg(who);
      differences << d;
      continue;
    }
    const ScanEntry& e = answered[address];
    // A conflict or a refusal gives a single difference; identity and status are not compared for
    // it.
    if (e.kind == ScanEntry::Kind::Conflict) {
      d.kind = Difference::Kind::Conflict;
      d.text = QStringLiteral("conflict: ") + LineScan::conflictNote(e);
      differences << d;
      continue;
    }
    if (e.kind == ScanEntry::Kind::Refusal) {
      d.kind = Difference::Kind::Refusal;
      d.text = QStringLiteral("refusal: ") + e.description;
      differences << d;
      continue;
    }
    // A detector. Its status read, when it answered one, is the newer word
    // on who it is.
    const std::optional<DetectorSnapshot> s = statuses.value(address);
    d.model = s ? s->model : e.model;
    d.serial = s ? s->serial : e.serial;
    // An unexpected detector does not end here: its status difference, if any, follows. One
    // address can thus yield, in order, unexpected or other model and other serial, then its
    // status difference.
    if (!isListed) {
      Difference u = d;
      u.kind = Difference::Kind::Unexpected;
      u.text = QStringLiteral("unexpected: %1 answers, not listed").arg(identity(d.model, d.serial));
      differences << u;
    }
    // Models compare without regard to case; serial numbers must match exactly.
    if (!l.model.isEmpty() && l.model.compare(d.model, Qt::CaseInsensitive) != 0) {
      Difference m = d;
      m.kind = Difference::Kind::OtherModel;
      m.text = QStringLiteral("other model: %1 answers, %2 is listed").arg(d.model, l.model);
      differences << m;
    }
    if (!l.serial.isEmpty() && l.serial != d.serial) {
      Difference m = d;
      m.kind = Difference::Kind::OtherSerial;
      m.text = QStringLiteral("other serial number: %1 answers, %2 is listed").arg(d.serial, l.serial);
      differences << m;
    }
    // An address missing from statuses and one whose status read came back empty are treated
    // alike.
    if (!s) {
      d.kind = Difference::Kind::NoStatus;
      d.text = QStringLiteral("no status: answered the scan, not the status read after it");
      differences << d;
      continue;
    }
    d.status = s->status();
    d.description = s->description;
    // Trimmed so that an empty status or description leaves no stray space in the text.
    const QString words = (d.status + QLatin1Char(' ') + d.description).trimmed();
    switch (conditionOf(s->raw, d.status)) {
      case Condition::Normal:
        // A normal status adds nothing, so a matching, healthy listed detector produces no
        // difference at all.
        continue;
      case Condition::Warning:
        d.kind = Difference::Kind::Warning;
        d.text = QStringLiteral("warning: ") + words;
        break;
      case Condition::Alarm:
        d.kind = Difference::Kind::Alarm;
        d.text = QStringLiteral("alarm: ") + words;
        break;
      case Condition::Fault:
        d.kind = Difference::Kind::Fault;
        d.text = QStringLiteral("fault: ") + words;
        break;
      case Condition::BitFault:
        d.kind = Difference::Kind::BitFault;
        d.text = QStringLiteral("BIT fault: ") + words;
        break;
    }
    differences << d;
  }
  return differences;
}

// address, kind and text are always present; the other fields are written only when non-empty, so
// a missing detector's object has no model or serial.
QJsonObject toJson(const Difference& d) {
  QJsonObject o{{QStringLiteral("address"), d.address},
                {QStringLiteral("kind"), kindName(d.kind)},
                {QStringLiteral("text"), d.text}};
  const auto put = [&o](const char* key, const QString& value) {
    if (!value.isEmpty()) o.insert(QLatin1String(key), value);
  };
  put("model", d.model);
  put("serial", d.serial);
  put("listedModel", d.listedModel);
  put("listedSerial", d.listedSerial);
  put("status", d.status);
  put("description", d.description);
  return o;
}

}  // namespace LineCheck
