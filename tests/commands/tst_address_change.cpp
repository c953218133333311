// Choosing the current address by hand and giving the detector a new one,
// over the simulated wire: the set-address request byte for byte, the
// attempts and their spacing, the refusals and what the main window is
// told. On the virtual clock, so every wait is asserted to the microsecond.

#include "CommandRig.h"
#include "commands/AddressChange.h"
#include "common/NumberRules.h"
#include "tests/support/VirtualTime.h"

#include <QtTest>

namespace {

// The rig plus the address logic under test, wired to the same link, values and view. The spy
// counts the requests to open the new-address dialog.
struct Rig : CommandRig {
  AddressChange change{params, comm, view};
  QSignalSpy dialogs{&change, &AddressChange::newAddressDialogRequested};
};

}  // namespace

class AddressChangeTest : public QObject {
  Q_OBJECT

 private slots:
  void invalidNewAddressIsRefused_data();
  void invalidNewAddressIsRefused();
  void newAddressRequestByteForByte_data();
  void newAddressRequestByteForByte();
  void silentDetectorGetsFourAttemptsAndTheAddressStillChanges();
  void newAddressHasNoLeadAndLeavesFrameLenAndCmdCode();
  void pollingFollowsTheDetectorToItsNewAddress();

  void steppingAtTheEnds_data();
  void steppingAtTheEnds();
  void steppingReadsTheReplyLayout();
  void steppingWithAnEmptyAddressDoesNothing();

  void pickingFromTheListSetsTheAddress();
  void typingInTheList_data();
  void typingInTheList();

  void newAddressDialogOpensUnlessAVersionReadRuns();
  void dialogOpensWithTheCurrentAddressAndClosesOntoTheMainWindow();
};

void AddressChangeTest::invalidNewAddressIsRefused_data() {
  QTest::addColumn<QString>("entry");
  QTest::newRow("0") << "0";
  QTest::newRow("-5") << "-5";
  QTest::newRow("empty") << "";
}

// Each row is refused at once: one warning, a beep, nothing on the wire, and neither the current
// address nor the list text is touched.
void AddressChangeTest::invalidNewAddressIsRefused() {
  QFETCH(QString, entry);
  Rig r;
  r.view.address = "5";
  const auto pressed = TimeSource::current().now();
  r.change.cmdSend_Click(entry);
  QCOMPARE(usBetween(pressed, TimeSource::current().now()), qint64(0));  // refused before any wait
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, QString("Invalid Address.\rChange is not Saved!"));
  QCOMPARE(r.view.messages[0].title, QString("Warning"));
  QCOMPARE(r.view.messages[0].style, 16);
  QCOMPARE(r.view.events, (QStringList{"message Invalid Address.\rChange is not Saved!", "beep"}));
  QVERIFY(r.sentFrames().isEmpty());
  QCOMPARE(r.view.address, QString("5"));
  QCOMPARE(r.view.changeAddr, QString("1"));
}

void AddressChangeTest::newAddressRequestByteForByte_data() {
  QTest::addColumn<QString>("current");
  QTest::addColumn<QString>("entry");
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<QString>("shown");
  QTest::newRow("12 at 5") << "5"
                           << "12" << hexBytes("05 06 00 00 00 0C 88 4B") << "12";
  QTest::newRow("1 at 1") << "1"
                          << "1" << hexBytes("01 06 00 00 00 01 48 0A") << "1";
  // Rows without bytes check only the address at byte 0 and the rounded new address at byte 5, not
  // the whole frame.
  QTest::newRow("247 at 1") << "1"
                            << "247" << QByteArray() << "247";
  QTest::newRow("007 at 3") << "3"
                            << "007" << QByteArray() << "7";
  // "2.5" rounds half to even, so byte 5 carries 2 while the labels keep the text as typed. "007"
  // is shown as 7.
  QTest::newRow("2.5 at 3: byte 2, text kept") << "3"
                                               << "2.5" << QByteArray() << "2.5";
}

void AddressChangeTest::newAddressRequestByteForByte() {
  QFETCH(QString, current);
  QFETCH(QString, entry);
  QFETCH(QByteArray, request);
  QFETCH(QString, shown);
  Rig r;
  r.detector.address = uint8_t(current.toInt());
  r.view.address = current;
  const auto pressed = TimeSource::current().now();
  r.change.cmdSend_Click(entry);
  // The detector echoed: one attempt was enough.
  const auto writes = r.detector.framesWithFunction(Frames::FunctionWriteSingle);
  QCOMPARE(writes.size(), 1);
  // The receive for the poll finds nothing in flight; the request goes out
  // without a lead; its echo is read after the 500 ms wait and the 150 ms
  // settle.
  QCOMPARE(r.sentAt.size(), 1);
  QCOMPARE(usBetween(pressed, r.sentAt[0]), NoReplyUs);
  QCOMPARE(usBetween(r.sentAt[0], TimeSource::current().now()),
           qint64(AddressChange::AttemptWaitMs + Communication::SettleMs) * 1000);
  if (!request.isEmpty()) QCOMPARE(writes[0], request);
  QCOMPARE(int(uint8_t(writes[0][0])), current.toInt());
  // The byte sent is the shown text rounded half to even, so it agrees with the labels for every
  // row.
  QCOMPARE(int(uint8_t(writes[0][5])), int(NumberRules::roundHalfEven(shown.toDouble())));
  QCOMPARE(r.view.address, shown);
  QCOMPARE(r.view.changeAddr, shown);
  QVERIFY(r.view.messages.isEmpty());
}

void AddressChangeTest::silentDetectorGetsFourAttemptsAndTheAddressStillChanges() {
  Rig r;
  r.detector.echoAddressWrite = false;
  r.view.address = "1";
  const auto pressed = TimeSource::current().now();
  r.change.cmdSend_Click("9");
  const auto writes = r.detector.framesWithFunction(Frames::FunctionWriteSingle);
  QCOMPARE(writes.size(), 4);
  // Every retry repeats the first request unchanged.
  for (const QByteArray& w : writes) QCOMPARE(w, writes[0]);
  // Each attempt: the request, 500 ms, then a receive that waits out its
  // 0.9 s; the next request follows at once (no lead).
  constexpr qint64 attemptUs = AddressChange::AttemptWaitMs * 1000 + NoReplyUs;
  QCOMPARE(r.sentAt.size(), 4);
  QCOMPARE(usBetween(pressed, r.sentAt[0]), NoReplyUs);
  for (int i = 1; i < 4; ++i) QCOMPARE(usBetween(r.sentAt[i - 1], r.sentAt[i]), attemptUs);
  QCOMPARE(usBetween(r.sentAt[3], TimeSource::current().now()), attemptUs);
  // No echo ever came, yet the labels take the new address and no warning is shown.
  QCOMPARE(r.view.address, QString("9"));
  QCOMPARE(r.view.changeAddr, QString("9"));
  QVERIFY(r.view.messages.isEmpty());
}

void AddressChangeTest::newAddressHasNoLeadAndLeavesFrameLenAndCmdCode() {
  Rig r;
  QVERIFY(r.statusExchange());  // FrameLen 14, CmdCode as the poll set it
  // Set explicitly so the check below proves the address change leaves CmdCode as it found it.
  r.comm.CmdCode = Frames::CmdStatus;
  // Cleared so that transmissions() ends with the address request alone.
  r.line.clearHistory();
  r.change.cmdSend_Click("12");
  QCOMPARE(int(r.comm.FrameLen), 14);
  QCOMPARE(int(r.comm.CmdCode), int(Frames::CmdStatus));
  QVERIFY(!r.line.transmissions().empty());
  const auto& t = r.line.transmissions().back();
  QCOMPARE(t.bytes.size(), 8);
  // RTS went up right before the write, not 5 ms before it.
  SimulatedLine::Clock::time_point raised{};
  // Keeps the latest rising edge not after the write; a lead of zero means RTS rose at the very
  // moment of writing.
  for (const auto& e : r.line.rtsEdges())
    if (e.on && e.at <= t.written) raised = e.at;
  const auto leadUs = std::chrono::duration_cast<std::chrono::microseconds>(t.written - raised).count();
  QCOMPARE(leadUs, qint64(0));
  // All eight bytes arrived, so dropping RTS did not cut the request.
  QCOMPARE(t.delivered, t.bytes);
}

void AddressChangeTest::pollingFollowsTheDetectorToItsNewAddress() {
  Rig r;
  r.change.cmdSend_Click("33");
  QCOMPARE(int(r.detector.address), 33);
  QCOMPARE(r.view.address, QString("33"));
  r.detector.frames.clear();
  QVERIFY(r.statusExchange());  // the test's poll goes to the view's address
  QCOMPARE(int(uint8_t(r.detector.frames.at(0)[0])), 33);
}

void AddressChangeTest::steppingAtTheEnds_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<bool>("up");
  QTest::addColumn<QString>("to");
  QTest::newRow("up at 247") << "247" << true << "247";
  QTest::newRow("down at 1") << "1" << false << "1";
  QTest::newRow("up from 7") << "7" << true << "8";
  QTest::newRow("down from 7") << "7" << false << "6";
}

void AddressChangeTest::steppingAtTheEnds() {
  QFETCH(QString, from);
  QFETCH(bool, up);
  QFETCH(QString, to);
  Rig r;
  // The detector sits at the address the step lands on, so the status requests after the step
  // reach it. At 247 going up and at 1 going down the address stays where it is.
  r.detector.address = uint8_t(to.toInt());
  r.view.address = from;
  r.view.model = "QF VA-1";
  r.view.serial = "12345";
  r.params.MasterMode = true;
  if (up)
    r.change.cmdUp_Click();
  else
    r.change.cmdDown_Click();
  QCOMPARE(r.view.address, to);
  // A step turns MasterMode off and tells the view, clears model and serial, and sends exactly
  // three status requests, all to the new address and with nothing else.
  QVERIFY(!r.params.MasterMode);
  QVERIFY(r.view.masterModeOffShown);
  QCOMPARE(r.view.model, QString());
  QCOMPARE(r.view.serial, QString());
  QCOMPARE(r.sentCommands(Frames::CmdStatus), 3);
  QCOMPARE(r.sentFrames().size(), 3);
  for (const QByteArray& f : r.sentFrames()) QCOMPARE(f, Frames::commandFrame(uint8_t(to.toInt()), Frames::CmdStatus));
  QCOMPARE(int(r.comm.CmdCode), int(Frames::CmdStatus));
}

void AddressChangeTest::steppingReadsTheReplyLayout() {
  Rig r;
  r.detector.address = 2;
  r.detector.statusLength = 49;  // long enough for the long layout of family 144
  r.view.address = "1";
  r.change.cmdUp_Click();
  // A 49-byte reply from detector 2 sets the long-layout flag.
  QVERIFY(r.params.LongStatusReply);
  r.detector.statusLength = 20;
  r.change.cmdDown_Click();
  r.detector.address = 1;
  // The line is drained so that the last click reads only detector 1's 20-byte reply.
  VirtualTime::run(1500);  // the replies from address 2 have all arrived
  r.line.readAll();
  r.change.cmdDown_Click();  // stays at 1 and asks detector 1
  // The flag follows the latest reply read, so the short reply clears it.
  QVERIFY(!r.params.LongStatusReply);
}

// With no address text, neither step does anything: no frame, no view event, and MasterMode stays
// on.
void AddressChangeTest::steppingWithAnEmptyAddressDoesNothing() {
  Rig r;
  r.view.address = "";
  r.params.MasterMode = true;
  r.change.cmdUp_Click();
  r.change.cmdDown_Click();
  QVERIFY(r.params.MasterMode);
  QVERIFY(!r.view.masterModeOffShown);
  QVERIFY(r.sentFrames().isEmpty());
  QVERIFY(r.view.events.isEmpty());
}

void AddressChangeTest::pickingFromTheListSetsTheAddress() {
  Rig r;
  r.change.cmbChangeAddr_Click("12");
  QCOMPARE(r.view.address, QString("12"));
}

void AddressChangeTest::typingInTheList_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("listText");
  QTest::newRow("letters") << "abc"
                           << "5";
  QTest::newRow("65536") << "65536"
                         << "5";
  QTest::newRow("empty") << ""
                         << "5";
  QTest::newRow("12 stays") << "12"
                            << "12";
  QTest::newRow("65535 stays") << "65535"
                               << "65535";
}

// The list text must be a number up to 65535. Letters, 65536 and an empty entry are replaced by
// the current address "5", while 12 and 65535 are kept. The current address is never changed and
// nothing is sent.
void AddressChangeTest::typingInTheList() {
  QFETCH(QString, typed);
  QFETCH(QString, listText);
  Rig r;
  r.view.address = "5";
  r.view.changeAddr = typed;
  r.change.cmbChangeAddr_Change();
  QCOMPARE(r.view.changeAddr, listText);
  QCOMPARE(r.view.address, QString("5"));
  QVERIFY(r.sentFrames().isEmpty());
}

// A nonzero g_CmdBusy blocks both the dialog request and hiding the main window; once it is zero,
// one click gives one request and one hide.
void AddressChangeTest::newAddressDialogOpensUnlessAVersionReadRuns() {
  Rig r;
  r.params.g_CmdBusy = 1;
  r.change.cmdChangeAddr_Click();
  QCOMPARE(r.dialogs.count(), 0);
  QCOMPARE(r.view.hides, 0);
  r.params.g_CmdBusy = 0;
  r.change.cmdChangeAddr_Click();
  QCOMPARE(r.dialogs.count(), 1);
  QCOMPARE(r.view.events, QStringList{"hide"});
}

// The dialog reads the view's current address text, and closing it shows the main window again.
void AddressChangeTest::dialogOpensWithTheCurrentAddressAndClosesOntoTheMainWindow() {
  Rig r;
  r.view.address = "42";
  QCOMPARE(r.change.currentAddressText(), QString("42"));
  r.change.Form_Unload();
  QCOMPARE(r.view.events, QStringList{"show"});
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(AddressChangeTest)
#include "tst_address_change.moc"
