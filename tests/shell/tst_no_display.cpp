// The program's console answers (--help, --version, a bad option) on a
// machine with no display: they must print and exit, never abort in the
// window system's plugin.

#include <QProcess>
#include <QtTest>

// For each data row the built program runs as a child process with no display, and its exit,
// standard output and standard error are compared with the row.
class NoDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows give the arguments, exit code, expected output and expected errors. An expected output
  // ending in a newline must match the whole of standard output; otherwise it is a fragment that
  // only has to appear. An empty expected error is not compared.
  void answersWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--data-dir <DIR>" << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "--simulate" << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "flamedesk 1.0\n" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "flamedesk: Unknown option 'bogus'.\nTry 'flamedesk --help' for the options.\n";
  }

  void answersWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed, the child has no display and no
    // chosen platform plugin.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(FLAMEDESK_EXE), arguments);
    // A program that hangs fails the row after ten seconds instead of blocking the run.
    QVERIFY(program.waitForFinished(10000));
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    if (out.endsWith('\n'))
      QCOMPARE(stdOut, out);
    else
      QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    if (!err.isEmpty()) QCOMPARE(stdErr, err);
    // Even when the rows match, any "qt.qpa" text on standard error means the platform plugin was
    // reached.
    QVERIFY2(!stdErr.contains("qt.qpa"), qPrintable(stdErr));
  }
};

QTEST_GUILESS_MAIN(NoDisplayTest)
#include "tst_no_display.moc"
