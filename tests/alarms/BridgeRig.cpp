/*
 * Provides test fixtures for a bridged pair of Mosquitto brokers and a QoS 1 client. exampleConfig
 * rewrites a shipped example configuration line by line into one that runs on loopback; Pair uses
 * it to configure a central and a site Broker on two different free ports, giving both the central
 * port. Publisher wraps a libmosquitto client whose network thread updates atomic connection and
 * acknowledgement counters, which the wait methods poll from the test's thread.
 */
#include "BridgeRig.h"

#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace BridgeRig {

QStringList exampleConfig(const QString& exampleFile, const QString& dataDir, int centralPort) {
  QFile f(exampleFile);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QDir().mkpath(dataDir);
  const QStringList dropped{"listener",      "cafile",   "certfile",        "keyfile",        "bridge_cafile",
                            "password_file", "acl_file", "remote_username", "remote_password"};
  QStringList out;
  for (const QString& raw : QString::fromUtf8(f.readAll()).split('\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QString key = line.section(' ', 0, 0);
    if (dropped.contains(key)) continue;
    if (key == QStringLiteral("allow_anonymous"))
      out << QStringLiteral("allow_anonymous true");
    else if (key == QStringLiteral("persistence_location"))
      out << QStringLiteral("persistence_location %1/").arg(dataDir);
    else if (key == QStringLiteral("address"))
      out << QStringLiteral("address 127.0.0.1:%1").arg(centralPort);
    else if (key == QStringLiteral("restart_timeout"))
      out << QStringLiteral("restart_timeout 1");
    else
      out << line;
  }
  // Started by root, Mosquitto drops to its own user, which may not write
  // its database into a test's folder.
  const passwd* me = getpwuid(getuid());
  // If the user cannot be looked up, "root" is written.
  out << QStringLiteral("user %1").arg(me ? QString::fromLocal8Bit(me->pw_name) : QStringLiteral("root"));
  return out;
}

Pair::Pair(const QString& dir) : dir_(dir) {
  const QString examples = QStringLiteral(FLAMEDESK_SOURCE_DIR "/packaging/examples/bridge/");
  // The site's port is drawn again until it differs, since two calls can return the same port
  // before either broker binds it.
  const int centralPort = BrokerRig::freePort();
  centre_ = std::make_unique<BrokerRig::Broker>(
      dir, centralPort, exampleConfig(examples + "central-broker.conf", dir + "/centre", centralPort));
  int sitePort = BrokerRig::freePort();
  while (sitePort == centralPort) sitePort = BrokerRig::freePort();
  site_ = std::make_unique<BrokerRig::Broker>(dir, sitePort,
                                              exampleConfig(examples + "site-broker.conf", dir + "/site", centralPort));
  centre_->setLogFile(dir + "/centre.log");
  site_->setLogFile(dir + "/site.log");
}

// The centre starts first so the site's bridge finds it; if the centre fails, && leaves the site
// unstarted.
bool Pair::start() { return centre_->start() && site_->start(); }

// Both logs under their file names; a file that cannot be opened adds only its heading.
QString Pair::log() const {
  QString out;
  for (const char* name : {"/centre.log", "/site.log"}) {
    QFile f(dir_ + name);
    f.open(QIODevice::ReadOnly);
    out += QString::fromUtf8(name) + ":\n" + QString::fromUtf8(f.readAll());
  }
  return out;
}

// The callbacks run on libmosquitto's own thread started by mosquitto_loop_start, hence the atomic
// fields; this is passed as their user data, and reconnects retry every second.
Publisher::Publisher(int port, const QString& clientId) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(clientId.toUtf8().constData(), true, this);
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
    if (rc == 0) static_cast<Publisher*>(self)->connected_ = true;
  });
  mosquitto_disconnect_callback_set(
      mosq_, [](mosquitto*, void* self, int) { static_cast<Publisher*>(self)->connected_ = false; });
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  // Called once per acknowledged QoS 1 publish, so the count grows over the Publisher's whole
  // life.
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) { ++static_cast<Publisher*>(self)->acked_; });
  mosquitto_max_inflight_messages_set(mosq_, 100);
  mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
  mosquitto_loop_start(mosq_);
}

// Disconnecting first lets the network thread finish before mosquitto_loop_stop waits for it, and
// only then is the client destroyed.
Publisher::~Publisher() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

// Polls every 5 ms and returns the final state, so a connection made just after the timeout still
// counts.
bool Publisher::waitConnected(int timeoutMs) const {
  QElapsedTimer t;
  t.start();
  while (!connected_ && t.elapsed() < timeoutMs) QThread::msleep(5);
  return connected_;
}

// QoS 1 with no message id asked for; true only means the message was queued, and its
// acknowledgement arrives later through acked_.
bool Publisher::publish(const QString& topic, const QByteArray& payload, bool retain) {
  return mosquitto_publish(mosq_, nullptr, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                           payload.constData(), 1, retain) == MOSQ_ERR_SUCCESS;
}

// count is the total since construction, not since the last call: after two earlier
// acknowledgements and three new publishes, a caller waits for 5.
bool Publisher::waitAcknowledged(int count, int timeoutMs) const {
  QElapsedTimer t;
  t.start();
  while (acked_ < count && t.elapsed() < timeoutMs) QThread::msleep(2);
  return acked_ >= count;
}

}  // namespace BridgeRig
