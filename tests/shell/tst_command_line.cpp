// The program's options: what each spelling means, what is refused, and
// which line each choice builds.

#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/SimulatedLine.h"
#include "shell/CommandLine.h"
#include "shell/LineSetup.h"
#include "sim/DetectorBus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void parse_data();
  void parse();
  void relativePathsAreTakenFromTheCurrentFolder();
  void lineForEachChoice();
  void simulatedLineAnswers();
  void brokenScenarioIsRefused();
  void programExitCodes_data();
  void programExitCodes();
};

void CommandLineTest::parse_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("action");  // CommandLine::Action
  QTest::addColumn<QString>("port");
  QTest::addColumn<bool>("simulate");
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("dataDir");
  QTest::addColumn<QString>("errorPart");

  const int run = int(CommandLine::Action::Run);
  const int help = int(CommandLine::Action::ShowHelp);
  const int fail = int(CommandLine::Action::Fail);

  QTest::newRow("nothing") << QStringList{} << run << "" << false << ""
                           << "/opt/fd"
                           << "";
  QTest::newRow("port") << QStringList{"--port", "/dev/pts/7"} << run << "/dev/pts/7" << false << ""
                        << "/opt/fd"
                        << "";
  QTest::newRow("port=") << QStringList{"--port=/dev/ttyUSB0"} << run << "/dev/ttyUSB0" << false << ""
                         << "/opt/fd"
                         << "";
  QTest::newRow("bare simulate") << QStringList{"--simulate"} << run << "" << true << ""
                                 << "/opt/fd"
                                 << "";
  QTest::newRow("simulate FILE") << QStringList{"--simulate", "/s/net.json"} << run << "" << true << "/s/net.json"
                                 << "/opt/fd"
                                 << "";
  QTest::newRow("simulate=FILE") << QStringList{"--simulate=/s/net.json"} << run << "" << true << "/s/net.json"
                                 << "/opt/fd"
                                 << "";
  QTest::newRow("bare simulate before another option")
      << QStringList{"--simulate", "--data-dir", "/d"} << run << "" << true << ""
      << "/d"
      << "";
  QTest::newRow("simulate FILE then data-dir")
      << QStringList{"--simulate", "/s/a.json", "--data-dir", "/d"} << run << "" << true << "/s/a.json"
      << "/d"
      << "";
  QTest::newRow("data-dir=") << QStringList{"--data-dir=/var/fd"} << run << "" << false << ""
                             << "/var/fd"
                             << "";
  QTest::newRow("data-dir is cleaned") << QStringList{"--data-dir", "/var/fd/../fd2/"} << run << "" << false << ""
                                       << "/var/fd2"
                                       << "";
  QTest::newRow("help") << QStringList{"--help"} << help << "" << false << ""
                        << ""
                        << "";
  QTest::newRow("h") << QStringList{"-h"} << help << "" << false << ""
                     << ""
                     << "";

  QTest::newRow("unknown option") << QStringList{"--bogus"} << fail << "" << false << ""
                                  << ""
                                  << "bogus";
  QTest::newRow("stray argument") << QStringList{"COM3"} << fail << "" << false << ""
                                  << ""
                                  << "COM3";
  QTest::newRow("port without device") << QStringList{"--port"} << fail << "" << false << ""
                                       << ""
                                       << "port";
  QTest::newRow("empty port") << QStringList{"--port="} << fail << "" << false << ""
                              << ""
                              << "port";
  QTest::newRow("port and simulate") << QStringList{"--port", "/dev/pts/1", "--simulate"} << fail << "" << false << ""
                                     << ""
                                     << "together";
  QTest::newRow("simulate twice") << QStringList{"--simulate", "--simulate=x.json"} << fail << "" << false << ""
                                  << ""
                                  << "more than once";
  QTest::newRow("empty simulate=") << QStringList{"--simulate="} << fail << "" << false << ""
                                   << ""
                                   << "simulate";
  QTest::newRow("data-dir without folder") << QStringList{"--data-dir"} << fail << "" << false << ""
                                           << ""
                                           << "data-dir";
}

void CommandLineTest::parse() {
  QFETCH(QStringList, args);
  QFETCH(int, action);
  QFETCH(QString, port);
  QFETCH(bool, simulate);
  QFETCH(QString, scenario);
  QFETCH(QString, dataDir);
  QFETCH(QString, errorPart);

  const auto result = CommandLine::parse(QStringList{"flamedesk"} + args, "/opt/fd");
  QCOMPARE(int(result.action), action);
  if (result.action == CommandLine::Action::Fail) {
    QVERIFY2(result.error.contains(errorPart), qPrintable(result.error));
    return;
  }
  if (result.action != CommandLine::Action::Run) return;
  QCOMPARE(result.options.port, port);
  QCOMPARE(result.options.simulate, simulate);
  QCOMPARE(result.options.scenario, scenario);
  QCOMPARE(result.options.dataDir, dataDir);
}

void CommandLineTest::relativePathsAreTakenFromTheCurrentFolder() {
  const auto result = CommandLine::parse({"flamedesk", "--simulate", "s.json", "--data-dir", "data"}, "/opt/fd");
  QCOMPARE(result.action, CommandLine::Action::Run);
  QCOMPARE(result.options.scenario, QDir::current().absoluteFilePath("s.json"));
  QCOMPARE(result.options.dataDir, QDir::current().absoluteFilePath("data"));
  QVERIFY(CommandLine::helpText().contains("--simulate"));
  QVERIFY(CommandLine::helpText().contains("--data-dir"));
}

void CommandLineTest::lineForEachChoice() {
  CommandLine::Options options;
  QString error;

  options.port = "/dev/pts/42";
  auto setup = LineSetup::fromOptions(options, &error);
  QVERIFY(setup);
  auto line = setup->createLine(3);
  auto* serial = qobject_cast<QtSerialLine*>(line.get());
  QVERIFY(serial);
  QCOMPARE(serial->device(), QString("/dev/pts/42"));
  QVERIFY(setup->dialogNote().contains("/dev/pts/42"));
  QVERIFY(!line->isOpen());

  // By number: whatever that number is on this machine; 0 is no port.
  options.port.clear();
  setup = LineSetup::fromOptions(options, &error);
  QVERIFY(setup->dialogNote().isEmpty());
  line = setup->createLine(0);
  QVERIFY(qobject_cast<QtSerialLine*>(line.get()));
  QVERIFY(!line->open());

  options.simulate = true;
  setup = LineSetup::fromOptions(options, &error);
  QVERIFY(setup && setup->simulated());
  QVERIFY(setup->dialogNote().contains("Simulated"));
  line = setup->createLine(0);
  QVERIFY(qobject_cast<SimulatedLine*>(line.get()));
}

void CommandLineTest::simulatedLineAnswers() {
  CommandLine::Options options;
  options.simulate = true;
  QString error;
  auto setup = LineSetup::fromOptions(options, &error);
  QVERIFY(setup);
  auto line = setup->createLine(0);
  QVERIFY(line->open());
  QSignalSpy arrived(line.get(), &SerialLine::dataArrived);
  const QByteArray request = Frames::commandFrame(1, Frames::CmdStatus);
  line->setRts(true);
  line->write(request);
  // Hold RTS while the 14 bytes are on the wire (14.6 ms) and a little more.
  QTest::qWait(30);
  line->setRts(false);
  QTRY_VERIFY_WITH_TIMEOUT(line->bytesAvailable() > 0, 2000);
  QTest::qWait(150);
  const QByteArray reply = line->readAll();
  QVERIFY(reply.size() >= 12);
  QCOMPARE(uint8_t(reply[0]), uint8_t(1));
  QCOMPARE(uint8_t(reply[1]), Frames::FunctionCommand);
  QVERIFY(Frames::hasValidCrc(reply));
  QCOMPARE(setup->bus()->receivedFrames().value(0), request);
}

void CommandLineTest::brokenScenarioIsRefused() {
  QTemporaryDir dir;
  CommandLine::Options options;
  options.simulate = true;
  options.scenario = dir.filePath("missing.json");
  QString error;
  QVERIFY(!LineSetup::fromOptions(options, &error));
  QVERIFY2(error.contains("missing.json"), qPrintable(error));

  QFile bad(dir.filePath("bad.json"));
  QVERIFY(bad.open(QIODevice::WriteOnly));
  bad.write("{ \"detectors\": [ { \"address\": ");
  bad.close();
  options.scenario = bad.fileName();
  error.clear();
  QVERIFY(!LineSetup::fromOptions(options, &error));
  QVERIFY(!error.isEmpty());
}

void CommandLineTest::programExitCodes_data() {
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

void CommandLineTest::programExitCodes() {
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

QTEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
