#pragma once

// A site broker bridged to a central one, both real Mosquitto processes on
// loopback, configured from the shipped examples
// (packaging/examples/bridge): only what loopback cannot have (TLS, the
// password and ACL files, the real address) is left out or replaced. Used
// by the bridge's test and its benchmark.

#include "BrokerRig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

struct mosquitto;

namespace BridgeRig {

// The example's lines, made to run here: the listener (Broker writes its
// own), TLS and password settings dropped, the data in dataDir, the
// bridge's address 127.0.0.1:centralPort and a reconnect after a second.
QStringList exampleConfig(const QString& exampleFile, const QString& dataDir, int centralPort);

// The two brokers of one site and the centre, the bridge from site to
// centre.
class Pair {
 public:
  explicit Pair(const QString& dir);
  bool start();
  BrokerRig::Broker& site() { return *site_; }
  BrokerRig::Broker& centre() { return *centre_; }
  QString log() const;

 private:
  QString dir_;
  std::unique_ptr<BrokerRig::Broker> centre_, site_;
};

// A QoS 1 publisher that counts the broker's acknowledgements.
class Publisher {
 public:
  Publisher(int port, const QString& clientId);
  ~Publisher();
  bool waitConnected(int timeoutMs) const;
  bool connected() const { return connected_; }
  bool publish(const QString& topic, const QByteArray& payload, bool retain);
  int acknowledged() const { return acked_; }
  bool waitAcknowledged(int count, int timeoutMs) const;

 private:
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<int> acked_{0};
};

}  // namespace BridgeRig
