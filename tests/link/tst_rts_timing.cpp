#include "ReferenceCrc.h"
#include "ScriptedPeer.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <vector>

using namespace std::chrono;
using Clock = std::chrono::steady_clock;

namespace {

double usBetween(Clock::time_point a, Clock::time_point b) { return duration<double, std::micro>(b - a).count(); }
double msSince(Clock::time_point t) { return duration<double, std::milli>(Clock::now() - t).count(); }

// How late RTS may drop after its hold has run out, less the time the
// scheduler kept the thread off the processor meanwhile. Measured on the
// 2-core build machine, 12 frames per row, 84 per run:
//  - quiet: raw lateness median 2 us, worst 4.5 ms over 2100 frames; less
//    the off-processor time, worst under 0.1 ms;
//  - under load (parallel builds, load average 5.5): raw median up to
//    2.4 ms, worst 50 ms; less the off-processor time, median -0.9 ms (a
//    late wake-up from the delay's sleep is counted whole but is partly
//    absorbed by its final spin), worst 4.1 ms.
// The median bound catches a hold one character (1000 us) too long on a
// quiet machine and any longer excess under load; the per-frame bound
// catches gross faults such as a hold applied twice.
constexpr double MedianLatenessToleranceUs = 500;
constexpr double WorstLatenessToleranceUs = 10000;

// Time this thread has spent runnable but waiting for a processor, by the
// scheduler's own account (/proc/thread-self/schedstat, second field, ns).
// Lateness that the machine's load caused is not the program's.
class RunQueueClock {
 public:
  RunQueueClock() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY)) {}
  ~RunQueueClock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool available() const { return fd_ >= 0; }
  double waitedUs() const {
    char buf[128] = {};
    if (fd_ < 0 || ::pread(fd_, buf, sizeof buf - 1, 0) <= 0) return 0;
    const QList<QByteArray> fields = QByteArray(buf).trimmed().split(' ');
    return fields.size() >= 2 ? fields[1].toDouble() / 1000.0 : 0;
  }

 private:
  int fd_;
};

// A line whose driver takes the bytes but never reports its transmit buffer
// drained, as a port that is wedged while it still claims to be open.
class MuteLine : public SerialLine {
 public:
  bool open(QString* = nullptr) override { return open_ = true; }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  void setRts(bool on) override { rts_ = on; }
  bool rts() const override { return rts_; }
  qint64 write(const QByteArray& bytes) override { return bytes.size(); }
  qint64 bytesAvailable() const override { return 0; }
  QByteArray readAll() override { return {}; }
  QString description() const override { return QStringLiteral("mute line"); }

 private:
  bool open_ = false;
  bool rts_ = false;
};

const QByteArray StatusReply = ReferenceCrc::framedHex("01C80B004E00E803000000009000");

}  // namespace

// The direction switching around each frame on the simulated RS-485 wire:
// RTS raised 5 ms before the first byte, dropped g_CharTime x (FrameLen + 3)
// us after the send event, and what a wrong hold does to the frame and to
// the answer.
class RtsTimingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void leadAndHold_data();
  void leadAndHold();
  void waitRtsReleasedReturnsOnceRtsDropped();
  void waitRtsReleasedReturnsWhenLineLostMidFrame();
  void waitRtsReleasedIsBoundedWithoutSendEvent();
  void shortHoldCutsLastByte_data();
  void shortHoldCutsLastByte();
  void answerWhileRtsRaisedIsLost_data();
  void answerWhileRtsRaisedIsLost();
  void cleanupTestCase();

 private:
  std::vector<double> latenessUs_;
  std::vector<double> ownLatenessUs_;
  std::vector<double> leadUs_;
};

void RtsTimingTest::leadAndHold_data() {
  QTest::addColumn<double>("charTime");
  QTest::addColumn<QString>("frame");
  QTest::addColumn<int>("holdUs");
  QTest::newRow("14 bytes at 1000") << 1000.0 << "command" << 17000;
  QTest::newRow("14 bytes at 4000") << 4000.0 << "command" << 68000;
  QTest::newRow("8 bytes at 1000") << 1000.0 << "read" << 11000;
  QTest::newRow("8 bytes at 1230") << 1230.0 << "read" << 13530;
  QTest::newRow("14 bytes at 1001.25") << 1001.25 << "command" << 17021;
  // The address change puts its own 8-byte frame in TxBuf; the hold is that
  // of the frame sent before it.
  QTest::newRow("set-address frame after a 14-byte poll") << 1000.0 << "setAddressAfterCommand" << 17000;
  QTest::newRow("set-address frame after an 8-byte read") << 1000.0 << "setAddressAfterRead" << 11000;
}

void RtsTimingTest::leadAndHold() {
  QFETCH(double, charTime);
  QFETCH(QString, frame);
  QFETCH(int, holdUs);
  SimulatedLine line;
  QVERIFY(line.open());
  // Connected before Communication's own handler, so it runs first: the
  // scheduler's account as the hold starts.
  const RunQueueClock runQueue;
  if (!runQueue.available()) qInfo("no scheduler statistics here: lateness is taken as it is");
  double waitedAtSendEvent = 0;
  connect(&line, &SerialLine::sendEvent, this, [&] { waitedAtSendEvent = runQueue.waitedUs(); });
  Communication comm(&line);
  comm.g_CharTime = charTime;

  std::vector<double> rowOwnLate;
  for (int rep = 0; rep < 12; ++rep) {
    if (frame.startsWith("setAddress")) {
      if (frame.endsWith("Read"))
        comm.SendReadRegisters(1);
      else
        comm.SendCommand(1, Frames::CmdStatus);
      QVERIFY(comm.waitRtsReleased());
      comm.TxBuf = Frames::setAddressFrame(1, 2);
    }
    line.clearHistory();
    if (frame == "command")
      comm.SendCommand(1, Frames::CmdStatus);
    else if (frame == "read")
      comm.SendReadRegisters(1);
    else
      comm.transmitTxBuf(true);
    QCOMPARE(comm.holdTimeUs(), holdUs);
    QVERIFY(comm.waitRtsReleased());
    const double offCpuUs = runQueue.waitedUs() - waitedAtSendEvent;

    const auto& edges = line.rtsEdges();
    // clearHistory() left the resting state (off); then up and down once.
    QCOMPARE(edges.size(), size_t(3));
    QVERIFY(!edges[0].on);
    QVERIFY(edges[1].on);
    QVERIFY(!edges[2].on);
    QCOMPARE(line.transmissions().size(), size_t(1));
    QCOMPARE(line.sendEvents().size(), size_t(1));
    const auto& t = line.transmissions().front();

    const double lead = usBetween(edges[1].at, t.firstStart);
    leadUs_.push_back(lead);
    QVERIFY2(lead >= 5000, qPrintable(QStringLiteral("RTS rose only %1 us before the first byte").arg(lead)));

    const double late = usBetween(line.sendEvents().front(), edges[2].at) - holdUs;
    const double ownLate = late - offCpuUs;
    latenessUs_.push_back(late);
    ownLatenessUs_.push_back(ownLate);
    rowOwnLate.push_back(ownLate);
    QVERIFY2(late >= 0, qPrintable(QStringLiteral("RTS dropped %1 us early").arg(-late)));
    QVERIFY2(
        ownLate <= WorstLatenessToleranceUs,
        qPrintable(QStringLiteral("RTS dropped %1 us late, %2 us of it off the processor").arg(late).arg(offCpuUs)));
    // Whatever the hold, RTS never drops before the frame's last byte left.
    QVERIFY(edges[2].at >= t.lastEnd);
  }
  // A hold one character too long would shift every frame by 1000 us or
  // more; the median sees that through the odd disturbed frame.
  std::sort(rowOwnLate.begin(), rowOwnLate.end());
  const double median = rowOwnLate[rowOwnLate.size() / 2];
  QVERIFY2(median <= MedianLatenessToleranceUs, qPrintable(QStringLiteral("median lateness %1 us").arg(median)));
}

void RtsTimingTest::waitRtsReleasedReturnsOnceRtsDropped() {
  SimulatedLine line;
  QVERIFY(line.open());
  Communication comm(&line);
  comm.SendCommand(1, Frames::CmdStatus);
  QVERIFY(line.rts());
  const auto start = Clock::now();
  QVERIFY(comm.waitRtsReleased());
  const double ms = msSince(start);
  QVERIFY(!line.rts());
  QVERIFY2(ms >= 17, qPrintable(QString::number(ms)));
  // It returns on the drop, not at its bound of about a second.
  QVERIFY2(ms < 500, qPrintable(QString::number(ms)));
}

void RtsTimingTest::waitRtsReleasedReturnsWhenLineLostMidFrame() {
  ScriptedPeer peer;
  peer.answerEveryFrame(StatusReply);
  SimulatedLine line(&peer);
  QVERIFY(line.open());
  Communication comm(&line);
  QSignalSpy lost(&line, &SerialLine::lineLost);
  comm.SendCommand(1, Frames::CmdStatus);
  // The converter is pulled while the frame is still on the wire, before
  // the driver could report it drained.
  line.unplug();
  const double boundMs = 14 * 1.0417 + 17 + 1000;
  auto start = Clock::now();
  comm.waitRtsReleased();
  QVERIFY2(msSince(start) <= boundMs + 100, qPrintable(QString::number(msSince(start))));
  QVERIFY(!line.rts());
  QCOMPARE(lost.count(), 1);
  // And the receive that follows gives up as usual instead of hanging.
  start = Clock::now();
  QCOMPARE(int(comm.ReceiveReply()), 0);
  QVERIFY(msSince(start) < 1200);
  QCOMPARE(int(comm.RxCount), 0);
  QVERIFY(peer.frames.isEmpty());
}

void RtsTimingTest::waitRtsReleasedIsBoundedWithoutSendEvent() {
  MuteLine line;
  QVERIFY(line.open());
  Communication comm(&line);
  comm.SendCommand(1, Frames::CmdStatus);
  const double boundMs = 14 * 1.0417 + 17 + 1000;
  const auto start = Clock::now();
  QVERIFY(!comm.waitRtsReleased());
  const double ms = msSince(start);
  qInfo("no send event: waitRtsReleased gave up after %.1f ms", ms);
  QVERIFY2(ms >= boundMs, qPrintable(QString::number(ms)));
  QVERIFY2(ms < boundMs + 300, qPrintable(QString::number(ms)));
}

void RtsTimingTest::shortHoldCutsLastByte_data() {
  QTest::addColumn<double>("charTime");
  QTest::addColumn<int>("converterHoldUs");
  QTest::addColumn<bool>("whole");
  // A 14-byte frame is 14.58 ms on the wire; the hold of 17 x g_CharTime
  // leaves 2.4 ms past its last byte at 1000 and 36.4 ms at 3000. The
  // margins are wide so that a loaded machine's late RTS drop does not
  // decide the outcome.
  QTest::newRow("converter needs 1 ms, hold leaves 2.4 ms") << 1000.0 << 1000 << true;
  QTest::newRow("converter needs 30 ms, hold leaves 2.4 ms") << 1000.0 << 30000 << false;
  QTest::newRow("converter needs 30 ms, hold leaves 36.4 ms") << 3000.0 << 30000 << true;
}

void RtsTimingTest::shortHoldCutsLastByte() {
  QFETCH(double, charTime);
  QFETCH(int, converterHoldUs);
  QFETCH(bool, whole);
  ScriptedPeer peer;
  peer.holdUs = converterHoldUs;
  // The detector answers only a whole, valid frame, and only once RTS has
  // dropped even after the longest hold here.
  peer.respond = [](const QByteArray& frame) {
    if (frame.size() != 14 || ReferenceCrc::framed(frame.left(12)) != frame) return QList<LinePeer::Answer>{};
    return QList<LinePeer::Answer>{{StatusReply, 80000}};
  };
  SimulatedLine line(&peer);
  QVERIFY(line.open());
  Communication comm(&line);
  comm.g_CharTime = charTime;
  comm.SendCommand(1, Frames::CmdStatus);
  const QByteArray sent = comm.TxBuf;
  const uint8_t result = comm.ReceiveReply();
  QCOMPARE(peer.frames.size(), 1);
  if (whole) {
    QCOMPARE(peer.frames.front().toHex(' '), sent.toHex(' '));
    QCOMPARE(int(result), 1);
  } else {
    QCOMPARE(peer.frames.front().toHex(' '), sent.left(13).toHex(' '));
    QCOMPARE(int(result), 0);
    QCOMPARE(int(comm.RxCount), 0);
  }
}

void RtsTimingTest::answerWhileRtsRaisedIsLost_data() {
  QTest::addColumn<double>("charTime");
  QTest::addColumn<int>("answerDelayUs");
  QTest::addColumn<QString>("heard");
  QTest::newRow("answer 30 ms after the frame, RTS held 2.4 ms past it") << 1000.0 << 30000 << "whole";
  QTest::newRow("answer 10 ms after the frame, RTS held 53 ms past it") << 4000.0 << 10000 << "nothing";
  QTest::newRow("answer at once, RTS held 2.4 ms past the frame") << 1000.0 << 0 << "tail";
}

void RtsTimingTest::answerWhileRtsRaisedIsLost() {
  QFETCH(double, charTime);
  QFETCH(int, answerDelayUs);
  QFETCH(QString, heard);
  // 42 bytes, 43.8 ms on the wire: longer than any RTS hold here.
  const QByteArray answer = ReferenceCrc::framed(QByteArray::fromHex("01C8") + QByteArray(38, 'v'));
  ScriptedPeer peer;
  peer.answerEveryFrame(answer, answerDelayUs);
  SimulatedLine line(&peer);
  QVERIFY(line.open());
  Communication comm(&line);
  comm.g_CharTime = charTime;
  comm.SendCommand(1, Frames::CmdStatus);
  const uint8_t result = comm.ReceiveReply();
  QCOMPARE(peer.frames.size(), 1);
  const QByteArray got = [&] {
    QByteArray b;
    for (int i = 0; i < comm.RxCount; ++i) b += static_cast<char>(comm.RxBuf[i]);
    return b;
  }();
  if (heard == "whole") {
    QCOMPARE(int(result), 1);
    QCOMPARE(got.toHex(' '), answer.toHex(' '));
  } else if (heard == "nothing") {
    QCOMPARE(int(result), 0);
    QCOMPARE(int(comm.RxCount), 0);
  } else {
    // The bytes that were on the wire while RTS was up are gone; what is
    // left is the end of the answer, and it fails its CRC.
    QCOMPARE(int(result), 0);
    QVERIFY2(got.size() > 0 && got.size() < answer.size(), qPrintable(QString::number(got.size())));
    QVERIFY(answer.endsWith(got));
    qInfo("%d of %d answer bytes lost under RTS", int(answer.size() - got.size()), int(answer.size()));
  }
}

void RtsTimingTest::cleanupTestCase() {
  auto summary = [](std::vector<double> v, const char* what) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    qInfo("%s over %zu frames: median %.1f us, 99th percentile %.1f us, worst %.1f us", what, v.size(), v[v.size() / 2],
          v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back());
  };
  summary(leadUs_, "RTS lead before the first byte");
  summary(latenessUs_, "RTS drop lateness after the hold");
  summary(ownLatenessUs_, "the same less the time spent waiting for a processor");
}

QTEST_GUILESS_MAIN(RtsTimingTest)
#include "tst_rts_timing.moc"
