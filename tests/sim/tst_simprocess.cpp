/*
 * Runs the simulator executable as a child process and checks it from outside: its command-line
 * handling and exit codes, the link it publishes as a symlink to a pseudo-terminal, its replies
 * and frame record for real requests, and how it ends on signals or on unplug, plug and quit
 * commands typed on standard input. Each test starts its own process in a temporary directory. The
 * simulator's first output line is the link path, and tests read it before opening the line.
 */
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

const QString Simulator = QStringLiteral(FLAMEDESK_SIM_EXE);

// Waits in 100 ms slices until a whole line is buffered or the timeout passes. On timeout it
// returns whatever partial or empty text is left, so the caller's comparison fails instead of
// hanging.
QString readLine(QProcess& p, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < timeoutMs) p.waitForReadyRead(100);
  return QString::fromLocal8Bit(p.readLine()).trimmed();
}

QByteArray rx(const Communication& comm) {
  // Copies only the first RxCount bytes, so bytes left in the buffer from a longer earlier reply
  // never enter a comparison.
  return QByteArray(reinterpret_cast<const char*>(comm.RxBuf.data()), comm.RxCount);
}

}  // namespace

// flamedesk-sim as the program meets it: a separate process on a
// pseudo-terminal, reached through QSerialPort.
class TestSimProcess : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    RTDelay::Init();
    QVERIFY2(QFileInfo(Simulator).isExecutable(), qPrintable(Simulator));
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--scenario <FILE>"
                          << "";
    QTest::newRow("help lists the commands") << QStringList{"--help"} << 0 << "\"unplug\""
                                             << "";
    QTest::newRow("missing scenario") << QStringList{"--scenario", "/nonexistent/x.json"} << 1 << ""
                                      << "flamedesk-sim: /nonexistent/x.json: cannot be read";
    QTest::newRow("bad scenario") << QStringList{"--scenario", "BAD"} << 1 << ""
                                  << "BAD: detectors[0].family: missing";
    QTest::newRow("unknown option") << QStringList{"--port", "x"} << 2 << ""
                                    << "flamedesk-sim: Unknown option";
    QTest::newRow("stray argument") << QStringList{"x"} << 2 << ""
                                    << "flamedesk-sim: unexpected argument \"x\"";
    QTest::newRow("record file in a missing folder") << QStringList{"--record", "/nonexistent/r.txt"} << 1 << ""
                                                     << "flamedesk-sim: cannot write the record file";
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A detector with an address but no family, which the "bad scenario" row expects to be
    // reported as a missing family.
    f.write(R"({"detectors": [{"address": 1}]})");
    f.close();
    // The placeholder "BAD" becomes the real temporary path, both in the arguments and in the
    // expected message, which gains the program prefix and keeps the text after the three
    // placeholder letters.
    arguments.replaceInStrings(QStringLiteral("BAD"), bad);
    if (stderrHas.startsWith(QLatin1String("BAD")))
      stderrHas = QStringLiteral("flamedesk-sim: ") + bad + stderrHas.mid(3);

    QProcess p;
    p.start(Simulator, arguments);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // An empty expected string is contained in any output, so such rows check only the other
    // stream.
    QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    QVERIFY2(err.contains(stderrHas), qPrintable(err));
  }

  void servesRecordsAndEndsCleanly_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void servesRecordsAndEndsCleanly() {
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    const QString record = dir.filePath(QStringLiteral("frames.txt"));
    QProcess sim;
    sim.start(Simulator, {"--scenario", SIM_DIR "/scenarios/network.json", "--link", link, "--record", record});
    QVERIFY(sim.waitForStarted());
    // Waiting for the printed path guarantees the symlink exists before the serial line tries to
    // open it.
    QCOMPARE(readLine(sim), link);
    QVERIFY(QFileInfo(link).isSymLink());

    QtSerialLine line(link);
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    Communication comm(&line);

    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));
    // VA-3, serial 1201, short layout, "N" 0.
    QCOMPARE(rx(comm),
             QByteArray::fromHex("01 C8 14 00 20 02 90 04 B1 00 4E 00 00 00 00 00 00 00 00 00 00 00 00 48 23"));
    comm.SendCommand(5, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));
    // The reply from address 5 is 42 bytes long, unlike the 25-byte reply from address 1.
    QCOMPARE(int(comm.RxCount), 42);
    QCOMPARE(comm.RxBuf[6], uint8_t(145));
    comm.SendReadRegisters(21);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));
    QCOMPARE(rx(comm), QByteArray::fromHex("15 03 08 98 50 00 00 00 02 00 1E AD 20"));

    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The record lists each request frame the simulator received, one per line as spaced hex, in
    // arrival order: two status requests, then the register read.
    QCOMPARE(f.readAll(), QByteArray("01 C8 09 00 20 D1 5B 05 06 04 07 0E 5F 0E\n"
                                     "05 C8 09 00 20 D1 5B 05 06 04 07 0E AE C1\n"
                                     "15 03 00 01 00 04 16 DD\n"));

    // The serial line is closed before the signal. Either signal must still end the process
    // normally with code 0 and remove the symlink.
    line.close();
    ::kill(static_cast<pid_t>(sim.processId()), signalNumber);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
  }

  void unplugAndPlugOnStandardInput() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    QProcess sim;
    sim.start(Simulator, {"--link", link});
    QCOMPARE(readLine(sim), link);

    QtSerialLine line(link);
    QVERIFY(line.open());
    QSignalSpy lost(&line, &SerialLine::lineLost);
    Communication comm(&line);
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));

    // Unplug is acknowledged on stdout, removes the symlink and makes the open line report loss
    // within 3 s. Reopening must then fail.
    sim.write("unplug\n");
    QCOMPARE(readLine(sim), QStringLiteral("unplugged"));
    QVERIFY(!QFileInfo(link).isSymLink());
    QTRY_VERIFY_WITH_TIMEOUT(lost.count() > 0, 3000);
    QVERIFY(!line.open());

    sim.write("plug\n");
    const QString plugged = readLine(sim);
    QVERIFY2(plugged.startsWith(QLatin1String("plugged /dev/pts/")), qPrintable(plugged));
    // "plugged " is 8 characters, so mid(8) is the new pseudo-terminal path, and the relinked
    // symlink must point to it.
    QCOMPARE(QFileInfo(link).symLinkTarget(), plugged.mid(8));
    QVERIFY(line.open());
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));

    line.close();
    sim.write("quit\n");
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
  }
};

QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_simprocess.moc"
