#include "MosquittoPublisher.h"

#include "TlsDiagnosis.h"

#include "common/EventWait.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <mosquitto.h>
#include <mqtt_protocol.h>

Q_LOGGING_CATEGORY(lcBroker, "flamedesk.gateway.broker")

namespace {

QString mosqError(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(rc));
}

}  // namespace

MosquittoPublisher::MosquittoPublisher(const Settings& settings, QObject* parent)
    : Publisher(parent), settings_(settings) {}

MosquittoPublisher::~MosquittoPublisher() {
  if (!mosq_) return;
  if (started_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
  }
  mosquitto_destroy(mosq_);
}

QString MosquittoPublisher::connackText(int code) {
  switch (code) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
      return QStringLiteral("the broker does not speak this protocol version");
    case MQTT_RC_CLIENTID_NOT_VALID:
      return QStringLiteral("the broker rejected the client id");
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
      return QStringLiteral("the broker is unavailable");
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
      return QStringLiteral("bad user name or password");
    case MQTT_RC_NOT_AUTHORIZED:
      return QStringLiteral("not authorised");
    case MQTT_RC_BANNED:
      return QStringLiteral("this client is banned");
    case 1:
      return QStringLiteral("the broker does not speak this protocol version");
    case 2:
      return QStringLiteral("the broker rejected the client id");
    case 3:
      return QStringLiteral("the broker is unavailable");
    case 4:
      return QStringLiteral("bad user name or password");
    case 5:
      return QStringLiteral("not authorised");
    default:
      if (code >= 128) return QStringLiteral("refused: %1 (reason code %2)").arg(QString::fromUtf8(mosquitto_reason_string(code))).arg(code);
      return QStringLiteral("refused (code %1)").arg(code);
  }
}

bool MosquittoPublisher::setUp(QString* error) {
  const auto fail = [&](const QString& what, int rc) {
    if (error) *error = what + QStringLiteral(": ") + mosqError(rc);
    return false;
  };
  // A clean session: commands sent while the gateway was away are not
  // carried out on its return, when nobody is watching for their result.
  mosq_ = mosquitto_new(settings_.clientId.toUtf8().constData(), true, this);
  if (!mosq_) return fail(QStringLiteral("cannot create the MQTT client"), MOSQ_ERR_ERRNO);
  // MQTT 5 tells a refused publication by a reason code (3.1.1 drops it
  // without a word) and a session taken over by another client.
  mqtt5_ = settings_.mqtt5;
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, mqtt5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_connect_v5_callback_set(mosq_, &MosquittoPublisher::onConnect);
  mosquitto_disconnect_v5_callback_set(mosq_, &MosquittoPublisher::onDisconnect);
  mosquitto_publish_v5_callback_set(mosq_, &MosquittoPublisher::onPublish);
  mosquitto_message_callback_set(mosq_, &MosquittoPublisher::onMessage);
  mosquitto_log_callback_set(mosq_, &MosquittoPublisher::onLog);
  int rc = mosquitto_reconnect_delay_set(mosq_, settings_.reconnectMinS, settings_.reconnectMaxS, true);
  if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("reconnect delay"), rc);
  rc = mosquitto_max_inflight_messages_set(mosq_, settings_.maxInflight);
  if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("in-flight window"), rc);
  if (!settings_.willTopic.isEmpty()) {
    rc = mosquitto_will_set(mosq_, settings_.willTopic.toUtf8().constData(), settings_.willPayload.size(),
                            settings_.willPayload.constData(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("last will"), rc);
  }
  if (!settings_.user.isEmpty()) {
    rc = mosquitto_username_pw_set(mosq_, settings_.user.toUtf8().constData(),
                                   settings_.password.toUtf8().constData());
    // libmosquitto keeps its own copy; this one is not needed any more.
    settings_.password.fill(QLatin1Char('\0'));
    settings_.password.clear();
    if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("user name"), rc);
  }
  if (!settings_.tlsCa.isEmpty()) {
    const QByteArray ca = settings_.tlsCa.toLocal8Bit();
    const QByteArray cert = settings_.tlsCert.toLocal8Bit();
    const QByteArray key = settings_.tlsKey.toLocal8Bit();
    rc = mosquitto_tls_set(mosq_, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                           key.isEmpty() ? nullptr : key.constData(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("TLS files"), rc);
    // Peer verification always; the broker's name is checked against its
    // certificate unless the operator insisted otherwise.
    rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("TLS options"), rc);
    rc = mosquitto_tls_insecure_set(mosq_, settings_.tlsInsecure);
    if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("TLS host name check"), rc);
  }
  return true;
}

void MosquittoPublisher::start() {
  if (!mosq_ || started_) return;
  if (mqtt5_ && settings_.maxMessageBytes > 0) {
    // The broker sends no packet larger than this to the gateway: a huge
    // command is dropped at the broker and never fills this process's
    // memory. libmosquitto takes CONNECT properties only with its blocking
    // connect; given with a port it refuses before connecting, they are
    // kept for the asynchronous connect below and every reconnection.
    mosquitto_property* props = nullptr;
    // The topic and the packet's own fields come on top of the payload.
    mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                 static_cast<uint32_t>(settings_.maxMessageBytes) + 1024);
    mosquitto_connect_bind_v5(mosq_, settings_.host.toUtf8().constData(), -1, settings_.keepaliveS, nullptr, props);
    mosquitto_property_free_all(&props);
  }
  const int rc = mosquitto_connect_async(mosq_, settings_.host.toUtf8().constData(), settings_.port,
                                         settings_.keepaliveS);
  // A broker that is not there yet is normal at boot: the network thread
  // keeps trying with its reconnect delay.
  if (rc != MOSQ_ERR_SUCCESS)
    qCWarning(lcBroker).noquote() << QStringLiteral("broker %1:%2 not reachable yet (%3); trying again")
                                         .arg(settings_.host)
                                         .arg(settings_.port)
                                         .arg(mosqError(rc));
  const int loop = mosquitto_loop_start(mosq_);
  if (loop != MOSQ_ERR_SUCCESS) {
    // Queued: start() may run before the event loop that would act on it.
    const QString reason = QStringLiteral("cannot start the MQTT network thread: ") + mosqError(loop);
    QMetaObject::invokeMethod(this, [this, reason] { emit refused(reason); }, Qt::QueuedConnection);
    return;
  }
  started_ = true;
}

bool MosquittoPublisher::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
  int mid = 0;
  return publishMessage(topic, payload, qos, retain, &mid);
}

bool MosquittoPublisher::publishTracked(const QString& topic, const QByteArray& payload, bool retain, int* id) {
  *id = 0;
  return publishMessage(topic, payload, 1, retain, id);
}

bool MosquittoPublisher::publishMessage(const QString& topic, const QByteArray& payload, int qos, bool retain,
                                        int* midOut) {
  if (!mosq_ || !connected_) return false;
  int& mid = *midOut;
  mid = 0;
  const int rc =
      mosquitto_publish(mosq_, &mid, topic.toUtf8().constData(), payload.size(), payload.constData(), qos, retain);
  // A QoS 1 message is queued by libmosquitto before it tries to send it;
  // with the connection gone that very moment it stays queued and goes out
  // on reconnection. Handing it over again would publish it twice.
  const bool queued = rc == MOSQ_ERR_NO_CONN && qos > 0 && mid != 0;
  if (rc != MOSQ_ERR_SUCCESS && !queued) {
    qCDebug(lcBroker).noquote() << "publish on" << topic << "not taken:" << mosqError(rc);
    return false;
  }
  if (qos > 0) {
    int early = -1;
    {
      std::lock_guard lock(pendingMutex_);
      const auto it = earlyAcks_.find(mid);
      if (it != earlyAcks_.end()) {
        early = it.value();
        earlyAcks_.erase(it);
      } else {
        pending_.insert(mid, topic);
      }
    }
    if (early >= 128) reportDenied(topic, early);
  }
  return true;
}

void MosquittoPublisher::subscribe(const QString& filter, int qos) {
  if (!mosq_) return;
  // MQTT 5: a message published retained keeps its retain flag when it is
  // delivered to an existing subscription too, so that a retained command
  // is known as one whenever it comes. 3.1.1 flags only those handed over
  // on subscription.
  const int rc = mqtt5_ ? mosquitto_subscribe_v5(mosq_, nullptr, filter.toUtf8().constData(), qos,
                                                 MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr)
                        : mosquitto_subscribe(mosq_, nullptr, filter.toUtf8().constData(), qos);
  if (rc != MOSQ_ERR_SUCCESS) qCWarning(lcBroker).noquote() << "cannot subscribe to" << filter << ":" << mosqError(rc);
}

int MosquittoPublisher::unacknowledged() const {
  std::lock_guard lock(pendingMutex_);
  return pending_.size();
}

void MosquittoPublisher::finish(const QString& topic, const QByteArray& payload, int timeoutMs) {
  if (!mosq_ || !started_) return;
  if (publish(topic, payload, 1, true)) EventWait::forMs(timeoutMs, [this] { return unacknowledged() == 0; });
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  started_ = false;
  connected_ = false;
}

void MosquittoPublisher::onConnect(mosquitto* m, void* self, int rc, int, const mqtt5__property*) {
  auto* p = static_cast<MosquittoPublisher*>(self);
  if (rc != 0) {
    if (p->mqtt5_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == 1)) {
      // A broker of MQTT 3.1.1 only: the next attempt speaks its version.
      p->mqtt5_ = false;
      mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
      QMetaObject::invokeMethod(p, [] {
        qCWarning(lcBroker).noquote()
            << "the broker does not speak MQTT 5: falling back to MQTT 3.1.1, where a publication the broker's ACL "
               "denies is dropped without a word and a client taking over this one cannot be told";
      }, Qt::QueuedConnection);
      return;
    }
    const QString reason = connackText(rc);
    // The broker's answer will not change by asking again with the same
    // credentials; the client id or the protocol neither.
    const bool lasting = rc == 1 || rc == 2 || rc == 4 || rc == 5 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
                         rc == MQTT_RC_CLIENTID_NOT_VALID || rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
                         rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_BANNED;
    QMetaObject::invokeMethod(p, [p, reason, lasting] {
      if (lasting && !p->refused_) {
        p->refused_ = true;
        emit p->refused(reason);
      } else if (!lasting) {
        emit p->disconnected(reason);
      }
    }, Qt::QueuedConnection);
    return;
  }
  {
    std::lock_guard lock(p->pendingMutex_);
    // What was in flight before is resent by libmosquitto and acknowledged
    // afresh; the count starts over so that a lost acknowledgement cannot
    // hold the queue for ever.
    p->pending_.clear();
    p->earlyAcks_.clear();
  }
  p->connected_ = true;
  QMetaObject::invokeMethod(p, [p] { emit p->connected(); }, Qt::QueuedConnection);
}

void MosquittoPublisher::reportDenied(const QString& topic, int reason) {
  const QString text = connackText(reason);
  QMetaObject::invokeMethod(this, [this, topic, text] {
    if (denied_) return;
    denied_ = true;
    emit publishDenied(topic, text);
  }, Qt::QueuedConnection);
}

void MosquittoPublisher::onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*) {
  auto* p = static_cast<MosquittoPublisher*>(self);
  const bool was = p->connected_.exchange(false);
  if (!was && rc == 0) return;
  // 128 and above: the broker's reason code in its DISCONNECT (MQTT 5);
  // below: libmosquitto's own error.
  if (rc == MQTT_RC_SESSION_TAKEN_OVER)
    QMetaObject::invokeMethod(p, [p] { emit p->takenOver(); }, Qt::QueuedConnection);
  const QString reason = rc == 0     ? QStringLiteral("disconnected")
                         : rc >= 128 ? QStringLiteral("the broker ended it: %1").arg(QString::fromUtf8(mosquitto_reason_string(rc)))
                                     : mosqError(rc);
  QMetaObject::invokeMethod(p, [p, reason] { emit p->disconnected(reason); }, Qt::QueuedConnection);
}

void MosquittoPublisher::onPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*) {
  auto* p = static_cast<MosquittoPublisher*>(self);
  QString topic;
  bool known = false;
  {
    std::lock_guard lock(p->pendingMutex_);
    const auto it = p->pending_.find(mid);
    if (it != p->pending_.end()) {
      topic = it.value();
      known = true;
      p->pending_.erase(it);
    } else {
      p->earlyAcks_.insert(mid, reason);
    }
  }
  // MQTT 5: the broker took the message but would not deliver it (its ACL).
  if (known && reason >= 128) p->reportDenied(topic, reason);
  QMetaObject::invokeMethod(p, [p, mid] {
    emit p->messageAcknowledged(mid);
    emit p->acknowledged();
    // finish() waits for the last acknowledgement; without this it would
    // sit out its whole time-out before the gateway could exit.
    EventWait::wakeAll();
  }, Qt::QueuedConnection);
}

void MosquittoPublisher::onLog(mosquitto*, void* self, int level, const char* text) {
  auto* p = static_cast<MosquittoPublisher*>(self);
  if (level != MOSQ_LOG_ERR || !text || p->connected_) return;
  const QString message = QString::fromUtf8(text);
  // A TLS handshake that fails (a certificate the CA file does not vouch
  // for, a broker name that does not match, a port without TLS) ends
  // libmosquitto's network thread: it would never try again, and the
  // gateway would poll on without a broker for ever, saying nothing. It
  // is told, and the gateway ends as for refused credentials (under
  // systemd it is started again after a pause).
  if (!message.startsWith(QLatin1String("OpenSSL Error"))) return;
  QMetaObject::invokeMethod(p, [p, message] {
    if (p->refused_) return;
    p->refused_ = true;
    // OpenSSL says "certificate verify failed"; a handshake of our own with
    // the same files says which certificate, and why.
    const Settings& s = p->settings_;
    const QString why = TlsDiagnosis::explain(s.host, s.port, s.tlsCa, s.tlsCert, s.tlsKey, !s.tlsInsecure);
    emit p->refused(QStringLiteral("the TLS handshake failed: ") + (why.isEmpty() ? message : why));
  }, Qt::QueuedConnection);
}

void MosquittoPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* p = static_cast<MosquittoPublisher*>(self);
  const QString topic = QString::fromUtf8(message->topic);
  const bool retained = message->retain;
  if (p->settings_.maxMessageBytes > 0 && message->payloadlen > p->settings_.maxMessageBytes) {
    // Not copied, not queued: a flood of huge messages costs no more than
    // the one libmosquitto holds.
    const qint64 size = message->payloadlen;
    QMetaObject::invokeMethod(p, [p, topic, size] { emit p->messageTooLarge(topic, size); }, Qt::QueuedConnection);
    return;
  }
  const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
  QMetaObject::invokeMethod(p, [p, topic, payload, retained] { emit p->messageReceived(topic, payload, retained); },
                            Qt::QueuedConnection);
}
