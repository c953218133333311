/*
 * Keeps the board's picture of one site, built only from broker messages, and turns each message
 * into the compact JSON that the pages redraw from. take() is the single entry point for messages.
 * It filters by topic, updates gateway_, lines_, detectors_, conditions_ or events_, and returns
 * the text to broadcast. That text is one small message, or a whole snapshot when a change alters
 * every row. The views (detectorView, conditionView, summary, snapshot) are rebuilt from the
 * stored payloads on every call. A detector's class is therefore judged from its stored state
 * through RegisterMap, except that it becomes "unknown" while the gateway is offline.
 */
#include "BoardModel.h"

#include "common/Colors.h"
#include "detector/DetectorSnapshot.h"
#include "gateway/GatewayMessages.h"
#include "gateway/RegisterMap.h"
#include "monitoring/EventTable.h"
#include "monitoring/StatusDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// These are the fields copied from a condition payload. Any field the payload lacks is stored as
// null, so every stored condition carries all fourteen keys plus line, address and class.
const QStringList ConditionFields{QStringLiteral("state"),        QStringLiteral("active"),
                                  QStringLiteral("activeSince"),  QStringLiteral("returnedAt"),
                                  QStringLiteral("acked"),        QStringLiteral("ackedBy"),
                                  QStringLiteral("ackComment"),   QStringLiteral("ackTime"),
                                  QStringLiteral("shelvedUntil"), QStringLiteral("severity"),
                                  QStringLiteral("sourceTime"),   QStringLiteral("receiveTime"),
                                  QStringLiteral("quality"),      QStringLiteral("sequence")};

// Formats a packed colour as "#rrggbb", with each component as two zero-padded lowercase hex
// digits. For example, red 255, green 16 and blue 0 give "#ff1000".
QString cssColour(uint32_t bbggrr) {
  return QStringLiteral("#%1%2%3")
      .arg(Colors::red(bbggrr), 2, 16, QLatin1Char('0'))
      .arg(Colors::green(bbggrr), 2, 16, QLatin1Char('0'))
      .arg(Colors::blue(bbggrr), 2, 16, QLatin1Char('0'));
}

// The colours the main window gives a status letter.
QJsonObject letterLook(uint8_t letter) {
  // A letter with no colour of its own falls back to a white background and black text.
  const StatusDecoder::LetterColours c = StatusDecoder::letterColours(letter);
  QJsonObject o;
  o[QStringLiteral("bg")] = cssColour(c.background.value_or(Colors::White));
  o[QStringLiteral("fg")] = cssColour(c.foreground.value_or(Colors::Black));
  return o;
}

// Nothing is known of it: the grey of the main window's empty labels.
QJsonObject unknownLook() {
  QJsonObject o;
  o[QStringLiteral("bg")] = cssColour(Colors::MainGrey);
  o[QStringLiteral("fg")] = cssColour(Colors::Black);
  return o;
}

// Maps the register-map class to the word that the page and the summary use. Unknown, and any
// value not listed, ends as "unknown".
QString className(RegisterMap::ClassCode c) {
  switch (c) {
    case RegisterMap::ClassCode::Normal:
      return QStringLiteral("normal");
    case RegisterMap::ClassCode::Warning:
      return QStringLiteral("warning");
    case RegisterMap::ClassCode::Fault:
      return QStringLiteral("fault");
    case RegisterMap::ClassCode::Alarm:
      return QStringLiteral("alarm");
    case RegisterMap::ClassCode::CommunicationLost:
      return QStringLiteral("commLost");
    case RegisterMap::ClassCode::Bit:
      return QStringLiteral("bit");
    case RegisterMap::ClassCode::Unknown:
      break;
  }
  return QStringLiteral("unknown");
}

// The letter byte and the number of a status as the detector sent it
// ("G7"); nothing for an empty or unreadable one.
std::optional<std::array<uint8_t, 2>> rawPair(const QString& raw) {
  // Needs a letter plus at least one more character, and the letter must be printable ASCII (0x20
  // to 0x7E). "G7" gives {'G', 7} and "A255" gives {'A', 255}. "G", "G256", "G-1" and "Gx" give
  // nothing. "G07" also gives {'G', 7}, because only the number's value is kept.
  if (raw.size() < 2 || raw.at(0).unicode() >= 0x7F || raw.at(0).unicode() < 0x20) return std::nullopt;
  bool ok = false;
  const int number = raw.mid(1).toInt(&ok);
  if (!ok || number < 0 || number > 255) return std::nullopt;
  return std::array<uint8_t, 2>{static_cast<uint8_t>(raw.at(0).unicode()), static_cast<uint8_t>(number)};
}

// The snapshot the gateway's class rule judges, rebuilt from a state
// payload: the status as sent and the link.
DetectorSnapshot snapshotOf(const QJsonObject& state) {
  DetectorSnapshot s;
  // Any link word other than "good" or "bad", including a missing one, becomes Unknown.
  const QString link = state.value(QStringLiteral("link")).toString();
  s.link = link == QLatin1String("good")  ? DetectorSnapshot::Link::Good
           : link == QLatin1String("bad") ? DetectorSnapshot::Link::Bad
                                          : DetectorSnapshot::Link::Unknown;
  // The fallback joins the letter and the integer only when both have the right JSON types; letter
  // "F" and number 3 become "F3".
  QString raw = state.value(QStringLiteral("raw")).toString();
  // Older gateways sent no raw field: the letter and number as sent.
  if (raw.isEmpty() && state.value(QStringLiteral("letter")).isString() && state.value(QStringLiteral("number")).isDouble())
    raw = state.value(QStringLiteral("letter")).toString() + QString::number(state.value(QStringLiteral("number")).toInt());
  if (const auto pair = rawPair(raw)) {
    s.raw = *pair;
    // lastGood is set only for a readable status. An absent or unparsable time becomes the epoch,
    // so such a snapshot still carries a valid lastGood.
    s.lastGood = QDateTime::fromString(state.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    if (!s.lastGood.isValid()) s.lastGood = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  }
  return s;
}

// Passes strings through and turns any other JSON value, including a missing one, into null, so
// the page never gets a number or object where it expects text.
QJsonValue textOrNull(const QJsonValue& v) { return v.isString() ? v : QJsonValue(); }

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Zero-pads the address to three digits, so line "L1" and address 7 give "L1/007". This makes the
// sorted detectors_ put 7 before 10 within a line; unpadded, "L1/10" would sort before "L1/7".
// Condition keys use the unpadded address instead.
QString detectorKey(const QString& line, int address) {
  return line + QLatin1Char('/') + QStringLiteral("%1").arg(address, 3, 10, QLatin1Char('0'));
}

}  // namespace

BoardModel::BoardModel(const QString& site, bool allowAcks) : site_(site), allowAcks_(allowAcks) {}

// Each class gets the colours of one status letter, so a class is painted as the main window
// paints that letter. "unknown" gets the empty-label grey.
QJsonObject BoardModel::palette() {
  QJsonObject p;
  p[QStringLiteral("alarm")] = letterLook('A');
  p[QStringLiteral("fault")] = letterLook('F');
  p[QStringLiteral("warning")] = letterLook('W');
  p[QStringLiteral("commLost")] = letterLook('D');
  p[QStringLiteral("bit")] = letterLook('B');
  p[QStringLiteral("normal")] = letterLook('N');
  p[QStringLiteral("unknown")] = unknownLook();
  return p;
}

// Online and Offline return the same GatewayMessages text that take() compares the gateway payload
// against.
QString BoardModel::gatewayWord() const {
  switch (gateway_.state) {
    case Gateway::State::Online:
      return QString::fromLatin1(GatewayMessages::Online);
    case Gateway::State::Offline:
      return QString::fromLatin1(GatewayMessages::Offline);
    case Gateway::State::Unknown:
      break;
  }
  return QStringLiteral("unknown");
}

// While the gateway is offline, every detector is "unknown" whatever its stored state. Otherwise
// the stored payload is rebuilt into a snapshot and classed by RegisterMap, so the class is never
// stored and always follows the latest payload.
QString BoardModel::classKey(const Detector& d) const {
  if (gateway_.state == Gateway::State::Offline) return QStringLiteral("unknown");
  return className(RegisterMap::classOf(snapshotOf(d.state)));
}

// Returns an empty string for a detector the board has never seen or has removed, which is
// distinct from "unknown".
QString BoardModel::classOf(const QString& line, int address) const {
  const auto it = detectors_.find(detectorKey(line, address));
  return it == detectors_.end() ? QString() : classKey(*it);
}

// The key uses the address without padding, the same form under which take() stores conditions,
// for example "L1/7/alarm".
bool BoardModel::hasCondition(const QString& line, int address, const QString& cls) const {
  return conditions_.contains(QStringLiteral("%1/%2/%3").arg(line).arg(address).arg(cls));
}

QJsonObject BoardModel::detectorView(const Detector& d) const {
  QJsonObject o;
  o[QStringLiteral("line")] = d.line;
  o[QStringLiteral("address")] = d.address;
  o[QStringLiteral("model")] = textOrNull(d.state.value(QStringLiteral("model")));
  o[QStringLiteral("serial")] = textOrNull(d.state.value(QStringLiteral("serial")));
  const QString cls = classKey(d);
  o[QStringLiteral("class")] = cls;
  // In the unknown class, only model and serial come from the stored state; status, link and look
  // are replaced.
  if (cls == QLatin1String("unknown")) {
    // Nothing of the last state: it may no longer hold.
    o[QStringLiteral("status")] = QJsonValue();
    // When the gateway is not offline, a class of unknown means RegisterMap could not class the
    // stored state.
    o[QStringLiteral("description")] = gateway_.state == Gateway::State::Offline ? QStringLiteral("Unknown: gateway offline")
                                                                                 : QStringLiteral("Unknown: not answered yet");
    o[QStringLiteral("link")] = QStringLiteral("unknown");
    o[QStringLiteral("look")] = unknownLook();
    // The last reply the board can vouch for is no later than the
    // moment the gateway was lost, or the link before it.
    o[QStringLiteral("silentSince")] =
        d.silentSince.isValid()
            ? GatewayMessages::isoTime(d.silentSince)
            : (gateway_.since.isValid() && gateway_.state == Gateway::State::Offline ? QJsonValue(GatewayMessages::isoTime(gateway_.since))
                                                                                     : QJsonValue());
    return o;
  }
  // The status is read as text for the event-table lookup, and through textOrNull for the page. A
  // non-string status therefore shows as null but is looked up as an empty string.
  const QString status = d.state.value(QStringLiteral("status")).toString();
  o[QStringLiteral("status")] = textOrNull(d.state.value(QStringLiteral("status")));
  QString description = d.state.value(QStringLiteral("description")).toString();
  // A payload with no description of its own gets the event table's text for its status, or an
  // empty string if the table has none.
  if (description.isEmpty()) description = EventTable::description(status).value_or(QString());
  o[QStringLiteral("description")] = description;
  o[QStringLiteral("link")] = d.state.value(QStringLiteral("link")).toString();
  const DetectorSnapshot s = snapshotOf(d.state);
  // A commLost row uses the colours of letter 'D' whatever status letter was sent; other rows use
  // the letter as sent.
  o[QStringLiteral("look")] = cls == QLatin1String("commLost") ? letterLook('D') : letterLook(s.raw[0]);
  // This is set only from the first bad-link state that take() stores until a state with another
  // link clears it.
  o[QStringLiteral("silentSince")] = d.silentSince.isValid() ? QJsonValue(GatewayMessages::isoTime(d.silentSince)) : QJsonValue();
  o[QStringLiteral("time")] = textOrNull(d.state.value(QStringLiteral("time")));
  return o;
}

QJsonObject BoardModel::conditionView(const QString& key) const {
  // An unknown key gives an empty object with only "stale" added. stale is false both while online
  // and before the gateway has said anything.
  QJsonObject o = conditions_.value(key);
  // The gateway that keeps the condition is gone: what it said last may
  // have changed since.
  o[QStringLiteral("stale")] = gateway_.state == Gateway::State::Offline;
  return o;
}

// Counts detectors by the class shown now, so an offline gateway moves every detector into
// "unknown". unacked counts the conditions whose state is "unacked" or "rtn-unacked".
QJsonObject BoardModel::summary() const {
  QHash<QString, int> counts;
  for (const Detector& d : detectors_) ++counts[classKey(d)];
  int unacked = 0;
  for (const QJsonObject& c : conditions_) {
    const QString state = c.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("unacked") || state == QLatin1String("rtn-unacked")) ++unacked;
  }
  QJsonObject o;
  // Every class key is written, with 0 for a class that no detector has, so the page can read each
  // count without checking.
  for (const char* k : {"alarm", "fault", "warning", "commLost", "unknown", "bit", "normal"})
    o[QLatin1String(k)] = counts.value(QLatin1String(k));
  o[QStringLiteral("unacked")] = unacked;
  o[QStringLiteral("detectors")] = static_cast<int>(detectors_.size());
  return o;
}

QJsonObject BoardModel::snapshot(const QDateTime& now) const {
  QJsonObject o;
  o[QStringLiteral("t")] = QStringLiteral("snapshot");
  o[QStringLiteral("site")] = site_;
  o[QStringLiteral("allowAcks")] = allowAcks_;
  o[QStringLiteral("now")] = GatewayMessages::isoTime(now);
  o[QStringLiteral("gateway")] = gatewayWord();
  o[QStringLiteral("palette")] = palette();
  // The lines are the union of lines_ and every line a detector sits on, sorted. A line reported
  // only by the stats still appears with no detectors.
  QStringList lines = lines_;
  for (const Detector& d : detectors_)
    if (!lines.contains(d.line)) lines << d.line;
  lines.sort();
  o[QStringLiteral("lines")] = QJsonArray::fromStringList(lines);
  QJsonArray detectors;
  for (const Detector& d : detectors_) detectors.append(detectorView(d));
  o[QStringLiteral("detectors")] = detectors;
  QJsonArray conditions;
  // Each condition goes through conditionView, so it carries the current stale flag.
  for (auto it = conditions_.begin(); it != conditions_.end(); ++it) conditions.append(conditionView(it.key()));
  o[QStringLiteral("conditions")] = conditions;
  QJsonArray events;
  // Events go out oldest first.
  for (const QJsonObject& e : events_) events.append(e);
  o[QStringLiteral("events")] = events;
  o[QStringLiteral("summary")] = summary();
  return o;
}

QByteArray BoardModel::snapshotText(const QDateTime& now) const { return compact(snapshot(now)); }

QByteArray BoardModel::detectorMessage(const Detector& d) const {
  QJsonObject o;
  o[QStringLiteral("t")] = QStringLiteral("detector");
  o[QStringLiteral("detector")] = detectorView(d);
  // A single detector change also carries the summary, because a new class moves the counts.
  o[QStringLiteral("summary")] = summary();
  return compact(o);
}

QList<QByteArray> BoardModel::take(const QString& topic, const QByteArray& payload, const QDateTime& now) {
  const QStringList levels = topic.split(QLatin1Char('/'));
  // The topic is the fixed first level, then this site, then the rest. With site "S1",
  // "…/S1/L1/7/state" gives rest ["L1","7","state"]. Other sites and shorter topics change
  // nothing.
  if (levels.size() < 3 || levels[0] != QLatin1String("flamedesk") || levels[1] != site_) return {};
  const QStringList rest = levels.mid(2);

  if (rest == QStringList{QStringLiteral("gateway")}) {
    Gateway::State state = Gateway::State::Unknown;
    // An empty payload (the retained message cleared) returns the gateway to Unknown. A non-empty
    // payload other than the two known words is ignored without changing anything.
    if (payload == GatewayMessages::Online)
      state = Gateway::State::Online;
    else if (payload == GatewayMessages::Offline)
      state = Gateway::State::Offline;
    else if (!payload.isEmpty())
      return {};
    // A repeat of the current state sends nothing and leaves since untouched, so since marks the
    // last real change.
    if (state == gateway_.state) return {};
    gateway_.state = state;
    gateway_.since = now;
    // Every detector and condition changes its look at once.
    return {snapshotText(now)};
  }
  if (rest == QStringList{QStringLiteral("gateway"), QStringLiteral("stats")}) {
    // A payload that is not JSON, or has no "lines" array, yields no lines. Only a new line name
    // causes a snapshot, and lines are never removed.
    const QJsonArray lines = QJsonDocument::fromJson(payload).object().value(QStringLiteral("lines")).toArray();
    bool added = false;
    for (const QJsonValue& l : lines)
      if (l.isString() && !lines_.contains(l.toString())) {
        lines_ << l.toString();
        added = true;
      }
    if (!added) return {};
    return {snapshotText(now)};
  }
  if (rest.size() < 3) return {};
  const QString& line = rest[0];
  bool ok = false;
  const int address = rest[1].toInt(&ok);
  // Only addresses 1 to 247 written in plain decimal are accepted. "7" passes, while "007" and
  // "+7" fail because they differ from QString::number of their value.
  if (!ok || address < 1 || address > 247 || rest[1] != QString::number(address)) return {};
  const QString key = detectorKey(line, address);

  if (rest.size() == 3 && rest[2] == QLatin1String("state")) {
    if (payload.isEmpty()) {
      // The retained state was cleared: the detector is no longer polled.
      if (detectors_.remove(key) == 0) return {};
      return {snapshotText(now)};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    // A payload that is not an object is dropped, and the stored state is left unchanged.
    if (!doc.isObject()) return {};
    // operator[] creates the entry on its first state, and each payload replaces the whole stored
    // state.
    Detector& d = detectors_[key];
    d.line = line;
    d.address = address;
    d.state = doc.object();
    if (d.state.value(QStringLiteral("link")).toString() == QLatin1String("bad")) {
      // silentSince is set once, at the first bad-link state, from that state's time, or from now
      // if the time is missing or unreadable. Later bad states keep it, and any other link clears
      // it. A detector that is removed and published again starts without it.
      if (!d.silentSince.isValid()) {
        d.silentSince = QDateTime::fromString(d.state.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (!d.silentSince.isValid()) d.silentSince = now;
      }
    } else {
      d.silentSince = QDateTime();
    }
    return {detectorMessage(d)};
  }
  if (rest.size() == 3 && rest[2] == QLatin1String("event")) {
    const QJsonObject in = QJsonDocument::fromJson(payload).object();
    // Payloads that are non-JSON, non-object or empty objects are dropped.
    if (in.isEmpty()) return {};
    QJsonObject e;
    e[QStringLiteral("line")] = line;
    e[QStringLiteral("address")] = address;
    // Only these keys are copied, each only if present, so no other payload field reaches the
    // pages.
    for (const char* k : {"kind", "status", "previous", "description", "time", "sequence", "model", "serial"})
      if (in.contains(QLatin1String(k))) e[QLatin1String(k)] = in.value(QLatin1String(k));
    // The colour letter comes from "raw", or from "status" when raw is missing or not a string; an
    // unreadable value gets the grey look.
    const QString raw = in.value(QStringLiteral("raw")).toString(in.value(QStringLiteral("status")).toString());
    const auto pair = rawPair(raw);
    e[QStringLiteral("look")] = pair ? letterLook((*pair)[0]) : unknownLook();
    e[QStringLiteral("received")] = GatewayMessages::isoTime(now);
    // events_ keeps at most EventsKept entries and drops the oldest from the front.
    events_.push_back(e);
    while (events_.size() > EventsKept) events_.pop_front();
    QJsonObject o;
    o[QStringLiteral("t")] = QStringLiteral("event");
    o[QStringLiteral("event")] = e;
    return {compact(o)};
  }
  if (rest.size() == 4 && rest[2] == QLatin1String("condition")) {
    // The class is used as the topic gives it and is not checked against the known class words.
    const QString cls = rest[3];
    const QString ckey = QStringLiteral("%1/%2/%3").arg(line).arg(address).arg(cls);
    QJsonObject o;
    o[QStringLiteral("t")] = QStringLiteral("condition");
    if (payload.isEmpty()) {
      // Removing a condition the board does not hold sends nothing. Otherwise the page gets only
      // the condition's identity, with removed set to true.
      if (conditions_.remove(ckey) == 0) return {};
      QJsonObject c;
      c[QStringLiteral("line")] = line;
      c[QStringLiteral("address")] = address;
      c[QStringLiteral("class")] = cls;
      c[QStringLiteral("removed")] = true;
      o[QStringLiteral("condition")] = c;
      o[QStringLiteral("summary")] = summary();
      return {compact(o)};
    }
    const QJsonObject in = QJsonDocument::fromJson(payload).object();
    // A payload without a string state is dropped, and any condition already stored under the key
    // stays as it was.
    if (!in.value(QStringLiteral("state")).isString()) return {};
    QJsonObject c;
    c[QStringLiteral("line")] = line;
    c[QStringLiteral("address")] = address;
    c[QStringLiteral("class")] = cls;
    for (const QString& f : ConditionFields) c[f] = in.contains(f) ? in.value(f) : QJsonValue();
    // The whole condition is replaced, so a field missing from the new payload becomes null rather
    // than keeping its old value.
    conditions_[ckey] = c;
    o[QStringLiteral("condition")] = conditionView(ckey);
    o[QStringLiteral("summary")] = summary();
    return {compact(o)};
  }
  return {};
}
