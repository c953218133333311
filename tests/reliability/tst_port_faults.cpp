// The converter pulled out and put back: while polling, in the middle of each
// command and while the setup window is open, in-process and over a real
// pseudo-terminal with flamedesk-sim; and a port that is not there when the
// program starts. The lamp shows a lost line, no message box does, nothing
// hangs, and polling is back within 2 s of the port's return.

#include "ModalBoxWatcher.h"
#include "PollingRig.h"
#include "commands/VersionText.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"
#include "shell/frmMain.h"

#include <sys/resource.h>
#include <QProcess>
#include <QtTest>
#include <algorithm>

namespace {

const QHash<uint8_t, QString> Models{{1, "QF VA-3"}};

const QByteArray OneDetector = R"({"detectors": [{"address": 1, "family": "QF VA", "variant": 2, "serial": 20417,
    "primaryVersion": "VA 2.14 11/2019", "secondaryVersion": "DSP 1.07 03/2019",
    "setup": [69, 32, 0, 0, 0, 1, 0, 10],
    "status": [{"letter": "N", "number": 0, "ms": 3000}, {"letter": "W", "number": 8, "ms": 2000}]}]})";

// Counts warnings while it lives: a lost port must not fill the log either.
class WarningCounter {
 public:
  WarningCounter() {
    count_ = 0;
    previous_ = qInstallMessageHandler(&WarningCounter::handle);
  }
  ~WarningCounter() { qInstallMessageHandler(previous_); }
  int count() const { return count_; }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg) ++count_;
    if (previous_) previous_(type, context, text);
  }
  static inline int count_ = 0;
  static inline QtMessageHandler previous_ = nullptr;
};

double processorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

QString readLine(QProcess& p, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < timeoutMs) p.waitForReadyRead(50);
  return QString::fromLocal8Bit(p.readLine()).trimmed();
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
  void pseudoTerminalPulledOutAndPutBack();
  void portNotThereAtStartUp_data();
  void portNotThereAtStartUp();
};

void PortFaultsTest::pulledOutWhilePolling() {
  PollingRig r(OneDetector, Models);
  QSignalSpy lost(&r.line, &SerialLine::lineLost);
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>{true, true, true}));
  qint64 worstMs = 0;
  // The port comes back at different moments of the keeper's second and of
  // the poll's wait.
  for (int delayMs : {0, 430, 870}) {
    const int framesBefore = int(r.bus->receivedFrameCount());
    WarningCounter warnings;
    r.line.unplug();
    QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
    QCOMPARE(r.window.lamp, Colors::Red);
    QCOMPARE(r.window.link, QString("Bad"));
    QCOMPARE(r.window.letter, QString("D"));
    QVERIFY(r.keeper.lost());
    QTest::qWait(delayMs);
    QCOMPARE(int(r.bus->receivedFrameCount()), framesBefore);  // nothing went out meanwhile
    QElapsedTimer back;
    r.line.plugIn();
    back.start();
    QTRY_COMPARE_WITH_TIMEOUT(r.window.lamp, Colors::Green, 5000);
    worstMs = std::max(worstMs, back.elapsed());
    QVERIFY2(warnings.count() <= 2, qPrintable(QString::number(warnings.count())));
  }
  qInfo("pulled out while polling: green again at most %lld ms after the port returned", worstMs);
  QVERIFY2(worstMs < 2000, qPrintable(QString::number(worstMs)));
  QCOMPARE(lost.count(), 3);
  QVERIFY(r.window.messages.isEmpty());
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
}

void PortFaultsTest::pulledOutDuringACommand_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("unplugAfterMs");  // from the press
  QTest::addColumn<int>("plugAfterMs");
  for (const char* c : {"BIT", "primary version", "secondary version", "setup read"}) {
    QTest::newRow(qPrintable(QString("%1, pulled out at once").arg(c))) << QString(c) << 0 << 1500;
    QTest::newRow(qPrintable(QString("%1, pulled out after its request").arg(c))) << QString(c) << 120 << 400;
  }
  QTest::newRow("setup write, pulled out for good") << "setup write" << 0 << 6000;
  QTest::newRow("setup write, back for its last attempts") << "setup write" << 40 << 1500;
}

void PortFaultsTest::pulledOutDuringACommand() {
  QFETCH(QString, command);
  QFETCH(int, unplugAfterMs);
  QFETCH(int, plugAfterMs);
  PollingRig r(OneDetector, Models);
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

  QElapsedTimer pressed;
  QTimer::singleShot(unplugAfterMs, &r.line, [&] { r.line.unplug(); });
  QTimer::singleShot(plugAfterMs, &r.line, [&] { r.line.plugIn(); });
  pressed.start();
  bool written = false;
  if (command == "BIT") r.bit.cmdBIT_Click();
  if (command == "primary version") r.versions.cmdVer_Click();
  if (command == "secondary version") r.versions.cmdSecVer_Click();
  if (command == "setup read") r.setup.cmdSetio_Click();
  if (command == "setup write") written = r.setup.cmdOK_Click(setupWindow);
  const qint64 commandMs = pressed.elapsed();
  QCOMPARE(r.comm.activeCommands(), 0);
  // Bounded by its own waits: four receives, a 3 s display, four attempts.
  QVERIFY2(commandMs < 9000, qPrintable(QString::number(commandMs)));

  // The port back and the command over: the poll reads the detector again.
  // (The lamp may never have turned: a command costs the poll one cycle,
  // and the line was out for few.)
  qint64 answeredAt = -1;
  QObject::connect(&r.poller, &StatusPoller::cycleFinished, [&](bool ok) {
    if (ok && answeredAt < 0) answeredAt = pressed.elapsed();
  });
  QTRY_VERIFY_WITH_TIMEOUT(answeredAt >= 0, 10000);
  const qint64 readyAt = std::max<qint64>(commandMs, plugAfterMs);
  const qint64 recoveryMs = answeredAt - readyAt;
  qInfo("%s: command %lld ms, detector read %lld ms after port and command were back", qPrintable(command), commandMs,
        recoveryMs);
  QVERIFY2(recoveryMs < 2000, qPrintable(QString::number(recoveryMs)));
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
  } else {
    QVERIFY2(r.window.messages.isEmpty(), qPrintable(r.window.messages.join('\n')));
  }
  if (command.contains("version") && !r.window.versionText.isEmpty())
    QVERIFY(r.window.versionText == QString::fromLatin1(VersionText::NoReply) ||
            r.window.truthFor(1)->versions.contains(r.window.versionText));
}

void PortFaultsTest::pulledOutWhileTheSetupWindowIsOpen() {
  PollingRig r(OneDetector, Models);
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
  r.line.unplug();
  QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
  QCOMPARE(r.window.lamp, Colors::Red);
  QVERIFY(!r.window.mainVisible);

  // Set with the converter out: four attempts, nothing confirmed, the
  // window stays open with the operator's choices.
  const auto before = r.bus->detectorAt(1)->setupBytes();
  QVERIFY(!r.setup.cmdOK_Click(setupWindow));
  QCOMPARE(r.window.messages.size(), 1);
  QCOMPARE(r.bus->detectorAt(1)->setupBytes(), before);

  QElapsedTimer back;
  r.line.plugIn();
  back.start();
  QTRY_COMPARE_WITH_TIMEOUT(r.window.lamp, Colors::Green, 5000);
  qInfo("setup window open: green %lld ms after the port returned", back.elapsed());
  QVERIFY2(back.elapsed() < 2000, qPrintable(QString::number(back.elapsed())));

  // Set again: the detector takes the new table.
  QVERIFY(r.setup.cmdOK_Click(setupWindow));
  QCOMPARE(int(r.bus->detectorAt(1)->setupBytes()[1]), 0x70);
  r.setup.Form_Unload();
  QVERIFY(r.window.mainVisible);
  QCOMPARE(r.window.messages.size(), 1);
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
}

void PortFaultsTest::pseudoTerminalPulledOutAndPutBack() {
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("ttySIM"));
  QProcess sim;
  sim.start(QStringLiteral(FLAMEDESK_SIM_EXE), {QStringLiteral("--link"), link});
  QVERIFY(sim.waitForStarted());
  const auto stop = qScopeGuard([&] {
    sim.terminate();
    if (!sim.waitForFinished(3000)) sim.kill();
  });
  QCOMPARE(readLine(sim), link);

  QtSerialLine line(link);
  QString error;
  QVERIFY2(line.open(&error), qPrintable(error));
  Communication comm(&line);
  Parameters params;
  params.dataDir = dir.path();
  CommTuning tuning(params, comm);
  CheckingWindow window(comm, nullptr);
  DetectorTruth truth;
  truth.modelCode = 144;
  truth.serialNo = 1001;
  truth.model = QStringLiteral("QF VA-1");
  truth.statuses << QStringLiteral("N0");
  window.addDetector(1, truth);
  StatusPoller poller(params, comm, tuning, window);
  LineKeeper keeper(&line);
  QSignalSpy cycles(&poller, &StatusPoller::cycleFinished);
  QObject::connect(&poller, &StatusPoller::cycleFinished, [&](bool ok) { window.cycleEnded(ok, params.DetAddr); });
  const auto waitCycles = [&](int n) {
    const int target = int(cycles.count()) + n;
    QElapsedTimer t;
    t.start();
    while (cycles.count() < target && t.elapsed() < n * 1500 + 3000) cycles.wait(200);
    QList<bool> out;
    for (int i = target - n; i < cycles.count() && i < target; ++i) out << cycles.at(i).at(0).toBool();
    return out;
  };

  poller.PollDetector();
  QCOMPARE(waitCycles(3), (QList<bool>{true, true, true}));
  QCOMPARE(window.lamp, Colors::Green);

  WarningCounter warnings;
  const double cpuBefore = processorSeconds();
  QElapsedTimer outFor;
  outFor.start();
  sim.write("unplug\n");
  QCOMPARE(readLine(sim), QStringLiteral("unplugged"));
  QCOMPARE(waitCycles(3), (QList<bool>{false, false, false}));
  QTRY_VERIFY(keeper.lost());
  QCOMPARE(window.lamp, Colors::Red);
  QTest::qWait(1500);
  const double cpuShare = (processorSeconds() - cpuBefore) / (outFor.elapsed() / 1000.0);

  sim.write("plug\n");
  const QString plugged = readLine(sim);
  QVERIFY2(plugged.startsWith(QLatin1String("plugged /dev/pts/")), qPrintable(plugged));
  QElapsedTimer back;
  back.start();
  QTRY_COMPARE_WITH_TIMEOUT(window.lamp, Colors::Green, 5000);
  const qint64 backMs = back.elapsed();
  qInfo(
      "pseudo-terminal: %d warnings and %.1f %% processor while the converter was out; green %lld ms after it "
      "was back",
      warnings.count(), 100 * cpuShare, backMs);
  QVERIFY(!keeper.lost());
  QVERIFY2(backMs < 2000, qPrintable(QString::number(backMs)));
  // A port that has gone must not set the read notifier spinning.
  QVERIFY2(cpuShare < 0.5, qPrintable(QString::number(cpuShare)));
  QVERIFY2(warnings.count() <= 3, qPrintable(QString::number(warnings.count())));
  QCOMPARE(waitCycles(2), (QList<bool>{true, true}));
  QVERIFY(window.messages.isEmpty());
  QVERIFY2(window.wrong.isEmpty(), qPrintable(window.wrong.join('\n')));
  QVERIFY(window.statusesShown >= 5);
}

void PortFaultsTest::portNotThereAtStartUp_data() {
  QTest::addColumn<bool>("simulatorPulledOut");
  QTest::newRow("no such device") << false;
  QTest::newRow("converter pulled out before the start") << true;
}

void PortFaultsTest::portNotThereAtStartUp() {
  QFETCH(bool, simulatorPulledOut);
  QTemporaryDir dir;
  QString device = dir.filePath(QStringLiteral("ttyUSB9"));
  QProcess sim;
  const auto stop = qScopeGuard([&] {
    if (sim.state() == QProcess::NotRunning) return;
    sim.terminate();
    if (!sim.waitForFinished(3000)) sim.kill();
  });
  if (simulatorPulledOut) {
    sim.start(QStringLiteral(FLAMEDESK_SIM_EXE), {QStringLiteral("--link"), device});
    QCOMPARE(readLine(sim), device);
    sim.write("unplug\n");
    QCOMPARE(readLine(sim), QStringLiteral("unplugged"));
  }

  QtSerialLine line(device);
  Communication comm(&line);
  Parameters params;
  params.dataDir = dir.path();
  QList<int> endings;
  frmMain window(params, comm, [&](int code) { endings << code; });
  QSignalSpy sent(&comm, &Communication::frameSent);
  ModalBoxWatcher boxes;
  QVERIFY(!window.Form_Load());
  QCOMPARE(endings, QList<int>{1});
  QCOMPARE(boxes.seen.size(), 1);
  QCOMPARE(boxes.seen[0].text, QString("Check the connection with the COM - terminated program! "));
  QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
  // Nothing else of the load step ran.
  QVERIFY(!window.isVisible());
  QCOMPARE(sent.count(), 0);
  QVERIFY(!QFile::exists(params.filePath(DataFiles::CommTune)));
  QVERIFY(!QFile::exists(params.filePath(DataFiles::NetFile)));
}

QTEST_MAIN(PortFaultsTest)
#include "tst_port_faults.moc"
