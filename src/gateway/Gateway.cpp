#include "Gateway.h"

#include "GatewayMessages.h"
#include "Publisher.h"
#include "common/TimeSource.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcGateway, "flamedesk.gateway")

namespace {

QDateTime utcNow() { return TimeSource::current().currentDateTime().toUTC(); }

}  // namespace

Gateway::Gateway(const Config& config, Publisher& publisher, QObject* parent)
    : QObject(parent), config_(config), publisher_(publisher), queue_(config.queue) {
  connect(&publisher_, &Publisher::connected, this, &Gateway::onConnected);
  connect(&publisher_, &Publisher::acknowledged, this, &Gateway::flush);
  connect(&publisher_, &Publisher::messageReceived, this, &Gateway::onMessage);
  connect(&publisher_, &Publisher::disconnected, this, [](const QString& reason) {
    qCWarning(lcGateway).noquote() << "broker connection lost:" << reason
                                   << "- polling goes on, status changes are queued";
  });
}

void Gateway::onConnected() {
  qCInfo(lcGateway).noquote() << "connected to the broker";
  publisher_.publish(GatewayMessages::gatewayTopic(config_.site), GatewayMessages::Online, 1, true);
  publisher_.subscribe(GatewayMessages::commandFilter(config_.site), 1);
  // The broker may have lost its retained messages (a restart without
  // persistence), and states changed while it was away.
  for (const QString& key : std::as_const(stateOrder_)) publishState(states_.value(key));
  reportDropped();
  publishStats();
  flush();
}

void Gateway::publishState(const DetectorState& state) {
  publisher_.publish(GatewayMessages::detectorTopic(config_.site, state.line, state.address, QStringLiteral("state")),
                     GatewayMessages::statePayload(state), 1, true);
}

void Gateway::onState(const DetectorState& state) {
  const QString key = state.line + '/' + QString::number(state.address);
  if (!states_.contains(key)) stateOrder_ << key;
  states_.insert(key, state);
  if (publisher_.isConnected()) publishState(state);
}

void Gateway::onStatusChange(const StatusChange& change) {
  const quint64 droppedBefore = queue_.droppedTotal();
  queue_.push(change);
  if (queue_.droppedTotal() != droppedBefore && queue_.droppedTotal() == 1)
    qCWarning(lcGateway).noquote() << "event queue full (" << queue_.capacity()
                                   << "): the oldest status changes are dropped until the broker takes them";
  flush();
}

void Gateway::flush() {
  if (!publisher_.isConnected()) return;
  reportDropped();
  while (!queue_.empty() && publisher_.unacknowledged() < InflightWindow) {
    const StatusChange& c = queue_.front();
    if (!publisher_.publish(GatewayMessages::detectorTopic(config_.site, c.line, c.address, QStringLiteral("event")),
                            GatewayMessages::eventPayload(c), 1, false))
      return;
    queue_.pop();
  }
}

void Gateway::reportDropped() {
  const quint64 dropped = queue_.droppedUnreported();
  if (dropped == 0 || !publisher_.isConnected()) return;
  if (!publisher_.publish(GatewayMessages::droppedTopic(config_.site), GatewayMessages::droppedPayload(dropped, utcNow()),
                          1, false))
    return;
  qCWarning(lcGateway).noquote() << dropped << "status changes were dropped while the broker was away";
  queue_.markDroppedReported();
  publishStats();
}

void Gateway::publishStats() {
  if (!publisher_.isConnected()) return;
  publisher_.publish(GatewayMessages::statsTopic(config_.site),
                     GatewayMessages::statsPayload(config_.lines, queue_.size(), queue_.droppedTotal(),
                                                   commandsIgnored_, utcNow()),
                     1, true);
}

void Gateway::onMessage(const QString& topic, const QByteArray& payload) {
  const auto target = GatewayMessages::commandTarget(config_.site, topic);
  if (!target) return;
  if (!config_.allowCommands) {
    ++commandsIgnored_;
    qCWarning(lcGateway).noquote() << "command on" << topic << "ignored (" << commandsIgnored_
                                   << "so far): the gateway runs without --allow-commands";
    publishStats();
    return;
  }
  QString error;
  auto request = GatewayMessages::parseCommand(payload, &error);
  CommandResult refusal;
  refusal.request.line = target->line;
  refusal.request.address = target->address;
  refusal.time = utcNow();
  if (!request) {
    refusal.text = error;
    onCommandResult(refusal);
    return;
  }
  request->line = target->line;
  request->address = target->address;
  if (!config_.lines.contains(target->line)) {
    refusal.request = *request;
    refusal.text = QStringLiteral("no line %1 on this gateway").arg(target->line);
    onCommandResult(refusal);
    return;
  }
  qCInfo(lcGateway).noquote() << "command" << GatewayMessages::commandWord(request->kind) << "for" << topic;
  emit commandRequested(*request);
}

void Gateway::onCommandResult(const CommandResult& result) {
  const QString topic = GatewayMessages::detectorTopic(config_.site, result.request.line, result.request.address,
                                                       QStringLiteral("result"));
  if (!publisher_.publish(topic, GatewayMessages::resultPayload(result), 1, false))
    qCWarning(lcGateway).noquote() << "result on" << topic << "not published: the broker is away";
}
