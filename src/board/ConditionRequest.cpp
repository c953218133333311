/*
 * Turns a page's acknowledge, shelve or unshelve request into a broker topic and a compact JSON
 * payload, or into nothing with a reason. make checks the kind first, then the line and class
 * names, the address, the operator's name and the comment, and for a shelve the minutes, stopping
 * at the first failure. Only after every check passes does it build the payload and ask
 * GatewayMessages for the detector's topic.
 */
#include "ConditionRequest.h"

#include "app/NameRule.h"
#include "gateway/GatewayMessages.h"

#include <QJsonDocument>

namespace ConditionRequest {

std::optional<Outgoing> make(const QString& site, const QJsonObject& r, QString* error) {
  // The reason is written only when the caller gave somewhere to put it, so a null error is
  // allowed.
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return std::optional<Outgoing>();
  };
  const QString kind = r.value(QStringLiteral("t")).toString();
  if (kind != QLatin1String("ack") && kind != QLatin1String("shelve") && kind != QLatin1String("unshelve"))
    return fail(QStringLiteral("not a request: %1").arg(kind));
  const QString line = r.value(QStringLiteral("line")).toString();
  const QString cls = r.value(QStringLiteral("class")).toString();
  // Names go into a topic: one level each, nothing a broker reads as a
  // wildcard or a separator.
  if (!NameRule::check(line)) return fail(QStringLiteral("no such line"));
  if (!NameRule::check(cls)) return fail(QStringLiteral("no such condition class"));
  // A missing or non-numeric address becomes -1 and fails the range; 12.5 fails because it differs
  // from its truncation 12.
  const double address = r.value(QStringLiteral("address")).toDouble(-1);
  if (address != static_cast<int>(address) || address < 1 || address > 247)
    return fail(QStringLiteral("no such address"));
  const QString user = r.value(QStringLiteral("user")).toString().trimmed();
  if (user.isEmpty()) return fail(QStringLiteral("enter the operator's name first"));
  if (user.size() > MaxUserChars) return fail(QStringLiteral("the operator's name is longer than %1 characters").arg(MaxUserChars));
  const QString comment = r.value(QStringLiteral("comment")).toString().trimmed();
  if (comment.size() > MaxCommentChars) return fail(QStringLiteral("the comment is longer than %1 characters").arg(MaxCommentChars));

  QJsonObject payload;
  payload[QStringLiteral("user")] = user;
  payload[QStringLiteral("comment")] = comment;
  if (kind == QLatin1String("shelve")) {
    // Same rule for minutes: 90 passes, 0 or 1.5 fail, and the upper bound is a week in minutes.
    const double minutes = r.value(QStringLiteral("minutes")).toDouble(-1);
    if (minutes != static_cast<int>(minutes) || minutes < 1 || minutes > MaxShelveMinutes)
      return fail(QStringLiteral("shelve for 1 to %1 minutes").arg(MaxShelveMinutes));
    payload[QStringLiteral("minutes")] = static_cast<int>(minutes);
  }
  Outgoing out;
  // The class and kind become the topic's last levels, so a shelve of class CLASS ends in
  // condition/CLASS/shelve.
  out.topic = GatewayMessages::detectorTopic(site, line, static_cast<uint8_t>(address),
                                             QStringLiteral("condition/%1/%2").arg(cls, kind));
  out.payload = QJsonDocument(payload).toJson(QJsonDocument::Compact);
  return out;
}

}  // namespace ConditionRequest
