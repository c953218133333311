// How the real program ends on each command-line choice: its exit code and
// what it says on standard output and standard error. It starts the program
// itself, so it runs on the real clock.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class CommandLineProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void programExitCodes_data();
  void programExitCodes();
};

void CommandLineProgramTest::programExitCodes_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("stdoutPart");
  QTest::addColumn<QString>("stderrPart");

  QTest::newRow("help") << QStringList{"--help"} << 0 << "--simulate"
                        << "";
  QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                  << "Unknown option 'bogus'";
  QTest::newRow("port and simulate") << QStringList{"--port", "/dev/null", "--simulate"} << 2 << ""
                                     << "cannot be used together";
  QTest::newRow("missing scenario") << QStringList{"--simulate", "/nonexistent/flamedesk/scenario.json"} << 2 << ""
                                    << "scenario.json";
}

void CommandLineProgramTest::programExitCodes() {
  QFETCH(QStringList, args);
  QFETCH(int, exitCode);
  QFETCH(QString, stdoutPart);
  QFETCH(QString, stderrPart);

  QTemporaryDir dir;
  QProcess program;
  program.start(FLAMEDESK_EXE, args + QStringList{"--data-dir", dir.path()});
  QVERIFY(program.waitForFinished(10000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), exitCode);
  QVERIFY(QString::fromLocal8Bit(program.readAllStandardOutput()).contains(stdoutPart));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  QVERIFY2(err.contains(stderrPart), qPrintable(err));
}

QTEST_GUILESS_MAIN(CommandLineProgramTest)
#include "tst_command_line_program.moc"
