#include "link/Communication.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include "tests/support/VirtualTime.h"

#include <QTest>
#include <chrono>

using namespace std::chrono;
using TimePoint = TimeSource::TimePoint;

namespace {

TimePoint now() { return TimeSource::current().now(); }
qint64 nsBetween(TimePoint from, TimePoint to) { return duration_cast<nanoseconds>(to - from).count(); }
qint64 ns(nanoseconds d) { return d.count(); }
constexpr auto ByteTime = SimulatedLine::ByteTime;

QByteArray rx(const Communication& comm) {
  return QByteArray(reinterpret_cast<const char*>(comm.RxBuf.data()), comm.RxCount);
}

std::unique_ptr<DetectorBus> busWith(int answerDelayUs, int requiredHoldUs = 0) {
  auto bus = std::make_unique<DetectorBus>();
  auto s = DetectorModel::defaultsFor(144);
  s.answerDelayUs = answerDelayUs;
  bus->addDetector(std::make_shared<DetectorModel>(s));
  bus->faults().setRequiredHoldUs(requiredHoldUs);
  return bus;
}

}  // namespace

// The simulator at the far end of the in-process wire, driven by the
// program's own request/reply engine: RTS lead and hold, half duplex, the
// 0.9 s time-out and the 150 ms settle all take their time, exactly, on the
// virtual clock.
class TestSimulatedLine : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }

  void exchangeOverTheWire_data() {
    QTest::addColumn<double>("charTime");
    QTest::addColumn<int>("answerDelayUs");
    QTest::addColumn<int>("requiredHoldUs");
    QTest::addColumn<bool>("addressWrite");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("requestWhole");

    const int standard = DetectorModel::DefaultAnswerDelayUs;
    QTest::newRow("status, start value 1000 us") << 1000.0 << standard << 0 << false << true << true;
    QTest::newRow("status, tuning file's 4000 us") << 4000.0 << standard << 0 << false << true << true;
    QTest::newRow("address write at 4000 us") << 4000.0 << standard << 0 << true << true << true;
    // Hold 17 ms from the send event; the request's 14 bytes take 14.6 ms,
    // so a 2 ms answer starts while RTS is still up and loses its first byte.
    QTest::newRow("a 2 ms detector under a 17 ms hold") << 1000.0 << 2000 << 0 << false << false << true;
    // Hold 3.4 ms: RTS drops in the middle of the request.
    QTest::newRow("hold too short for the request") << 200.0 << standard << 0 << false << false << false;
    // The converter wants RTS 20 ms past the last byte: 14.6 + 20 > 17 ms.
    QTest::newRow("converter needs a longer hold") << 1000.0 << standard << 20000 << false << false << false;
    // 2500 x 17 = 42.5 ms covers it.
    QTest::newRow("longer per-character time covers it") << 2500.0 << standard << 20000 << false << true << true;
  }
  void exchangeOverTheWire() {
    QFETCH(double, charTime);
    QFETCH(int, answerDelayUs);
    QFETCH(int, requiredHoldUs);
    QFETCH(bool, addressWrite);
    QFETCH(bool, answered);
    QFETCH(bool, requestWhole);

    auto bus = busWith(answerDelayUs, requiredHoldUs);
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);
    comm.g_CharTime = charTime;

    QByteArray request;
    if (addressWrite) {
      // Sent as the address change sends it: no lead, and the hold of the
      // status request sent before.
      comm.FrameLen = Frames::CommandFrameLength;
      comm.TxBuf = Frames::setAddressFrame(1, 9);
      request = comm.TxBuf;
      comm.transmitTxBuf(false);
    } else {
      comm.SendCommand(1, Frames::CmdStatus);
      request = comm.TxBuf;
    }
    QCOMPARE(comm.ReceiveReply(), uint8_t(answered ? 1 : 0));

    QCOMPARE(bus->receivedFrames().size(), 1);
    const QByteArray arrived = bus->receivedFrames().first();
    QCOMPARE(arrived == request, requestWhole);
    QVERIFY(request.startsWith(arrived));
    if (!answered) return;
    if (addressWrite) {
      QCOMPARE(rx(comm), request);
      QCOMPARE(int(bus->detectors()[0]->address()), 9);
    } else {
      QCOMPARE(rx(comm), QByteArray::fromHex("01C81400200090"
                                             "03E9004E"
                                             "000000000000000000000000"
                                             "F393"));
    }
  }

  void replyTiming_data() {
    QTest::addColumn<int>("answerDelayUs");
    QTest::addColumn<int>("firstHeard");
    QTest::newRow("the detector's standard 80 ms") << DetectorModel::DefaultAnswerDelayUs << 0;
    QTest::newRow("a 20 ms detector") << 20000 << 0;
    // RTS drops 17 ms after the send, 2.416662 ms after the request's last
    // byte: the answer's first byte starts under it and is lost.
    QTest::newRow("a 2 ms detector under a 17 ms hold") << 2000 << 1;
  }
  void replyTiming() {
    QFETCH(int, answerDelayUs);
    QFETCH(int, firstHeard);
    auto bus = busWith(answerDelayUs);
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);
    QList<TimePoint> arrivals;
    QList<qint64> waiting;
    connect(&line, &SerialLine::dataArrived, this, [&] {
      arrivals << now();
      waiting << line.bytesAvailable();
    });
    const auto raised = now();
    comm.SendCommand(1, Frames::CmdStatus);
    const SimulatedLine::Transmission request = line.transmissions().back();
    comm.ReceiveReply();
    const auto returned = now();

    // The request: 5 ms after RTS rose, 14 bytes of 1.0417 ms.
    QCOMPARE(nsBetween(raised, request.firstStart), ns(milliseconds(5)));
    QCOMPARE(nsBetween(request.firstStart, request.lastEnd), ns(ByteTime * 14));
    // The 25-byte answer: each byte arrives alone, at the end of its own
    // 1.0417 ms, the first the detector's delay after the request's end.
    QCOMPARE(arrivals.size(), 25 - firstHeard);
    for (int i = 0; i < arrivals.size(); ++i) {
      QCOMPARE(nsBetween(request.lastEnd, arrivals[i]),
               ns(microseconds(answerDelayUs) + ByteTime * (firstHeard + i + 1)));
      QCOMPARE(waiting[i], qint64(i + 1));
    }
    // Read 150 ms after the first byte that was heard.
    QCOMPARE(nsBetween(arrivals[0], returned), ns(milliseconds(150)));
    QCOMPARE(int(comm.RxCount), 25 - firstHeard);
  }

  void masterModeCollisionArrivesGarbled() {
    QString error;
    auto bus =
        Scenario::parse(R"({"detectors": [{"address": 3, "family": 144}, {"address": 9, "family": 96}]})", &error);
    QVERIFY2(bus, qPrintable(error));
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);
    comm.SendCommand(0, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(0));
    QCOMPARE(int(comm.RxCount), 25);
    QCOMPARE(comm.RxBuf[0], uint8_t(3 | 9));
  }

  void masterModeFindsTheOneDetector() {
    QString error;
    auto bus = Scenario::parse(R"({"detectors": [{"address": 17, "family": "VC"}]})", &error);
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);
    comm.SendCommand(0, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));
    QCOMPARE(comm.RxBuf[0], uint8_t(17));
    QCOMPARE(comm.RxBuf[6], uint8_t(146));
  }

  void babblingDeviceFloodsTheReply() {
    auto bus = busWith(DetectorModel::DefaultAnswerDelayUs);
    FaultRule babble = FaultRule::of(FaultKind::Babble);
    babble.everyNth = 2;
    babble.delayMs = 150;  // after the answer (80 ms + 26 ms), before the program reads (80 + 150 ms)
    bus->faults().addRule(babble);
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);

    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));
    const QByteArray good = rx(comm);

    // 300 bytes of babble take 313 ms on the wire: what came within the
    // 150 ms after the answer's first byte is read with it, and the reply
    // fails.
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(0));
    QVERIFY(comm.RxCount > good.size());
    QCOMPARE(rx(comm).left(good.size()), good);
  }

  void slowAnswerMissesTheTimeOutAndSpoilsTheNext() {
    auto bus = busWith(DetectorModel::DefaultAnswerDelayUs);
    FaultRule slow = FaultRule::of(FaultKind::Slow);
    slow.everyNth = 1;
    slow.address = 1;
    slow.requests = {RequestKind::PrimaryVersion};
    // 80 + 950 ms after the request: past the time-out, and (with the status
    // request sent at the time-out) 19 ms after the status answer's end and
    // 62 ms before the program reads it.
    slow.delayMs = 950;
    bus->faults().addRule(slow);
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);

    comm.SendCommand(1, Frames::CmdPrimaryVersion);
    const auto sent = now();
    QCOMPARE(comm.ReceiveReply(), uint8_t(0));
    QCOMPARE(nsBetween(sent, now()), ns(milliseconds(900) + microseconds(1)));
    // The late version reply arrives while the status reply settles: both
    // are read as one reply, which fails.
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(0));
    QCOMPARE(int(comm.RxCount), 25 + 41);
    QCOMPARE(comm.RxBuf[0], uint8_t(1));
  }
};

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TestSimulatedLine)
#include "tst_simulatedline.moc"
