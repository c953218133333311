// A site broker bridged to a central one as the shipped examples set them
// up, two real Mosquitto processes on loopback: what a gateway publishes
// at the site reaches the control room's persistent session at the centre,
// a condition retained, an event once, also across a cut of the link; an
// acknowledgement sent at the centre reaches the site once and is not
// echoed back.

#include "BridgeRig.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>

namespace {

const QString Condition = QStringLiteral("flamedesk/plant1/line1/3/condition/alarm");
const QString Event = QStringLiteral("flamedesk/plant1/line1/3/event");
const QString Ack = QStringLiteral("flamedesk/plant1/line1/3/condition/alarm/ack");
const QString BridgeFlag = QStringLiteral("flamedesk/plant1/bridge");

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(5);
  }
  return true;
}

QByteArray conditionMessage(int sequence, const char* state) {
  return QStringLiteral(R"({"class":"alarm","state":"%1","sequence":%2})").arg(state).arg(sequence).toUtf8();
}
QByteArray eventMessage(int sequence) {
  return QStringLiteral(R"({"status":"A1","sequence":%1})").arg(sequence).toUtf8();
}

QList<QByteArray> payloads(const QList<BrokerRig::Message>& messages) {
  QList<QByteArray> out;
  for (const auto& m : messages) out << m.payload;
  return out;
}

}  // namespace

class TestBridge : public QObject {
  Q_OBJECT

 private slots:
  void siteToCentreAcrossACut();
};

void TestBridge::siteToCentreAcrossACut() {
  QTemporaryDir dir;
  BridgeRig::Pair pair(dir.path());
  QVERIFY2(pair.start(), qPrintable(pair.log()));
  BrokerRig::Subscriber control(pair.centre().port(), QStringLiteral("controlroom"),
                                QStringLiteral("flamedesk/plant1/#"), false);
  BrokerRig::Subscriber site(pair.site().port(), QStringLiteral("site-requests"),
                             QStringLiteral("flamedesk/plant1/+/+/condition/+/+"), false);
  // The bridge says at the centre that it is up.
  auto bridgeUp = [&] {
    const auto flags = control.on(BridgeFlag);
    return !flags.isEmpty() && flags.last().payload == "1";
  };
  QVERIFY2(waitFor(bridgeUp, 5000), qPrintable(pair.log()));
  QVERIFY(waitFor([&] { return site.connected(); }, 3000));

  BridgeRig::Publisher gateway(pair.site().port(), QStringLiteral("gateway-plant1"));
  QVERIFY(gateway.waitConnected(3000));
  QVERIFY(gateway.publish(Condition, conditionMessage(1, "unacked"), true));
  QVERIFY(gateway.publish(Event, eventMessage(1), false));
  QVERIFY2(waitFor([&] { return control.on(Event).size() == 1 && control.on(Condition).size() == 1; }, 3000),
           qPrintable(pair.log()));

  // A subscriber that comes to the centre cold has the condition from the
  // retained message alone.
  {
    BrokerRig::Subscriber cold(pair.centre().port(), QStringLiteral("cold"), Condition, true);
    QVERIFY(waitFor([&] { return !cold.on(Condition).isEmpty(); }, 3000));
    QCOMPARE(cold.on(Condition).first().payload, conditionMessage(1, "unacked"));
    QVERIFY(cold.on(Condition).first().retained);
  }

  // The link is cut (the centre goes down); the site goes on publishing
  // and its broker takes everything. Then the site's broker restarts too,
  // with what waits for the centre on its disk, and the link comes back.
  pair.centre().stop();
  QVERIFY(gateway.publish(Event, eventMessage(2), false));
  QVERIFY(gateway.publish(Condition, conditionMessage(2, "acked"), true));
  QVERIFY(gateway.publish(Event, eventMessage(3), false));
  QVERIFY(gateway.waitAcknowledged(5, 3000));
  pair.site().stop();
  QVERIFY(waitFor([&] { return !gateway.connected(); }, 3000));
  QVERIFY2(pair.centre().start(), qPrintable(pair.log()));
  QVERIFY2(pair.site().start(), qPrintable(pair.log()));
  QVERIFY(gateway.waitConnected(3000));
  QVERIFY2(waitFor([&] { return control.on(Event).size() >= 3; }, 8000), qPrintable(pair.log()));
  QCOMPARE(payloads(control.on(Event)), (QList<QByteArray>{eventMessage(1), eventMessage(2), eventMessage(3)}));
  QCOMPARE(control.on(Condition).last().payload, conditionMessage(2, "acked"));

  // The control room acknowledges at the centre: the site gets it once.
  // An event published after it marks the end of anything the bridge
  // might echo back to the centre.
  QVERIFY(control.publish(Ack, R"({"user":"anna","comment":"seen"})"));
  QVERIFY(waitFor([&] { return site.on(Ack).size() == 1; }, 3000));
  QVERIFY(gateway.publish(Event, eventMessage(4), false));
  QVERIFY(waitFor([&] { return control.on(Event).size() == 4; }, 3000));
  QCOMPARE(control.on(Ack).size(), 1);
  QCOMPARE(site.on(Ack).size(), 1);
  QCOMPARE(payloads(control.on(Event)),
           (QList<QByteArray>{eventMessage(1), eventMessage(2), eventMessage(3), eventMessage(4)}));
}

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
