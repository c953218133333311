// Reading the setup table and writing it back over the simulated wire: the
// requests byte for byte, the acknowledgement of each family, the attempts,
// the spacing of the attempts and the refusals, on the virtual clock.

#include "CommandRig.h"
#include "commands/SetupTable.h"
#include "common/ClockTimer.h"
#include "tests/support/VirtualTime.h"

#include <QtTest>

// Lets the spy's recorded QVariant arguments carry a SetupWindowState, which openedState takes
// back out with value<>().
Q_DECLARE_METATYPE(SetupWindowState)

namespace {

// The setup window as far as the write sees it.
class FakeSetupWindow : public SetupWindowView {
 public:
  // What every call to choices() returns, read again at each attempt;
  // writeTakesTheChoicesOfEachAttempt changes it while a write is still under way.
  SetupChoices current;
  // The showBurning calls in order; a write that runs its course leaves exactly "burning on" then
  // "burning off".
  QStringList events;
  SetupChoices choices() const override { return current; }
  void showBurning(bool visible) override { events << (visible ? "burning on" : "burning off"); }
};

struct Rig : CommandRig {
  // Declared in the derived struct, so it is built after the CommandRig base, whose params, comm
  // and view it takes by reference.
  SetupTable table{params, comm, view};
  // One entry per window request, holding the state as argument 0; count() == 0 means the window
  // never opened.
  QSignalSpy windows{&table, &SetupTable::setupWindowRequested};
  QList<TimeSource::TimePoint> windowAt;
  FakeSetupWindow window;

  Rig() {
    // The table is the connection's context, so the lambda is dropped with it; the virtual-clock
    // time it records lets the test measure from the read request to the window.
    QObject::connect(&table, &SetupTable::setupWindowRequested, &table,
                     [this] { windowAt << TimeSource::current().now(); });
    // The eight register bytes the detector reports; with an unchanged window they come back in
    // the write frame checked in writeConfirmedOnce as 45 20 00 00 00 01 00 0A, where 10 is
    // written as 0A.
    detector.setup = {0x45, 0x20, 0, 0, 0, 1, 0, 10};
    // Family 144 in the low byte and variant 3 above it, in the family + 256 * variant form.
    params.g_ModelCode = 144 + 256 * 3;
    params.g_SerialNo = 12345;
    view.model = "QF VA-4";
    view.serial = "12345";
  }

  // Needs at least one recorded request, since last() on an empty spy is undefined.
  SetupWindowState openedState() const { return windows.last().at(0).value<SetupWindowState>(); }

  // What the window would hand back unchanged for a VA.
  SetupChoices vaChoices() const {
    SetupChoices c;
    c.family = 144;
    c.address = "1";
    c.sens = "45";
    // The two checked flags, matching the opened state, in which only alarmL and autoBit are
    // checked.
    c.alarmL = c.autoBit = true;
    c.delay = "3";
    c.heatMode = "AUTO";
    c.heatOn = "10";
    return c;
  }
};

}  // namespace

class SetupTableTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before any test, so the type is registered before any Rig builds its spy.
  void initTestCase() { qRegisterMetaType<SetupWindowState>(); }
  void openingReadsTheRegistersAndFillsTheWindow();
  void openingIsRefusedSilently_data();
  void openingIsRefusedSilently();
  void writeConfirmedOnce_data();
  void writeConfirmedOnce();
  void writeNotConfirmedKeepsTheWindow_data();
  void writeNotConfirmedKeepsTheWindow();
  void writeTakesTheChoicesOfEachAttempt();
};

void SetupTableTest::openingReadsTheRegistersAndFillsTheWindow() {
  Rig r;
  // A status request is already on the line, so the click must first take its reply before sending
  // the read.
  r.pollInFlight();
  const auto pressed = TimeSource::current().now();
  // The click runs the whole exchange on the virtual clock and returns only after it, so the
  // results are checked at once.
  r.table.cmdSetio_Click();
  QCOMPARE(r.windows.count(), 1);
  QCOMPARE(r.view.events, QStringList{"hide"});
  const auto reads = r.detector.framesWithFunction(Frames::FunctionReadHolding);
  QCOMPARE(reads.size(), 1);
  QCOMPARE(reads[0], hexBytes("01 03 00 01 00 04 15 C9"));
  // The poll's reply (first byte, settle), a second receive that finds
  // nothing (0.9 s), the lead, the read request's RTS hold (11 characters),
  // 500 ms, and the reply that came meanwhile after its settle.
  QCOMPARE(r.sentAt.size(), 2);
  // Reply of the poll at answerArrives(0), its settle, a second receive that times out, then the
  // lead before the read request goes out.
  QCOMPARE(usBetween(pressed, r.sentAt[1]),
           usBetween(pressed, r.answerArrives(0)) + Communication::SettleMs * 1000 + NoReplyUs + Communication::LeadUs);
  // From the read request: its RTS hold over ReadFrameLength characters, then the read wait and
  // the reply's settle before the window is requested.
  QCOMPARE(usBetween(r.sentAt[1], r.windowAt.value(0)),
           r.hold(Frames::ReadFrameLength).count() + (SetupTable::ReadWaitMs + Communication::SettleMs) * 1000);
  const SetupWindowState s = r.openedState();
  QCOMPARE(int(s.family), 144);
  QCOMPARE(s.address, QString("1"));
  QCOMPARE(s.model, QString("QF VA-4"));
  QCOMPARE(s.serial, QString("12345"));
  QCOMPARE(s.sensitivityList, SensitivityList::Sens);
  QCOMPARE(s.sensitivityText, QString("45"));
  QCOMPARE(s.delay, QString("3"));
  QCOMPARE(s.heatMode, std::optional<QString>("AUTO"));
  QCOMPARE(s.heatOn, std::optional<QString>("10"));
  QVERIFY(s.alarmL.checked && s.autoBit.checked);
  QVERIFY(!s.accOnWarn.checked && !s.alarmBit.checked && !s.accBit.checked && !s.eol.checked);
}

void SetupTableTest::openingIsRefusedSilently_data() {
  QTest::addColumn<QString>("situation");
  QTest::newRow("version read running") << "busy";
  QTest::newRow("lamp not green") << "red";
  QTest::newRow("no answer to the read") << "silent";
  QTest::newRow("answer is not a register read") << "status";
  QTest::newRow("address not a byte") << "300";
}

void SetupTableTest::openingIsRefusedSilently() {
  QFETCH(QString, situation);
  Rig r;
  if (situation == "busy") r.params.g_CmdBusy = 1;
  if (situation == "red") r.view.lamp = Colors::Red;
  if (situation == "silent") r.detector.answerRead = false;
  if (situation == "300") r.view.address = "300";
  if (situation == "status") {
    // A status reply stands where the read reply should.
    r.detector.answerReadWithStatus = true;
  }
  r.table.cmdSetio_Click();
  QCOMPARE(r.windows.count(), 0);
  QVERIFY(r.view.events.isEmpty());
  // In these three cases the refusal comes before any request; for "silent" and "status" the read
  // has already gone out, so it is not checked.
  if (situation == "busy" || situation == "red" || situation == "300")
    QVERIFY(r.detector.framesWithFunction(Frames::FunctionReadHolding).isEmpty());
}

void SetupTableTest::writeConfirmedOnce_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<int>("ack");
  QTest::newRow("VA answers in the function 6 shape") << 144 << int(TestDetector::SetupAck::Function6);
  QTest::newRow("VJ answers in the function 6 shape") << 152 << int(TestDetector::SetupAck::Function6);
  QTest::newRow("VN answers in the function 16 shape") << 96 << int(TestDetector::SetupAck::Function16);
  QTest::newRow("QD WC answers in the function 16 shape") << 113 << int(TestDetector::SetupAck::Function16);
}

void SetupTableTest::writeConfirmedOnce() {
  QFETCH(int, family);
  QFETCH(int, ack);
  Rig r;
  r.detector.family = uint8_t(family);
  // Chooses the shape of the write acknowledgement; a shape that differs from what the family
  // expects counts as no confirmation, as writeNotConfirmedKeepsTheWindow shows.
  r.detector.setupAck = TestDetector::SetupAck(ack);
  r.window.current = r.vaChoices();
  // The window's family follows the detector's, so the write is built for the family that answers.
  r.window.current.family = uint8_t(family);
  r.pollInFlight();
  QVERIFY(r.table.cmdOK_Click(r.window));
  const auto writes = r.detector.framesWithFunction(Frames::FunctionWriteMultiple);
  // Confirmed at the first attempt, so no second write goes out.
  QCOMPARE(writes.size(), 1);
  // The poll's reply taken first, the lead, then 500 ms and the settle.
  QCOMPARE(r.sentAt.size(), 2);
  QCOMPARE(usBetween(r.answerArrives(0), r.sentAt[1]), Communication::SettleMs * 1000 + Communication::LeadUs);
  QCOMPARE(usBetween(r.sentAt[1], TimeSource::current().now()),
           qint64(SetupTable::AttemptWaitMs + Communication::SettleMs) * 1000);
  // The bytes are given only for the VA row, whose choices match the Rig's registers.
  if (family == 144) QCOMPARE(writes[0], hexBytes("01 10 00 01 00 04 08 45 20 00 00 00 01 00 0A 7F B3"));
  QCOMPARE(r.window.events, (QStringList{"burning on", "burning off"}));
  QVERIFY(r.view.messages.isEmpty());
  QCOMPARE(int(r.comm.CmdCode), 0x12);
}

void SetupTableTest::writeNotConfirmedKeepsTheWindow_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<int>("ack");
  // From one request to the next: 500 ms, the receive (the settle after an
  // answer that came meanwhile, or the 0.9 s time-out), the lead.
  QTest::addColumn<qint64>("attemptUs");
  // For 500 ms of attempt wait and a settle of s ms: (500 + s) * 1000 + LeadUs microseconds.
  constexpr qint64 answered = (SetupTable::AttemptWaitMs + Communication::SettleMs) * 1000 + Communication::LeadUs;
  // With no answer the settle is replaced by the receive's NoReplyUs time-out.
  constexpr qint64 silent = SetupTable::AttemptWaitMs * 1000 + NoReplyUs + Communication::LeadUs;
  QTest::newRow("VA answering in the function 16 shape") << 144 << int(TestDetector::SetupAck::Function16) << answered;
  QTest::newRow("VN answering in the function 6 shape") << 96 << int(TestDetector::SetupAck::Function6) << answered;
  QTest::newRow("silent VA") << 144 << int(TestDetector::SetupAck::None) << silent;
}

void SetupTableTest::writeNotConfirmedKeepsTheWindow() {
  QFETCH(int, family);
  QFETCH(int, ack);
  QFETCH(qint64, attemptUs);
  Rig r;
  r.detector.family = uint8_t(family);
  r.detector.setupAck = TestDetector::SetupAck(ack);
  r.window.current = r.vaChoices();
  r.window.current.family = uint8_t(family);
  const auto pressed = TimeSource::current().now();
  // False after all attempts fail; four writes go out, as counted next.
  QVERIFY(!r.table.cmdOK_Click(r.window));
  const auto writes = r.detector.framesWithFunction(Frames::FunctionWriteMultiple);
  QCOMPARE(writes.size(), 4);
  QCOMPARE(r.sentAt.size(), 4);
  // No poll was in flight, so the first receive waits out NoReplyUs before the first write.
  QCOMPARE(usBetween(pressed, r.sentAt[0]), NoReplyUs + Communication::LeadUs);
  for (int i = 1; i < 4; ++i) QCOMPARE(usBetween(r.sentAt[i - 1], r.sentAt[i]), attemptUs);
  QCOMPARE(r.window.events, (QStringList{"burning on", "burning off"}));
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].title, QString("Setup Table"));
  QCOMPARE(r.view.messages[0].style, 16);
  QVERIFY(r.view.messages[0].text.contains("did not confirm the new setup"));
  // The main view is not shown again, so the setup window stays for another try.
  QVERIFY(!r.view.events.contains("show"));
}

void SetupTableTest::writeTakesTheChoicesOfEachAttempt() {
  Rig r;
  r.detector.setupAck = TestDetector::SetupAck::None;
  r.window.current = r.vaChoices();
  // The operator changes the delay while the first attempt waits.
  ClockTimer::singleShot(1200, &r.table, [&] { r.window.current.delay = "30"; });
  r.table.cmdOK_Click(r.window);
  const auto writes = r.detector.framesWithFunction(Frames::FunctionWriteMultiple);
  QCOMPARE(writes.size(), 4);
  QCOMPARE(int(uint8_t(writes[0][8])), 0x20);
  QCOMPARE(int(uint8_t(writes[3][8])), 0x70);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(SetupTableTest)
#include "tst_setup_table.moc"
