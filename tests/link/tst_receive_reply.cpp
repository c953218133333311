#include "ReferenceCrc.h"
#include "ScriptedPeer.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"

#include "tests/support/VirtualTime.h"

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

QByteArray rxBytes(const Communication& comm, int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(comm.RxBuf[i]);
  return out;
}

// A detector at the far end of a simulated line, and the program's side.
struct Rig {
  ScriptedPeer peer;
  SimulatedLine line{&peer};
  Communication comm{&line};
  // When the first byte of each reply reached the program, and when
  // ReceiveReply read the reply.
  QList<TimePoint> firstBytes;
  QList<TimePoint> reads;

  Rig() {
    line.open();
    QObject::connect(&line, &SerialLine::dataArrived, &line, [this] {
      if (line.bytesAvailable() > 0 && (firstBytes.size() == reads.size())) firstBytes << now();
    });
    QObject::connect(&comm, &Communication::replyCollected, &comm, [this] { reads << now(); });
  }

  // One plain exchange, so that RxBuf and RxCount hold a known valid reply.
  bool exchange(const QByteArray& answer) {
    peer.answerEveryFrame(answer);
    comm.SendCommand(1, Frames::CmdStatus);
    return comm.ReceiveReply() == 1;
  }
};

const QByteArray ReadReply = ReferenceCrc::framedHex("0103081122334455667788");

}  // namespace

// ReceiveReply: what it accepts, what it leaves in RxBuf and RxCount, and when
// it gives up, with the reply coming over a line that takes its time per
// byte. On the virtual clock every wait is exact: the first byte of a reply
// sent 30 ms after the request is there 14 + 1 bytes and 30 ms after the
// send, and the reply is read 150 ms after that byte.
class ReceiveReplyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void judgesWhatArrived_data();
  void judgesWhatArrived();
  void replyWithPauseShorterThanSettleIsReadWhole();
  void noAnswerGivesUpAfterNineTenthsOfASecond();
  void oversizedReply_data();
  void oversizedReply();
  void bytesAfterTheReadStartTheNextReply();
};

void ReceiveReplyTest::judgesWhatArrived_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<int>("result");
  QTest::newRow("function 200") << ReferenceCrc::framedHex("01C80B004E00E803000000009000") << 1;
  QTest::newRow("function 3") << ReadReply << 1;
  QTest::newRow("function 127") << ReferenceCrc::framedHex("017F00") << 1;
  QTest::newRow("function 0") << ReferenceCrc::framedHex("010000") << 1;
  QTest::newRow("exception 0x83 with correct CRC") << ReferenceCrc::framedHex("018302") << 0;
  QTest::newRow("exception 0x80") << ReferenceCrc::framedHex("018001") << 0;
  QTest::newRow("function 199") << ReferenceCrc::framedHex("01C700") << 0;
  QTest::newRow("function 201") << ReferenceCrc::framedHex("01C900") << 0;
  QByteArray badCrc = ReadReply;
  badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.back() ^ 0x40);
  QTest::newRow("bad CRC") << badCrc << 0;
  QByteArray badBody = ReadReply;
  badBody[5] = static_cast<char>(badBody[5] ^ 0x01);
  QTest::newRow("one bit of the body flipped") << badBody << 0;
  QTest::newRow("a single byte") << QByteArray::fromHex("01") << 0;
  // Two FF bytes are their own valid CRC, but FF is no accepted function.
  QTest::newRow("FF FF") << QByteArray::fromHex("FFFF") << 0;
}

void ReceiveReplyTest::judgesWhatArrived() {
  QFETCH(QByteArray, answer);
  QFETCH(int, result);
  Rig rig;
  rig.peer.answerEveryFrame(answer);
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), result);
  // Accepted or not, the bytes that came are in the buffer.
  QCOMPARE(int(rig.comm.RxCount), int(answer.size()));
  QCOMPARE(rxBytes(rig.comm, answer.size()).toHex(' '), answer.toHex(' '));
  QCOMPARE(rig.peer.frames.size(), 1);

  const auto& sent = rig.line.transmissions().front();
  QCOMPARE(rig.firstBytes.size(), 1);
  QCOMPARE(rig.reads.size(), 1);
  QCOMPARE(nsBetween(sent.firstStart, rig.firstBytes[0]), ns(ByteTime * 15 + microseconds(ScriptedPeer::DefaultDelayUs)));
  QCOMPARE(nsBetween(rig.firstBytes[0], rig.reads[0]), ns(milliseconds(Communication::SettleMs)));
  // And ReceiveReply returned at that read, not later.
  QCOMPARE(rig.reads[0], now());
}

void ReceiveReplyTest::replyWithPauseShorterThanSettleIsReadWhole() {
  // No inter-character time-out: a reply that stalls for 80 ms after its
  // first part is still one reply.
  Rig rig;
  const QByteArray head = ReadReply.left(5);
  const QByteArray tail = ReadReply.mid(5);
  rig.peer.respond = [&](const QByteArray&) {
    const int d = ScriptedPeer::DefaultDelayUs;
    return QList<LinePeer::Answer>{{head, d}, {tail, d + 5 * 1042 + 80000}};
  };
  rig.comm.SendReadRegisters(1);
  QCOMPARE(int(rig.comm.ReceiveReply()), 1);
  QCOMPARE(int(rig.comm.RxCount), int(ReadReply.size()));
  QCOMPARE(rxBytes(rig.comm, ReadReply.size()).toHex(' '), ReadReply.toHex(' '));
  // The tail's last byte came some 92 ms after the head's first, within the
  // settle; the read waited the 150 ms from the head's first byte only.
  QCOMPARE(rig.reads.size(), 1);
  QCOMPARE(nsBetween(rig.firstBytes[0], rig.reads[0]), ns(milliseconds(Communication::SettleMs)));
}

void ReceiveReplyTest::noAnswerGivesUpAfterNineTenthsOfASecond() {
  Rig rig;
  QVERIFY(rig.exchange(ReadReply));
  const auto before = rig.comm.RxBuf;
  rig.peer.stayQuiet();
  rig.comm.SendCommand(1, Frames::CmdStatus);
  const auto start = now();
  QCOMPARE(int(rig.comm.ReceiveReply()), 0);
  // "More than 0.9 s": 0.9 s and one microsecond after the send.
  QCOMPARE(nsBetween(start, now()), ns(milliseconds(900) + microseconds(1)));
  QCOMPARE(int(rig.comm.RxCount), int(ReadReply.size()));
  QVERIFY(rig.comm.RxBuf == before);
  QCOMPARE(rig.peer.frames.size(), 2);
}

void ReceiveReplyTest::oversizedReply_data() {
  QTest::addColumn<int>("size");
  QTest::addColumn<int>("result");
  QTest::newRow("257 bytes fill the buffer exactly") << 257 << 1;
  QTest::newRow("258 bytes") << 258 << 0;
  QTest::newRow("300 bytes") << 300 << 0;
}

void ReceiveReplyTest::oversizedReply() {
  QFETCH(int, size);
  QFETCH(int, result);
  Rig rig;
  QVERIFY(rig.exchange(ReadReply));
  const auto before = rig.comm.RxBuf;

  QByteArray body = QByteArray::fromHex("0103");
  for (int i = 0; body.size() < size - 2; ++i) body += static_cast<char>(0x30 + i % 64);
  const QByteArray big = ReferenceCrc::framed(body);
  QCOMPARE(int(big.size()), size);

  // A reply this long takes longer than the settle time to arrive, so it has
  // piled up unread before the receive starts (a babbling device).
  rig.peer.answerEveryFrame(big);
  rig.comm.SendCommand(1, Frames::CmdStatus);
  rig.comm.WaitMs(15 + ScriptedPeer::DefaultDelayUs / 1000.0 + size * 1.042 + 50);
  QCOMPARE(int(rig.line.bytesAvailable()), size);
  const auto start = now();
  QCOMPARE(int(rig.comm.ReceiveReply()), result);
  // The first byte is already there: only the settle is waited.
  QCOMPARE(nsBetween(start, now()), ns(milliseconds(Communication::SettleMs)));
  QCOMPARE(rig.line.bytesAvailable(), 0);
  if (result == 1) {
    QCOMPARE(int(rig.comm.RxCount), size);
    QCOMPARE(rxBytes(rig.comm, size).toHex(' '), big.toHex(' '));
  } else {
    // Rejected whole: the previous reply stands, nothing was written into or
    // past the buffer (RxCount lies just beyond it).
    QCOMPARE(int(rig.comm.RxCount), int(ReadReply.size()));
    QVERIFY(rig.comm.RxBuf == before);
  }
}

void ReceiveReplyTest::bytesAfterTheReadStartTheNextReply() {
  Rig rig;
  const QByteArray first = ReadReply;
  const QByteArray late = ReferenceCrc::framedHex("01C8AA");
  const QByteArray second = ReferenceCrc::framedHex("0103080102030405060708");
  int frame = 0;
  rig.peer.respond = [&](const QByteArray&) {
    // The first request is answered twice: as usual and again half a second
    // later, well after the receive has read and returned.
    const int d = ScriptedPeer::DefaultDelayUs;
    if (frame++ == 0) return QList<LinePeer::Answer>{{first, d}, {late, 500000}};
    return QList<LinePeer::Answer>{{second, d}};
  };
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), 1);
  QCOMPARE(rxBytes(rig.comm, rig.comm.RxCount).toHex(' '), first.toHex(' '));

  // The late answer starts 500 ms after the request's last byte; the first
  // read was 30 ms + 1 byte + 150 ms after it.
  rig.comm.WaitMs(650);
  QCOMPARE(int(rig.line.bytesAvailable()), int(late.size()));
  QCOMPARE(nsBetween(rig.line.transmissions().front().lastEnd, rig.firstBytes[1]),
           ns(milliseconds(500) + ByteTime));

  // The next exchange reads the late bytes as the start of its reply: the
  // settle runs from the exchange's start, since a byte is already waiting.
  rig.comm.SendCommand(1, Frames::CmdStatus);
  const auto start = now();
  QCOMPARE(int(rig.comm.ReceiveReply()), 0);
  QCOMPARE(nsBetween(start, now()), ns(milliseconds(Communication::SettleMs)));
  QCOMPARE(int(rig.comm.RxCount), int(late.size() + second.size()));
  QCOMPARE(rxBytes(rig.comm, rig.comm.RxCount).toHex(' '), (late + second).toHex(' '));
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(ReceiveReplyTest)
#include "tst_receive_reply.moc"
