/*
 * Builds the gateway's topic names and compact JSON payloads, and reads command topics and
 * payloads back. Every topic starts with Root and the site, and commandTarget accepts only the
 * five-level form that detectorTopic writes with the leaf "command", so the two must keep the same
 * layout. Payloads turn empty texts into JSON null through textOrNull and every time into UTC text
 * through isoTime. parseCommand fills a CommandRequest that travels with the command and comes
 * back in its CommandResult, where resultPayload writes the word and id exactly as they were read.
 */
#include "GatewayMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace GatewayMessages {

namespace {

const QString Root = QStringLiteral("flamedesk");

// Unknown leaves the switch and reaches the return after it, so the function returns a word for
// every value, including one that matches no listed case.
QString linkWord(DetectorState::Link link) {
  switch (link) {
    case DetectorState::Link::Good:
      return QStringLiteral("good");
    case DetectorState::Link::Bad:
      return QStringLiteral("bad");
    case DetectorState::Link::Unknown:
      break;
  }
  return QStringLiteral("unknown");
}

// Compact output has no spaces or line breaks, so each message is a single line of JSON.
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// An empty text becomes JSON null rather than "", so a receiver can tell "not known" from a value;
// a text of spaces is not empty and is kept.
QJsonValue textOrNull(const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }

}  // namespace

// With site "north" this gives Root/north/gateway; the stats and dropped topics sit one level
// below it.
QString gatewayTopic(const QString& site) { return Root + '/' + site + QStringLiteral("/gateway"); }
QString statsTopic(const QString& site) { return gatewayTopic(site) + QStringLiteral("/stats"); }
QString droppedTopic(const QString& site) { return gatewayTopic(site) + QStringLiteral("/dropped"); }

// The address is written in plain decimal, so 5 gives "5", never "05"; commandTarget accepts only
// this form when it reads a topic back.
QString detectorTopic(const QString& site, const QString& line, uint8_t address, const QString& leaf) {
  return Root + '/' + site + '/' + line + '/' + QString::number(address) + '/' + leaf;
}

// Each '+' stands for exactly one topic level, the line and then the address; commandTarget still
// checks every topic that matches.
QString commandFilter(const QString& site) { return Root + '/' + site + QStringLiteral("/+/+/command"); }

// The time is converted to UTC first, so every payload carries a 'Z' time with milliseconds,
// whatever zone the given QDateTime had.
QString isoTime(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// Every field is always present, null when unknown, so a retained state replaces the previous one
// completely; identityChanged is added only once a valid change time has been recorded.
QByteArray statePayload(const DetectorState& s) {
  QJsonObject o;
  o[QStringLiteral("address")] = s.address;
  o[QStringLiteral("model")] = textOrNull(s.model);
  o[QStringLiteral("serial")] = textOrNull(s.serial);
  o[QStringLiteral("status")] = textOrNull(s.status);
  o[QStringLiteral("raw")] = textOrNull(s.raw);
  o[QStringLiteral("letter")] = textOrNull(s.letter);
  // A number is meaningless without its letter, and a negative number marks it as absent; both
  // cases give null.
  o[QStringLiteral("number")] = s.letter.isEmpty() || s.number < 0 ? QJsonValue() : QJsonValue(s.number);
  o[QStringLiteral("description")] = textOrNull(s.description);
  o[QStringLiteral("link")] = linkWord(s.link);
  o[QStringLiteral("time")] = isoTime(s.time);
  if (s.identityChanged.isValid()) {
    QJsonObject identity;
    identity[QStringLiteral("previousModel")] = textOrNull(s.previousModel);
    identity[QStringLiteral("previousSerial")] = textOrNull(s.previousSerial);
    identity[QStringLiteral("time")] = isoTime(s.identityChanged);
    o[QStringLiteral("identityChanged")] = identity;
  }
  return compact(o);
}

QByteArray eventPayload(const StatusChange& c) {
  QJsonObject o;
  if (c.kind == StatusChange::Kind::Identity) {
    // Not a status change: the control room must not take it for one, nor
    // take the new detector for the one it knew.
    o[QStringLiteral("address")] = c.address;
    o[QStringLiteral("kind")] = QStringLiteral("identity");
    o[QStringLiteral("model")] = textOrNull(c.model);
    o[QStringLiteral("serial")] = textOrNull(c.serial);
    o[QStringLiteral("previousModel")] = textOrNull(c.previousModel);
    o[QStringLiteral("previousSerial")] = textOrNull(c.previousSerial);
    o[QStringLiteral("time")] = isoTime(c.time);
    return compact(o);
  }
  // For a status change, status and raw are always written as strings, even when empty, while
  // previous and description become null when empty.
  o[QStringLiteral("address")] = c.address;
  o[QStringLiteral("previous")] = textOrNull(c.previous);
  o[QStringLiteral("status")] = c.status;
  o[QStringLiteral("raw")] = c.raw;
  o[QStringLiteral("description")] = textOrNull(c.description);
  o[QStringLiteral("sequence")] = static_cast<qint64>(c.sequence);
  o[QStringLiteral("time")] = isoTime(c.time);
  return compact(o);
}

QByteArray resultPayload(const CommandResult& r) {
  QJsonObject o;
  o[QStringLiteral("address")] = r.request.address;
  // The word and the id as they were sent: a result is matched to its
  // command by them.
  if (!r.request.word.isNull())
    o[QStringLiteral("command")] = r.request.word;
  else
    o[QStringLiteral("command")] = r.request.understood ? QJsonValue(commandWord(r.request.kind)) : QJsonValue();
  // idValue is set only when the JSON object had an id, and it keeps that id's JSON type (string,
  // number, null, object). The text id is the fallback, so a numeric id comes back as a number,
  // not as text.
  if (!r.request.idValue.isUndefined())
    o[QStringLiteral("id")] = r.request.idValue;
  else if (!r.request.id.isEmpty())
    o[QStringLiteral("id")] = r.request.id;
  o[QStringLiteral("ok")] = r.ok;
  // outcome is left out when empty, whereas text is always written.
  if (!r.outcome.isEmpty()) o[QStringLiteral("outcome")] = r.outcome;
  o[QStringLiteral("text")] = r.text;
  o[QStringLiteral("time")] = isoTime(r.time);
  return compact(o);
}

// The journal block appears only when figures are given. Unsigned counters are cast to qint64
// because QJsonValue has no unsigned 64-bit constructor.
QByteArray statsPayload(const QStringList& lines, qint64 queued, quint64 dropped, quint64 commandsIgnored,
                        const QDateTime& time, quint64 commandsRefused, quint64 commandsTooLarge,
                        const std::optional<JournalFigures>& journal) {
  QJsonObject o;
  if (journal) {
    QJsonObject j;
    j[QStringLiteral("pending")] = journal->pending;
    j[QStringLiteral("dropped")] = static_cast<qint64>(journal->dropped);
    j[QStringLiteral("bytes")] = journal->bytes;
    j[QStringLiteral("acksIgnored")] = static_cast<qint64>(journal->acksIgnored);
    o[QStringLiteral("journal")] = j;
  }
  o[QStringLiteral("lines")] = QJsonArray::fromStringList(lines);
  o[QStringLiteral("eventsQueued")] = queued;
  o[QStringLiteral("eventsDropped")] = static_cast<qint64>(dropped);
  o[QStringLiteral("commandsIgnored")] = static_cast<qint64>(commandsIgnored);
  o[QStringLiteral("commandsRefused")] = static_cast<qint64>(commandsRefused);
  o[QStringLiteral("commandsTooLarge")] = static_cast<qint64>(commandsTooLarge);
  o[QStringLiteral("time")] = isoTime(time);
  return compact(o);
}

QByteArray droppedPayload(quint64 dropped, const QDateTime& time) {
  QJsonObject o;
  o[QStringLiteral("dropped")] = static_cast<qint64>(dropped);
  o[QStringLiteral("time")] = isoTime(time);
  return compact(o);
}

// Root/north/L1/5/command gives line "L1" and address 5. Another site, another leaf, or a
// different number of levels gives nothing.
std::optional<CommandTarget> commandTarget(const QString& site, const QString& topic) {
  const QStringList parts = topic.split(QLatin1Char('/'));
  if (parts.size() != 5 || parts[0] != Root || parts[1] != site || parts[4] != QLatin1String("command"))
    return std::nullopt;
  bool ok = false;
  // toInt would also accept "+5" or "05"; the text comparison below rejects both.
  const int address = parts[3].toInt(&ok);
  // The address as the gateway writes it: no sign, no leading zero.
  if (!ok || address < 1 || address > 247 || parts[3] != QString::number(address)) return std::nullopt;
  return CommandTarget{parts[2], static_cast<uint8_t>(address)};
}

// SecondaryVersion leaves the switch and reaches the return after it, which gives its word.
QString commandWord(CommandRequest::Kind kind) {
  switch (kind) {
    case CommandRequest::Kind::Bit:
      return QStringLiteral("bit");
    case CommandRequest::Kind::Version:
      return QStringLiteral("version");
    case CommandRequest::Kind::SecondaryVersion:
      break;
  }
  return QStringLiteral("secondary-version");
}

// understood stays false until a known word is matched, so the echo that fail hands back makes
// resultPayload write a null command when no word was read.
std::optional<CommandRequest> parseCommand(const QByteArray& payload, QString* error, CommandRequest* echo) {
  CommandRequest request;
  request.understood = false;
  const auto fail = [&](const QString& why) -> std::optional<CommandRequest> {
    if (error) *error = why;
    if (echo) *echo = request;
    return std::nullopt;
  };
  // A payload whose trimmed text starts with '{' is read as JSON; anything else is taken whole as
  // the word, so " BIT \n" gives "BIT".
  QString word = QString::fromUtf8(payload).trimmed();
  if (word.startsWith(QLatin1Char('{'))) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &parseError);
    if (!doc.isObject()) return fail(QStringLiteral("not a JSON object: ") + parseError.errorString());
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(QStringLiteral("id"));
    if (!id.isUndefined()) request.idValue = id;
    // A numeric id is also kept as text with 17 significant digits, enough to write any double
    // back exactly; other id types are kept only in idValue.
    if (id.isString())
      request.id = id.toString();
    else if (id.isDouble())
      request.id = QString::number(id.toDouble(), 'g', 17);
    const QJsonValue command = o.value(QStringLiteral("command"));
    if (!command.isString()) return fail(QStringLiteral("no \"command\" word in the JSON object"));
    word = command.toString();
    request.word = word;
    const QJsonValue time = o.value(QStringLiteral("time"));
    if (!time.isUndefined()) {
      // A time that is not a string fails, and so does one with no zone, because Qt reads such an
      // ISO text as local time; a text ending in Z or with an offset such as +01:00 is accepted
      // and converted to UTC.
      request.sentAt = time.isString() ? QDateTime::fromString(time.toString(), Qt::ISODateWithMs) : QDateTime();
      if (!request.sentAt.isValid() || request.sentAt.timeSpec() == Qt::LocalTime)
        return fail(QStringLiteral("\"time\" is not a time with its zone such as 2026-12-12T23:04:05Z"));
      request.sentAt = request.sentAt.toUTC();
    }
  } else {
    request.word = word;
  }
  const QString lower = word.toLower();
  // Matching ignores case while request.word keeps the spelling sent; for an unknown word, only
  // its first 40 characters go into the error text.
  if (lower == QLatin1String("bit"))
    request.kind = CommandRequest::Kind::Bit;
  else if (lower == QLatin1String("version"))
    request.kind = CommandRequest::Kind::Version;
  else if (lower == QLatin1String("secondary-version"))
    request.kind = CommandRequest::Kind::SecondaryVersion;
  else
    return fail(QStringLiteral("unknown command '%1' (bit, version, secondary-version)").arg(word.left(40)));
  request.understood = true;
  return request;
}

}  // namespace GatewayMessages
