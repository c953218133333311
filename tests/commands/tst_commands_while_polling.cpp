// Every command pressed while the polling loop runs: the command takes the
// status reply that was due, the poll counts that one cycle as failed and
// goes on, and the lamp stays green. On the virtual clock.

#include "CommandRig.h"
#include "commands/AddressChange.h"
#include "commands/FirmwareVersions.h"
#include "commands/ManualBit.h"
#include "commands/SetupTable.h"
#include "link/CommTuning.h"
#include "monitoring/StatusPoller.h"
#include "tests/support/VirtualTime.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

class FixedSetupWindow : public SetupWindowView {
 public:
  SetupChoices current;
  SetupChoices choices() const override { return current; }
  void showBurning(bool) override {}
};

struct Rig : CommandRig {
  QTemporaryDir dir;
  CommTuning tuning{params, comm};
  StatusPoller poller{params, comm, tuning, view};
  QSignalSpy cycles{&poller, &StatusPoller::cycleFinished};
  FirmwareVersions versions{params, comm, view};
  ManualBit bit{params, comm, view};
  AddressChange change{params, comm, view};
  SetupTable table{params, comm, view};
  FixedSetupWindow setupWindow;

  Rig() {
    params.dataDir = dir.path();
    params.IdentDone = true;
    view.lamp = Colors::White;
    view.link.clear();
    // A wait for cycles ends on the cycle that completes it.
    QObject::connect(&poller, &StatusPoller::cycleFinished, &poller, [] { EventWait::wakeAll(); });
  }

  // Lets the poll run until n more cycles have ended (a cycle takes 1.2 s
  // at most, more while a command holds it).
  QList<bool> run(int n) {
    const int start = cycles.count();
    EventWait::forMs(n * 1300 + 2000, [&] { return cycles.count() >= start + n; });
    QList<bool> out;
    for (int i = start; i < cycles.count() && i < start + n; ++i) out << cycles.at(i).at(0).toBool();
    return out;
  }
};

}  // namespace

class CommandsWhilePollingTest : public QObject {
  Q_OBJECT

 private slots:
  void pollingResumesAfterTheCommand_data();
  void pollingResumesAfterTheCommand();
};

void CommandsWhilePollingTest::pollingResumesAfterTheCommand_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("address");
  for (const char* c : {"BIT", "BIT refused in alarm", "primary version", "secondary version", "setup read",
                        "setup write", "new address"})
    QTest::newRow(c) << QString(c) << 1;
  QTest::newRow("cmdUp at 247") << "up" << 247;
  QTest::newRow("cmdDown at 1") << "down" << 1;
}

void CommandsWhilePollingTest::pollingResumesAfterTheCommand() {
  QFETCH(QString, command);
  QFETCH(int, address);
  Rig r;
  r.detector.address = uint8_t(address);
  r.view.address = QString::number(address);
  r.poller.PollDetector();
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QCOMPARE(r.view.lamp, Colors::Green);

  // Pressed while the next status request is on its way.
  QSignalSpy sent(&r.comm, &Communication::frameSent);
  QObject::connect(&r.comm, &Communication::frameSent, &r.comm, [] { EventWait::wakeAll(); });
  QVERIFY(EventWait::forMs(2000, [&] { return sent.count() > 0; }));
  const auto pollSent = r.sentAt.last();
  // A cycle may end only once no command runs.
  QList<int> commandsAtCycleEnd;
  QList<TimeSource::TimePoint> cycleEnds;
  QObject::connect(&r.poller, &StatusPoller::cycleFinished, &r.poller, [&] {
    commandsAtCycleEnd << r.comm.activeCommands();
    cycleEnds << TimeSource::current().now();
  });
  const int cyclesBefore = int(r.cycles.count());
  if (command == "BIT") r.bit.cmdBIT_Click();
  if (command == "BIT refused in alarm") {
    r.view.letter = "A";
    r.bit.cmdBIT_Click();
  }
  if (command == "primary version") r.versions.cmdVer_Click();
  if (command == "secondary version") r.versions.cmdSecVer_Click();
  if (command == "setup read") {
    QSignalSpy opened(&r.table, &SetupTable::setupWindowRequested);
    r.table.cmdSetio_Click();
    QCOMPARE(opened.count(), 1);
  }
  if (command == "setup write") {
    r.setupWindow.current.family = 144;
    r.setupWindow.current.address = "1";
    QVERIFY(r.table.cmdOK_Click(r.setupWindow));
  }
  if (command == "new address") {
    r.change.cmdSend_Click("9");
    QCOMPARE(int(r.detector.address), 9);
  }
  if (command == "up") r.change.cmdUp_Click();
  if (command == "down") r.change.cmdDown_Click();
  const auto commandEnded = TimeSource::current().now();
  const QList<bool> after = r.run(4);
  // The command took the reply the poll was waiting for: the interrupted
  // cycle fails, the moment the command returns or at its own time-out,
  // whichever is later, and the next one starts at once.
  QVERIFY(cycleEnds.size() >= 2);
  QCOMPARE(r.cycles.at(cyclesBefore).at(0).toBool(), false);
  QCOMPARE(usBetween(pollSent, cycleEnds[0]), std::max(usBetween(pollSent, commandEnded), NoReplyUs));
  const auto nextRequest = std::find_if(r.sentAt.cbegin(), r.sentAt.cend(), [&](auto t) { return t > cycleEnds[0]; });
  QVERIFY(nextRequest != r.sentAt.cend());
  QCOMPARE(usBetween(cycleEnds[0], *nextRequest), qint64(Communication::LeadUs));
  QCOMPARE(after.size(), 4);
  // Only the interrupted cycle fails; the rest find the detector.
  QCOMPARE(after.mid(1), (QList<bool>{true, true, true}));
  QCOMPARE(r.view.disconnections, 0);
  QCOMPARE(r.view.lamp, Colors::Green);
  QCOMPARE(r.view.link, QString("Good"));
  QVERIFY(commandsAtCycleEnd.size() >= 4);
  QCOMPARE(commandsAtCycleEnd.count(0), commandsAtCycleEnd.size());
  if (command == "new address") QCOMPARE(int(uint8_t(sent.last().at(0).toByteArray()[0])), 9);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(CommandsWhilePollingTest)
#include "tst_commands_while_polling.moc"
