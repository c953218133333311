// The real gateway with its journal against a real Mosquitto: a control
// room that connects cold rebuilds the active and unacknowledged
// conditions from retained messages alone, the same as the gateway's own;
// an acknowledgement sent by the control-room user (the shipped ACL lets
// nobody else) changes the retained condition with its user and comment;
// and the gateway killed with -9 while the broker is down and events wait
// delivers each of them once after its restart, in order, numbered on
// without a gap.

#include "BrokerRig.h"
#include "JournalDir.h"
#include "alarms/Journal.h"

#include <pwd.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <memory>

using namespace BrokerRig;

namespace {

QJsonObject json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

const QByteArray SteadyScenario = R"({ "detectors": [
  { "address": 1, "family": "VA", "serial": 1101, "status": [ {"letter":"A","number":1,"ms":86400000} ] },
  { "address": 2, "family": "VA", "serial": 1102, "status": [ {"letter":"F","number":3,"ms":86400000} ] },
  { "address": 3, "family": "VA", "serial": 1103, "status": [ {"letter":"N","number":0,"ms":86400000} ] },
  { "address": 4, "family": "VA", "serial": 1104, "status": [ {"letter":"W","number":1,"ms":86400000} ] },
  { "address": 5, "family": "VA", "serial": 1105,
    "status": [ {"letter":"A","number":2,"ms":3500}, {"letter":"N","number":0,"ms":86400000} ] },
  { "address": 6, "family": "VA", "serial": 1106,
    "status": [ {"letter":"A","number":7,"ms":1200}, {"letter":"N","number":0,"ms":1200} ] },
  { "address": 7, "family": "VA", "serial": 1107,
    "status": [ {"letter":"F","number":3,"ms":1500}, {"letter":"N","number":0,"ms":1500} ] } ] })";

bool active(const QJsonObject& c) {
  return c.value("active").toBool() || c.value("state").toString() != QStringLiteral("normal");
}

}  // namespace

class TestGatewayConditions : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(dir_.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
  }
  std::unique_ptr<QProcess> gateway(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(gatewayPath(), args);
    return p;
  }

 private slots:
  void conditionsAcknowledgementAndKill();
};

void TestGatewayConditions::conditionsAcknowledgementAndKill() {
  // The shipped broker example with its password file and ACL, on loopback.
  const QString examples = QStringLiteral(FLAMEDESK_SOURCE_DIR "/packaging/examples/");
  QFile conf(examples + "mosquitto-flamedesk.conf");
  QVERIFY(conf.open(QIODevice::ReadOnly));
  QStringList lines;
  // The TLS listener, system paths and persistence give way to the test's
  // own; and this test connects several control-room clients of one user
  // at once, which the user name as client id would have take each other
  // over.
  for (QString l : QString::fromUtf8(conf.readAll()).split('\n')) {
    if (l.startsWith("listener") || l.startsWith("cafile") || l.startsWith("certfile") || l.startsWith("keyfile") ||
        l.startsWith("persistence") || l.startsWith("use_username_as_clientid"))
      continue;
    lines << l.replace("/etc/mosquitto/", dir_.path() + '/');
  }
  QVERIFY(QFile::copy(examples + "flamedesk.acl", dir_.filePath("flamedesk.acl")));
  QCOMPARE(
      QProcess::execute("mosquitto_passwd", {"-c", "-b", dir_.filePath("flamedesk.passwd"), "gateway-plant1", "gw"}),
      0);
  QCOMPARE(QProcess::execute("mosquitto_passwd", {"-b", dir_.filePath("flamedesk.passwd"), "controlroom", "cr"}), 0);
  // Mosquitto started by root reads these files as its own user.
  QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
  for (const char* f : {"flamedesk.passwd", "flamedesk.acl"})
    QFile::setPermissions(dir_.filePath(f), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  // Persistence, so that the control room's session and what waits for it
  // outlive the broker's restart; started by root, Mosquitto would drop to
  // its own user, which may not write into this folder.
  const passwd* me = getpwuid(getuid());
  QDir().mkpath(dir_.filePath("db"));
  lines << "persistence true"
        << "persistence_location " + dir_.filePath("db") + '/'
        << QStringLiteral("user %1").arg(me ? me->pw_name : "root");
  const int port = freePort();
  Broker broker(dir_.path(), port, lines);
  QVERIFY2(broker.start(), qPrintable(broker.log()));

  const QString password = writeFile("gw.pw", "gateway-plant1:gw\n");
  QFile::setPermissions(password, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QString data = dir_.filePath("d1");
  const QStringList args{"--line",
                         "a=simulate:" + writeFile("steady.json", SteadyScenario),
                         "--addresses",
                         "1-7",
                         "--broker",
                         QStringLiteral("127.0.0.1:%1").arg(port),
                         "--site",
                         "plant1",
                         "--password-file",
                         password,
                         "--data-dir",
                         data,
                         "--journal",
                         "--allow-acks",
                         "--reconnect-delay",
                         "1"};
  // The control room's persistent session on the events.
  Subscriber centre(port, "centre", "flamedesk/plant1/+/+/event", false, "controlroom", "cr");
  QTRY_VERIFY_WITH_TIMEOUT(centre.connected(), 2000);
  auto gw = gateway(args);
  const QString alarm5 = "flamedesk/plant1/a/5/condition/alarm";
  {
    Subscriber watch(port, "watch", "flamedesk/plant1/+/+/condition/+", true, "controlroom", "cr");
    QTRY_VERIFY2_WITH_TIMEOUT(!watch.on(alarm5).isEmpty() &&
                                  json(watch.on(alarm5).last().payload).value("state") == QStringLiteral("rtn-unacked"),
                              qPrintable(QString::fromUtf8(gw->readAll()) + broker.log()), 10000);
  }

  // (a) Cold: the retained messages alone, against the gateway's own.
  Subscriber cold(port, "cold", "flamedesk/plant1/+/+/condition/+", true, "controlroom", "cr");
  QTRY_COMPARE_WITH_TIMEOUT(cold.messages().size(), 28, 3000);
  // Detectors 6 and 7 change all the time: no single moment to compare at.
  const auto steady = [](const QString& topic) { return topic.section('/', 3, 3).toInt() <= 5; };
  QHash<QString, QByteArray> fromBroker, fromGateway;
  for (const Message& m : cold.messages()) {
    QVERIFY(m.retained);
    if (steady(m.topic) && active(json(m.payload))) fromBroker.insert(m.topic, m.payload);
  }
  QString error;
  auto reader = Alarms::JournalReader::open(data + "/journal.db", &error);
  QVERIFY2(reader, qPrintable(error));
  const auto own = reader->retained();
  for (auto it = own.cbegin(); it != own.cend(); ++it)
    if (steady(it.key()) && active(json(it.value()))) fromGateway.insert(it.key(), it.value());
  QCOMPARE(fromBroker, fromGateway);
  QStringList states;
  for (const QString& topic : fromBroker.keys())
    states << topic.section('/', 3, 3) + ' ' + topic.section('/', 5) + ' ' +
                  json(fromBroker.value(topic)).value("state").toString();
  states.sort();
  QCOMPARE(states, (QStringList{"1 alarm unacked", "2 fault unacked", "4 warning unacked", "5 alarm rtn-unacked"}));

  // (b) The gateway's own user may not acknowledge (the ACL drops it); the
  // control room's acknowledgement is carried out with its user and
  // comment.
  const QString alarm1 = "flamedesk/plant1/a/1/condition/alarm";
  {
    Subscriber impostor(port, "impostor", "flamedesk/plant1/gateway", true, "gateway-plant1", "gw");
    QTRY_VERIFY_WITH_TIMEOUT(impostor.connected(), 2000);
    QVERIFY(impostor.publish(alarm1 + "/ack", R"({"user":"gw","comment":"not mine"})"));
  }
  Subscriber room(port, "room", alarm1, true, "controlroom", "cr");
  QTRY_VERIFY_WITH_TIMEOUT(room.on(alarm1).size() == 1, 2000);
  QElapsedTimer t;
  t.start();
  QVERIFY(room.publish(alarm1 + "/ack", R"({"user":"anna","comment":"fire brigade called"})"));
  // The control room is promised the retained condition within a second
  // of its acknowledgement (about 100 ms here).
  QTRY_VERIFY_WITH_TIMEOUT(room.on(alarm1).size() == 2, 1000);
  qInfo("acknowledgement to retained condition: %lld ms", static_cast<long long>(t.elapsed()));
  const QJsonObject acked = json(room.on(alarm1).last().payload);
  QCOMPARE(acked.value("state").toString(), QStringLiteral("acked"));
  QCOMPARE(acked.value("ackedBy").toString(), QStringLiteral("anna"));
  QCOMPARE(acked.value("ackComment").toString(), QStringLiteral("fire brigade called"));
  QVERIFY(acked.value("active").toBool());
  Subscriber later(port, "later", alarm1, true, "controlroom", "cr");
  QTRY_VERIFY_WITH_TIMEOUT(!later.on(alarm1).isEmpty(), 2000);
  QCOMPARE(later.on(alarm1).first().payload, room.on(alarm1).last().payload);

  // (c) The broker goes down while detectors 6 and 7 keep changing; the
  // gateway is killed with what waits in its journal, the broker comes
  // back, and so does the gateway.
  QTRY_VERIFY_WITH_TIMEOUT(
      !centre.on("flamedesk/plant1/a/6/event").isEmpty() && !centre.on("flamedesk/plant1/a/7/event").isEmpty(), 5000);
  broker.stop();
  // Changes meanwhile are written and wait; the gateway is killed once
  // two of them do.
  reader = Alarms::JournalReader::open(data + "/journal.db", &error);
  QVERIFY2(reader, qPrintable(error));
  const auto waitingEvents = [&] {
    int n = 0;
    for (const Alarms::JournalEntry& e : reader->query({}))
      if (e.kind == "status" && !e.delivered) ++n;
    return n;
  };
  QTRY_VERIFY_WITH_TIMEOUT(waitingEvents() >= 2, 6000);
  ::kill(static_cast<pid_t>(gw->processId()), SIGKILL);
  QVERIFY(gw->waitForFinished(2000));
  QMap<int, quint64> written;
  for (const Alarms::JournalEntry& e : reader->query({}))
    if (e.kind == "status") written[e.address] = std::max(written[e.address], e.sequence);
  const int waiting = waitingEvents();
  qInfo("%d events waited in the journal across the kill", waiting);

  QVERIFY2(broker.start(), qPrintable(broker.log()));
  gw = gateway(args);
  // What waited arrives from the journal, before the line has polled again.
  QTRY_VERIFY_WITH_TIMEOUT(centre.on("flamedesk/plant1/a/6/event").size() >= int(written[6]) &&
                               centre.on("flamedesk/plant1/a/7/event").size() >= int(written[7]),
                           5000);
  gw->terminate();
  QVERIFY(gw->waitForFinished(6000));
  for (int address : {1, 2, 3, 4, 5, 6, 7}) {
    QList<int> sequences;
    for (const Message& m : centre.on(QStringLiteral("flamedesk/plant1/a/%1/event").arg(address)))
      sequences << json(m.payload).value("sequence").toInt();
    // Once each, in order, 1, 2, 3, ... across the kill.
    for (int i = 0; i < sequences.size(); ++i)
      QVERIFY2(sequences[i] == i + 1, qPrintable(QStringLiteral("detector %1: %2").arg(address).arg([&] {
                 QStringList l;
                 for (int s : sequences) l << QString::number(s);
                 return l.join(',');
               }())));
  }
}

QTEST_GUILESS_MAIN(TestGatewayConditions)
#include "tst_gateway_conditions.moc"
