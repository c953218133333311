// The firmware version buttons and the manual BIT over the simulated wire:
// the requests on the wire, what lblVer and lblBit show and for how long,
// and every refusal. On the virtual clock: every wait lasts exactly as long
// as the program says, and the test says how long.

#include "CommandRig.h"
#include "commands/FirmwareVersions.h"
#include "commands/ManualBit.h"
#include "commands/SetupTable.h"
#include "commands/VersionText.h"
#include "common/ClockTimer.h"
#include "tests/support/VirtualTime.h"

#include <QtTest>

namespace {

// The three-second displays, between the show and the hide.
constexpr qint64 DisplayUs = 3000 * 1000;
constexpr qint64 SettleUs = Communication::SettleMs * 1000;
constexpr qint64 LeadUs = Communication::LeadUs;

const char* const BitRequest = "01 C8 09 00 11 D1 5B 05 06 04 07 0E 9D D6";
const char* const PrimaryRequest = "01 C8 09 00 14 D1 5B 05 06 04 07 0E 5D E9";
const char* const SecondaryRequest = "01 C8 09 00 15 D1 5B 05 06 04 07 0E 9C 25";

struct Rig : CommandRig {
  FirmwareVersions versions{params, comm, view};
  ManualBit bit{params, comm, view};
  SetupTable setup{params, comm, view};
};

}  // namespace

class VersionsAndBitTest : public QObject {
  Q_OBJECT

 private slots:
  void primaryVersionShowsItsReplyForThreeSeconds_data();
  void primaryVersionShowsItsReplyForThreeSeconds();
  void primaryVersionWithoutReplySaysSo();
  void primaryVersionNeedsTheLink_data();
  void primaryVersionNeedsTheLink();
  void secondaryVersionSendsThreeRequestsWithoutLinkCheck_data();
  void secondaryVersionSendsThreeRequestsWithoutLinkCheck();
  void busyDuringTheDisplay();
  void nestedVersionReadClearsTheFlag();

  void bitConfirmedShowsTheLabelForThreeSeconds();
  void bitOfAFamilyWithoutBitShowsTheModelMessageOnly();
  void bitInAlarmTakesTheReplyThenRefuses();
  void bitRefusedWithoutMessage_data();
  void bitRefusedWithoutMessage();
  void bitNotConfirmed_data();
  void bitNotConfirmed();
};

void VersionsAndBitTest::primaryVersionShowsItsReplyForThreeSeconds_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<bool>("longLayout");
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("count");
  QTest::newRow("40 bytes, short layout: bytes 9..23") << 40 << false << 9 << 15;
  QTest::newRow("40 bytes, long layout: bytes 11..23") << 40 << true << 11 << 13;
  QTest::newRow("25 bytes: empty") << 25 << false << 9 << 0;
  QTest::newRow("27 bytes, long layout: empty") << 27 << true << 11 << 0;
}

void VersionsAndBitTest::primaryVersionShowsItsReplyForThreeSeconds() {
  QFETCH(int, length);
  QFETCH(bool, longLayout);
  QFETCH(int, first);
  QFETCH(int, count);
  Rig r;
  r.detector.primaryLength = length;
  r.params.LongStatusReply = longLayout;
  r.pollInFlight();
  QList<uint8_t> busyDuringDisplay;
  const auto pressed = TimeSource::current().now();
  ClockTimer::singleShot(1500, &r.comm, [&] {
    if (r.view.versionVisible) busyDuringDisplay << r.params.g_CmdBusy;
  });
  r.versions.cmdVer_Click();

  const QString expected =
      QString::fromLatin1(r.detector.versionReply(Frames::CmdPrimaryVersion, length).mid(first, count));
  QCOMPARE(r.view.events, (QStringList{"version on " + expected, "version off"}));
  QCOMPARE(usBetween(r.view.eventAt[0], r.view.eventAt[1]), DisplayUs);
  QVERIFY(!r.view.versionVisible);
  QCOMPARE(busyDuringDisplay, QList<uint8_t>{1});
  QCOMPARE(int(r.params.g_CmdBusy), 0);
  // The poll's request, then the version request, byte for byte.
  QCOMPARE(r.sentFrames().size(), 2);
  QCOMPARE(r.sentFrames().at(1), hexBytes(PrimaryRequest));
  // The status reply in flight was taken first (its first byte, then the
  // settle), the version request went out after its 5 ms lead, and its reply
  // was read 150 ms after its first byte.
  QCOMPARE(usBetween(pressed, r.sentAt[1]), usBetween(pressed, r.answerArrives(0)) + SettleUs + LeadUs);
  QCOMPARE(usBetween(pressed, r.view.eventAt[0]), usBetween(pressed, r.answerArrives(1)) + SettleUs);
}

void VersionsAndBitTest::primaryVersionWithoutReplySaysSo() {
  Rig r;
  r.statusExchange();  // a status reply of 20 bytes is left in RxBuf
  r.detector.answerVersions = false;
  const auto pressed = TimeSource::current().now();
  r.versions.cmdVer_Click();
  QCOMPARE(r.view.events, (QStringList{"version on No reply", "version off"}));
  // Nothing was in flight: the first receive waited out its 0.9 s, and so
  // did the version request's.
  QCOMPARE(r.sentAt.size(), 2);
  QCOMPARE(usBetween(pressed, r.sentAt[1]), NoReplyUs + LeadUs);
  QCOMPARE(usBetween(r.sentAt[1], r.view.eventAt[0]), NoReplyUs);
  QCOMPARE(usBetween(r.view.eventAt[0], r.view.eventAt[1]), DisplayUs);
}

void VersionsAndBitTest::primaryVersionNeedsTheLink_data() {
  QTest::addColumn<QString>("link");
  QTest::addColumn<uint32_t>("lamp");
  QTest::newRow("red lamp") << "Bad" << Colors::Red;
  QTest::newRow("white lamp, no text") << "" << Colors::White;
  QTest::newRow("green lamp, text not Good") << "Bad" << Colors::Green;
  QTest::newRow("Good on a lamp not green") << "Good" << Colors::Red;
}

void VersionsAndBitTest::primaryVersionNeedsTheLink() {
  QFETCH(QString, link);
  QFETCH(uint32_t, lamp);
  Rig r;
  r.view.link = link;
  r.view.lamp = lamp;
  r.pollInFlight();
  r.versions.cmdVer_Click();
  QVERIFY(r.view.events.isEmpty());
  QCOMPARE(r.sentFrames().size(), 1);  // the poll's own request only
  QCOMPARE(int(r.params.g_CmdBusy), 0);
  // The status reply is left to the poll.
  QVERIFY(r.comm.ReceiveReply() == 1);
  QCOMPARE(int(r.comm.RxBuf[4]), int(Frames::CmdStatus));
}

void VersionsAndBitTest::secondaryVersionSendsThreeRequestsWithoutLinkCheck_data() {
  QTest::addColumn<uint32_t>("lamp");
  QTest::addColumn<bool>("longLayout");
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("count");
  QTest::newRow("green, short layout: 20 characters") << Colors::Green << false << 9 << 20;
  QTest::newRow("green, long layout: 18 characters") << Colors::Green << true << 11 << 18;
  QTest::newRow("red lamp all the same") << Colors::Red << false << 9 << 20;
}

void VersionsAndBitTest::secondaryVersionSendsThreeRequestsWithoutLinkCheck() {
  QFETCH(uint32_t, lamp);
  QFETCH(bool, longLayout);
  QFETCH(int, first);
  QFETCH(int, count);
  Rig r;
  r.view.lamp = lamp;
  r.view.link = lamp == Colors::Green ? "Good" : "Bad";
  r.params.LongStatusReply = longLayout;
  r.detector.secondaryLength = 40;
  const auto pressed = TimeSource::current().now();
  r.versions.cmdSecVer_Click();
  QCOMPARE(r.detector.countCommands(Frames::CmdSecondaryVersion), 3);
  // After the first receive's 0.9 s (nothing was in flight), each request
  // follows the last one's reply by its settle and the lead.
  QCOMPARE(r.sentAt.size(), 3);
  QCOMPARE(usBetween(pressed, r.sentAt[0]), NoReplyUs + LeadUs);
  for (int i = 1; i < 3; ++i)
    QCOMPARE(usBetween(r.sentAt[0], r.sentAt[i]), usBetween(r.sentAt[0], r.answerArrives(i - 1)) + SettleUs + LeadUs);
  QCOMPARE(usBetween(r.sentAt[0], r.view.eventAt[0]), usBetween(r.sentAt[0], r.answerArrives(2)) + SettleUs);
  QCOMPARE(usBetween(r.view.eventAt[0], r.view.eventAt[1]), DisplayUs);
  for (const QByteArray& f : r.sentFrames()) QCOMPARE(f, hexBytes(SecondaryRequest));
  const QString expected =
      QString::fromLatin1(r.detector.versionReply(Frames::CmdSecondaryVersion, 40).mid(first, count));
  QCOMPARE(expected.size(), count);
  QCOMPARE(r.view.events, (QStringList{"version on " + expected, "version off"}));
  QCOMPARE(int(r.params.g_CmdBusy), 0);
}

void VersionsAndBitTest::busyDuringTheDisplay() {
  Rig r;
  r.statusExchange();
  int framesBefore = 0, framesAfter = 0;
  bool displayed = false;
  // Halfway through the display (the version is on from about 1.1 s).
  ClockTimer::singleShot(2500, &r.comm, [&] {
    displayed = r.view.versionVisible;
    framesBefore = r.sentFrames().size();
    r.bit.cmdBIT_Click();
    r.setup.cmdSetio_Click();
    framesAfter = r.sentFrames().size();
  });
  r.versions.cmdVer_Click();
  QVERIFY(displayed);
  QVERIFY(framesBefore > 0);
  QCOMPARE(framesAfter, framesBefore);
  QCOMPARE(r.detector.countCommands(Frames::CmdBit), 0);
  QVERIFY(r.detector.framesWithFunction(Frames::FunctionReadHolding).isEmpty());
  QVERIFY(!r.view.events.contains("bit on"));
  QCOMPARE(r.view.hides, 0);
  QVERIFY(r.view.messages.isEmpty());
}

void VersionsAndBitTest::nestedVersionReadClearsTheFlag() {
  Rig r;
  uint8_t busyAfterInner = 0xFF;
  bool outerStillShowing = false;
  ClockTimer::singleShot(2000, &r.comm, [&] {
    r.versions.cmdVer_Click();
    busyAfterInner = r.params.g_CmdBusy;
    outerStillShowing = r.view.versionVisible;
  });
  r.versions.cmdSecVer_Click();
  // The inner read ends first and clears the flag under the outer one.
  QCOMPARE(int(busyAfterInner), 0);
  QVERIFY(!outerStillShowing);  // the inner one hid lblVer on its way out
  QCOMPARE(int(r.params.g_CmdBusy), 0);
}

void VersionsAndBitTest::bitConfirmedShowsTheLabelForThreeSeconds() {
  Rig r;
  r.statusExchange();
  r.pollInFlight();
  const auto pressed = TimeSource::current().now();
  r.bit.cmdBIT_Click();
  QCOMPARE(r.view.events, (QStringList{"bit on", "bit off"}));
  QCOMPARE(usBetween(r.view.at("bit on"), r.view.at("bit off")), DisplayUs);
  // The reply in flight, the lead, the BIT reply 150 ms after its first
  // byte, and back after the display.
  QCOMPARE(r.sentAt.size(), 3);
  QCOMPARE(usBetween(pressed, r.sentAt[2]), usBetween(pressed, r.answerArrives(1)) + SettleUs + LeadUs);
  QCOMPARE(usBetween(pressed, r.view.at("bit on")), usBetween(pressed, r.answerArrives(2)) + SettleUs);
  QCOMPARE(usBetween(r.view.at("bit off"), TimeSource::current().now()), qint64(0));
  QCOMPARE(r.detector.countCommands(Frames::CmdBit), 1);
  QCOMPARE(r.sentFrames().last(), hexBytes(BitRequest));
  QCOMPARE(int(r.comm.CmdCode), 17);
  // The BIT request left only after the status reply in flight was taken.
  QCOMPARE(r.detector.countCommands(Frames::CmdStatus), 2);
}

void VersionsAndBitTest::bitOfAFamilyWithoutBitShowsTheModelMessageOnly() {
  Rig r;
  r.detector.family = 151;
  r.detector.letter = 'A';
  r.view.letter = "A";
  QVERIFY(r.statusExchange());
  r.pollInFlight();
  VirtualTime::run(100);  // the status reply is on the line
  QVERIFY(r.line.bytesAvailable() > 0);
  r.bit.cmdBIT_Click();
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, QString("No BIT command for this detector model!"));
  QCOMPARE(r.view.messages[0].title, QString());
  QCOMPARE(r.view.messages[0].style, 64);
  QCOMPARE(r.detector.countCommands(Frames::CmdBit), 0);
  // Nothing was received: the status reply waits for the poll.
  QVERIFY(r.line.bytesAvailable() > 0);
}

void VersionsAndBitTest::bitInAlarmTakesTheReplyThenRefuses() {
  Rig r;
  r.detector.letter = 'A';
  r.view.letter = "A";
  QVERIFY(r.statusExchange());
  QCOMPARE(r.comm.RxCount, int16_t(20));
  r.detector.statusLength = 22;  // the reply in flight is told apart by its length
  r.pollInFlight();
  r.bit.cmdBIT_Click();
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, QString("BIT not allowed within ALARM level!"));
  QCOMPARE(r.view.messages[0].title, QString());
  QCOMPARE(r.view.messages[0].style, 0);
  QCOMPARE(r.detector.countCommands(Frames::CmdBit), 0);
  // One receive was made before the message: it took the reply in flight.
  QCOMPARE(r.comm.RxCount, int16_t(22));
  QCOMPARE(r.line.bytesAvailable(), qint64(0));
}

void VersionsAndBitTest::bitRefusedWithoutMessage_data() {
  QTest::addColumn<uint32_t>("lamp");
  QTest::addColumn<int>("busy");
  QTest::newRow("red lamp") << Colors::Red << 0;
  QTest::newRow("white lamp") << Colors::White << 0;
  QTest::newRow("version read running") << Colors::Green << 1;
}

void VersionsAndBitTest::bitRefusedWithoutMessage() {
  QFETCH(uint32_t, lamp);
  QFETCH(int, busy);
  Rig r;
  QVERIFY(r.statusExchange());
  r.view.lamp = lamp;
  r.params.g_CmdBusy = uint8_t(busy);
  const auto pressed = TimeSource::current().now();
  r.bit.cmdBIT_Click();
  QVERIFY(r.view.events.isEmpty());
  QCOMPARE(r.detector.countCommands(Frames::CmdBit), 0);
  // Refused after the receive for the poll, which found nothing in flight.
  QCOMPARE(usBetween(pressed, TimeSource::current().now()), NoReplyUs);
}

void VersionsAndBitTest::bitNotConfirmed_data() {
  QTest::addColumn<QString>("detector");
  QTest::addColumn<bool>("answered");
  QTest::newRow("silent") << "silent" << false;
  QTest::newRow("answers with another code") << "other code" << true;
  // Byte 4 is 17, but the reply failed its check.
  QTest::newRow("bad CRC") << "bad crc" << true;
  // Nothing came, and the buffer holds an older reply whose byte 4 is 17.
  QTest::newRow("silent over an old confirmation") << "stale" << false;
}

void VersionsAndBitTest::bitNotConfirmed() {
  QFETCH(QString, detector);
  QFETCH(bool, answered);
  Rig r;
  QVERIFY(r.statusExchange());
  if (detector == "silent" || detector == "stale") r.detector.answerBit = false;
  if (detector == "other code") r.detector.bitEcho = 0x20;
  if (detector == "bad crc") r.detector.bitReplyBadCrc = true;
  if (detector == "stale") r.comm.RxBuf[4] = Frames::CmdBit;
  const auto pressed = TimeSource::current().now();
  r.bit.cmdBIT_Click();
  QVERIFY(r.view.events.isEmpty());
  QCOMPARE(r.detector.countCommands(Frames::CmdBit), 1);
  // The receive for the poll (nothing in flight), the lead, the request's
  // RTS hold, then the BIT reply: 150 ms after its first byte, or the
  // time-out.
  QCOMPARE(r.sentAt.size(), 2);
  QCOMPARE(usBetween(pressed, r.sentAt[1]), NoReplyUs + LeadUs);
  const auto rtsDown = r.sentAt[1] + r.hold(Frames::CommandFrameLength);
  QCOMPARE(
      usBetween(r.sentAt[1], TimeSource::current().now()),
      answered ? usBetween(r.sentAt[1], r.answerArrives(1)) + SettleUs : usBetween(r.sentAt[1], rtsDown) + NoReplyUs);
  // The button works again at once: a second press sends again.
  r.bit.cmdBIT_Click();
  QCOMPARE(r.detector.countCommands(Frames::CmdBit), 2);
  QVERIFY(r.view.events.isEmpty());
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(VersionsAndBitTest)
#include "tst_versions_and_bit.moc"
