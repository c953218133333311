// The program's options: what each spelling means, what is refused, and
// which line each choice builds. On the virtual clock: the simulated line
// answers in exactly its own time. How the program itself ends on each
// choice is in tst_command_line_program.cpp (it starts the real program).

#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/SimulatedLine.h"
#include "app/CommandLine.h"
#include "app/LineSetup.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"
#include "tests/support/VirtualTime.h"

#include <QDir>
#include <QFile>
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
};

// For rows that fail, only errorPart is checked, as a substring of the error; for help rows,
// nothing else is checked.
void CommandLineTest::parse_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("action");  // CommandLine::Action
  QTest::addColumn<QString>("port");
  QTest::addColumn<bool>("simulate");
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("dataDir");
  QTest::addColumn<QString>("errorPart");

  // The table stores actions as int, so QCOMPARE can compare them as plain numbers.
  const int run = int(CommandLine::Action::Run);
  const int help = int(CommandLine::Action::ShowHelp);
  const int fail = int(CommandLine::Action::Fail);

  // "/opt/fd" is the default data folder passed to parse, so it is the expected folder whenever
  // --data-dir is absent.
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
  // An option that follows a bare --simulate is not taken as its scenario file.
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
  // The folder is cleaned, so ".." is resolved and the trailing slash is dropped.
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
  // A named port and simulation are refused together, whatever their order.
  QTest::newRow("port and simulate") << QStringList{"--port", "/dev/pts/1", "--simulate"} << fail << "" << false << ""
                                     << ""
                                     << "together";
  // A second --simulate is refused even when it names a file.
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

  // The program name stands in front as the first argument, so parsing starts at the second one.
  const auto result = CommandLine::parse(QStringList{"flamedesk"} + args, "/opt/fd");
  QCOMPARE(int(result.action), action);
  if (result.action == CommandLine::Action::Fail) {
    QVERIFY2(result.error.contains(errorPart), qPrintable(result.error));
    return;
  }
  // Help returns here, since there are no options to check for it.
  if (result.action != CommandLine::Action::Run) return;
  QCOMPARE(result.options.port, port);
  QCOMPARE(result.options.simulate, simulate);
  QCOMPARE(result.options.scenario, scenario);
  QCOMPARE(result.options.dataDir, dataDir);
}

void CommandLineTest::relativePathsAreTakenFromTheCurrentFolder() {
  // Relative scenario and data paths become absolute against the current folder, not against the
  // default data folder.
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
  // With a port named, the line is a serial line on that device whatever number is passed, and
  // creating it does not open it.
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
  // With no port named, number 0 still gives a serial line, but that line cannot be opened.
  line = setup->createLine(0);
  QVERIFY(qobject_cast<QtSerialLine*>(line.get()));
  QVERIFY(!line->open());

  options.simulate = true;
  // The port was cleared above, so simulation is not refused as mixed with a port.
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
  // A zero time point means "not yet seen", so only the first arrival is recorded.
  TimeSource::TimePoint firstArrival{};
  connect(line.get(), &SerialLine::dataArrived, this, [&] {
    if (firstArrival == TimeSource::TimePoint{}) firstArrival = TimeSource::current().now();
    // Wakes any waits so they check their condition again after the data comes in.
    EventWait::wakeAll();
  });
  const QByteArray request = Frames::commandFrame(1, Frames::CmdStatus);
  line->setRts(true);
  const auto written = TimeSource::current().now();
  line->write(request);
  // Hold RTS while the 14 bytes are on the wire (14.6 ms) and a little more.
  VirtualTime::run(30);
  line->setRts(false);
  // Waits on virtual time until some of the answer can be read.
  VTRY_VERIFY_WITH_TIMEOUT(line->bytesAvailable() > 0, 2000);
  // The detector answers 80 ms after the request's last byte; the first
  // byte of its answer is in one byte time later.
  QCOMPARE(std::chrono::nanoseconds(firstArrival - written).count(),
           std::chrono::nanoseconds(15 * SimulatedLine::ByteTime +
                                    std::chrono::microseconds(DetectorModel::DefaultAnswerDelayUs))
               .count());
  // By now only the first answer byte is certain to be in; 150 ms more lets the rest of the frame
  // arrive.
  VirtualTime::run(150);
  const QByteArray reply = line->readAll();
  // The answer must look like a command reply from address 1 and pass its CRC check.
  QVERIFY(reply.size() >= 12);
  QCOMPARE(uint8_t(reply[0]), uint8_t(1));
  QCOMPARE(uint8_t(reply[1]), Frames::FunctionCommand);
  QVERIFY(Frames::hasValidCrc(reply));
  // The simulated bus saw exactly the frame that was written.
  QCOMPARE(setup->bus()->receivedFrames().value(0), request);
}

void CommandLineTest::brokenScenarioIsRefused() {
  QTemporaryDir dir;
  CommandLine::Options options;
  options.simulate = true;
  // A scenario file that does not exist is refused, and the error names the file.
  options.scenario = dir.filePath("missing.json");
  QString error;
  QVERIFY(!LineSetup::fromOptions(options, &error));
  QVERIFY2(error.contains("missing.json"), qPrintable(error));

  QFile bad(dir.filePath("bad.json"));
  QVERIFY(bad.open(QIODevice::WriteOnly));
  // Writes JSON cut off in the middle of an object, so the file exists but cannot be parsed.
  bad.write("{ \"detectors\": [ { \"address\": ");
  bad.close();
  options.scenario = bad.fileName();
  error.clear();
  QVERIFY(!LineSetup::fromOptions(options, &error));
  QVERIFY(!error.isEmpty());
}

// Runs the tests on the virtual clock, which gives the exact timing that simulatedLineAnswers
// checks.
FLAMEDESK_VIRTUAL_TEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
