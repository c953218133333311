#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// What a page asks of a condition (acknowledge, shelve, unshelve) turned
// into the request the gateway carries out: its topic
// flamedesk/SITE/LINE/ADDRESS/condition/CLASS/ack|shelve|unshelve and its
// JSON payload {"user","comment"} (a shelve also "minutes").
namespace ConditionRequest {

inline constexpr int MaxUserChars = 64;
inline constexpr int MaxCommentChars = 200;
inline constexpr int MaxShelveMinutes = 7 * 24 * 60;

struct Outgoing {
  QString topic;
  QByteArray payload;
};

// request: {"t":"ack"|"shelve"|"unshelve","line","address","class","user",
// "comment","minutes"} as the page sends it. Nothing, with the reason in
// error, for anything the gateway would refuse or that names no topic of
// this site.
std::optional<Outgoing> make(const QString& site, const QJsonObject& request, QString* error);

}  // namespace ConditionRequest
