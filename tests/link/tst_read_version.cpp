#include "ReferenceCrc.h"
#include "ScriptedPeer.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"
#include "monitoring/ReadVersion.h"

#include "tests/support/VirtualTime.h"

#include <QSignalSpy>
#include <QtTest>
#include <chrono>

using namespace std::chrono;

namespace {

qint64 nsSince(TimeSource::TimePoint from) {
  return duration_cast<nanoseconds>(TimeSource::current().now() - from).count();
}

// A version reply of the given length: address, 200, a text, CRC.
QByteArray versionReply(int length) {
  QByteArray body = QByteArray::fromHex("01C8");
  for (int i = 0; body.size() < length - 2; ++i) body += static_cast<char>('A' + i % 26);
  return ReferenceCrc::framed(body);
}

}  // namespace

// The version query of the main window's load and of the first good poll:
// three 0x14 requests, and the reply layout guessed from the last length.
// On the virtual clock the query takes exactly as long as its waits say.
class ReadVersionTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void requestsAndLayout_data();
  void requestsAndLayout();
  void pendingReplyIsTakenOutOfTheWayFirst();
  void addressThatIsNoByteSendsNothing();
};

void ReadVersionTest::requestsAndLayout_data() {
  QTest::addColumn<QString>("addressText");
  QTest::addColumn<int>("address");
  QTest::addColumn<int>("replyLength");  // 0: the detector stays quiet
  QTest::addColumn<bool>("longBefore");
  QTest::addColumn<bool>("longAfter");
  QTest::newRow("44 bytes set the long layout") << "1" << 1 << 44 << false << true;
  QTest::newRow("43 bytes set the long layout") << "1" << 1 << 43 << false << true;
  QTest::newRow("42 bytes clear it") << "1" << 1 << 42 << true << false;
  QTest::newRow("40 bytes clear it") << "7" << 7 << 40 << true << false;
  QTest::newRow("address text with letters after it") << "12abc" << 12 << 44 << false << true;
  QTest::newRow("no answer leaves it set") << "1" << 1 << 0 << true << true;
  QTest::newRow("no answer leaves it clear") << "1" << 1 << 0 << false << false;
}

void ReadVersionTest::requestsAndLayout() {
  QFETCH(QString, addressText);
  QFETCH(int, address);
  QFETCH(int, replyLength);
  QFETCH(bool, longBefore);
  QFETCH(bool, longAfter);
  ScriptedPeer peer;
  if (replyLength > 0) peer.answerEveryFrame(versionReply(replyLength));
  SimulatedLine line(&peer);
  QVERIFY(line.open());
  Communication comm(&line);
  Parameters params;
  params.LongStatusReply = longBefore;
  comm.CmdCode = 0x20;

  const auto start = TimeSource::current().now();
  ReadVersion(comm, params, addressText);
  // Nothing is pending, so the first receive waits out its 0.9 s + 1 us;
  // then three exchanges of a 5 ms lead and either the detector's answer
  // (14 request bytes, 30 ms, the first reply byte, the 150 ms settle) or
  // another 0.9 s + 1 us.
  const auto timeOut = milliseconds(900) + microseconds(1);
  const auto exchange = replyLength > 0 ? SimulatedLine::ByteTime * 15 + microseconds(ScriptedPeer::DefaultDelayUs) +
                                              milliseconds(Communication::SettleMs)
                                        : nanoseconds(timeOut);
  QCOMPARE(nsSince(start), (timeOut + 3 * (microseconds(Communication::LeadUs) + exchange)).count());

  const QByteArray request = Frames::commandFrame(static_cast<uint8_t>(address), Frames::CmdPrimaryVersion);
  QCOMPARE(request.toHex(' '), ReferenceCrc::framed(request.left(12)).toHex(' '));
  QCOMPARE(int(uint8_t(request[4])), 0x14);
  QCOMPARE(line.transmissions().size(), size_t(3));
  for (const auto& t : line.transmissions()) QCOMPARE(t.bytes.toHex(' '), request.toHex(' '));
  QCOMPARE(peer.frames.size(), 3);
  for (const auto& f : peer.frames) QCOMPARE(f.toHex(' '), request.toHex(' '));
  QCOMPARE(params.LongStatusReply, longAfter);
  QCOMPARE(int(comm.RxCount), replyLength);
  // The status loop's command code is left alone.
  QCOMPARE(int(comm.CmdCode), 0x20);
}

void ReadVersionTest::pendingReplyIsTakenOutOfTheWayFirst() {
  // A long status reply to a poll is still on its way when the query starts;
  // it must not be mistaken for a version reply, nor left to spoil one.
  ScriptedPeer peer;
  peer.answerEveryFrame(versionReply(40));
  SimulatedLine line(&peer);
  QVERIFY(line.open());
  Communication comm(&line);
  Parameters params;
  QSignalSpy collected(&comm, &Communication::replyCollected);
  line.injectFromFarEnd(versionReply(44), 50000);
  const auto start = TimeSource::current().now();
  ReadVersion(comm, params, "1");
  // The pending reply's first byte came 50 ms + 1 byte in and was read
  // 150 ms later; the three exchanges follow back to back.
  const auto exchange = microseconds(Communication::LeadUs) + SimulatedLine::ByteTime * 15 +
                        microseconds(ScriptedPeer::DefaultDelayUs) + milliseconds(Communication::SettleMs);
  QCOMPARE(nsSince(start),
           (milliseconds(50) + SimulatedLine::ByteTime + milliseconds(Communication::SettleMs) + 3 * exchange).count());
  QCOMPARE(peer.frames.size(), 3);
  // Four reads, each of one whole reply: the pending one, then the three
  // version replies, none mixed with another.
  QCOMPARE(collected.size(), 4);
  QCOMPARE(collected[0][0].toByteArray().toHex(' '), versionReply(44).toHex(' '));
  for (int i = 1; i < 4; ++i) QCOMPARE(collected[i][0].toByteArray().toHex(' '), versionReply(40).toHex(' '));
  for (const auto& c : collected) QVERIFY(c[1].toBool());
  QCOMPARE(int(comm.RxCount), 40);
  QVERIFY(!params.LongStatusReply);
  QCOMPARE(line.bytesAvailable(), 0);
}

void ReadVersionTest::addressThatIsNoByteSendsNothing() {
  ScriptedPeer peer;
  peer.answerEveryFrame(versionReply(44));
  SimulatedLine line(&peer);
  QVERIFY(line.open());
  Communication comm(&line);
  Parameters params;
  params.LongStatusReply = false;
  const auto start = TimeSource::current().now();
  ReadVersion(comm, params, "300");
  // Only the wait for anything pending.
  QCOMPARE(nsSince(start), nanoseconds(milliseconds(900) + microseconds(1)).count());
  QCOMPARE(line.transmissions().size(), size_t(0));
  QVERIFY(peer.frames.isEmpty());
  QVERIFY(!params.LongStatusReply);
  QCOMPARE(int(comm.RxCount), 0);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(ReadVersionTest)
#include "tst_read_version.moc"
