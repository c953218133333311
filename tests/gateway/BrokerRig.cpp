/*
 * Runs a mosquitto broker as a child process on a loopback port and talks to it through
 * libmosquitto clients. freePort picks the port, Broker writes a config with that listener, and
 * start returns only once the port accepts connections. Subscriber connects in the background on
 * its own network thread, subscribes from the connect callback, and collects messages under a
 * mutex that the reader methods copy out.
 */
#include "BrokerRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BrokerRig {

// Gives the peak resident size from VmHWM, or -1 if the file or line is missing. For "VmHWM:\t
// 12345 kB", mid(6) and trimmed give "12345 kB", and the first word gives 12345.
qint64 peakResidentKiB(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

// Binding to port 0 makes the kernel choose an unused port, which getsockname reads back before
// the socket is closed.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Polls every 10 ms on the wall clock until a connect succeeds or timeoutMs has passed.
bool waitListening(int port, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (listening(port)) return true;
    QThread::msleep(10);
  }
  return false;
}

QString gatewayPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/flamedesk-gateway"); }

Broker::Broker(const QString& dir, int port, const QStringList& extraLines) : dir_(dir), port_(port) {
  // The port is in the file name, so brokers on different ports can share one directory without
  // overwriting each other's config.
  config_ = dir + QStringLiteral("/mosquitto-%1.conf").arg(port);
  QFile f(config_);
  f.open(QIODevice::WriteOnly);
  f.write(QStringLiteral("listener %1 127.0.0.1\n").arg(port).toUtf8());
  for (const QString& l : extraLines) f.write((l + '\n').toUtf8());
  // Stdout and stderr are merged, so log() reads both from one channel.
  process_.setProcessChannelMode(QProcess::MergedChannels);
}

Broker::~Broker() { stop(); }

void Broker::setLogFile(const QString& path) { process_.setStandardOutputFile(path, QIODevice::Append); }

bool Broker::start() {
  // Debian puts the broker in /usr/sbin, which not every PATH holds.
  QString exe = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
  // Falls back to the usual sbin directories when PATH lacks them.
  if (exe.isEmpty()) exe = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {"/usr/sbin", "/usr/local/sbin"});
  if (exe.isEmpty()) return false;
  process_.start(exe, {QStringLiteral("-c"), config_});
  // waitForStarted only means the process was launched, so the port check makes sure the listener
  // is up before clients connect.
  return process_.waitForStarted(3000) && waitListening(port_, 3000);
}

void Broker::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // Kills the broker if it has not exited within 3 s of terminate.
  if (!process_.waitForFinished(3000)) process_.kill();
  process_.waitForFinished(1000);
}

QString Broker::log() const {
  // readAll is not const, and it takes whatever output has not already been read or sent to a log
  // file.
  auto& p = const_cast<QProcess&>(process_);
  QFile c(config_);
  c.open(QIODevice::ReadOnly);
  return QStringLiteral("state %1 exit %2: ").arg(p.state()).arg(p.exitCode()) + QString::fromUtf8(p.readAll()) +
         QString::fromUtf8(c.readAll());
}

Subscriber::Subscriber(int port, const QString& clientId, const QString& filter, bool cleanSession,
                       const QString& user, const QString& password)
    : filter_(filter) {
  // Passing this as user data is how the static callbacks find their Subscriber.
  mosq_ = mosquitto_new(clientId.toUtf8().constData(), cleanSession, this);
  mosquitto_connect_callback_set(mosq_, &Subscriber::onConnect);
  mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (!user.isEmpty()) mosquitto_username_pw_set(mosq_, user.toUtf8().constData(), password.toUtf8().constData());
  // The connect is asynchronous and loop_start runs the callbacks on a separate thread, which is
  // why connected_ and messages_ are guarded by mutex_.
  mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
  mosquitto_loop_start(mosq_);
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

bool Subscriber::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

QList<Message> Subscriber::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

QList<Message> Subscriber::on(const QString& topic) const {
  QList<Message> out;
  for (const Message& m : messages())
    if (m.topic == topic) out << m;
  return out;
}

void Subscriber::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

bool Subscriber::publish(const QString& topic, const QByteArray& payload, bool retain) {
  return mosquitto_publish(mosq_, nullptr, topic.toUtf8().constData(), payload.size(), payload.constData(), 1,
                           retain) == MOSQ_ERR_SUCCESS;
}

// Subscribing here means every successful reconnect subscribes again. When rc is nonzero the
// connection was refused, so connected_ is left unchanged.
void Subscriber::onConnect(mosquitto* m, void* self, int rc) {
  auto* s = static_cast<Subscriber*>(self);
  if (rc != 0) return;
  mosquitto_subscribe(m, nullptr, s->filter_.toUtf8().constData(), 1);
  std::lock_guard lock(s->mutex_);
  s->connected_ = true;
}

void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* s = static_cast<Subscriber*>(self);
  Message m;
  m.topic = QString::fromUtf8(message->topic);
  // Copies the payload bytes, so each Message owns its data.
  m.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
  m.retained = message->retain;
  std::lock_guard lock(s->mutex_);
  s->messages_ << m;
}

}  // namespace BrokerRig
