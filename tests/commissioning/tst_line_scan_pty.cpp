// The line scan over a real pseudo-terminal served by flamedesk-sim, on the
// real clock: a detector whose replies come through in two pieces, as from
// a USB converter, is found once and asked once, with either reply end.
// The exact times of the same case are in tst_line_scan.cpp.

#include "commands/LineScan.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString readLine(QProcess& p, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < timeoutMs) p.waitForReadyRead(50);
  return QString::fromLocal8Bit(p.readLine()).trimmed();
}

QString hex(const QByteArray& frame) { return QString::fromLatin1(frame.toHex(' ').toUpper()); }

}  // namespace

class LineScanPtyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void aReplyInTwoPiecesIsFoundOnce_data();
  void aReplyInTwoPiecesIsFoundOnce();
};

void LineScanPtyTest::aReplyInTwoPiecesIsFoundOnce_data() {
  QTest::addColumn<int>("gapMs");
  QTest::addColumn<bool>("fast");
  QTest::newRow("16 ms between the pieces, fixed reply end") << 16 << false;
  // Longer than the USB silence (20 ms): the pieces are put together.
  QTest::newRow("30 ms between the pieces, fast reply end") << 30 << true;
}

void LineScanPtyTest::aReplyInTwoPiecesIsFoundOnce() {
  QFETCH(int, gapMs);
  QFETCH(bool, fast);
  QTemporaryDir dir;
  const QString scenario = dir.filePath(QStringLiteral("split.json"));
  {
    QFile f(scenario);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral(R"({ "detectors": [ { "address": 1, "family": "VA", "serial": 101 },
                                               { "address": 2, "family": "VA", "serial": 202 } ],
      "faults": [ { "type": "chunked", "address": 2, "every": 1, "keep": 10, "gapMs": %1 } ] })")
                .arg(gapMs)
                .toUtf8());
  }
  const QString link = dir.filePath(QStringLiteral("ttySIM"));
  const QString record = dir.filePath(QStringLiteral("frames.txt"));
  QProcess sim;
  sim.start(QStringLiteral(FLAMEDESK_SIM_EXE), {"--scenario", scenario, "--link", link, "--record", record});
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
  LineSettings settings;
  if (fast) settings.replyEnd = LineSettings::ReplyEnd::Fast;
  comm.setLineSettings(settings);
  comm.g_CharTime = 1000;
  comm.FrameLen = Frames::CommandFrameLength;
  LineScan scan(comm);
  scan.setRange(1, 3);
  QVERIFY(scan.run());

  QCOMPARE(scan.found().size(), 2);
  for (int i = 0; i < 2; ++i) {
    const ScanEntry& e = scan.found()[i];
    QCOMPARE(int(e.address), i + 1);
    QCOMPARE(int(e.kind), int(ScanEntry::Kind::Detector));
    QCOMPARE(e.model, QString("QF VA-1"));
    QCOMPARE(e.serial, QString::number(101 * (i + 1)));
    QCOMPARE(e.version.trimmed(), QString("P2.14 11-04-2019"));
  }
  // Each address asked once: no second attempt at 2, no look back.
  QFile f(record);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QStringList received = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  QCOMPARE(received,
           (QStringList{
               hex(Frames::commandFrame(1, Frames::CmdStatus)), hex(Frames::commandFrame(1, Frames::CmdPrimaryVersion)),
               hex(Frames::commandFrame(2, Frames::CmdStatus)), hex(Frames::commandFrame(2, Frames::CmdPrimaryVersion)),
               hex(Frames::commandFrame(3, Frames::CmdStatus))}));
}

QTEST_GUILESS_MAIN(LineScanPtyTest)
#include "tst_line_scan_pty.moc"
