// DetectorLine on a simulated line, on the virtual clock: its requests as
// values (done, refused, no answer) with exactly their own frames on the
// wire, requests between polls as whole exchanges that leave the line's
// record clean, and the signals every front end observes.
#include "commands/ManualBit.h"
#include "detector/DetectorLine.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SerialLine.h"
#include "app/LineSetup.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"

#include "tests/support/DetectorLineRig.h"
#include "tests/support/VirtualTime.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const QByteArray Scenario = R"({ "detectors": [
  { "address": 1, "family": "VA", "variant": 2, "serial": 1201, "primaryVersion": "VA 2.14 11/2019",
    "secondaryVersion": "DSP 1.07 03/2019", "setup": [69, 32, 0, 0, 0, 1, 0, 10] },
  { "address": 2, "family": "VD", "serial": 40000 },
  { "address": 3, "family": "VA", "serial": 3003, "status": [{ "letter": "A", "number": 7, "ms": 86400000 }] },
  { "address": 4, "family": "VA", "serial": 4004, "exceptions": { "bit": 1, "readRegisters": 2 } },
  { "address": 6, "family": "VA", "serial": 6006, "bit": { "supported": false } },
  { "address": 40, "family": "VB", "serial": 4040 } ],
  "faults": [ { "type": "noAnswer", "every": 1, "requests": ["secondaryVersion"], "address": 6 } ] })";

using Frames_ = QList<QByteArray>;
QByteArray status(int a) { return Frames::commandFrame(uint8_t(a), Frames::CmdStatus); }
QByteArray command(int a, uint8_t code) { return Frames::commandFrame(uint8_t(a), code); }

struct Rig : DetectorLineRig {
  Rig() : DetectorLineRig(Scenario) {}
};

using Kind = DetectorRequest::Kind;
using Outcome = DetectorResult::Outcome;

}  // namespace

Q_DECLARE_METATYPE(DetectorRequest::Kind)
Q_DECLARE_METATYPE(DetectorResult::Outcome)

class TestDetectorLine : public QObject {
  Q_OBJECT

 private slots:
  // Each request after one status read of its detector (or none): its
  // outcome, its words, and its frames on the wire, nothing more.
  void requests_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("statusFirst");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Frames_>("frames");  // after the status read
    const QString noBit = QString::fromLatin1(ManualBit::NoBitText);
    const QString alarm = QString::fromLatin1(ManualBit::AlarmText);
    QTest::newRow("status") << 1 << false << Kind::Status << Outcome::Done << "N0" << Frames_{status(1)};
    QTest::newRow("status, nobody there") << 9 << false << Kind::Status << Outcome::NoAnswer << "no reply"
                                          << Frames_{status(9)};
    QTest::newRow("status at 0, several answer") << 0 << false << Kind::Status << Outcome::NoAnswer
                                                 << "several detectors answered at once (address 0 reaches every "
                                                    "detector on the line): ask each address, or scan the line"
                                                 << Frames_{status(0)};
    QTest::newRow("bit") << 1 << true << Kind::Bit << Outcome::Done << "BIT is performed!"
                         << Frames_{command(1, Frames::CmdBit)};
    QTest::newRow("bit, model without") << 2 << true << Kind::Bit << Outcome::Refused << noBit << Frames_{};
    QTest::newRow("bit, in alarm") << 3 << true << Kind::Bit << Outcome::Refused << alarm << Frames_{};
    QTest::newRow("bit, never answered") << 9 << false << Kind::Bit << Outcome::Refused
                                         << "not carried out: the detector has not answered yet" << Frames_{};
    QTest::newRow("bit, exception") << 4 << true << Kind::Bit << Outcome::Refused << "BIT: not confirmed"
                                    << Frames_{command(4, Frames::CmdBit)};
    QTest::newRow("bit, time-out") << 6 << true << Kind::Bit << Outcome::NoAnswer << "BIT: no reply"
                                   << Frames_{command(6, Frames::CmdBit)};
    QTest::newRow("version") << 1 << true << Kind::PrimaryVersion << Outcome::Done << "VA 2.14 11/2019"
                             << Frames_{command(1, Frames::CmdPrimaryVersion)};
    QTest::newRow("secondary") << 1 << true << Kind::SecondaryVersion << Outcome::Done << "DSP 1.07 03/2019    "
                               << Frames_{command(1, Frames::CmdSecondaryVersion)};
    const QByteArray secondary6 = command(6, Frames::CmdSecondaryVersion);
    QTest::newRow("secondary, time-out") << 6 << true << Kind::SecondaryVersion << Outcome::NoAnswer
                                         << "Second version read: no reply"
                                         << Frames_{secondary6, secondary6, secondary6};
    QTest::newRow("setup read, exception") << 4 << true << Kind::SetupRead << Outcome::Refused
                                           << "Setup read: exception 2" << Frames_{Frames::readRegistersFrame(4)};
  }

  void requests() {
    QFETCH(int, address);
    QFETCH(bool, statusFirst);
    QFETCH(Kind, kind);
    QFETCH(Outcome, outcome);
    QFETCH(QString, text);
    QFETCH(Frames_, frames);
    Rig rig;
    if (statusFirst) QVERIFY(rig.run(Kind::Status, address).ok());
    rig.frames.clear();
    QList<DetectorResult> told;
    connect(rig.line.get(), &DetectorLine::requestFinished, this, [&](const DetectorResult& r) { told << r; });
    const DetectorResult r = rig.run(kind, address);
    QCOMPARE(r.text, text);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(rig.frames, frames);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().text, text);
    QCOMPARE(r.snapshot.address, uint8_t(address));
    QVERIFY(r.time.isValid());
  }

  // The setup read gives the registers and the setup window's reading of
  // them; a closed port sends nothing and says so.
  void setupReadAndClosedPort() {
    Rig rig;
    QVERIFY(rig.run(Kind::Status, 1).ok());
    const DetectorResult read = rig.run(Kind::SetupRead, 1);
    QVERIFY2(read.ok(), qPrintable(read.text));
    QCOMPARE(read.setupData, (std::array<uint8_t, 8>{69, 32, 0, 0, 0, 1, 0, 10}));
    QVERIFY(read.setup);
    QCOMPARE(read.setup->serial, QStringLiteral("1201"));

    rig.line->serialLine()->close();
    rig.frames.clear();
    const DetectorResult closed = rig.run(Kind::Status, 1);
    QCOMPARE(closed.outcome, Outcome::NoAnswer);
    QCOMPARE(closed.exchange.outcome, ExchangeOutcome::LineClosed);
    QCOMPARE(closed.text, QStringLiteral("not carried out: the port is closed"));
    QVERIFY(rig.frames.isEmpty());
  }

  // Requests submitted while the line polls run between two polls, one per
  // finished cycle: every one gets its own answer, and the line's record
  // shows no time-out and no bad check on a line without faults.
  void requestsBetweenPolls() {
    Rig rig;
    rig.line->setAddresses({1, 2});
    VTRY_VERIFY(rig.line->snapshot(1).answered() && rig.line->snapshot(2).answered());
    const quint64 pollsBefore = rig.line->snapshot(2).pollsOk;
    QList<DetectorResult> results;
    connect(rig.line.get(), &DetectorLine::requestFinished, this, [&](const DetectorResult& r) {
      results << r;
      EventWait::wakeAll();
    });
    for (int i = 0; i < 20; ++i) {
      DetectorRequest r;
      r.address = 1;
      r.kind = i % 2 ? Kind::SecondaryVersion : Kind::PrimaryVersion;
      r.id = QString::number(i);
      rig.line->submit(r);
    }
    VTRY_COMPARE_WITH_TIMEOUT(results.size(), 20, 60000);
    for (int i = 0; i < results.size(); ++i) {
      QCOMPARE(results[i].request.id, QString::number(i));
      QCOMPARE(results[i].text, i % 2 ? QStringLiteral("DSP 1.07 03/2019    ") : QStringLiteral("VA 2.14 11/2019"));
    }
    const ExchangeCounts& counts = rig.line->communication().exchangeCounts();
    for (uint8_t a : {uint8_t(1), uint8_t(2)}) {
      QCOMPARE(counts.count(a, ExchangeOutcome::TimeOut), 0u);
      QCOMPARE(counts.count(a, ExchangeOutcome::BadCheck), 0u);
    }
    // Polling went on between them: one request per cycle of the ring of
    // two.
    QVERIFY(rig.line->snapshot(2).pollsOk - pollsBefore >= 9);
  }

  // A scan request lists who answers in its range, tells its progress, and
  // runs while the line polls as one whole exchange between two polls:
  // the polled detector's record stays clean and polling goes on after it.
  void scanRequest() {
    Rig rig;
    rig.line->setAddresses({1});
    VTRY_VERIFY(rig.line->snapshot(1).answered());
    QList<int> asked;
    connect(rig.line.get(), &DetectorLine::scanProgress, this, [&](int address, double) { asked << address; });
    std::optional<DetectorResult> done;
    connect(rig.line.get(), &DetectorLine::requestFinished, this, [&](const DetectorResult& r) {
      if (r.request.kind == Kind::Scan) done = r;
      EventWait::wakeAll();
    });
    DetectorRequest r;
    r.kind = Kind::Scan;
    r.address = 1;
    r.lastAddress = 8;
    rig.line->submit(r);
    VTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 30000);
    QVERIFY(done->complete);
    QCOMPARE(done->outcome, Outcome::Done);
    QList<int> found;
    for (const ScanEntry& e : done->found) found << e.address;
    QCOMPARE(found, (QList<int>{1, 2, 3, 4, 6}));
    QCOMPARE(done->found[2].status, QStringLiteral("A7"));
    QCOMPARE(asked, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    const ExchangeCounts& counts = rig.line->communication().exchangeCounts();
    QCOMPARE(counts.count(1, ExchangeOutcome::BadCheck), 0u);
    QCOMPARE(counts.count(1, ExchangeOutcome::TimeOut), 0u);
    const quint64 polls = rig.line->snapshot(1).pollsOk;
    VirtualTime::run(2000);
    QVERIFY(rig.line->snapshot(1).pollsOk > polls);
  }

  // A stop ends the scan where it is; what was found stays in the result.
  void scanStopped() {
    Rig rig;
    DetectorRequest r;
    r.kind = Kind::Scan;
    r.address = 1;
    r.lastAddress = 247;
    connect(rig.line.get(), &DetectorLine::scanProgress, this, [&](int address, double) {
      if (address == 5) rig.line->stopScan();
    });
    const DetectorResult result = rig.line->run(r);
    QVERIFY(!result.complete);
    QList<int> found;
    for (const ScanEntry& e : result.found) found << e.address;
    QCOMPARE(found, (QList<int>{1, 2, 3, 4}));
    QVERIFY2(result.text.startsWith(QStringLiteral("stopped")), qPrintable(result.text));
  }

  // A survey tells everything of one detector, each part with its time; an
  // empty address is no answer, with its time too.
  void surveyRequest() {
    Rig rig;
    DetectorRequest r;
    r.kind = Kind::Survey;
    r.address = 1;
    const DetectorResult result = rig.line->run(r);
    QCOMPARE(result.outcome, Outcome::Done);
    QVERIFY(result.survey);
    QCOMPARE(result.survey->status, QStringLiteral("N0"));
    QCOMPARE(result.survey->primaryVersion, QStringLiteral("VA 2.14 11/2019"));
    QVERIFY(result.survey->setup);
    QCOMPARE(*result.survey->setup, (std::array<uint8_t, 8>{69, 32, 0, 0, 0, 1, 0, 10}));
    QVERIFY(result.survey->at.isValid() && result.survey->setupAt.isValid());

    r.address = 9;
    const DetectorResult empty = rig.line->run(r);
    QCOMPARE(empty.outcome, Outcome::NoAnswer);
    QVERIFY(empty.survey && !empty.survey->answered);
    QVERIFY(empty.survey->at.isValid());
  }

  // What observers are told: a status change once, with the status before;
  // the link going bad after three silent polls and coming back; another
  // detector answering at an address.
  void signalsOfTheLine() {
    Rig rig;
    QList<QPair<QString, QString>> changes;
    QList<DetectorSnapshot::Link> links;
    QList<QString> identities;
    connect(rig.line.get(), &DetectorLine::statusChanged, this,
            [&](const DetectorSnapshot& s, const QString& previous) { changes << qMakePair(previous, s.status()); });
    connect(rig.line.get(), &DetectorLine::linkChanged, this,
            [&](const DetectorSnapshot& s) { links << s.link; });
    connect(rig.line.get(), &DetectorLine::identityChanged, this,
            [&](const DetectorSnapshot& s, const QString& model, const QString& serial) {
              identities << QStringLiteral("%1 %2 -> %3 %4").arg(model, serial, s.model, s.serial);
            });
    rig.line->setAddresses({1});
    VTRY_VERIFY(rig.line->snapshot(1).answered());
    VirtualTime::run(2000);
    QCOMPARE(changes, (QList<QPair<QString, QString>>{{QString(), QStringLiteral("N0")}}));
    QCOMPARE(links, (QList<DetectorSnapshot::Link>{DetectorSnapshot::Link::Good}));

    // The detector at 1 moves away: three failed polls, then bad.
    rig.bus()->detectorAt(1)->setAddress(50);
    VTRY_VERIFY(rig.line->snapshot(1).link == DetectorSnapshot::Link::Bad);
    QCOMPARE(rig.line->snapshot(1).failures, 3);
    // Another one takes its place.
    rig.bus()->detectorAt(40)->setAddress(1);
    VTRY_VERIFY(rig.line->snapshot(1).link == DetectorSnapshot::Link::Good);
    QCOMPARE(links.size(), 3);
    QCOMPARE(identities, (QList<QString>{QStringLiteral("QF VA-3 1201 -> QF VB-1 4040")}));
    const DetectorSnapshot now = rig.line->snapshot(1);
    QCOMPARE(now.serial, QStringLiteral("4040"));
    QVERIFY(now.lastGood.isValid());
    QCOMPARE(now.lastGood.timeSpec(), Qt::UTC);
  }
};

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TestDetectorLine)
#include "tst_detector_line.moc"
