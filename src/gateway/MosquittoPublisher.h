#pragma once

#include "Publisher.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <mutex>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

// The broker connection on libmosquitto. Its own network thread
// (mosquitto_loop_start) reads, writes, keeps the connection alive and
// reconnects with a doubling delay; its callbacks are handed to this
// object's thread as queued calls, so everything else runs on the Qt side.
class MosquittoPublisher : public Publisher {
  Q_OBJECT

 public:
  struct Settings {
    QString host;
    int port = 1883;
    QString clientId;
    QString user;
    QString password;
    QString tlsCa;
    QString tlsCert;
    QString tlsKey;
    bool tlsInsecure = false;
    int keepaliveS = 30;
    int reconnectMinS = 1;
    int reconnectMaxS = 30;
    // The last will: published by the broker when the connection is lost
    // without a clean disconnect.
    QString willTopic;
    QByteArray willPayload;
    // Messages in flight before libmosquitto queues them itself.
    int maxInflight = 100;
    // A message received with a longer payload is dropped unread
    // (messageTooLarge); on MQTT 5 the broker is told not to send packets
    // much larger than this at all. 0: no bound.
    int maxMessageBytes = 0;
    // MQTT 5 first; 3.1.1 when the broker speaks nothing newer.
    bool mqtt5 = true;
  };

  explicit MosquittoPublisher(const Settings& settings, QObject* parent = nullptr);
  ~MosquittoPublisher() override;

  // False with the reason when the client could not be set up (TLS files,
  // an invalid option); nothing is connected then.
  bool setUp(QString* error);

  void start() override;
  bool isConnected() const override { return connected_.load(); }
  bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain) override;
  bool publishTracked(const QString& topic, const QByteArray& payload, bool retain, int* id) override;
  void subscribe(const QString& filter, int qos) override;
  int unacknowledged() const override;
  void finish(const QString& topic, const QByteArray& payload, int timeoutMs) override;

  // The answer to CONNECT in the operator's words: an MQTT 3.1.1 return
  // code (1..5) or an MQTT 5 reason code (128 and above).
  static QString connackText(int code);
  // True while the connection speaks MQTT 5 (false after the fallback).
  bool speaksMqtt5() const { return mqtt5_.load(); }

 private:
  static void onConnect(mosquitto*, void* self, int rc, int flags, const struct mqtt5__property* props);
  static void onDisconnect(mosquitto*, void* self, int rc, const struct mqtt5__property* props);
  static void onPublish(mosquitto*, void* self, int mid, int reason, const struct mqtt5__property* props);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
  void reportDenied(const QString& topic, int reason);
  bool publishMessage(const QString& topic, const QByteArray& payload, int qos, bool retain, int* mid);
  static void onLog(mosquitto*, void* self, int level, const char* text);

  Settings settings_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> started_{false};
  bool refused_ = false;
  std::atomic<bool> mqtt5_{true};
  bool denied_ = false;
  // mids of QoS 1 messages handed over and not yet acknowledged, and of
  // acknowledgements that came before mosquitto_publish had returned their
  // mid. Neither lock is held across a call into libmosquitto, whose
  // callbacks run under its own locks.
  mutable std::mutex pendingMutex_;
  QHash<int, QString> pending_;    // mid -> topic
  QHash<int, int> earlyAcks_;      // mid -> reason code
};
