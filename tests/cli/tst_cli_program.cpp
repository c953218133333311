// The real flamedesk-cli executable: every command once and each way it
// ends, by exit status, standard output (text, or JSON parsed) and the one
// line on standard error; one run goes through a real pseudo-terminal to
// flamedesk-sim. The runs start together and are checked one by one, so the
// whole costs about the longest of them (the address change, 2.4 s), not
// their sum. Every case's logic is tried in detail in tst_cli_runner.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>
#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString Line = QStringLiteral(CLI_TEST_DIR "/cli-line.json");
constexpr int WaitMs = 15000;
const char* const SimDevice = "@sim";  // stands for flamedesk-sim's pseudo-terminal

struct Case {
  QString name;
  QStringList args;
  int code = 0;
  QString out;              // exact; empty with json
  QStringList json;         // "key=value" of the first JSON object printed
  int jsonObjects = 0;      // how many JSON objects (lines) are printed
  QString err;              // exact
};

QString tryHelp(const QString& what) { return "flamedesk-cli: " + what + " (try 'flamedesk-cli --help')\n"; }

QList<Case> cases(const QString& setupFile, const QString& badFile, const QString& fifo) {
  return {
      {"help", {"--help"}, 0, {}, {}, 0, ""},
      {"version", {"--version"}, 0, "flamedesk-cli 1.0\n", {}, 0, ""},
      {"no command", {"--simulate"}, 2, "", {}, 0, tryHelp("no command given")},
      {"unknown command", {"--simulate", "ping", "1"}, 2, "", {}, 0, tryHelp("unknown command 'ping'")},
      {"bad address", {"--simulate", "status", "300"}, 2, "", {}, 0, tryHelp("'300' is not an address 0 to 247")},
      {"port missing",
       {"--port", "/nonexistent/ttyS9", "status", "1"},
       4,
       "",
       {},
       0,
       "flamedesk-cli: cannot open /nonexistent/ttyS9: No such file or directory\n"},
      {"status",
       {"--simulate", "status", "1"},
       0,
       "Address      1\nStatus       N 0\nDescription  Normal\nModel        QF VA-1\nSerial       1001\n",
       {},
       0,
       ""},
      {"status as JSON",
       {"--json", "--simulate", Line, "status", "5"},
       0,
       "",
       {"address=5", "status=N0", "model=QF VB-4", "serial=67305985", "layout=long"},
       1,
       ""},
      {"status, no answer",
       {"--simulate", Line, "status", "7"},
       3,
       "",
       {},
       0,
       "flamedesk-cli: no status from address 7 (no reply)\n"},
      {"scan as JSON lines",
       {"--json", "--simulate", Line, "scan", "1", "3"},
       0,
       "",
       {"address=1", "kind=detector", "model=QF VA-3", "serial=1203", "version=VA 2.14 11/2019"},
       3,
       ""},
      {"versions",
       {"--simulate", Line, "versions", "1"},
       0,
       "Primary    VA 2.14 11/2019\nSecondary  DSP 1.07 03/2019\n",
       {},
       0,
       ""},
      {"bit", {"--simulate", Line, "bit", "1"}, 0, "BIT is performed!\nBIT passed: N0 Normal\n", {}, 0, ""},
      {"bit refused",
       {"--simulate", Line, "bit", "2"},
       1,
       "",
       {},
       0,
       "flamedesk-cli: No BIT command for this detector model!\n"},
      {"setup get as JSON",
       {"--json", "--simulate", Line, "setup", "get", "1"},
       0,
       "",
       {"format=flamedesk-setup", "model=QF VA-3", "serial=1203", "address=1"},
       1,
       ""},
      {"setup set",
       {"--simulate", Line, "setup", "set", "3", setupFile},
       0,
       "Setup written to address 3 and read back the same: registers 4520 0000 0001 000A\n",
       {},
       0,
       ""},
      {"setup set, bad file",
       {"--simulate", Line, "setup", "set", "1", badFile},
       2,
       "",
       {},
       0,
       "flamedesk-cli: " + badFile + " is not loaded: not a setup file (unterminated object at character 10).\n"},
      {"setup set, named pipe",
       {"--simulate", Line, "setup", "set", "1", fifo},
       2,
       "",
       {},
       0,
       "flamedesk-cli: " + fifo + " is not loaded: not a regular file (a named pipe).\n"},
      {"address",
       {"--simulate", Line, "address", "1", "12"},
       0,
       "The detector now answers at its new address 12: QF VA-3, serial number 1203.\n",
       {},
       0,
       ""},
      {"pseudo-terminal",
       {"--port", SimDevice, "status", "1"},
       0,
       "Address      1\nStatus       N 0\nDescription  Normal\nModel        QF VA-1\nSerial       1001\n",
       {},
       0,
       ""},
  };
}

}  // namespace

class CliProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void runs_data();
  void runs();
  void stoppedBySignal_data();
  void stoppedBySignal();

 private:
  QTemporaryDir dir_;
  QProcess sim_;
  QString setupFile_, badFile_, fifo_;
  std::map<QString, std::unique_ptr<QProcess>> runs_;
};

void CliProgramTest::initTestCase() {
  QVERIFY(dir_.isValid());
  setupFile_ = dir_.filePath("setup.json");
  badFile_ = dir_.filePath("bad.json");
  QFile setup(setupFile_), bad(badFile_);
  QVERIFY(setup.open(QIODevice::WriteOnly) && bad.open(QIODevice::WriteOnly));
  setup.write(R"({"format": "flamedesk-setup", "version": 1, "family": 144, "registers": [17696, 0, 1, 10]})");
  bad.write("{\"format\":");
  setup.close();
  bad.close();
  // A named pipe as the setup file: refused at once, not waited on.
  fifo_ = dir_.filePath("setup-pipe.json");
#ifdef Q_OS_UNIX
  QCOMPARE(::mkfifo(QFile::encodeName(fifo_).constData(), 0600), 0);
#endif

  // flamedesk-sim with its one default detector; the first line of its
  // output is the pseudo-terminal.
  sim_.start(FLAMEDESK_SIM_EXE, {});
  QVERIFY(sim_.waitForStarted(WaitMs));
  QVERIFY(sim_.waitForReadyRead(WaitMs));
  const QString device = QString::fromLocal8Bit(sim_.readLine()).trimmed();
  QVERIFY2(device.startsWith("/dev/"), qPrintable(device));

  for (const Case& c : cases(setupFile_, badFile_, fifo_)) {
    QStringList args = c.args;
    args.replaceInStrings(QString::fromLatin1(SimDevice), device);
    // A data folder of its own each: nothing is shared between the runs.
    const QString data = dir_.filePath(QString::number(runs_.size()));
    QVERIFY(QDir().mkpath(data));
    auto p = std::make_unique<QProcess>();
    p->start(FLAMEDESK_CLI_EXE, QStringList{"--data-dir", data} + args);
    runs_[c.name] = std::move(p);
  }
}

void CliProgramTest::cleanupTestCase() {
  sim_.terminate();
  sim_.waitForFinished(WaitMs);
}

void CliProgramTest::runs_data() {
  QTest::addColumn<QString>("name");
  for (const Case& c : cases(setupFile_, badFile_, fifo_)) QTest::newRow(qPrintable(c.name)) << c.name;
}

void CliProgramTest::runs() {
  QFETCH(QString, name);
  const QList<Case> all = cases(setupFile_, badFile_, fifo_);
  const Case c = *std::find_if(all.begin(), all.end(), [&](const Case& k) { return k.name == name; });
  QProcess& p = *runs_.at(name);
  QVERIFY(p.waitForFinished(WaitMs));
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  const QString err = QString::fromUtf8(p.readAllStandardError());
  QCOMPARE(err, c.err);
  QCOMPARE(p.exitCode(), c.code);
  if (name == QLatin1String("help")) {
    QVERIFY(out.startsWith("Usage: flamedesk-cli [options] command [arguments]\n"));
    for (const char* part : {"status ADDRESS", "scan [FIRST [LAST]]", "setup set ADDRESS FILE", "address OLD NEW",
                             "--json", "--simulate", "--port <DEVICE>", "--data-dir <DIR>", "Exit status:"})
      QVERIFY2(out.contains(QLatin1String(part)), part);
    return;
  }
  if (c.jsonObjects == 0) {
    QCOMPARE(out, c.out);
    return;
  }
  // setup get prints the setup file, indented; everything else one
  // object a line.
  const QStringList objects =
      name.startsWith("setup get") ? QStringList{out} : out.split('\n', Qt::SkipEmptyParts);
  QCOMPARE(objects.size(), c.jsonObjects);
  QJsonParseError error;
  const QJsonObject first = QJsonDocument::fromJson(objects.first().toUtf8(), &error).object();
  QCOMPARE(error.error, QJsonParseError::NoError);
  for (const QString& check : c.json) {
    const QString key = check.section('=', 0, 0), value = check.section('=', 1);
    const QJsonValue v = first.value(key);
    QCOMPARE(v.isDouble() ? QString::number(v.toDouble()) : v.toString(), value);
  }
}

void CliProgramTest::stoppedBySignal_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("waitFor");  // on standard error (the frame dump), or "@fifo"
  QTest::addColumn<int>("signal");
  QTest::addColumn<QString>("out");  // a regular expression
  QTest::addColumn<QString>("err");  // a regular expression for the last line
#ifdef Q_OS_UNIX
  // Blocked in the read of the data folder's port file, a named pipe whose
  // writer writes nothing.
  QTest::newRow("reading a file, SIGTERM") << QStringList{"status", "1"} << "@fifo" << int(SIGTERM) << "^$"
                                           << "^flamedesk-cli: stopped\n$";
  // In the 0.9 s wait for the secondary version, which address 6 never
  // sends.
  QTest::newRow("protocol wait, SIGINT") << QStringList{"--simulate", Line, "versions", "6"}
                                         << "TX 06 C8 09 00 15" << int(SIGINT) << "^$"
                                         << "\nflamedesk-cli: stopped\n$";
  // A scan ends by itself and prints what it found.
  QTest::newRow("scan, SIGTERM") << QStringList{"--simulate", "scan"} << "TX 03 C8 09 00 20" << int(SIGTERM)
                                 << "^ADDRESS .*\n      1  QF VA-1  1001 .*\n$"
                                 << "\nflamedesk-cli: scan stopped at address [34]; 1 found before\n$";
#endif
}

void CliProgramTest::stoppedBySignal() {
#ifdef Q_OS_UNIX
  QFETCH(QStringList, args);
  QFETCH(QString, waitFor);
  QFETCH(int, signal);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QTemporaryDir data;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_LOGGING_RULES", "flamedesk.link.frames.debug=true");
  p.setProcessEnvironment(env);
  int writer = -1;
  const QByteArray fifo = QFile::encodeName(data.filePath("CommPortNo.txt"));
  if (waitFor == "@fifo") QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
  p.start(FLAMEDESK_CLI_EXE, QStringList{"--data-dir", data.path()} + args);
  QVERIFY(p.waitForStarted(WaitMs));
  QElapsedTimer waited;
  waited.start();
  QByteArray errBytes;
  if (waitFor == "@fifo") {
    // A writer opens only while the tool has the pipe open for reading;
    // then the tool's read waits for bytes that never come.
    while (writer < 0 && waited.elapsed() < WaitMs) {
      writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) QTest::qWait(10);
    }
    QVERIFY(writer >= 0);
  } else {
    while (!errBytes.contains(waitFor.toLatin1()) && waited.elapsed() < WaitMs) {
      p.waitForReadyRead(100);
      errBytes += p.readAllStandardError();
    }
    QVERIFY2(errBytes.contains(waitFor.toLatin1()), errBytes.constData());
  }
  QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
  QVERIFY(p.waitForFinished(WaitMs));
  if (writer >= 0) ::close(writer);
  errBytes += p.readAllStandardError();
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 130);
  const QString outText = QString::fromUtf8(p.readAllStandardOutput());
  QVERIFY2(QRegularExpression(out).match(outText).hasMatch(), qPrintable(outText));
  QVERIFY2(QRegularExpression(err).match(QString::fromUtf8(errBytes)).hasMatch(), errBytes.right(300).constData());
#else
  QSKIP("signals are a POSIX system's");
#endif
}

QTEST_GUILESS_MAIN(CliProgramTest)
#include "tst_cli_program.moc"
