// One line of the gateway in-process on the virtual clock: a line worker on
// a simulated line, wired to the broker logic on a recording publisher.
// The link of an address nobody answers goes "bad" by the three-failure
// rule and comes back "good" when a detector is there; commands are whole
// exchanges between two polls and the polling goes on right after them.
#include "RecordingPublisher.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayMessages.h"
#include "gateway/LineWorker.h"
#include "detector/DetectorLine.h"
#include "link/Frames.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"

#include "tests/support/VirtualTime.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Address 1 answers; address 2 is a family without BIT; the test of
// address 3 ends in a BIT fault, and address 4 reports a temperature
// gradient ("G7", which the log records as "T7").
const QByteArray Scenario = R"({ "detectors": [
  { "address": 1, "family": "VA", "variant": 2, "serial": 1201, "primaryVersion": "VA 2.14 11/2019",
    "secondaryVersion": "DSP 1.07 03/2019" },
  { "address": 2, "family": "VD", "serial": 40000 },
  { "address": 3, "family": "VA", "serial": 1303, "bit": { "steps": [
      { "letter": "M", "number": 0, "ms": 2000 }, { "letter": "E", "number": 0, "ms": 2000 },
      { "letter": "N", "number": 8, "ms": 60000 } ] } },
  { "address": 4, "family": "VA", "serial": 1404, "status": [
      { "letter": "N", "number": 0, "ms": 3000 }, { "letter": "G", "number": 7, "ms": 60000 } ] } ] })";

QJsonObject json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

bool isRequest(const QByteArray& frame, uint8_t address, uint8_t command) {
  return frame.size() == Frames::CommandFrameLength && uint8_t(frame[0]) == address &&
         uint8_t(frame[1]) == Frames::FunctionCommand && uint8_t(frame[4]) == command;
}

// A line worker on the test's thread and a gateway that publishes what it
// tells; every frame the far end receives is kept with its (virtual) time.
struct Rig {
  QTemporaryDir dir;
  RecordingPublisher pub;
  Gateway gateway;
  std::unique_ptr<LineWorker> worker;
  QList<std::pair<double, QByteArray>> frames;

  explicit Rig(const QList<uint8_t>& addresses) : gateway({"p1", {"L1"}, true, 100}, pub) {
    QFile f(dir.filePath("line.json"));
    f.open(QIODevice::WriteOnly);
    f.write(Scenario);
    f.close();
    LineWorker::Setup setup;
    setup.line.name = QStringLiteral("L1");
    setup.line.simulate = true;
    setup.line.scenario = f.fileName();
    setup.dataDir = dir.filePath("L1");
    setup.addresses = addresses;
    worker = std::make_unique<LineWorker>(setup);
    QObject::connect(worker.get(), &LineWorker::stateChanged, &gateway, &Gateway::onState);
    QObject::connect(worker.get(), &LineWorker::statusChanged, &gateway, &Gateway::onStatusChange);
    QObject::connect(worker.get(), &LineWorker::commandFinished, &gateway, &Gateway::onCommandResult);
    QObject::connect(&gateway, &Gateway::commandRequested, worker.get(), &LineWorker::runCommand);
    // A wait of the test looks at its condition again when the line told
    // something.
    const auto wake = [] { EventWait::wakeAll(); };
    QObject::connect(worker.get(), &LineWorker::stateChanged, worker.get(), wake);
    QObject::connect(worker.get(), &LineWorker::commandFinished, worker.get(), wake);
    pub.goUp();
    worker->start();
    QObject::connect(worker->simulatedBus(), &DetectorBus::frameReceived, worker.get(),
                     [this](const QByteArray& frame) {
                       frames << std::pair{VirtualTime::nowMs(), frame};
                       EventWait::wakeAll();
                     });
  }

  ~Rig() {
    worker->stop();
    EventWait::forMs(2000, [this] { return !worker->simulatedBus(); });
  }

  QList<QJsonObject> states(uint8_t address) const {
    QList<QJsonObject> out;
    for (const QByteArray& p : pub.on(GatewayMessages::detectorTopic("p1", "L1", address, "state"))) out << json(p);
    return out;
  }
  QList<QJsonObject> events(uint8_t address) const {
    QList<QJsonObject> out;
    for (const QByteArray& p : pub.on(GatewayMessages::detectorTopic("p1", "L1", address, "event"))) out << json(p);
    return out;
  }
  int statusRequests(uint8_t address) const {
    int n = 0;
    for (const auto& f : frames) n += isRequest(f.second, address, Frames::CmdStatus);
    return n;
  }
  QString lastLink(uint8_t address) const {
    const auto s = states(address);
    return s.isEmpty() ? QString() : s.last().value("link").toString();
  }
};

}  // namespace

class TestGatewayLine : public QObject {
  Q_OBJECT

 private slots:
  // Address 7 is polled but nobody is there: "bad" after its third failed
  // poll, not before; "good" when a detector appears; "bad" again when it
  // falls silent (model and serial kept), and "good" when it answers again.
  // Only the first reply is a status change; the link alone is none.
  void silentAddressGoesBadAndComesBack() {
    Rig rig({1, 7});
    int requestsAtBad = -1;
    QObject::connect(rig.worker.get(), &LineWorker::stateChanged, rig.worker.get(), [&](const DetectorState& s) {
      if (s.address == 7 && s.link == DetectorState::Link::Bad && requestsAtBad < 0)
        requestsAtBad = rig.statusRequests(7);
    });
    VTRY_COMPARE_WITH_TIMEOUT(rig.lastLink(7), QStringLiteral("bad"), 10000);
    QCOMPARE(requestsAtBad, 3);
    QCOMPARE(rig.states(7).size(), 1);
    const QJsonObject bad = rig.states(7).first();
    QCOMPARE(bad.value("status").toString(), QStringLiteral("D"));
    QCOMPARE(bad.value("description").toString(), QStringLiteral("Disconnection"));
    QVERIFY(bad.value("model").isNull());
    QCOMPARE(rig.lastLink(1), QStringLiteral("good"));

    auto settings = DetectorModel::defaultsFor(144, 0);
    settings.address = 7;
    settings.serialNumber = 707;
    rig.worker->simulatedBus()->addDetector(std::make_shared<DetectorModel>(settings));
    VTRY_COMPARE_WITH_TIMEOUT(rig.lastLink(7), QStringLiteral("good"), 5000);
    const QJsonObject good = rig.states(7).last();
    QCOMPARE(good.value("status").toString(), QStringLiteral("N0"));
    QCOMPARE(good.value("model").toString(), QStringLiteral("QF VA-1"));
    QCOMPARE(good.value("serial").toString(), QStringLiteral("707"));
    QCOMPARE(rig.events(7).size(), 1);
    QVERIFY(rig.events(7).first().value("previous").isNull());
    QCOMPARE(rig.events(7).first().value("status").toString(), QStringLiteral("N0"));

    FaultRule silent = FaultRule::of(FaultKind::NoAnswer);
    silent.everyNth = 1;
    silent.address = 7;
    rig.worker->simulatedBus()->faults().addRule(silent);
    const int requestsBefore = rig.statusRequests(7);
    requestsAtBad = -1;
    VTRY_COMPARE_WITH_TIMEOUT(rig.lastLink(7), QStringLiteral("bad"), 10000);
    QCOMPARE(requestsAtBad - requestsBefore, 3);
    const QJsonObject silentAgain = rig.states(7).last();
    QCOMPARE(silentAgain.value("status").toString(), QStringLiteral("D"));
    QCOMPARE(silentAgain.value("serial").toString(), QStringLiteral("707"));

    rig.worker->simulatedBus()->faults().clearRules();
    VTRY_COMPARE_WITH_TIMEOUT(rig.lastLink(7), QStringLiteral("good"), 5000);
    QCOMPARE(rig.states(7).size(), 4);
    QCOMPARE(rig.events(7).size(), 1);
  }

  // Another model or serial at an address (the line reopened on other
  // detectors): an "identity" event in order with the status changes, and
  // the state carries the one before from then on, never merged silently.
  void identityChangeIsAnEvent() {
    Rig rig({1});
    VTRY_VERIFY(rig.lastLink(1) == "good");
    DetectorSnapshot now = rig.worker->detectorLine()->snapshot(1);
    emit rig.worker->detectorLine()->identityChanged(now, QStringLiteral("QF VA-1"), QStringLiteral("999"));
    VTRY_VERIFY(rig.states(1).last().contains("identityChanged"));
    const QJsonObject state = rig.states(1).last();
    const QJsonObject identity = state.value("identityChanged").toObject();
    QCOMPARE(identity.value("previousModel").toString(), QStringLiteral("QF VA-1"));
    QCOMPARE(identity.value("previousSerial").toString(), QStringLiteral("999"));
    QCOMPARE(state.value("serial").toString(), QStringLiteral("1201"));
    QList<QJsonObject> identityEvents;
    for (const QJsonObject& e : rig.events(1))
      if (e.value("kind").toString() == "identity") identityEvents << e;
    QCOMPARE(identityEvents.size(), 1);
    QCOMPARE(identityEvents.first().value("serial").toString(), QStringLiteral("1201"));
    QCOMPARE(identityEvents.first().value("previousSerial").toString(), QStringLiteral("999"));
    QCOMPARE(rig.gateway.state("L1", 1).previousSerial, QStringLiteral("999"));
  }

  // A command goes out between two polls of its detector and returns its
  // result at once: no three-second display holds the line, and the next
  // status request follows the command's last reply within a poll's lead.
  // A flood of commands for one detector: those beyond the waiting list's
  // bound are answered at once, the others one per poll, all of them.
  void commandFloodIsBounded() {
    Rig rig({1});
    VTRY_VERIFY(rig.lastLink(1) == "good");
    QList<CommandResult> results;
    QObject::connect(rig.worker.get(), &LineWorker::commandFinished, rig.worker.get(),
                     [&](const CommandResult& r) { results << r; });
    const int extra = 5;
    for (int i = 0; i < LineWorker::MaxPendingCommands + extra; ++i) {
      CommandRequest request;
      request.line = QStringLiteral("L1");
      request.address = 1;
      request.kind = CommandRequest::Kind::SecondaryVersion;
      request.id = QString::number(i);
      rig.worker->runCommand(request);
    }
    QCOMPARE(results.size(), extra);
    for (const CommandResult& r : results) {
      QVERIFY(!r.ok);
      QCOMPARE(r.text, QStringLiteral("not carried out: %1 commands are already waiting on line L1")
                           .arg(LineWorker::MaxPendingCommands));
      QVERIFY(r.request.id.toInt() >= LineWorker::MaxPendingCommands);
    }
    VTRY_VERIFY_WITH_TIMEOUT(results.size() == LineWorker::MaxPendingCommands + extra, 60000);
    for (int i = extra; i < results.size(); ++i) {
      QVERIFY2(results[i].ok, qPrintable(results[i].text));
      QCOMPARE(results[i].request.id, QString::number(i - extra));
    }
  }

  // A command is one whole exchange between two polls: its own frame and
  // its own reply, no status request made up for it, and the polling goes
  // on right after it. A BIT's result waits for the detector's status to
  // show how the test ended: the acknowledgement alone is no result.
  void commandsAreWholeExchanges_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("code");  // the command frame that goes out; 0: none
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<double>("atLeastMs");  // from the command to its result
    QTest::newRow("bit passes") << QByteArray("bit") << 1 << int(Frames::CmdBit) << true << "BIT passed: N0 Normal"
                                << "passed" << 4000.0;
    QTest::newRow("bit fault") << QByteArray("bit") << 3 << int(Frames::CmdBit) << false
                               << "BIT failed: N8 BIT fault" << "failed" << 4000.0;
    QTest::newRow("version") << QByteArray("version") << 1 << int(Frames::CmdPrimaryVersion) << true
                             << "VA 2.14 11/2019" << QString() << 0.0;
    QTest::newRow("secondary") << QByteArray("secondary-version") << 1 << int(Frames::CmdSecondaryVersion) << true
                               << "DSP 1.07 03/2019    " << QString() << 0.0;
    QTest::newRow("no bit") << QByteArray("bit") << 2 << 0 << false << "No BIT command for this detector model!"
                            << QString() << 0.0;
  }

  void commandsAreWholeExchanges() {
    QFETCH(QByteArray, command);
    QFETCH(int, address);
    QFETCH(int, code);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(QString, outcome);
    QFETCH(double, atLeastMs);
    Rig rig({1, 2, 3});
    VTRY_VERIFY(rig.lastLink(1) == "good" && rig.lastLink(2) == "good" && rig.lastLink(3) == "good");
    const QString resultTopic = GatewayMessages::detectorTopic("p1", "L1", address, "result");
    const double asked = VirtualTime::nowMs();
    emit rig.pub.messageReceived(GatewayMessages::detectorTopic("p1", "L1", address, "command"), command);
    VTRY_COMPARE_WITH_TIMEOUT(rig.pub.on(resultTopic).size(), 1, 40000);
    const double answered = VirtualTime::nowMs();
    const QJsonObject result = json(rig.pub.on(resultTopic).first());
    QCOMPARE(result.value("ok").toBool(), ok);
    QCOMPARE(result.value("text").toString(), text);
    QCOMPARE(result.value("outcome").toString(), outcome);
    QVERIFY2(answered - asked >= atLeastMs, qPrintable(QString::number(answered - asked)));
    QVERIFY2(answered - asked < atLeastMs + 2000, qPrintable(QString::number(answered - asked)));

    // Exactly one frame of the command on the wire.
    QList<int> commandFrames;
    for (int i = 0; i < rig.frames.size(); ++i)
      if (code != 0 && rig.frames[i].first >= asked && isRequest(rig.frames[i].second, uint8_t(address), uint8_t(code))) commandFrames << i;
    QCOMPARE(commandFrames.size(), code != 0 ? 1 : 0);
    if (code != 0) {
      // Then the polling goes on at once: the command's exchange is its
      // frame, the detector's answer and the reply's end.
      const int at = commandFrames.first();
      VTRY_VERIFY(at + 1 < rig.frames.size());
      QVERIFY(isRequest(rig.frames[at + 1].second, rig.frames[at + 1].second[0], Frames::CmdStatus));
      QVERIFY2(rig.frames[at + 1].first - rig.frames[at].first < 400,
               qPrintable(QString::number(rig.frames[at + 1].first - rig.frames[at].first)));
    }
    // Every status request on the wire is a poll the line counted: none
    // was made up for the command.
    DetectorLine* line = rig.worker->detectorLine();
    line->stopPolling();
    VTRY_VERIFY(!line->polling());
    quint64 polls = 0;
    for (const DetectorSnapshot& s : line->snapshots()) polls += s.pollsOk + s.pollsFailed;
    QCOMPARE(rig.statusRequests(1) + rig.statusRequests(2) + rig.statusRequests(3), int(polls));
  }

  // An event carries the status as the log records it and as the detector
  // sent it.
  void eventsTellLoggedAndRawStatus() {
    Rig rig({4});
    VTRY_COMPARE_WITH_TIMEOUT(rig.events(4).size(), 2, 10000);
    const QJsonObject first = rig.events(4).first();
    QCOMPARE(first.value("status").toString(), QStringLiteral("N0"));
    QCOMPARE(first.value("raw").toString(), QStringLiteral("N0"));
    const QJsonObject gradient = rig.events(4).last();
    QCOMPARE(gradient.value("status").toString(), QStringLiteral("T7"));
    QCOMPARE(gradient.value("raw").toString(), QStringLiteral("G7"));
    QCOMPARE(gradient.value("previous").toString(), QStringLiteral("N0"));
    QCOMPARE(gradient.value("description").toString(), QStringLiteral("Temperature gradient"));
    QCOMPARE(gradient.value("sequence").toInt(), 2);
    const QJsonObject state = rig.states(4).last();
    QCOMPARE(state.value("status").toString(), QStringLiteral("T7"));
    QCOMPARE(state.value("raw").toString(), QStringLiteral("G7"));
    QCOMPARE(state.value("letter").toString(), QStringLiteral("G"));
  }
};

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TestGatewayLine)
#include "tst_gateway_line.moc"
