#pragma once

#include "DetectorState.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// Topic names and payloads of the gateway, in one place:
//   flamedesk/SITE/gateway                  "online" / "offline" (last will), retained
//   flamedesk/SITE/gateway/stats            counters, retained
//   flamedesk/SITE/gateway/dropped          status changes lost to a full queue
//   flamedesk/SITE/LINE/ADDRESS/state       the detector's state, retained
//   flamedesk/SITE/LINE/ADDRESS/event       one status change
//   flamedesk/SITE/LINE/ADDRESS/command     a command to the detector
//   flamedesk/SITE/LINE/ADDRESS/result      its answer
// and with the journal (Alarms::conditionTopic, Alarms::requestFilter):
//   flamedesk/SITE/LINE/ADDRESS/condition/CLASS            a condition, retained
//   flamedesk/SITE/LINE/ADDRESS/condition/CLASS/ack|shelve|unshelve   a request
namespace GatewayMessages {

inline constexpr const char* Online = "online";
inline constexpr const char* Offline = "offline";

QString gatewayTopic(const QString& site);
QString statsTopic(const QString& site);
QString droppedTopic(const QString& site);
QString detectorTopic(const QString& site, const QString& line, uint8_t address, const QString& leaf);
// flamedesk/SITE/+/+/command: every command of the site.
QString commandFilter(const QString& site);

// "2026-12-12T23:04:05.123Z"
QString isoTime(const QDateTime& time);

QByteArray statePayload(const DetectorState& state);
QByteArray eventPayload(const StatusChange& change);
QByteArray resultPayload(const CommandResult& result);
// The journal's figures, in the stats when the gateway keeps one.
struct JournalFigures {
  qint64 pending = 0;       // entries the broker has not acknowledged
  quint64 dropped = 0;      // entries the bounds removed, oldest first
  qint64 bytes = 0;         // the journal's data
  quint64 acksIgnored = 0;  // acknowledgements and shelves without --allow-acks, retained or invalid
};
QByteArray statsPayload(const QStringList& lines, qint64 queued, quint64 dropped, quint64 commandsIgnored,
                        const QDateTime& time, quint64 commandsRefused = 0, quint64 commandsTooLarge = 0,
                        const std::optional<JournalFigures>& journal = std::nullopt);
QByteArray droppedPayload(quint64 dropped, const QDateTime& time);

// The line and address of a command topic of this site; nothing for any
// other topic.
struct CommandTarget {
  QString line;
  uint8_t address = 0;
};
std::optional<CommandTarget> commandTarget(const QString& site, const QString& topic);

// A command is a plain word ("bit", "version", "secondary-version") or a
// JSON object {"command": "bit", "id": "anything", "time": "2026-...Z"};
// the word and the id come back in the result as sent, and a command whose
// time is too old is refused by the gateway. Nothing, with the reason in
// error, for anything else; echo then gets what could be read of it (the
// word and the id) for the result that says so.
std::optional<CommandRequest> parseCommand(const QByteArray& payload, QString* error, CommandRequest* echo = nullptr);
QString commandWord(CommandRequest::Kind kind);

}  // namespace GatewayMessages
