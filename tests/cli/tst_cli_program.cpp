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

QList<Case> cases(const QString& setupFile, const QString& badFile) {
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

 private:
  QTemporaryDir dir_;
  QProcess sim_;
  QString setupFile_, badFile_;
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

  // flamedesk-sim with its one default detector; the first line of its
  // output is the pseudo-terminal.
  sim_.start(FLAMEDESK_SIM_EXE, {});
  QVERIFY(sim_.waitForStarted(WaitMs));
  QVERIFY(sim_.waitForReadyRead(WaitMs));
  const QString device = QString::fromLocal8Bit(sim_.readLine()).trimmed();
  QVERIFY2(device.startsWith("/dev/"), qPrintable(device));

  for (const Case& c : cases(setupFile_, badFile_)) {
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
  for (const Case& c : cases(setupFile_, badFile_)) QTest::newRow(qPrintable(c.name)) << c.name;
}

void CliProgramTest::runs() {
  QFETCH(QString, name);
  const QList<Case> all = cases(setupFile_, badFile_);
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

QTEST_GUILESS_MAIN(CliProgramTest)
#include "tst_cli_program.moc"
