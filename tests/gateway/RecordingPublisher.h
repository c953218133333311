/*
 * Stands in for the gateway's publisher in tests: while up is true it keeps every publication in
 * sent and counts each one above QoS 0 as unacknowledged until ack() lowers the count and emits
 * both acknowledgement signals. Tracked publications are numbered 1, 2, ... by lastId.
 */
#pragma once

// A publisher that keeps what the gateway hands it, for the tests of the
// gateway's logic without a broker.

#include "gateway/Publisher.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct Sent {
  QString topic;
  QByteArray payload;
  bool retain;
};

class RecordingPublisher : public Publisher {
 public:
  bool up = false;
  int unacked = 0;
  QList<Sent> sent;
  QStringList subscriptions;
  void start() override {}
  bool isConnected() const override { return up; }
  bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain) override {
    // While down nothing is kept or counted, and publishTracked then leaves *id at 0.
    if (!up) return false;
    sent << Sent{topic, payload, retain};
    if (qos > 0) ++unacked;
    return true;
  }
  // Tracked messages get ids 1, 2, ...; ack(id) is the broker's PUBACK.
  int lastId = 0;
  bool publishTracked(const QString& topic, const QByteArray& payload, bool retain, int* id) override {
    *id = 0;
    if (!publish(topic, payload, 1, retain)) return false;
    *id = ++lastId;
    return true;
  }
  void ack(int id) {
    --unacked;
    emit messageAcknowledged(id);
    emit acknowledged();
  }
  void subscribe(const QString& filter, int) override { subscriptions << filter; }
  int unacknowledged() const override { return unacked; }
  void finish(const QString&, const QByteArray&, int) override {}
  // up is set before connected() is emitted, so slots that publish on connection are not refused.
  void goUp() {
    up = true;
    emit connected();
  }
  QStringList topics() const {
    QStringList t;
    for (const Sent& s : sent) t << s.topic;
    return t;
  }
  QList<QByteArray> on(const QString& topic) const {
    QList<QByteArray> out;
    for (const Sent& s : sent)
      if (s.topic == topic) out << s.payload;
    return out;
  }
};
