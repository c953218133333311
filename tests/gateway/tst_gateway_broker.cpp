// The real gateway against a real Mosquitto on loopback, the lines
// simulated in-process: retained states, status change events in order,
// the last will, commands refused and answered, the password file and the
// ACL of the shipped example, and a broker restart in the middle of status
// changes.
#include "BrokerRig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace BrokerRig;

namespace {

// Address 1 walks N0 -> W8 -> A7 every 500 ms; address 2 stays N0 and has
// no BIT (family VD); address 3 stays N0 and passes its BIT.
const QByteArray Scenario = R"({ "detectors": [
  { "address": 1, "family": "VA", "variant": 2, "serial": 1201, "layout": "short",
    "status": [ {"letter":"N","number":0,"ms":500}, {"letter":"W","number":8,"ms":500},
                {"letter":"A","number":7,"ms":500} ] },
  { "address": 2, "family": "VD", "variant": 0, "serial": 40000, "layout": "long", "statusLength": 44 },
  { "address": 3, "family": "VA", "serial": 1303 } ] })";

QJsonObject json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

}  // namespace

class TestGatewayBroker : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString scenario_;

  std::unique_ptr<QProcess> gateway(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(gatewayPath(), args);
    return p;
  }

  // Events of one detector as (previous, status, sequence).
  static QList<QJsonObject> events(const Subscriber& s, const QString& topic) {
    QList<QJsonObject> out;
    for (const Message& m : s.on(topic)) out << json(m.payload);
    return out;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    scenario_ = dir_.filePath(QStringLiteral("line.json"));
    QFile f(scenario_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Scenario);
  }

  // States retained, events in order with their previous status, commands
  // ignored and counted without --allow-commands, "offline" by the last
  // will when the gateway is killed.
  void statesEventsAndLastWill() {
    const int port = freePort();
    Broker broker(dir_.path(), port, {QStringLiteral("allow_anonymous true")});
    QVERIFY(broker.start());
    Subscriber sub(port, QStringLiteral("watch1"), QStringLiteral("flamedesk/#"), true);
    QTRY_VERIFY_WITH_TIMEOUT(sub.connected(), 2000);
    auto gw = gateway({QStringLiteral("--line"), QStringLiteral("a=simulate:") + scenario_, QStringLiteral("--addresses"),
                       QStringLiteral("1,2"), QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(port),
                       QStringLiteral("--site"), QStringLiteral("s1"), QStringLiteral("--data-dir"), dir_.filePath("d1")});
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("flamedesk/s1/gateway").size(), 1, 2000);
    QCOMPARE(sub.on("flamedesk/s1/gateway").first().payload, QByteArray("online"));

    // Three changes of address 1 seen: each event names the one before.
    QTRY_VERIFY_WITH_TIMEOUT(events(sub, "flamedesk/s1/a/1/event").size() >= 3, 5000);
    const auto ev = events(sub, "flamedesk/s1/a/1/event");
    QVERIFY(ev[0].value("previous").isNull());
    const QStringList walk{"N0", "W8", "A7"};
    for (int i = 1; i < ev.size(); ++i) {
      QCOMPARE(ev[i].value("previous").toString(), ev[i - 1].value("status").toString());
      QCOMPARE(ev[i].value("status").toString(),
               walk[(walk.indexOf(ev[i - 1].value("status").toString()) + 1) % 3]);
      QCOMPARE(ev[i].value("sequence").toInt(), ev[i - 1].value("sequence").toInt() + 1);
    }
    const auto state2 = json(sub.on("flamedesk/s1/a/2/state").last().payload);
    QCOMPARE(state2.value("link").toString(), QStringLiteral("good"));
    QCOMPARE(state2.value("status").toString(), QStringLiteral("N0"));
    QCOMPARE(state2.value("serial").toString(), QStringLiteral("40000"));
    QCOMPARE(state2.value("model").toString(), QStringLiteral("QF VD-1"));
    QVERIFY(state2.value("time").toString().endsWith('Z'));

    // A command without --allow-commands: no result, one more ignored.
    QVERIFY(sub.publish("flamedesk/s1/a/1/command", "bit"));
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("flamedesk/s1/gateway/stats").isEmpty() &&
                                 json(sub.on("flamedesk/s1/gateway/stats").last().payload)
                                         .value("commandsIgnored")
                                         .toInt() == 1,
                             2000);
    QVERIFY(sub.on("flamedesk/s1/a/1/result").isEmpty());

    // A new subscriber gets the states and the flag as retained messages.
    Subscriber late(port, QStringLiteral("late1"), QStringLiteral("flamedesk/s1/#"), true);
    QTRY_VERIFY_WITH_TIMEOUT(late.on("flamedesk/s1/a/1/state").size() == 1 &&
                                 late.on("flamedesk/s1/a/2/state").size() == 1,
                             2000);
    QVERIFY(late.on("flamedesk/s1/a/1/state").first().retained);
    QVERIFY(late.on("flamedesk/s1/a/1/event").isEmpty());

    ::kill(static_cast<pid_t>(gw->processId()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("flamedesk/s1/gateway").size(), 2, 3000);
    QCOMPARE(sub.on("flamedesk/s1/gateway").last().payload, QByteArray("offline"));
    gw->waitForFinished(1000);
  }

  // With --allow-commands: the version read, BIT, a BIT the model refuses
  // and an address not polled, spread over three lines: each result comes
  // from the worker of the line its topic names.
  void commandsAnswered() {
    const int port = freePort();
    Broker broker(dir_.path(), port, {QStringLiteral("allow_anonymous true")});
    QVERIFY(broker.start());
    Subscriber sub(port, QStringLiteral("watch2"), QStringLiteral("flamedesk/#"), true);
    QTRY_VERIFY_WITH_TIMEOUT(sub.connected(), 2000);
    const QString sim = QStringLiteral("=simulate:") + scenario_;
    auto gw = gateway({"--line", "a" + sim, "--line", "b" + sim, "--line", "c" + sim, "--addresses", "1,2,3",
                       "--broker", QStringLiteral("127.0.0.1:%1").arg(port), "--site", "s2", "--data-dir",
                       dir_.filePath("d2"), "--allow-commands"});
    for (const char* line : {"a", "b", "c"})
      QTRY_VERIFY_WITH_TIMEOUT(!sub.on(QStringLiteral("flamedesk/s2/%1/2/state").arg(line)).isEmpty(), 4000);
    QVERIFY(sub.publish("flamedesk/s2/a/1/command", R"({"command":"version","id":"v-7"})"));
    QVERIFY(sub.publish("flamedesk/s2/b/3/command", "BIT"));
    QVERIFY(sub.publish("flamedesk/s2/c/2/command", "bit"));
    QVERIFY(sub.publish("flamedesk/s2/c/9/command", "bit"));
    QVERIFY(sub.publish("flamedesk/s2/a/2/command", "reboot"));
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("flamedesk/s2/a/1/result").isEmpty() && !sub.on("flamedesk/s2/c/2/result").isEmpty(),
                             5000);
    const auto version = json(sub.on("flamedesk/s2/a/1/result").first().payload);
    QCOMPARE(version.value("command").toString(), QStringLiteral("version"));
    QCOMPARE(version.value("id").toString(), QStringLiteral("v-7"));
    QCOMPARE(version.value("ok").toBool(), true);
    QVERIFY2(!version.value("text").toString().isEmpty(), qPrintable(version.value("text").toString()));
    // The BIT's result comes when the detector's status shows the test
    // over: "M" 0 and "E" 0 for two seconds each.
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("flamedesk/s2/b/3/result").isEmpty(), 8000);
    const auto bit = json(sub.on("flamedesk/s2/b/3/result").first().payload);
    QCOMPARE(bit.value("text").toString(), QStringLiteral("BIT passed: N0 Normal"));
    QCOMPARE(bit.value("ok").toBool(), true);
    QCOMPARE(bit.value("outcome").toString(), QStringLiteral("passed"));
    QCOMPARE(bit.value("text").toString(), QStringLiteral("BIT passed: N0 Normal"));
    const auto noBit = json(sub.on("flamedesk/s2/c/2/result").first().payload);
    QCOMPARE(noBit.value("ok").toBool(), false);
    QCOMPARE(noBit.value("text").toString(), QStringLiteral("No BIT command for this detector model!"));
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("flamedesk/s2/c/9/result").isEmpty(), 1000);
    QCOMPARE(json(sub.on("flamedesk/s2/c/9/result").first().payload).value("text").toString(),
             QStringLiteral("address 9 is not polled on line c"));
    QCOMPARE(json(sub.on("flamedesk/s2/a/2/result").first().payload).value("text").toString(),
             QStringLiteral("unknown command 'reboot' (bit, version, secondary-version)"));

    gw->terminate();
    QVERIFY(gw->waitForFinished(6000));
    QCOMPARE(gw->exitStatus(), QProcess::NormalExit);
    QCOMPARE(gw->exitCode(), 0);
    QCOMPARE(sub.on("flamedesk/s2/gateway").last().payload, QByteArray("offline"));
  }

  // Commands from the plant's side as an attacker or a fault would send
  // them: a retained command is not carried out; 50 BITs to one detector,
  // one carried out and 49 refused at once; a 50 MB command leaves the
  // gateway's peak memory under 100 MB (the broker drops it: the gateway
  // told it its bound on MQTT 5); the journal gets no line per refusal.
  void commandsHardened() {
    const int port = freePort();
    Broker broker(dir_.path(), port, {QStringLiteral("allow_anonymous true")});
    QVERIFY(broker.start());
    Subscriber sub(port, QStringLiteral("watch5"), QStringLiteral("flamedesk/#"), true);
    QTRY_VERIFY_WITH_TIMEOUT(sub.connected(), 2000);
    const QString topic = QStringLiteral("flamedesk/s5/a/3/command");
    QVERIFY(sub.publish(topic, R"({"command":"bit","id":"retained-1"})", true));
    const QString quickBit = dir_.filePath(QStringLiteral("quickbit.json"));
    QFile f(quickBit);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({ "detectors": [ { "address": 3, "family": "VA", "serial": 1303, "bit": { "steps": [
      { "letter": "M", "number": 0, "ms": 300 }, { "letter": "E", "number": 0, "ms": 300 },
      { "letter": "N", "number": 0, "ms": 60000 } ] } } ] })");
    f.close();
    auto gw = gateway({"--line", "a=simulate:" + quickBit, "--addresses", "3", "--broker",
                       QStringLiteral("127.0.0.1:%1").arg(port), "--site", "s5", "--data-dir", dir_.filePath("d5"),
                       "--allow-commands"});
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("flamedesk/s5/a/3/state").isEmpty(), 4000);

    for (int i = 0; i < 50; ++i) QVERIFY(sub.publish(topic, QStringLiteral(R"({"command":"bit","id":"b%1"})").arg(i).toUtf8()));
    // The refusals come at once, long before the test could have ended.
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("flamedesk/s5/a/3/result").size() >= 49, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("flamedesk/s5/a/3/result").size() >= 50, 5000);

    QVERIFY(sub.publish(topic, QByteArray(50 * 1024 * 1024, 'x')));
    // Behind it on the same connection: its answer says the big one was
    // dealt with.
    QVERIFY(sub.publish(topic, R"({"command":"version","id":"after-big"})"));
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("flamedesk/s5/a/3/result").size() >= 51, 5000);
    const qint64 peak = peakResidentKiB(gw->processId());
    QVERIFY2(peak > 0 && peak < 100 * 1024, qPrintable(QStringLiteral("peak resident %1 KiB").arg(peak)));

    int carriedOut = 0, refused = 0;
    for (const Message& m : sub.on("flamedesk/s5/a/3/result")) {
      const QJsonObject r = json(m.payload);
      QVERIFY2(r.value("id").toString() != "retained-1", m.payload.constData());
      if (r.value("id").toString() == "after-big") continue;
      QCOMPARE(r.value("command").toString(), QStringLiteral("bit"));
      if (r.value("outcome").toString() == "passed")
        ++carriedOut;
      else if (r.value("text").toString().contains("a BIT is already waiting or running"))
        ++refused;
    }
    QCOMPARE(carriedOut, 1);
    QCOMPARE(refused, 49);

    gw->terminate();
    QVERIFY(gw->waitForFinished(6000));
    QCOMPARE(gw->exitCode(), 0);
    const QString out = QString::fromUtf8(gw->readAll());
    QVERIFY2(out.contains("retained command on flamedesk/s5/a/3/command not carried out"), qPrintable(out));
    // One line for the first refusal, one count for the rest.
    QVERIFY2(out.count("not carried out") <= 2, qPrintable(out));
    QVERIFY2(out.contains("48 refused (a BIT already waiting or running)"), qPrintable(out));
  }

  // A TLS handshake that fails says why in the operator's words: the name
  // the broker's certificate is for, or the authority that did not sign it,
  // rather than OpenSSL's "certificate verify failed".
  void tlsFailuresNamed_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("said");
    QTest::newRow("reached by another name") << "127.0.0.1" << "ca.crt"
                                             << "the broker's certificate is for localhost, not 127.0.0.1";
    QTest::newRow("another authority") << "localhost" << "other-ca.crt"
                                       << "the broker's certificate is not signed by an authority in other-ca.crt";
  }

  void tlsFailuresNamed() {
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(QString, said);
    QTemporaryDir tls;
    const auto openssl = [&](const QStringList& args) {
      QProcess p;
      p.setWorkingDirectory(tls.path());
      p.start(QStringLiteral("openssl"), args);
      return p.waitForFinished(10000) && p.exitCode() == 0;
    };
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    for (const char* ca : {"ca", "other-ca"})
      QVERIFY(openssl(QStringList{"req", "-x509"} + ec +
                      QStringList{"-keyout", QString(ca) + ".key", "-out", QString(ca) + ".crt", "-days", "2",
                                  "-subj", "/CN=" + QString(ca)}));
    QVERIFY(openssl(QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                                          "/CN=localhost"}));
    QFile ext(tls.filePath("ext"));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=DNS:localhost\n");
    ext.close();
    QVERIFY(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.crt", "-days", "2", "-extfile", "ext"}));
    // Mosquitto started by root reads these files as its own user.
    QFile::setPermissions(tls.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const char* f : {"ca.crt", "server.crt", "server.key"})
      QFile::setPermissions(tls.filePath(f), QFileDevice::ReadOwner | QFileDevice::ReadOther);

    const int port = freePort();
    Broker broker(tls.path(), port,
                  {"allow_anonymous true", "cafile " + tls.filePath("ca.crt"), "certfile " + tls.filePath("server.crt"),
                   "keyfile " + tls.filePath("server.key")});
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    auto gw = gateway({"--line", "a=simulate:" + scenario_, "--addresses", "1", "--site", "plant1", "--broker",
                       QStringLiteral("%1:%2").arg(host).arg(port), "--tls-ca", tls.filePath(caFile), "--data-dir",
                       dir_.filePath("tls")});
    QVERIFY(gw->waitForFinished(8000));
    const QString out = QString::fromUtf8(gw->readAll());
    QCOMPARE(gw->exitCode(), 1);
    QVERIFY2(out.contains(QStringLiteral("the TLS handshake failed: ") + said), qPrintable(out));
  }

  // The shipped broker example (password file, ACL): a wrong password is
  // refused with a clear message and exit code 1, the right one publishes,
  // another site's topics stay closed to this gateway's user, and the
  // password shows nowhere.
  void passwordFileAndAcl() {
    const QString examples = QStringLiteral(FLAMEDESK_SOURCE_DIR "/packaging/examples/");
    QFile conf(examples + "mosquitto-flamedesk.conf");
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QStringList lines;
    // The example's TLS listener and system paths give way to the test's
    // loopback listener and its folder; everything else is used as shipped.
    for (QString l : QString::fromUtf8(conf.readAll()).split('\n')) {
      if (l.startsWith("listener") || l.startsWith("cafile") || l.startsWith("certfile") || l.startsWith("keyfile") ||
          l.startsWith("persistence"))
        continue;
      lines << l.replace("/etc/mosquitto/", dir_.path() + '/');
    }
    QVERIFY(QFile::copy(examples + "flamedesk.acl", dir_.filePath("flamedesk.acl")));
    const QString secret = QStringLiteral("s3cret-Pw!");
    QCOMPARE(QProcess::execute("mosquitto_passwd", {"-c", "-b", dir_.filePath("flamedesk.passwd"), "gateway-plant1", secret}), 0);
    QCOMPARE(QProcess::execute("mosquitto_passwd", {"-b", dir_.filePath("flamedesk.passwd"), "controlroom", "cr"}), 0);
    // Mosquitto started by root reads these files as its own user.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QFile::setPermissions(dir_.path(), readable);
    for (const char* f : {"flamedesk.passwd", "flamedesk.acl"})
      QFile::setPermissions(dir_.filePath(f), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const int port = freePort();
    Broker broker(dir_.path(), port, lines);
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    Subscriber room(port, QStringLiteral("room"), QStringLiteral("flamedesk/#"), true, "controlroom", "cr");
    QTRY_VERIFY_WITH_TIMEOUT(room.connected(), 2000);

    const auto writeSecret = [&](const QString& name, const QString& text) {
      QFile f(dir_.filePath(name));
      f.open(QIODevice::WriteOnly);
      f.write(text.toUtf8());
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      return f.fileName();
    };
    const QString wrong = writeSecret("wrong.pw", "gateway-plant1:not-" + secret + "\n");
    const QString right = writeSecret("right.pw", "gateway-plant1\n" + secret + "\n");
    const QStringList base{"--line", "a=simulate:" + scenario_, "--addresses", "1",
                           "--broker", QStringLiteral("127.0.0.1:%1").arg(port), "--data-dir", dir_.filePath("d3")};

    auto refused = gateway(base + QStringList{"--site", "plant1", "--password-file", wrong});
    QVERIFY(refused->waitForFinished(4000));
    const QString refusedOut = QString::fromUtf8(refused->readAll());
    QCOMPARE(refused->exitCode(), 1);
    QVERIFY2(refusedOut.contains(QStringLiteral("refused the connection: not authorised")), qPrintable(refusedOut));
    QVERIFY(!refusedOut.contains(secret));

    // TLS asked of a port that has none: the handshake fails, which would
    // leave libmosquitto's network thread stopped for good; the gateway
    // says why and ends with 1 rather than polling on without a broker.
    // The password file is not named: no user was asked for yet.
    auto noTls = gateway(base + QStringList{"--site", "plant1", "--password-file", right, "--tls-ca",
                                            "/etc/ssl/certs/ca-certificates.crt"});
    QVERIFY(noTls->waitForFinished(6000));
    const QString noTlsOut = QString::fromUtf8(noTls->readAll());
    QCOMPARE(noTls->exitCode(), 1);
    QVERIFY2(noTlsOut.contains(QStringLiteral("the TLS handshake failed: OpenSSL Error")), qPrintable(noTlsOut));
    QVERIFY2(!noTlsOut.contains(QStringLiteral("(user of")), qPrintable(noTlsOut));
    QVERIFY(!noTlsOut.contains(secret));

    // A missing CA file is named.
    auto noCa = gateway(base + QStringList{"--site", "plant1", "--tls-ca", dir_.filePath("nowhere.crt")});
    QVERIFY(noCa->waitForFinished(4000));
    QCOMPARE(noCa->exitCode(), 1);
    QVERIFY2(QString::fromUtf8(noCa->readAll()).contains("--tls-ca " + dir_.filePath("nowhere.crt") + ": no such file"),
             "missing CA file not named");

    // The right user for another site: connected, but the ACL denies every
    // publication. On MQTT 5 the broker says so, and the gateway stops
    // with 1 rather than run blind.
    auto other = gateway(base + QStringList{"--site", "plant2", "--password-file", right});
    QVERIFY(other->waitForFinished(4000));
    const QString otherOut = QString::fromUtf8(other->readAll());
    QCOMPARE(other->exitCode(), 1);
    QVERIFY2(otherOut.contains(QStringLiteral("flamedesk/plant2/gateway: not authorised")), qPrintable(otherOut));
    QVERIFY(!otherOut.contains(secret));

    auto good = gateway(base + QStringList{"--site", "plant1", "--password-file", right});
    QTRY_VERIFY_WITH_TIMEOUT(!room.on("flamedesk/plant1/a/1/state").isEmpty(), 4000);
    QCOMPARE(room.on("flamedesk/plant1/gateway").first().payload, QByteArray("online"));

    // Another user asks for the gateway's client id (the one it gives, and
    // its user name, which the shipped configuration makes its id): the
    // broker gives the thief its own user name as id, and the gateway stays
    // connected.
    Subscriber thief1(port, QStringLiteral("flamedesk-gateway-plant1-a"), QStringLiteral("flamedesk/#"), true,
                      "controlroom", "cr");
    Subscriber thief2(port, QStringLiteral("gateway-plant1"), QStringLiteral("flamedesk/#"), true, "controlroom", "cr");
    QTRY_VERIFY_WITH_TIMEOUT(thief1.connected() && thief2.connected(), 2000);
    QTest::qWait(500);
    const QString beforeStop = QString::fromUtf8(good->readAll());
    QVERIFY2(!beforeStop.contains(QStringLiteral("connection lost")), qPrintable(beforeStop));
    QVERIFY2(!beforeStop.contains(QStringLiteral("took its session")), qPrintable(beforeStop));
    QCOMPARE(room.on("flamedesk/plant1/gateway").size(), 1);

    good->terminate();
    QVERIFY(good->waitForFinished(6000));
    QCOMPARE(good->exitCode(), 0);
    // Nothing of plant2 came through: that user may not write there.
    for (const Message& m : room.messages()) QVERIFY2(!m.topic.startsWith("flamedesk/plant2/"), qPrintable(m.topic));
    QVERIFY(!QString::fromUtf8(good->readAll()).contains(secret));
  }

  // The broker stops while statuses change and comes back on the same
  // port: every status change reaches the subscriber, in order, and the
  // states are published again.
  void brokerRestart() {
    const int port = freePort();
    const QStringList conf{QStringLiteral("allow_anonymous true"), QStringLiteral("persistence true"),
                           QStringLiteral("persistence_location ") + dir_.path() + '/'};
    Broker broker(dir_.path(), port, conf);
    QVERIFY(broker.start());
    Subscriber sub(port, QStringLiteral("watch4"), QStringLiteral("flamedesk/#"), false);
    QTRY_VERIFY_WITH_TIMEOUT(sub.connected(), 2000);
    auto gw = gateway({"--line", "a=simulate:" + scenario_, "--addresses", "1", "--broker",
                       QStringLiteral("127.0.0.1:%1").arg(port), "--site", "s4", "--data-dir", dir_.filePath("d4"),
                       "--reconnect-delay", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(events(sub, "flamedesk/s4/a/1/event").size() >= 1, 4000);
    const int statesBefore = sub.on("flamedesk/s4/a/1/state").size();
    broker.stop();
    QTest::qWait(1600);  // three status changes while the broker is away
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(events(sub, "flamedesk/s4/a/1/event").size() >= 6, 5000);
    gw->terminate();
    QVERIFY(gw->waitForFinished(6000));

    const auto ev = events(sub, "flamedesk/s4/a/1/event");
    // In order, none missing; a QoS 1 repeat would be the same event again.
    int expected = ev.first().value("sequence").toInt();
    for (const QJsonObject& e : ev) {
      const int seq = e.value("sequence").toInt();
      QVERIFY2(seq == expected || seq == expected - 1, qPrintable(QStringLiteral("sequence %1, expected %2").arg(seq).arg(expected)));
      if (seq == expected) ++expected;
    }
    QVERIFY(sub.on("flamedesk/s4/a/1/state").size() > statesBefore);
    QCOMPARE(sub.on("flamedesk/s4/gateway").last().payload, QByteArray("offline"));
  }
};

QTEST_GUILESS_MAIN(TestGatewayBroker)
#include "tst_gateway_broker.moc"
