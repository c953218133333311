// The commands against the detector simulator, with the polling loop
// running as in the program: what the operator sees and what the simulated
// detector ends up holding. On the virtual clock, so the detector's own
// timing (its BIT steps) meets the program's waits exactly.

#include "FakeMainWindow.h"
#include "commands/AddressChange.h"
#include "commands/FirmwareVersions.h"
#include "commands/ManualBit.h"
#include "commands/SetupTable.h"
#include "commands/ui/CommandWindows.h"
#include "commands/ui/frmNewAddr.h"
#include "commands/ui/frmSetup.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "monitoring/StatusPoller.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"
#include "tests/support/VirtualTime.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace {

struct Rig {
  QTemporaryDir dir;
  DetectorBus bus;
  std::shared_ptr<DetectorModel> detector;
  SimulatedLine line;
  Communication comm{&line};
  Parameters params;
  FakeMainWindow view;
  QWidget main;
  CommTuning tuning{params, comm};
  StatusPoller poller{params, comm, tuning, view};
  // Each cycleFinished is recorded with its arguments; run() reads the first argument of each
  // entry as whether that cycle succeeded.
  QSignalSpy cycles{&poller, &StatusPoller::cycleFinished};
  FirmwareVersions versions{params, comm, view};
  ManualBit bit{params, comm, view};
  AddressChange change{params, comm, view};
  SetupTable table{params, comm, view};
  CommandWindows windows{change, table};

  // Members are built in declaration order, so line, comm, tuning, poller and the commands already
  // exist here. They take references to earlier members and are destroyed in reverse order. The
  // bus is given the detector and set to serve the line before the line is opened. The view's
  // address starts at the detector's own address, so the first poll asks the right station.
  explicit Rig(const DetectorModel::Settings& settings) {
    detector = std::make_shared<DetectorModel>(settings);
    bus.addDetector(detector);
    bus.serveOn(line);
    line.open();
    params.dataDir = dir.path();
    main.show();
    view.window = &main;
    view.address = QString::number(settings.address);
    // A wait for cycles ends on the cycle that completes it.
    QObject::connect(&poller, &StatusPoller::cycleFinished, &poller, [] { EventWait::wakeAll(); });
    // Polling starts only once the line is open, the data directory is set and the main window is
    // shown and handed to the view.
    poller.PollDetector();
  }
  // Setup and new-address windows a test left open are collected as QPointers first, then deleted.
  // A widget already destroyed in the meantime leaves a null pointer, and deleting null does
  // nothing.
  ~Rig() {
    QList<QPointer<QWidget>> left;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<frmSetup*>(w) || qobject_cast<frmNewAddr*>(w)) left << w;
    for (const auto& w : left) delete w.data();
  }

  // Runs until n more poll cycles have ended.
  QList<bool> run(int n) {
    // The count is taken before waiting, so only cycles that end during this call are returned.
    const int start = cycles.count();
    // The virtual time allowed grows with n: n = 3 gives 3 × 1500 + 3000 = 7500 ms. The predicate
    // ends the wait as soon as the spy has start + n entries.
    EventWait::forMs(n * 1500 + 3000, [&] { return cycles.count() >= start + n; });
    QList<bool> out;
    // The result is capped at n entries even if more cycles ended. It is shorter than n if the
    // wait ran out first.
    for (int i = start; i < cycles.count() && i < start + n; ++i) out << cycles.at(i).at(0).toBool();
    return out;
  }

  // Polls until the detector has been found and identified.
  bool connected() {
    // At most ten single cycles are run while identification, the green lamp or the model name is
    // still missing. The return value checks only identification and the lamp.
    for (int i = 0; i < 10 && !(params.IdentDone && view.lamp == Colors::Green && !view.model.isEmpty()); ++i) run(1);
    return params.IdentDone && view.lamp == Colors::Green;
  }

  // Only a visible window counts, so after the window closes this returns null even if the widget
  // still exists.
  static frmSetup* setupWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<frmSetup*>(w); s && s->isVisible()) return s;
    return nullptr;
  }
  static frmNewAddr* newAddrDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<frmNewAddr*>(w); d && d->isVisible()) return d;
    return nullptr;
  }
};

}  // namespace

class CommandsOnSimulatorTest : public QObject {
  Q_OBJECT

 private slots:
  void versionsOfAQfVa_data();
  void versionsOfAQfVa();
  void bitRunsTheDetectorsTest();
  void bitRefusedForAVh();
  void setupReadEditWrite_data();
  void setupReadEditWrite();
  void setupWriteNotBelievedInTheWrongShape();
  void newAddressThroughTheDialog();
  void steppingAwayShowsTheDisconnectionOnTheThirdFailure();
};

void CommandsOnSimulatorTest::versionsOfAQfVa_data() {
  QTest::addColumn<int>("layout");
  QTest::newRow("short layout") << int(ReplyLayout::Short);
  QTest::newRow("long layout") << int(ReplyLayout::Long);
}

void CommandsOnSimulatorTest::versionsOfAQfVa() {
  QFETCH(int, layout);
  auto settings = DetectorModel::defaultsFor(144, 3);
  settings.layout = ReplyLayout(layout);
  Rig r(settings);
  QVERIFY(r.connected());
  // Which layout the program detected follows the layout the simulated detector was given.
  QCOMPARE(r.params.LongStatusReply, layout == int(ReplyLayout::Long));
  r.versions.cmdVer_Click();
  // In the long layout the text starts two bytes later, in a longer reply.
  QCOMPARE(r.view.events.filter("version on"), QStringList{"version on " + QString(settings.primaryVersion)});
  r.view.events.clear();
  r.versions.cmdSecVer_Click();
  // Its field is fixed (bytes 9 or 11 to 28), padded with blanks.
  const QString secondary =
      QString(settings.secondaryVersion).leftJustified(layout == int(ReplyLayout::Long) ? 18 : 20);
  QCOMPARE(r.view.events.filter("version on"), QStringList{"version on " + secondary});
  QCOMPARE(r.detector->requestCount(RequestKind::SecondaryVersion), quint64(3));
  // Of the three cycles after the commands, the first is left unchecked; the two after it must
  // succeed.
  QCOMPARE(r.run(3).mid(1), (QList<bool>{true, true}));
  QCOMPARE(r.view.disconnections, 0);
}

void CommandsOnSimulatorTest::bitRunsTheDetectorsTest() {
  const auto settings = DetectorModel::defaultsFor(144, 3);
  Rig r(settings);
  QVERIFY(r.connected());
  r.view.lettersShown.clear();
  // When the detector took each request: its status is that of the moment.
  QList<QPair<TimeSource::TimePoint, QByteArray>> received;
  QObject::connect(&r.bus, &DetectorBus::frameReceived, &r.bus, [&](const QByteArray& frame) {
    received.append({TimeSource::current().now(), frame});
  });
  r.bit.cmdBIT_Click();
  QCOMPARE(r.view.events.filter("bit"), (QStringList{"bit on", "bit off"}));
  QCOMPARE(r.detector->bitRuns(), 1);
  // The detector goes through its test ("M", then "E") while lblBit shows;
  // polling, held for those three seconds, finds it in "E" and then back
  // in "N".
  r.run(12);
  const QStringList seen = r.view.lettersShown;
  QVERIFY2(seen.contains("E"), qPrintable(seen.join(',')));
  QVERIFY2(seen.lastIndexOf("N") > seen.indexOf("E"), qPrintable(seen.join(',')));
  QCOMPARE(r.view.disconnections, 0);
  QCOMPARE(r.view.lamp, Colors::Green);

  // Exactly: each status shown is the step of the BIT the detector was in
  // when it took that request, counted from when it took the BIT request.
  const auto bitAt = std::find_if(received.cbegin(), received.cend(), [](const auto& f) {
    return f.second.size() == Frames::CommandFrameLength && uint8_t(f.second[4]) == Frames::CmdBit;
  });
  QVERIFY(bitAt != received.cend());
  QCOMPARE(settings.bitSteps.size(), 2);
  // The step boundaries come from the durations in the settings. For example, with steps of 1 s
  // and 2 s from arrival time t, a status taken before t+1 shows M, before t+3 shows E, and later
  // shows N.
  const auto mEnds = bitAt->first + settings.bitSteps[0].duration;
  const auto eEnds = mEnds + settings.bitSteps[1].duration;
  QStringList expected;
  for (auto f = bitAt + 1; f != received.cend(); ++f)
    if (f->second.size() == Frames::CommandFrameLength && uint8_t(f->second[4]) == Frames::CmdStatus)
      expected << (f->first < mEnds ? "M" : f->first < eEnds ? "E" : "N");
  // What was shown must be the leading part of the expected sequence; polling may have shown fewer
  // statuses than were requested.
  QCOMPARE(seen, expected.mid(0, seen.size()));
  QVERIFY(!seen.contains("M"));  // the display held polling through it
}

void CommandsOnSimulatorTest::bitRefusedForAVh() {
  // For family 151 the command is refused with one message, and no BIT request reaches the
  // detector.
  Rig r(DetectorModel::defaultsFor(151, 3));
  QVERIFY(r.connected());
  r.bit.cmdBIT_Click();
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, QString("No BIT command for this detector model!"));
  QCOMPARE(r.detector->requestCount(RequestKind::Bit), quint64(0));
}

void CommandsOnSimulatorTest::setupReadEditWrite_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<int>("variant");
  QTest::addColumn<QString>("list");
  QTest::addColumn<QString>("shows");
  QTest::newRow("QF VA-4, function 6 acknowledgement") << 144 << 3 << "cmbSens"
                                                       << "45";
  QTest::newRow("QF VN-4, function 16 acknowledgement") << 96 << 3 << "cmbSensVN"
                                                        << "60";
  QTest::newRow("QD WC, function 16 acknowledgement") << 113 << 0 << "cmbUVIR"
                                                      << "20";
}

void CommandsOnSimulatorTest::setupReadEditWrite() {
  QFETCH(int, family);
  QFETCH(int, variant);
  QFETCH(QString, list);
  QFETCH(QString, shows);
  auto settings = DetectorModel::defaultsFor(uint8_t(family), uint8_t(variant));
  // Bytes 5 and 7 are preset here and must come back unchanged after the write.
  settings.setup = {0x45, 0x20, 0, 0, 0, 1, 0, 10};
  Rig r(settings);
  QVERIFY(r.connected());
  r.table.cmdSetio_Click();
  frmSetup* w = Rig::setupWindow();
  QVERIFY(w);
  QVERIFY(!r.main.isVisible());
  QCOMPARE(w->lblAddress->text(), QString("1"));
  QCOMPARE(w->lblDetType->text(), r.view.model);
  // Each row names the sensitivity list its family uses, found by object name, and the text it
  // should show for the preset bytes.
  QCOMPARE(w->findChild<QComboBox*>(list)->currentText(), shows);
  QCOMPARE(w->cmbDelay->currentText(), QString("3"));
  QCOMPARE(w->cmbHeatMode->currentText(), QString("AUTO"));
  QCOMPARE(w->cmbHeatOn->currentText(), QString("10"));
  QVERIFY(w->chkAlarmL->isChecked() && w->chkAutoBit->isChecked());
  // The operator switches the alarm latch off and the delay to 30.
  w->chkAlarmL->setChecked(false);
  w->cmbDelay->setCurrentIndex(w->cmbDelay->findText("30"));
  // Families 144 and 96 expect the same first byte after the edit; the remaining row (113) expects
  // another.
  const uint8_t expectedFlags = family == 144 ? 0x44 : family == 96 ? 0x44 : 0x04;
  // F3 writes the table. On success the setup window closes, the main window returns and no
  // message is shown.
  QTest::keyClick(w, Qt::Key_F3);
  QVERIFY(!Rig::setupWindow());
  QVERIFY(r.main.isVisible());
  const auto bytes = r.detector->setupBytes();
  QCOMPARE(int(bytes[0]), int(expectedFlags));
  QCOMPARE(int(bytes[1]), 0x70);
  QCOMPARE(int(bytes[5]), 1);
  QCOMPARE(int(bytes[7]), 10);
  QCOMPARE(r.detector->requestCount(RequestKind::SetupWrite), quint64(1));
  QVERIFY(r.view.messages.isEmpty());
  QCOMPARE(r.run(3).mid(1), (QList<bool>{true, true}));
  QCOMPARE(r.view.disconnections, 0);
}

void CommandsOnSimulatorTest::setupWriteNotBelievedInTheWrongShape() {
  auto settings = DetectorModel::defaultsFor(144, 3);
  // The detector answers the write in the other acknowledgement shape.
  settings.setupAck = SetupAckShape::Function16;
  Rig r(settings);
  QVERIFY(r.connected());
  r.table.cmdSetio_Click();
  frmSetup* w = Rig::setupWindow();
  QVERIFY(w);
  QTest::keyClick(w, Qt::Key_F3);
  // The write reaches the detector four times. It ends in one message titled Setup Table, and the
  // window stays open with the operator's edits.
  QCOMPARE(r.detector->requestCount(RequestKind::SetupWrite), quint64(4));
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].title, QString("Setup Table"));
  QCOMPARE(Rig::setupWindow(), w);
  // Leaving through the exit button brings the main window back even though the write failed.
  QTest::mouseClick(w->cmdExit, Qt::LeftButton);
  QVERIFY(r.main.isVisible());
}

void CommandsOnSimulatorTest::newAddressThroughTheDialog() {
  Rig r(DetectorModel::defaultsFor(144, 3));
  QVERIFY(r.connected());
  r.change.cmdChangeAddr_Click();
  frmNewAddr* d = Rig::newAddrDialog();
  QVERIFY(d);
  // The dialog starts with the current address.
  QCOMPARE(d->txtNewAddr->text(), QString("1"));
  d->txtNewAddr->selectAll();
  QTest::keyClicks(d->txtNewAddr, "9");
  // Return sends the new address: the detector takes it, and the view's address and change-address
  // fields follow.
  QTest::keyClick(d->txtNewAddr, Qt::Key_Return);
  QVERIFY(!Rig::newAddrDialog());
  QVERIFY(r.main.isVisible());
  QCOMPARE(int(r.detector->address()), 9);
  QCOMPARE(r.detector->requestCount(RequestKind::AddressWrite), quint64(1));
  QCOMPARE(r.view.address, QString("9"));
  QCOMPARE(r.view.changeAddr, QString("9"));
  QCOMPARE(r.run(3).mid(1), (QList<bool>{true, true}));
  // The parameters hold the new address once polling cycles have run.
  QCOMPARE(int(r.params.DetAddr), 9);
  QCOMPARE(r.view.disconnections, 0);
}

void CommandsOnSimulatorTest::steppingAwayShowsTheDisconnectionOnTheThirdFailure() {
  Rig r(DetectorModel::defaultsFor(144, 3));
  QVERIFY(r.connected());
  struct Cycle {
    int address, failures;
    uint32_t lamp;
  };
  QList<Cycle> seen;
  // With no context object the lambda runs directly on the signal, recording the address, its
  // failure count and the lamp as each cycle ends.
  QObject::connect(&r.poller, &StatusPoller::cycleFinished, [&] {
    seen << Cycle{r.params.DetAddr, r.params.FailCount[r.params.DetAddr], r.view.lamp};
  });
  r.change.cmdUp_Click();  // nobody at 2
  QCOMPARE(r.view.address, QString("2"));
  r.run(5);
  QVERIFY(seen.size() >= 5);
  for (const Cycle& c : seen) {
    // Only cycles polling the empty address 2 are checked.
    if (c.address != 2) continue;
    // At address 2, one or two failures keep the lamp green, and the third turns it red.
    QCOMPARE(c.lamp, c.failures >= 3 ? Colors::Red : Colors::Green);
  }
  QCOMPARE(r.view.lamp, Colors::Red);
  r.change.cmdDown_Click();
  QCOMPARE(r.view.address, QString("1"));
  // Three cycles back at address 1 are enough for the lamp to turn green again.
  r.run(3);
  QCOMPARE(r.view.lamp, Colors::Green);
}

FLAMEDESK_VIRTUAL_TEST_MAIN(CommandsOnSimulatorTest)
#include "tst_commands_on_simulator.moc"
