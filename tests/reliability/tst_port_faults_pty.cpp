// The converter pulled out and put back on a real pseudo-terminal served by
// flamedesk-sim, and a port that is not there when the program starts: the
// real QSerialPort path, on the real clock. The lost port must not set the
// read notifier spinning nor fill the log, polling is back within moments
// of the port's return, and a missing port at start-up ends the program with
// its one message. The in-process line, with exact times, is in
// tst_port_faults.cpp.

#include "CheckingWindow.h"
#include "WarningCounter.h"
#include "common/TextFile.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/LineKeeper.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"
#include "monitoring/StatusPoller.h"
#include "shell/frmMain.h"
#include "tests/support/ModalAnswer.h"

#include <sys/resource.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

double processorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QString readLine(QProcess& p, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < timeoutMs) p.waitForReadyRead(50);
  return QString::fromLocal8Bit(p.readLine()).trimmed();
}

}  // namespace

class PortFaultsPtyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void pseudoTerminalPulledOutAndPutBack();
  void portNotThereAtStartUp_data();
  void portNotThereAtStartUp();
};

void PortFaultsPtyTest::pseudoTerminalPulledOutAndPutBack() {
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
  // The keeper tries once a second, then one exchange; the rest is room for
  // a busy machine.
  QVERIFY2(backMs < 2000, qPrintable(QString::number(backMs)));
  // A port that has gone must not set the read notifier spinning.
  QVERIFY2(cpuShare < 0.5, qPrintable(QString::number(cpuShare)));
  QVERIFY2(warnings.count() <= 3, qPrintable(QString::number(warnings.count())));
  QCOMPARE(waitCycles(2), (QList<bool>{true, true}));
  QVERIFY(window.messages.isEmpty());
  QVERIFY2(window.wrong.isEmpty(), qPrintable(window.wrong.join('\n')));
  QVERIFY(window.statusesShown >= 5);
}

void PortFaultsPtyTest::portNotThereAtStartUp_data() {
  QTest::addColumn<bool>("simulatorPulledOut");
  QTest::newRow("no such device") << false;
  QTest::newRow("converter pulled out before the start") << true;
}

void PortFaultsPtyTest::portNotThereAtStartUp() {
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
  ModalAnswer boxes;
  QVERIFY(!window.Form_Load());
  QCOMPARE(endings, QList<int>{1});
  QCOMPARE(boxes.seen().size(), 1);
  QCOMPARE(boxes.seen()[0].text, QString("Check the connection with the COM - terminated program! "));
  QCOMPARE(boxes.seen()[0].icon, QMessageBox::Critical);
  // Nothing else of the load step ran.
  QVERIFY(!window.isVisible());
  QCOMPARE(sent.count(), 0);
  QVERIFY(!QFile::exists(params.filePath(DataFiles::CommTune)));
  QVERIFY(!QFile::exists(params.filePath(DataFiles::NetFile)));
}

QTEST_MAIN(PortFaultsPtyTest)
#include "tst_port_faults_pty.moc"
