#pragma once

#include "DetectorState.h"
#include "EventQueue.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class Publisher;

// The broker side of the gateway, on the main thread: the latest state of
// every detector (retained, republished whenever the broker comes back),
// the status changes in a bounded queue delivered in order as the broker
// acknowledges them, the gateway's own online flag and counters, and the
// commands that come in. The lines report here through queued signals.
class Gateway : public QObject {
  Q_OBJECT

 public:
  // QoS 1 messages the gateway lets be unacknowledged before it holds the
  // rest in its own queue, where they count against --queue.
  static constexpr int InflightWindow = 64;

  struct Config {
    QString site;
    QStringList lines;
    bool allowCommands = false;
    int queue = 10000;
  };

  Gateway(const Config& config, Publisher& publisher, QObject* parent = nullptr);

  quint64 commandsIgnored() const { return commandsIgnored_; }
  const EventQueue& queue() const { return queue_; }

 public slots:
  void onState(const DetectorState& state);
  void onStatusChange(const StatusChange& change);
  void onCommandResult(const CommandResult& result);

 signals:
  // A command for one line, to be carried out by its worker.
  void commandRequested(const CommandRequest& request);

 private:
  void onConnected();
  void onMessage(const QString& topic, const QByteArray& payload);
  void flush();
  void publishStats();
  void reportDropped();
  void publishState(const DetectorState& state);

  Config config_;
  Publisher& publisher_;
  EventQueue queue_;
  // Keyed "line/address", in the order first seen.
  QHash<QString, DetectorState> states_;
  QStringList stateOrder_;
  quint64 commandsIgnored_ = 0;
};
