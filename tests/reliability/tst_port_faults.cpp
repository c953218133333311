// The converter pulled out and put back: while polling, in the middle of each
// command and while the setup window is open, on the in-process line and the
// virtual clock. The lamp shows a lost line, no message box does, nothing
// hangs, and polling is back by the program's own rule: the keeper tries the
// port once a second from the loss, the poll that found the line closed ends
// the moment it is back, and the next exchange reads the detector. The same
// over a real pseudo-terminal, and a port missing at start-up, are in
// tst_port_faults_pty.cpp on the real clock.

#include "PollingRig.h"
#include "WarningCounter.h"
#include "commands/FirmwareVersions.h"
#include "commands/VersionText.h"
#include "common/ClockTimer.h"
#include "link/CommandScope.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "tests/support/VirtualTime.h"

#include <QtTest>
#include <algorithm>
#include <chrono>

namespace {

using TimePoint = TimeSource::TimePoint;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const QHash<uint8_t, QString> Models{{1, "QF VA-3"}};

const QByteArray OneDetector = R"({"detectors": [{"address": 1, "family": "QF VA", "variant": 2, "serial": 20417,
    "primaryVersion": "VA 2.14 11/2019", "secondaryVersion": "DSP 1.07 03/2019",
    "setup": [69, 32, 0, 0, 0, 1, 0, 10],
    "status": [{"letter": "N", "number": 0, "ms": 3000}, {"letter": "W", "number": 8, "ms": 2000}]}]})";

TimePoint now() { return TimeSource::current().now(); }

qint64 usBetween(TimePoint from, TimePoint to) { return std::chrono::duration_cast<microseconds>(to - from).count(); }

// What a missing reply costs: "more than 0.9 s" from the start of the wait.
constexpr microseconds NoReply = milliseconds(Communication::FirstByteTimeoutMs) + microseconds(1);

// When the line went, came back, and how each cycle ended.
struct LineWatch {
  TimePoint lostAt{}, restoredAt{};
  QList<QPair<TimePoint, bool>> cycles;

  explicit LineWatch(PollingRig& r) {
    QObject::connect(&r.line, &SerialLine::lineLost, &r.line, [this] { lostAt = now(); });
    QObject::connect(&r.keeper, &LineKeeper::lineRestored, &r.keeper, [this] { restoredAt = now(); });
    QObject::connect(&r.poller, &StatusPoller::cycleFinished, &r.poller, [this](bool ok) {
      cycles.append({now(), ok});
      EventWait::wakeAll();
    });
  }

  // The first cycle to end after t that read the detector.
  std::optional<TimePoint> firstSuccessAfter(TimePoint t) const {
    for (const auto& [at, ok] : cycles)
      if (at > t && ok) return at;
    return std::nullopt;
  }
  // How the cycle ending exactly at t ended: "read", "failed" or "none".
  QString cycleEndingAt(TimePoint t) const {
    for (const auto& [at, ok] : cycles)
      if (at == t) return ok ? QStringLiteral("read") : QStringLiteral("failed");
    return QStringLiteral("none");
  }
};

// The keeper's first try at or after plugged, counting whole seconds from
// the loss.
TimePoint keeperBringsItBack(TimePoint lost, TimePoint plugged) {
  const auto retry = milliseconds(LineKeeper::RetryMs);
  auto at = lost + retry;
  while (at < plugged) at += retry;
  return at;
}

// One status exchange with the simulated detector: the 5 ms lead, the 14-byte
// request on the wire, the detector's pause, the first reply byte, the settle.
std::chrono::nanoseconds statusExchange(PollingRig& r) {
  return microseconds(Communication::LeadUs) + SimulatedLine::ByteTime * (Frames::CommandFrameLength + 1) +
         microseconds(r.bus->detectorAt(1)->settings().answerDelayUs) + milliseconds(Communication::SettleMs);
}

// What the setup window holds when Set is pressed: the detector's table
// with the delay changed to "30".
class SetupWindowStub : public SetupWindowView {
 public:
  SetupChoices current;
  int burning = 0;
  SetupChoices choices() const override { return current; }
  void showBurning(bool visible) override { burning += visible ? 1 : 0; }
};

SetupChoices changedDelay(const SetupWindowState& s) {
  SetupChoices c;
  c.family = s.family;
  c.address = s.address;
  c.sens = s.sensitivityText;
  c.heatMode = s.heatMode.value_or(QString());
  c.heatOn = s.heatOn.value_or(QString());
  c.delay = QStringLiteral("30");
  c.alarmL = s.alarmL.checked;
  c.accOnWarn = s.accOnWarn.checked;
  c.autoBit = s.autoBit.checked;
  c.alarmBit = s.alarmBit.checked;
  c.accBit = s.accBit.checked;
  c.eol = s.eol.checked;
  return c;
}

}  // namespace

class PortFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void pulledOutWhilePolling();
  void pulledOutDuringACommand_data();
  void pulledOutDuringACommand();
  void pulledOutWhileTheSetupWindowIsOpen();
};

void PortFaultsTest::pulledOutWhilePolling() {
  PollingRig r(OneDetector, Models);
  LineWatch watch(r);
  QSignalSpy lost(&r.line, &SerialLine::lineLost);
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>{true, true, true}));
  // The port comes back at different moments of the keeper's second and of
  // the poll's wait.
  for (int delayMs : {0, 430, 870}) {
    const int framesBefore = int(r.bus->receivedFrameCount());
    WarningCounter warnings;
    const TimePoint unplugged = now();
    r.line.unplug();
    QCOMPARE(usBetween(unplugged, watch.lostAt), qint64(0));
    QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
    // Nothing can go out: each cycle waits out its 0.9 s.
    for (int k = 1; k <= 3; ++k) QCOMPARE(watch.cycleEndingAt(unplugged + k * NoReply), QString("failed"));
    QCOMPARE(r.window.lamp, Colors::Red);
    QCOMPARE(r.window.link, QString("Bad"));
    QCOMPARE(r.window.letter, QString("D"));
    QVERIFY(r.keeper.lost());
    VirtualTime::run(delayMs);
    QCOMPARE(int(r.bus->receivedFrameCount()), framesBefore);  // nothing went out meanwhile
    const TimePoint plugged = now();
    r.line.plugIn();
    VTRY_COMPARE(r.window.lamp, Colors::Green);

    // Back at the keeper's next try; the poll that found the line closed
    // ends that moment, and the next one reads the detector.
    const TimePoint back = keeperBringsItBack(unplugged, plugged);
    QCOMPARE(usBetween(unplugged, watch.restoredAt), usBetween(unplugged, back));
    QCOMPARE(watch.cycleEndingAt(back), QString("failed"));
    const auto green = watch.firstSuccessAfter(plugged);
    QVERIFY(green);
    QCOMPARE(usBetween(back, *green), usBetween(back, back + statusExchange(r)));
    qInfo("pulled out while polling, back %d ms after the third failure: green %.3f ms after the port returned",
          delayMs, VirtualTime::msBetween(plugged, *green));
    QVERIFY2(warnings.count() <= 2, qPrintable(QString::number(warnings.count())));
  }
  QCOMPARE(lost.count(), 3);
  QVERIFY(r.window.messages.isEmpty());
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
}

void PortFaultsTest::pulledOutDuringACommand_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("unplugAfterMs");  // from the press
  QTest::addColumn<int>("plugAfterMs");
  // How long the command runs, from its own waits: a receive with nothing
  // coming (0.9 s + 1 us, also for a request the closed line did not take),
  // an exchange that got through (the lead, the request and the first reply
  // byte on the wire, the detector's pause, the settle), the 3 s display,
  // 500 ms between attempts. The poll holds back meanwhile, so the first
  // receive finds nothing in flight.
  QTest::addColumn<qint64>("commandNs");
  using std::chrono::nanoseconds;
  const nanoseconds none = NoReply;
  const nanoseconds exchange =
      microseconds(Communication::LeadUs) + SimulatedLine::ByteTime * (Frames::CommandFrameLength + 1) +
      microseconds(DetectorModel::DefaultAnswerDelayUs) + milliseconds(Communication::SettleMs);
  const nanoseconds display = milliseconds(FirmwareVersions::DisplayMs);
  const nanoseconds attemptWait = milliseconds(SetupTable::AttemptWaitMs);
  // The RTS hold after the 8-byte read request, at the untuned 1000 us a character.
  const nanoseconds readHold = microseconds(1000 * (Frames::ReadFrameLength + 3));
  const auto row = [](const char* command, const char* when, int unplug, int plug, nanoseconds ns) {
    QTest::newRow(qPrintable(QString("%1, %2").arg(command, when)))
        << QString(command) << unplug << plug << qint64(ns.count());
  };
  // At once: out from the press, back at the keeper's try 2 s later.
  // After its request: out at 120 ms, back at 1120 ms, before the second
  // receive.
  row("BIT", "pulled out at once", 0, 1500, 2 * none);
  row("BIT", "pulled out after its request", 120, 400, 2 * none);
  row("primary version", "pulled out at once", 0, 1500, 2 * none + display);
  row("primary version", "pulled out after its request", 120, 400, 2 * none + display);
  row("secondary version", "pulled out at once", 0, 1500, 3 * none + exchange + display);
  row("secondary version", "pulled out after its request", 120, 400, 2 * none + 2 * exchange + display);
  row("setup read", "pulled out at once", 0, 1500, 2 * none + milliseconds(SetupTable::ReadWaitMs) + none);
  row("setup read", "pulled out after its request", 120, 400,
      2 * none + microseconds(Communication::LeadUs) + readHold + milliseconds(SetupTable::ReadWaitMs) +
          milliseconds(Communication::SettleMs));
  // Four attempts that all find the line out; or back at 2040 ms, in time
  // for the second.
  row("setup write", "pulled out for good", 0, 6000, none + 4 * (attemptWait + none));
  row("setup write", "back for its last attempts", 40, 1500,
      none + (attemptWait + none) + microseconds(Communication::LeadUs) + attemptWait +
          milliseconds(Communication::SettleMs));
}

void PortFaultsTest::pulledOutDuringACommand() {
  QFETCH(QString, command);
  QFETCH(int, unplugAfterMs);
  QFETCH(int, plugAfterMs);
  QFETCH(qint64, commandNs);
  PollingRig r(OneDetector, Models);
  LineWatch watch(r);
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>{true, true, true}));

  // The setup write starts from a table the window really showed.
  SetupWindowStub setupWindow;
  if (command == "setup write") {
    QObject::disconnect(&r.setup, &SetupTable::setupWindowRequested, nullptr, nullptr);
    QObject::connect(&r.setup, &SetupTable::setupWindowRequested,
                     [&](const SetupWindowState& s) { setupWindow.current = changedDelay(s); });
    r.setup.cmdSetio_Click();
    QVERIFY(!setupWindow.current.address.isEmpty());
    QCOMPARE(r.run(2).size(), 2);
  }
  const auto before = r.bus->detectorAt(1)->setupBytes();

  const TimePoint pressed = now();
  ClockTimer::singleShot(unplugAfterMs, &r.line, [&] { r.line.unplug(); });
  ClockTimer::singleShot(plugAfterMs, &r.line, [&] { r.line.plugIn(); });
  bool written = false;
  TimePoint commandEnded{};
  {
    // The poll starts its next cycle the moment the last command returns,
    // lead included; this scope keeps it waiting until the end is noted.
    CommandScope noting(r.comm);
    if (command == "BIT") r.bit.cmdBIT_Click();
    if (command == "primary version") r.versions.cmdVer_Click();
    if (command == "secondary version") r.versions.cmdSecVer_Click();
    if (command == "setup read") r.setup.cmdSetio_Click();
    if (command == "setup write") written = r.setup.cmdOK_Click(setupWindow);
    commandEnded = now();
  }
  QCOMPARE(r.comm.activeCommands(), 0);
  QCOMPARE(qint64((commandEnded - pressed).count()), commandNs);

  // The port back and the command over: the poll reads the detector again.
  // (The lamp may never have turned: a command costs the poll one cycle,
  // and the line was out for few.)
  VTRY_VERIFY_WITH_TIMEOUT(watch.firstSuccessAfter(pressed), 10000);
  QCOMPARE(usBetween(pressed, watch.lostAt), qint64(unplugAfterMs) * 1000);
  const TimePoint back = keeperBringsItBack(watch.lostAt, pressed + milliseconds(plugAfterMs));
  QCOMPARE(usBetween(pressed, watch.restoredAt), usBetween(pressed, back));
  // The poll waits for the command; then, on a line that is back, its next
  // exchange reads the detector; on one still out, the poll that finds it
  // closed ends when it returns, and the next exchange reads it.
  const TimePoint ready = std::max(back, commandEnded);
  const TimePoint answeredAt = *watch.firstSuccessAfter(pressed);
  qInfo("%s: command %.3f ms, detector read %.3f ms after port and command were back", qPrintable(command),
        VirtualTime::msBetween(pressed, commandEnded), VirtualTime::msBetween(ready, answeredAt));
  QCOMPARE(usBetween(ready, answeredAt), usBetween(ready, ready + statusExchange(r)));
  QCOMPARE(r.window.lamp, Colors::Green);
  QCOMPARE(r.run(2), (QList<bool>{true, true}));

  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
  if (command.startsWith("setup write")) {
    // The table in the detector is the old one or the new one, and the
    // window closed only when the detector confirmed the new one; a write
    // that was not confirmed is the operator's one message.
    const auto after = r.bus->detectorAt(1)->setupBytes();
    auto expectedNew = before;
    expectedNew[1] = 0x70;
    QVERIFY(after == before || after == expectedNew);
    if (written) QVERIFY(after == expectedNew);
    QCOMPARE(r.window.messages.size(), written ? 0 : 1);
    if (!written) QVERIFY(r.window.messages.first().contains(SetupTable::NotConfirmedText));
    // Pulled out for good, no attempt got out; back in time, a later one did.
    QCOMPARE(written, plugAfterMs < 6000);
  } else {
    QVERIFY2(r.window.messages.isEmpty(), qPrintable(r.window.messages.join('\n')));
  }
  if (command.contains("version") && !r.window.versionText.isEmpty())
    QVERIFY(r.window.versionText == QString::fromLatin1(VersionText::NoReply) ||
            r.window.truthFor(1)->versions.contains(r.window.versionText));
}

void PortFaultsTest::pulledOutWhileTheSetupWindowIsOpen() {
  PollingRig r(OneDetector, Models);
  LineWatch watch(r);
  SetupWindowStub setupWindow;
  QObject::disconnect(&r.setup, &SetupTable::setupWindowRequested, nullptr, nullptr);
  QObject::connect(&r.setup, &SetupTable::setupWindowRequested, [&](const SetupWindowState& s) {
    r.window.setupWindowOpened(s);
    setupWindow.current = changedDelay(s);
  });
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>{true, true, true}));
  r.setup.cmdSetio_Click();
  QCOMPARE(r.window.setupWindows, 1);
  QVERIFY(!r.window.mainVisible);

  // Polling goes on behind the window and shows the loss there.
  const TimePoint unplugged = now();
  r.line.unplug();
  QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
  QCOMPARE(r.window.lamp, Colors::Red);
  QVERIFY(!r.window.mainVisible);

  // Set with the converter out: four attempts, nothing confirmed, the
  // window stays open with the operator's choices.
  const auto before = r.bus->detectorAt(1)->setupBytes();
  const auto framesBefore = r.bus->receivedFrameCount();
  QVERIFY(!r.setup.cmdOK_Click(setupWindow));
  QCOMPARE(r.window.messages.size(), 1);
  QCOMPARE(r.bus->detectorAt(1)->setupBytes(), before);
  QCOMPARE(r.bus->receivedFrameCount(), framesBefore);

  const TimePoint plugged = now();
  r.line.plugIn();
  VTRY_COMPARE(r.window.lamp, Colors::Green);
  const TimePoint back = keeperBringsItBack(unplugged, plugged);
  QCOMPARE(usBetween(unplugged, watch.restoredAt), usBetween(unplugged, back));
  const auto green = watch.firstSuccessAfter(plugged);
  QVERIFY(green);
  QCOMPARE(usBetween(back, *green), usBetween(back, back + statusExchange(r)));
  qInfo("setup window open: green %.3f ms after the port returned", VirtualTime::msBetween(plugged, *green));

  // Set again: the detector takes the new table.
  QVERIFY(r.setup.cmdOK_Click(setupWindow));
  QCOMPARE(int(r.bus->detectorAt(1)->setupBytes()[1]), 0x70);
  r.setup.Form_Unload();
  QVERIFY(r.window.mainVisible);
  QCOMPARE(r.window.messages.size(), 1);
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(PortFaultsTest)
#include "tst_port_faults.moc"
