#pragma once

// A real Mosquitto broker on a free loopback port, a subscriber on
// libmosquitto that keeps every message it gets, and the real gateway
// executable: the pieces of the gateway's real-world tests and of its
// benchmark.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>

struct mosquitto;
struct mosquitto_message;

namespace BrokerRig {

// The peak resident memory (VmHWM) of a process, in KiB; -1 if unknown.
qint64 peakResidentKiB(qint64 pid);
// A port nobody listens on now.
int freePort();
// True if something accepts connections on 127.0.0.1:port now.
bool listening(int port);
// True once something accepts connections on 127.0.0.1:port.
bool waitListening(int port, int timeoutMs);
// The folder of the gateway executable (beside this test's).
QString gatewayPath();

struct Message {
  QString topic;
  QByteArray payload;
  bool retained = false;
};

// mosquitto -c CONF; the config is written to dir with "listener PORT
// 127.0.0.1" first and extra lines after it.
class Broker {
 public:
  Broker(const QString& dir, int port, const QStringList& extraLines);
  ~Broker();
  // The broker's output goes to this file, appended across restarts,
  // instead of being kept for log().
  void setLogFile(const QString& path);
  bool start();
  void stop();
  int port() const { return port_; }
  QString log() const;

 private:
  QString dir_;
  int port_;
  QString config_;
  QProcess process_;
};

// A persistent-session QoS 1 subscriber that reconnects by itself after a
// second, so that it gets what was published while the broker was down
// and its session was kept.
class Subscriber {
 public:
  Subscriber(int port, const QString& clientId, const QString& filter, bool cleanSession = false,
             const QString& user = {}, const QString& password = {});
  ~Subscriber();
  bool connected() const;
  QList<Message> messages() const;
  QList<Message> on(const QString& topic) const;
  void clear();
  // Publishes one message (QoS 1) and waits for the broker's acknowledgement.
  bool publish(const QString& topic, const QByteArray& payload, bool retain = false);

 private:
  static void onConnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

  mosquitto* mosq_ = nullptr;
  QString filter_;
  mutable std::mutex mutex_;
  QList<Message> messages_;
  bool connected_ = false;
};

}  // namespace BrokerRig
