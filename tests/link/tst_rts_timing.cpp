#include "ReferenceCrc.h"
#include "ScriptedPeer.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"

#include "tests/support/VirtualTime.h"

#include <QSignalSpy>
#include <QtTest>
#include <chrono>

using namespace std::chrono;
using TimePoint = TimeSource::TimePoint;

namespace {

TimePoint now() { return TimeSource::current().now(); }
// Nanoseconds, so that a byte's 1041667 ns on the wire compares exactly.
qint64 nsBetween(TimePoint from, TimePoint to) { return duration_cast<nanoseconds>(to - from).count(); }
qint64 ns(nanoseconds d) { return d.count(); }
constexpr auto ByteTime = SimulatedLine::ByteTime;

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
// the answer. On the virtual clock the lead and the hold are exact to the
// nanosecond; tst_rts_timing_realtime checks the same path against the
// steady clock.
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
  Communication comm(&line);
  comm.g_CharTime = charTime;

  // Frame after frame, as polling sends them: every one gets the same lead
  // and hold, nothing drifts.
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

    const auto& edges = line.rtsEdges();
    // clearHistory() left the resting state (off); then up and down once.
    QCOMPARE(edges.size(), size_t(3));
    QVERIFY(!edges[0].on);
    QVERIFY(edges[1].on);
    QVERIFY(!edges[2].on);
    QCOMPARE(line.transmissions().size(), size_t(1));
    QCOMPARE(line.sendEvents().size(), size_t(1));
    const auto& t = line.transmissions().front();

    // RTS up, 5 ms, then the bytes, which find the wire free.
    QCOMPARE(nsBetween(edges[1].at, t.written), ns(microseconds(Communication::LeadUs)));
    QCOMPARE(t.firstStart, t.written);
    // The driver takes the bytes at once: that is the send event, and the
    // hold runs from it.
    QCOMPARE(line.sendEvents().front(), t.written);
    QCOMPARE(nsBetween(line.sendEvents().front(), edges[2].at), ns(microseconds(holdUs)));
    // Never before the frame's last byte left; here the hold's margin past it.
    QCOMPARE(nsBetween(t.lastEnd, edges[2].at), ns(microseconds(holdUs) - ByteTime * t.bytes.size()));
    QVERIFY(edges[2].at >= t.lastEnd);
    // And the wait for the release ended on the drop itself.
    QCOMPARE(now(), edges[2].at);
  }
}

void RtsTimingTest::waitRtsReleasedReturnsOnceRtsDropped() {
  SimulatedLine line;
  QVERIFY(line.open());
  Communication comm(&line);
  comm.SendCommand(1, Frames::CmdStatus);
  QVERIFY(line.rts());
  const auto start = now();
  QVERIFY(comm.waitRtsReleased());
  QVERIFY(!line.rts());
  // It returns on the drop, 17 x 1000 us after the send, not at its bound
  // of about a second.
  QCOMPARE(nsBetween(start, now()), ns(microseconds(17000)));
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
  auto start = now();
  QVERIFY(comm.waitRtsReleased());
  // Closing the port dropped RTS: no wait at all.
  QCOMPARE(nsBetween(start, now()), qint64(0));
  QVERIFY(!line.rts());
  QCOMPARE(lost.count(), 1);
  // And the receive that follows gives up as usual instead of hanging.
  start = now();
  QCOMPARE(int(comm.ReceiveReply()), 0);
  QCOMPARE(nsBetween(start, now()), ns(milliseconds(900) + microseconds(1)));
  QCOMPARE(int(comm.RxCount), 0);
  QVERIFY(peer.frames.isEmpty());
}

void RtsTimingTest::waitRtsReleasedIsBoundedWithoutSendEvent() {
  MuteLine line;
  QVERIFY(line.open());
  Communication comm(&line);
  comm.SendCommand(1, Frames::CmdStatus);
  const auto start = now();
  QVERIFY(!comm.waitRtsReleased());
  // The bound: the frame's 14 x 1.0417 ms, its 17 ms hold and a second of
  // margin, 1031.5838 ms, waited to the microsecond above.
  QCOMPARE(nsBetween(start, now()), ns(microseconds(1031584)));
  QVERIFY(line.rts());
}

void RtsTimingTest::shortHoldCutsLastByte_data() {
  QTest::addColumn<double>("charTime");
  QTest::addColumn<int>("converterHoldUs");
  QTest::addColumn<bool>("whole");
  // A 14-byte frame is 14.583338 ms on the wire; the hold of 17 x g_CharTime
  // from the send event leaves 2.416662 ms past its last byte at 1000 and
  // 36.4 ms at 3000.
  QTest::newRow("converter needs 1 ms, hold leaves 2.4 ms") << 1000.0 << 1000 << true;
  QTest::newRow("converter needs 30 ms, hold leaves 2.4 ms") << 1000.0 << 30000 << false;
  QTest::newRow("converter needs 30 ms, hold leaves 36.4 ms") << 3000.0 << 30000 << true;
  // The edge, to the microsecond.
  QTest::newRow("converter needs 2416 us, hold leaves 2416.662 us") << 1000.0 << 2416 << true;
  QTest::newRow("converter needs 2417 us, hold leaves 2416.662 us") << 1000.0 << 2417 << false;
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
  QTest::addColumn<int>("lostBytes");
  // RTS drops 2.416662 ms after the request's last byte at 1000 us per
  // character and 53.416662 ms after it at 4000; an answer byte is lost
  // when it starts before that.
  QTest::newRow("answer 30 ms after the frame, RTS held 2.4 ms past it") << 1000.0 << 30000 << 0;
  QTest::newRow("answer 10 ms after the frame, RTS held 53 ms past it") << 4000.0 << 10000 << 42;
  // Bytes start at 0, 1.04 and 2.08 ms: three lost, the fourth at 3.125 ms
  // is heard.
  QTest::newRow("answer at once, RTS held 2.4 ms past the frame") << 1000.0 << 0 << 3;
  QTest::newRow("answer 2416 us after the frame: first byte lost") << 1000.0 << 2416 << 1;
  QTest::newRow("answer 2417 us after the frame: all heard") << 1000.0 << 2417 << 0;
}

void RtsTimingTest::answerWhileRtsRaisedIsLost() {
  QFETCH(double, charTime);
  QFETCH(int, answerDelayUs);
  QFETCH(int, lostBytes);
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
  // What was on the wire while RTS was up is gone; what is left is the end
  // of the answer, which fails its CRC unless it is all of it.
  QCOMPARE(got.toHex(' '), answer.mid(lostBytes).toHex(' '));
  QCOMPARE(int(result), lostBytes == 0 ? 1 : 0);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(RtsTimingTest)
#include "tst_rts_timing.moc"
