// The safe address change on the simulated line and the virtual clock: the
// new address is asked before it is taken, and the detector is read back
// from it afterwards. The described frames, attempts and adopted address
// stay as they were.

#include "ScanLine.h"
#include "commands/AddressChange.h"
#include "commands/LineScan.h"
#include "tests/commands/FakeMainWindow.h"
#include "tests/support/VirtualTime.h"

#include <QSignalSpy>
#include <QtTest>
#include <functional>

namespace {

struct Rig {
  ScanLine line;
  Parameters params;
  FakeMainWindow view;
  AddressChange change{params, line.comm, view};
  std::shared_ptr<DetectorModel> changed;
  QList<QByteArray> sent;
  QList<TimeSource::TimePoint> sentAt;

  explicit Rig(const std::function<void(DetectorModel::Settings&)>& tweak = {}) {
    auto settings = DetectorModel::defaultsFor(144);
    settings.address = 5;
    settings.serialNumber = 1005;
    if (tweak) tweak(settings);
    changed = std::make_shared<DetectorModel>(settings);
    line.bus.addDetector(changed);
    change.setSafeChange(true);
    view.address = "5";
    view.changeAddr = "5";
    view.serial = "1005";
    view.model = "QF VA-1";
    view.linkGood();
    QObject::connect(&line.comm, &Communication::frameSent, &line.comm, [this](const QByteArray& f) {
      sent << f;
      sentAt << TimeSource::current().now();
    });
  }

  static QByteArray setAddress(int from, int to) {
    return Frames::setAddressFrame(static_cast<uint8_t>(from), static_cast<uint8_t>(to));
  }
  void silence(RequestKind kind, int address) {
    FaultRule rule = FaultRule::of(FaultKind::NoAnswer);
    rule.everyNth = 1;
    rule.requests = {kind};
    rule.address = address;
    line.bus.faults().addRule(rule);
  }
};

constexpr double NoReplyMs = Communication::FirstByteTimeoutMs + 0.001;

}  // namespace

class SafeAddressChangeTest : public QObject {
  Q_OBJECT

 private slots:
  void freeAddressIsTakenAndReadBack();
  void occupiedAddressIsAskedAbout_data();
  void occupiedAddressIsAskedAbout();
  void acknowledgedButSilentAtTheNewAddress();
  void notAcknowledged_data();
  void notAcknowledged();
  void anotherDetectorAnswersAfterwards();
  void theSameAddressIsNotProbed();
  void anInvalidEntryStillSendsNothing();
  void offItIsTheDescribedChange();
  void anAddressTheScanFoundSharedIsRefused_data();
  void anAddressTheScanFoundSharedIsRefused();
};

void SafeAddressChangeTest::freeAddressIsTakenAndReadBack() {
  Rig r;
  r.change.cmdSend_Click("12");
  // The probe of 12, the write from 5 (echoed at once), the read-back.
  QCOMPARE(r.sent, (QList<QByteArray>{ScanLine::status(12), Rig::setAddress(5, 12), ScanLine::status(12)}));
  // Nobody at 12: the write goes out the moment the probe's 0.9 s are up.
  QCOMPARE(VirtualTime::msBetween(r.sentAt[0], r.sentAt[1]), NoReplyMs);
  QCOMPARE(r.changed->address(), 12);
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].title, QString("Set New Address"));
  QCOMPARE(r.view.messages[0].text,
           QString("The detector now answers at its new address 12: QF VA-1, serial number 1005."));
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgInformation));
  QCOMPARE(r.view.address, QString("12"));
  QCOMPARE(r.view.changeAddr, QString("12"));
}

void SafeAddressChangeTest::occupiedAddressIsAskedAbout_data() {
  QTest::addColumn<int>("answer");
  QTest::newRow("No") << 7;
  QTest::newRow("Yes") << 6;
}

void SafeAddressChangeTest::occupiedAddressIsAskedAbout() {
  QFETCH(int, answer);
  Rig r;
  auto occupant = r.line.add(12, 145, 67305985, true, 80, 1, 42);
  r.view.answer = answer;
  r.change.cmdSend_Click("12");

  QVERIFY(r.view.messages.size() >= 1);
  QCOMPARE(r.view.messages[0].title, QString("Set New Address"));
  QCOMPARE(r.view.messages[0].text, QString("Address 12 is taken: QF VB-2, serial number 67305985, answers there.\r"
                                            "Give this detector address 12 all the same?"));
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgYesNoCritical));

  if (answer != CommandView::AnswerYes) {
    // No sends nothing: the probe was all.
    QCOMPARE(r.sent, (QList<QByteArray>{ScanLine::status(12)}));
    QCOMPARE(r.view.messages.size(), 1);
    QCOMPARE(r.view.address, QString("5"));
    QCOMPARE(r.changed->address(), 5);
    return;
  }
  // Yes: the change goes on; now both answer at 12 and garble each other,
  // which the read-back tells.
  QCOMPARE(r.sent, (QList<QByteArray>{ScanLine::status(12), Rig::setAddress(5, 12), ScanLine::status(12)}));
  QCOMPARE(r.changed->address(), 12);
  QCOMPARE(occupant->address(), 12);
  QCOMPARE(r.view.messages.size(), 2);
  QCOMPARE(r.view.messages[1].text,
           QString("Address 12 answers, but its reply is unreadable (bad CRC): two detectors may share it now."));
  QCOMPARE(r.view.messages[1].style, int(CommandView::MsgCritical));
  QCOMPARE(r.view.address, QString("12"));
}

void SafeAddressChangeTest::acknowledgedButSilentAtTheNewAddress() {
  Rig r;
  // It echoes the write but never answers a status request at 12.
  r.silence(RequestKind::Status, 12);
  r.change.cmdSend_Click("12");
  QCOMPARE(r.sent, (QList<QByteArray>{ScanLine::status(12), Rig::setAddress(5, 12), ScanLine::status(12)}));
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text,
           QString("The detector did not answer at its new address 12.\rThe change is not confirmed."));
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgCritical));
  // The read-back waited its full 0.9 s after the echo had come.
  const auto told = r.view.at("message " + r.view.messages[0].text);
  QCOMPARE(VirtualTime::msBetween(r.sentAt[2], told), NoReplyMs);
  // The described behaviour stays: the new address is adopted.
  QCOMPARE(r.view.address, QString("12"));
}

void SafeAddressChangeTest::notAcknowledged_data() {
  QTest::addColumn<bool>("moved");
  // Its four echoes are lost on the line, but it took the new address.
  QTest::newRow("echo lost, detector moved") << true;
  // It refuses the write with an exception reply and stays where it is.
  QTest::newRow("refused, detector stayed") << false;
}

void SafeAddressChangeTest::notAcknowledged() {
  QFETCH(bool, moved);
  Rig r([moved](DetectorModel::Settings& s) {
    if (!moved) s.exceptions[RequestKind::AddressWrite] = 4;
  });
  if (moved) r.silence(RequestKind::AddressWrite, 5);
  r.change.cmdSend_Click("12");
  QList<QByteArray> expected{ScanLine::status(12)};
  for (int i = 0; i < AddressChange::Attempts; ++i) expected << Rig::setAddress(5, 12);
  expected << ScanLine::status(12);
  QCOMPARE(r.sent, expected);
  QCOMPARE(r.changed->address(), moved ? 12 : 5);
  QCOMPARE(r.view.messages.size(), 1);
  // Told as read back, whatever the echoes said.
  QCOMPARE(r.view.messages[0].text,
           moved ? QString("The detector now answers at its new address 12: QF VA-1, serial number 1005.")
                 : QString("The detector did not answer at its new address 12.\rThe change is not confirmed."));
  QCOMPARE(r.view.messages[0].style, int(moved ? CommandView::MsgInformation : CommandView::MsgCritical));
  QCOMPARE(r.view.address, QString("12"));
}

void SafeAddressChangeTest::anotherDetectorAnswersAfterwards() {
  // The changed detector echoes the write but refuses every status request,
  // late; the detector already at 12 answers the read-back in its place.
  Rig r([](DetectorModel::Settings& s) {
    s.exceptions[RequestKind::Status] = 4;
    s.answerDelayUs = 300000;
  });
  r.line.add(12, 144, 4242);
  r.view.answer = CommandView::AnswerYes;
  r.change.cmdSend_Click("12");
  QCOMPARE(r.sent, (QList<QByteArray>{ScanLine::status(12), Rig::setAddress(5, 12), ScanLine::status(12)}));
  QCOMPARE(r.view.messages.size(), 2);
  QCOMPARE(r.view.messages[0].text, QString("Address 12 is taken: QF VA-1, serial number 4242, answers there.\r"
                                            "Give this detector address 12 all the same?"));
  QCOMPARE(r.view.messages[1].text, QString("Address 12 answers with QF VA-1, serial number 4242, not the detector "
                                            "with serial number 1005 that was changed."));
  QCOMPARE(r.view.messages[1].style, int(CommandView::MsgCritical));
}

void SafeAddressChangeTest::theSameAddressIsNotProbed() {
  Rig r;
  r.change.cmdSend_Click("5");
  QCOMPARE(r.sent, (QList<QByteArray>{Rig::setAddress(5, 5), ScanLine::status(5)}));
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text,
           QString("The detector now answers at its new address 5: QF VA-1, serial number 1005."));
}

void SafeAddressChangeTest::anInvalidEntryStillSendsNothing() {
  Rig r;
  r.change.cmdSend_Click("0");
  QVERIFY(r.sent.isEmpty());
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, QString(AddressChange::InvalidText));
}

void SafeAddressChangeTest::offItIsTheDescribedChange() {
  Rig r;
  r.change.setSafeChange(false);
  r.line.add(12, 145, 67305985, true, 80, 1, 42);
  r.change.cmdSend_Click("12");
  // No probe, no question, no read-back: the write and its echo only.
  QCOMPARE(r.sent, (QList<QByteArray>{Rig::setAddress(5, 12)}));
  QVERIFY(r.view.messages.isEmpty());
  QCOMPARE(r.view.address, QString("12"));
}

void SafeAddressChangeTest::anAddressTheScanFoundSharedIsRefused_data() {
  QTest::addColumn<bool>("scanned");
  QTest::addColumn<bool>("secondStaysOn");  // the other detector at 5 after the scan
  QTest::addColumn<bool>("safe");
  QTest::addColumn<bool>("refused");
  QTest::newRow("still shared") << true << true << true << true;
  QTest::newRow("still shared, without the safe change") << true << true << false << true;
  // The advice followed since the scan: the one left may move.
  QTest::newRow("one left since the scan") << true << false << true << false;
  // No scan, no verdict: as before, the read-back tells what happened.
  QTest::newRow("never scanned") << false << true << true << false;
}

void SafeAddressChangeTest::anAddressTheScanFoundSharedIsRefused() {
  QFETCH(bool, scanned);
  QFETCH(bool, secondStaysOn);
  QFETCH(bool, safe);
  QFETCH(bool, refused);
  Rig r;
  auto second = r.line.add(5, 144, 1006);
  LineScan scan(r.line.comm);
  scan.setRange(1, 8);
  if (scanned) {
    QVERIFY(scan.run());
    QCOMPARE(scan.entryAt(5)->kind, ScanEntry::Kind::Conflict);
  }
  r.change.setLineScan(&scan);
  r.change.setSafeChange(safe);
  if (!secondStaysOn) second->setAddress(248);
  QSignalSpy moved(&r.change, &AddressChange::newAddressSent);
  r.sent.clear();
  r.change.cmdSend_Click("12");

  if (refused) {
    // Asked again, three garbled answers, and nothing written.
    QCOMPARE(r.sent, (QList<QByteArray>{ScanLine::status(5), ScanLine::status(5), ScanLine::status(5)}));
    QCOMPARE(r.view.messages.size(), 1);
    QCOMPARE(r.view.messages[0].title, QString("Set New Address"));
    QCOMPARE(r.view.messages[0].text,
             QString("Address 5 is shared: 2 or more detectors answer there, and a new address would move them all "
                     "together.\rTo change it: switch off all but one detector, then give it its own address."));
    QCOMPARE(r.view.messages[0].style, int(CommandView::MsgCritical));
    QCOMPARE(r.view.address, QString("5"));
    QCOMPARE(r.changed->address(), 5);
    QCOMPARE(second->address(), 5);
    QCOMPARE(moved.count(), 0);
    QCOMPARE(scan.entryAt(5)->kind, ScanEntry::Kind::Conflict);
    return;
  }
  QVERIFY(r.sent.contains(Rig::setAddress(5, 12)));
  QCOMPARE(r.view.address, QString("12"));
  QCOMPARE(moved.count(), 1);
  QCOMPARE(moved[0][0].toInt(), 5);
  QCOMPARE(moved[0][1].toInt(), 12);
  if (scanned) {
    // Looked at again first, and listed as the one detector now there.
    QCOMPARE(r.sent.first(), ScanLine::status(5));
    QCOMPARE(scan.entryAt(5)->serial, QString("1005"));
    QCOMPARE(r.changed->address(), 12);
  } else {
    QCOMPARE(r.sent.first(), ScanLine::status(12));
  }
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(SafeAddressChangeTest)
#include "tst_safe_address_change.moc"
