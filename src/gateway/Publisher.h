#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The gateway's side of the broker connection. The real one is
// MosquittoPublisher; the gateway's logic is tested with a recording fake.
// Signals arrive on the thread the publisher lives on.
class Publisher : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Starts connecting; reconnects by itself whenever the connection drops.
  virtual void start() = 0;
  virtual bool isConnected() const = 0;
  // Hands a message over for sending. False when it could not be taken
  // (not connected): the caller keeps it.
  virtual bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain) = 0;
  // As publish with QoS 1; id is set to the message's id, which
  // messageAcknowledged names once the broker has it (0: not followed).
  virtual bool publishTracked(const QString& topic, const QByteArray& payload, bool retain, int* id) {
    *id = 0;
    return publish(topic, payload, 1, retain);
  }
  virtual void subscribe(const QString& filter, int qos) = 0;
  // QoS 1 messages handed over and not yet acknowledged by the broker.
  virtual int unacknowledged() const = 0;
  // Publishes payload retained on topic, waits up to timeoutMs for the
  // broker to have it, then disconnects cleanly (no last will).
  virtual void finish(const QString& topic, const QByteArray& payload, int timeoutMs) = 0;

 signals:
  void connected();
  void disconnected(const QString& reason);
  // The broker refused the connection for good (credentials, not allowed):
  // retrying cannot help.
  void refused(const QString& reason);
  // retained: the broker kept it and handed it over on subscription; it was
  // not sent now.
  void messageReceived(const QString& topic, const QByteArray& payload, bool retained = false);
  // A message longer than the bound the publisher was given came and was
  // dropped unread.
  void messageTooLarge(const QString& topic, qint64 size);
  // The broker refused a publication (MQTT 5 reason code): the user may not
  // write there. Retrying cannot help.
  void publishDenied(const QString& topic, const QString& reason);
  // The broker ended the connection because another client connected with
  // the same client id (MQTT 5 "session taken over").
  void takenOver();
  // A QoS 1 message was acknowledged.
  void acknowledged();
  // The one of that id (publishTracked) was.
  void messageAcknowledged(int id);
};
