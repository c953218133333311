#include "ReferenceCrc.h"
#include "ScriptedPeer.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LineSettings.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include "tests/support/VirtualTime.h"

#include <QSignalSpy>
#include <QtTest>
#include <chrono>

using namespace std::chrono;
using TimePoint = TimeSource::TimePoint;
// An RTS edge: nanoseconds after the request was handed over, and on or off.
using Edges = QList<QPair<qint64, bool>>;

namespace {

TimePoint now() { return TimeSource::current().now(); }
qint64 nsBetween(TimePoint from, TimePoint to) { return duration_cast<nanoseconds>(to - from).count(); }
qint64 ns(nanoseconds d) { return d.count(); }
constexpr auto ByteTime = SimulatedLine::ByteTime;
constexpr auto EndSilence = Frames::FrameEndSilence;
constexpr int AnswerDelayUs = 20000;

QByteArray rxBytes(const Communication& comm, int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(comm.RxBuf[i]);
  return out;
}

LineSettings settingsOf(LineSettings::ReplyEnd end, LineSettings::Direction direction) {
  LineSettings s;
  s.replyEnd = end;
  s.direction = direction;
  return s;
}

// A 25-byte status reply; its first 12 bytes carry a CRC of their own, so
// a reply cut after them looks like a whole (shorter) status reply.
QByteArray deceptiveHead() { return ReferenceCrc::framedHex("01C814004E00E8030000"); }
QByteArray deceptiveReply() {
  return ReferenceCrc::framed(deceptiveHead() + QByteArray::fromHex("0000000000000000004E"));
}
const QByteArray StatusReply = ReferenceCrc::framedHex("01C8140020000190123400000000000000000000004E");
const QByteArray ReadReply = ReferenceCrc::framedHex("0103081122334455667788");

struct Rig {
  ScriptedPeer peer;
  SimulatedLine line{&peer};
  Communication comm{&line};
  QList<TimePoint> arrivals;  // each time bytes came
  QList<TimePoint> reads;     // each time a reply was read
  QSignalSpy sent{&comm, &Communication::frameSent};
  QSignalSpy collected{&comm, &Communication::replyCollected};
  QSignalSpy finished{&comm, &Communication::exchangeFinished};
  QSignalSpy sendEvents{&line, &SerialLine::sendEvent};
  QSignalSpy fallbacks{&comm, &Communication::directionFallback};

  explicit Rig(const LineSettings& settings, bool driverCapable = false) {
    line.setDriverCapable(driverCapable);
    line.setAutomaticConverter(settings.direction == LineSettings::Direction::Converter);
    comm.setLineSettings(settings);
    line.open();
    QObject::connect(&line, &SerialLine::dataArrived, &line, [this] { arrivals << now(); });
    QObject::connect(&comm, &Communication::replyCollected, &comm, [this] { reads << now(); });
  }

  // The reply in pieces, each gapMs after the end of the one before.
  void answerInPieces(const QList<QByteArray>& pieces, const QList<int>& gapsUs) {
    peer.respond = [pieces, gapsUs](const QByteArray&) {
      QList<LinePeer::Answer> out;
      int at = AnswerDelayUs;
      for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0) at += int(std::lround(pieces[i - 1].size() * 1e6 * 10 / 9600)) + gapsUs[i - 1];
        out.append({pieces[i], at});
      }
      return out;
    };
  }
};

}  // namespace

// The fast reply end and the three kinds of direction control, on the
// in-process wire and the virtual clock: every end of a reply and every
// edge of RTS is checked to the nanosecond.
class LineModesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void plausibleLengths_data();
  void plausibleLengths();
  void fastReplyEnd_data();
  void fastReplyEnd();
  void fixedReplyEndStillSettles();
  void chunkedAnswersOfTheSimulator_data();
  void chunkedAnswersOfTheSimulator();
  void fastModeDropsStaleBytesBeforeTheRequest();
  void direction_data();
  void direction();
  void driverFollowsTheFrameLength();
  void unsupportedDriverFallsBackOnce();
};

void LineModesTest::plausibleLengths_data() {
  QTest::addColumn<QByteArray>("frame");
  QTest::addColumn<bool>("complete");
  QTest::newRow("status reply") << StatusReply << true;
  QTest::newRow("12-byte status reply") << deceptiveHead() << true;
  QTest::newRow("function 200, 11 bytes") << ReferenceCrc::framedHex("01C814002000019012") << false;
  QTest::newRow("function 200 refusal, 5 bytes") << ReferenceCrc::framedHex("01C804") << true;
  QTest::newRow("read reply") << ReadReply << true;
  QTest::newRow("read reply, count says 10") << ReferenceCrc::framedHex("01030A1122334455667788") << false;
  QTest::newRow("write echo") << ReferenceCrc::framedHex("010600000005") << true;
  QTest::newRow("setup write echo") << ReferenceCrc::framedHex("011000010004") << true;
  QTest::newRow("write echo, 7 bytes") << ReferenceCrc::framedHex("0106000000") << false;
  QTest::newRow("exception") << ReferenceCrc::framedHex("018302") << true;
  QTest::newRow("exception, 6 bytes") << ReferenceCrc::framedHex("01830200") << false;
  QTest::newRow("unknown function 0x41") << ReferenceCrc::framedHex("0141000102") << false;
  QByteArray bad = ReadReply;
  bad[bad.size() - 1] = char(bad.back() ^ 1);
  QTest::newRow("read reply, bad CRC") << bad << false;
  QTest::newRow("four bytes") << ReferenceCrc::framedHex("0183") << false;
}

void LineModesTest::plausibleLengths() {
  QFETCH(QByteArray, frame);
  QFETCH(bool, complete);
  QCOMPARE(Frames::isCompleteReply(frame), complete);
}

void LineModesTest::fastReplyEnd_data() {
  QTest::addColumn<QList<QByteArray>>("pieces");
  QTest::addColumn<QList<int>>("gapsUs");
  QTest::addColumn<int>("result");
  QTest::addColumn<QByteArray>("read");
  // How long after the last byte came the reply was read: 3.5 characters
  // of silence, or the USB silence, and the character a byte started inside
  // it would have taken to come.
  QTest::addColumn<qint64>("endNs");
  const qint64 frameEnd = ns(EndSilence + Frames::CharTime);
  const qint64 usb = ns(milliseconds(LineSettings::DefaultUsbSilenceMs) + Frames::CharTime);

  QTest::newRow("status reply") << QList<QByteArray>{StatusReply} << QList<int>{} << 1 << StatusReply << frameEnd;
  QTest::newRow("read reply") << QList<QByteArray>{ReadReply} << QList<int>{} << 1 << ReadReply << frameEnd;
  const QByteArray exception = ReferenceCrc::framedHex("018302");
  QTest::newRow("exception reply") << QList<QByteArray>{exception} << QList<int>{} << 0 << exception << frameEnd;
  const QByteArray unknown = ReferenceCrc::framedHex("0141000102");
  QTest::newRow("unknown function ends on silence")
      << QList<QByteArray>{unknown} << QList<int>{} << 1 << unknown << usb;
  QByteArray bad = StatusReply;
  bad[bad.size() - 1] = char(bad.back() ^ 1);
  QTest::newRow("bad CRC ends on silence") << QList<QByteArray>{bad} << QList<int>{} << 0 << bad << usb;
  QTest::newRow("paused 15 ms in the middle")
      << QList<QByteArray>{StatusReply.left(9), StatusReply.mid(9)} << QList<int>{15000} << 1 << StatusReply
      << frameEnd;
  QTest::newRow("three pieces")
      << QList<QByteArray>{ReadReply.left(3), ReadReply.mid(3, 4), ReadReply.mid(7)} << QList<int>{19000, 12000} << 1
      << ReadReply << frameEnd;
  // The head is a valid 12-byte status reply by itself; the rest follows
  // within 3.5 characters and must not be left behind.
  QTest::newRow("late byte after a frame-shaped head")
      << QList<QByteArray>{deceptiveHead(), deceptiveReply().mid(12)} << QList<int>{3000} << 1 << deceptiveReply()
      << frameEnd;
  QTest::newRow("pause longer than the USB silence")
      << QList<QByteArray>{StatusReply.left(9), StatusReply.mid(9)} << QList<int>{25000} << 0 << StatusReply.left(9)
      << usb;
}

void LineModesTest::fastReplyEnd() {
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(QList<int>, gapsUs);
  QFETCH(int, result);
  QFETCH(QByteArray, read);
  QFETCH(qint64, endNs);
  Rig rig(settingsOf(LineSettings::ReplyEnd::Fast, LineSettings::Direction::Program));
  rig.answerInPieces(pieces, gapsUs);
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), result);
  QCOMPARE(rxBytes(rig.comm, rig.comm.RxCount).toHex(' '), read.toHex(' '));
  QCOMPARE(rig.reads.size(), 1);
  QCOMPARE(rig.reads[0], now());
  // The last byte read came at the last arrival before the read.
  TimePoint lastByte{};
  for (const TimePoint t : rig.arrivals)
    if (t <= rig.reads[0]) lastByte = t;
  QCOMPARE(nsBetween(lastByte, rig.reads[0]), endNs);
  // One frame, one send event, one reply, one exchange: what listeners see.
  QCOMPARE(rig.sent.count(), 1);
  QCOMPARE(rig.sendEvents.count(), 1);
  QCOMPARE(rig.collected.count(), 1);
  QCOMPARE(rig.finished.count(), 1);
}

void LineModesTest::fixedReplyEndStillSettles() {
  // The same paused reply in the fixed mode: read 150 ms after its first
  // byte, as always, and whole.
  Rig rig(LineSettings{});
  rig.answerInPieces({StatusReply.left(9), StatusReply.mid(9)}, {15000});
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), 1);
  QCOMPARE(int(rig.comm.RxCount), int(StatusReply.size()));
  QCOMPARE(nsBetween(rig.arrivals.first(), rig.reads[0]), ns(milliseconds(Communication::SettleMs)));
}

void LineModesTest::chunkedAnswersOfTheSimulator_data() {
  QTest::addColumn<int>("replyEnd");
  QTest::addColumn<int>("gapMs");
  QTest::addColumn<int>("result");
  const int fast = int(LineSettings::ReplyEnd::Fast);
  const int fixed = int(LineSettings::ReplyEnd::Fixed);
  QTest::newRow("fast, 16 ms between the pieces: whole") << fast << 16 << 1;
  QTest::newRow("fast, 19 ms between the pieces: whole") << fast << 19 << 1;
  QTest::newRow("fast, 30 ms between the pieces: cut, never a shorter reply") << fast << 30 << 0;
  QTest::newRow("fixed, 30 ms between the pieces: whole after 150 ms") << fixed << 30 << 1;
}

void LineModesTest::chunkedAnswersOfTheSimulator() {
  // The project's own detector simulator with its "chunked" fault: every
  // status answer arrives in two pieces, as through a USB converter.
  QFETCH(int, replyEnd);
  QFETCH(int, gapMs);
  QFETCH(int, result);
  QString error;
  const auto bus = Scenario::parse(QStringLiteral(R"({ "detectors": [ { "address": 1, "family": "VA", "serial": 4242 } ],
      "faults": [ { "type": "chunked", "every": 1, "requests": ["status"], "keep": 7, "gapMs": %1 } ] })")
                                       .arg(gapMs)
                                       .toUtf8(),
                                   &error);
  QVERIFY2(bus, qPrintable(error));
  SimulatedLine line(bus.get());
  bus->serveOn(line);
  line.setAutomaticConverter(true);
  Communication comm(&line);
  comm.setLineSettings(settingsOf(LineSettings::ReplyEnd(replyEnd), LineSettings::Direction::Converter));
  QVERIFY(line.open());
  for (int i = 0; i < 3; ++i) {
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(int(comm.ReceiveReply()), result);
    if (result == 1) {
      QVERIFY(comm.RxCount > 7);
      QVERIFY(Frames::hasValidCrc(comm.RxBuf.data(), comm.RxCount));
    } else {
      // The first time only the first piece is taken; later the rest of
      // the answer before comes behind the request and runs into the next
      // answer's first piece. Neither holds its CRC, and neither is taken
      // for a reply.
      if (i == 0) QCOMPARE(int(comm.RxCount), 7);
      QCOMPARE(comm.lastExchange().outcome, ExchangeOutcome::BadCheck);
    }
  }
}

void LineModesTest::fastModeDropsStaleBytesBeforeTheRequest() {
  Rig rig(settingsOf(LineSettings::ReplyEnd::Fast, LineSettings::Direction::Program));
  rig.peer.answerEveryFrame(StatusReply, AnswerDelayUs);
  rig.line.injectFromFarEnd(QByteArray::fromHex("AA55"), 0);
  VirtualTime::run(10);
  QCOMPARE(rig.line.bytesAvailable(), qint64(2));
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), 1);
  QCOMPARE(rxBytes(rig.comm, rig.comm.RxCount).toHex(' '), StatusReply.toHex(' '));
}

void LineModesTest::direction_data() {
  QTest::addColumn<int>("direction");
  QTest::addColumn<bool>("driverCapable");
  // From the call of SendCommand to the first bit on the wire.
  QTest::addColumn<qint64>("startNs");
  // RTS edges as (nanoseconds after the call, raised).
  QTest::addColumn<Edges>("edges");
  // How long the far end needs RTS after the last byte.
  QTest::addColumn<int>("requiredHoldUs");
  QTest::addColumn<int>("answerDelayUs");
  const qint64 lead = ns(microseconds(Communication::LeadUs));
  const qint64 hold = ns(microseconds(17000));
  // The program's hold runs from the send event (the bytes taken by the
  // system, at the write); the driver's from the frame's last bit, so the
  // driver is given what is left of the hold after the frame's 14
  // characters, rounded up to the microsecond: RTS drops when it would have.
  const qint64 driverHold = ns(microseconds(2417));
  QTest::newRow("program") << int(LineSettings::Direction::Program) << false << lead
                           << Edges{{0, true}, {lead + hold, false}} << 2000 << AnswerDelayUs;
  QTest::newRow("driver") << int(LineSettings::Direction::Driver) << true << lead
                          << Edges{{0, true}, {lead + ns(ByteTime * 14) + driverHold, false}} << 2000
                          << AnswerDelayUs;
  // A detector that answers 5 ms after the request: RTS is down (and our
  // receiver on) by then, with the driver as with the program.
  QTest::newRow("program, prompt detector") << int(LineSettings::Direction::Program) << false << lead
                                            << Edges{{0, true}, {lead + hold, false}} << 2000 << 5000;
  QTest::newRow("driver, prompt detector")
      << int(LineSettings::Direction::Driver) << true << lead
      << Edges{{0, true}, {lead + ns(ByteTime * 14) + driverHold, false}} << 2000 << 5000;
  QTest::newRow("converter") << int(LineSettings::Direction::Converter) << false << qint64(0)
                             << Edges{} << 0 << AnswerDelayUs;
  QTest::newRow("converter, prompt detector") << int(LineSettings::Direction::Converter) << false << qint64(0)
                                              << Edges{} << 0 << 1000;
}

void LineModesTest::direction() {
  QFETCH(int, direction);
  QFETCH(bool, driverCapable);
  QFETCH(qint64, startNs);
  QFETCH(Edges, edges);
  QFETCH(int, requiredHoldUs);
  QFETCH(int, answerDelayUs);
  Rig rig(settingsOf(LineSettings::ReplyEnd::Fast, LineSettings::Direction(direction)), driverCapable);
  rig.peer.holdUs = requiredHoldUs;
  rig.peer.answerEveryFrame(StatusReply, answerDelayUs);
  rig.line.clearHistory();
  const TimePoint before = now();
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), 1);
  QCOMPARE(int(rig.comm.direction()), direction);
  QCOMPARE(rig.fallbacks.count(), 0);

  const auto& t = rig.line.transmissions().front();
  QCOMPARE(t.delivered.toHex(' '), Frames::commandFrame(1, Frames::CmdStatus).toHex(' '));
  QCOMPARE(nsBetween(before, t.firstStart), startNs);
  Edges seen;
  // The first edge is the state clearHistory() kept.
  for (size_t i = 1; i < rig.line.rtsEdges().size(); ++i)
    seen.append({nsBetween(before, rig.line.rtsEdges()[i].at), rig.line.rtsEdges()[i].on});
  QCOMPARE(seen, edges);
  // The program's own RTS request is never raised outside its own mode.
  if (direction != int(LineSettings::Direction::Program)) QVERIFY(!rig.line.rts());
  QCOMPARE(rig.sendEvents.count(), 1);
  QCOMPARE(rig.sent.count(), 1);
  QCOMPARE(rig.finished.count(), 1);
  // The reply ends 3.5 characters (and the character a byte started in them
  // would take) after its last byte, which left the far end the answer
  // delay after the request's last byte.
  QCOMPARE(nsBetween(t.lastEnd, rig.reads[0]),
           ns(microseconds(answerDelayUs) + ByteTime * StatusReply.size() + EndSilence + Frames::CharTime));
  QCOMPARE(rxBytes(rig.comm, rig.comm.RxCount).toHex(' '), StatusReply.toHex(' '));
}

void LineModesTest::driverFollowsTheFrameLength() {
  Rig rig(settingsOf(LineSettings::ReplyEnd::Fast, LineSettings::Direction::Driver), true);
  rig.peer.answerEveryFrame(ReadReply, AnswerDelayUs);
  QVERIFY(rig.line.driverDirection());
  rig.comm.SendReadRegisters(1);
  QCOMPARE(int(rig.comm.ReceiveReply()), 1);
  QCOMPARE(rig.line.driverLeadUs(), 5000);
  // 1000 us x (8 + 3) less the 8 characters on the wire, rounded up.
  QCOMPARE(rig.line.driverHoldUs(), 2667);
  rig.comm.g_CharTime = 1010;
  rig.comm.SendCommand(1, Frames::CmdStatus);
  rig.comm.ReceiveReply();
  // 1010 us x (14 + 3) less 14 characters.
  QCOMPARE(rig.line.driverHoldUs(), 2587);
  // A frame sent without the lead goes out without it.
  rig.comm.sendFrame(Frames::setAddressFrame(1, 2), false);
  QCOMPARE(rig.line.driverLeadUs(), 0);
  const auto& t = rig.line.transmissions().back();
  QCOMPARE(nsBetween(t.written, t.firstStart), qint64(0));
}

void LineModesTest::unsupportedDriverFallsBackOnce() {
  Rig rig(settingsOf(LineSettings::ReplyEnd::Fixed, LineSettings::Direction::Driver), false);
  QCOMPARE(rig.fallbacks.count(), 1);
  const QString notice = rig.fallbacks.first().first().toString();
  QCOMPARE(notice, rig.comm.directionNotice());
  QCOMPARE(notice, QStringLiteral("The port simulated detector line cannot switch RTS by itself (its driver has no "
                                  "RS-485 mode: Inappropriate ioctl for device). The program switches RTS around "
                                  "each frame as usual."));
  QCOMPARE(int(rig.comm.direction()), int(LineSettings::Direction::Program));
  // The program's switching in full: RTS up 5 ms before the frame.
  rig.peer.answerEveryFrame(StatusReply, AnswerDelayUs);
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), 1);
  const auto& t = rig.line.transmissions().back();
  QCOMPARE(nsBetween(t.written, t.firstStart), qint64(0));
  QVERIFY(!rig.line.rtsEdges().empty());
  // Opened again (a converter plugged back), it is not said twice.
  rig.line.unplug();
  rig.line.plugIn();
  QVERIFY(rig.line.open());
  QCOMPARE(rig.fallbacks.count(), 1);
  QCOMPARE(int(rig.comm.direction()), int(LineSettings::Direction::Program));
  // Another mode chosen later is taken as chosen; only the driver is not
  // asked again.
  rig.comm.setLineSettings(settingsOf(LineSettings::ReplyEnd::Fast, LineSettings::Direction::Converter));
  QCOMPARE(int(rig.comm.direction()), int(LineSettings::Direction::Converter));
  rig.comm.setLineSettings(settingsOf(LineSettings::ReplyEnd::Fixed, LineSettings::Direction::Driver));
  QCOMPARE(int(rig.comm.direction()), int(LineSettings::Direction::Program));
  QCOMPARE(rig.fallbacks.count(), 1);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(LineModesTest)
#include "tst_line_modes.moc"
