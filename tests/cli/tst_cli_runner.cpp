// flamedesk-cli's logic in-process, on the virtual clock and the simulated
// line: every command, each way it ends, the bytes it put on the wire and
// what it printed. The real executable is tried in tst_cli_program.

#include "cli/CliRunner.h"
#include "link/Frames.h"
#include "app/LineSetup.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"
#include "tests/support/VirtualTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The simulated line most tests run against. Going by the rows below, addresses 1 to 6 answer a
// status request, 7 to 12 stay silent, and 20 and 21 hold the BIT-fault and no-test-shown
// detectors. A test that needs another line writes its own scenario with file() and passes that
// path to --simulate instead.
const QString Line = QStringLiteral(CLI_TEST_DIR "/cli-line.json");

// Everything one run leaves behind. code stays -1 until run() stores the runner's result, so a
// test that never reaches run() cannot pass as exit 0.
struct Outcome {
  int code = -1;
  QString out, err;
  // Every frame the runner reported through frameSent, in the order it was sent. The tests compare
  // these bytes with frames built by the Frames helpers below.
  QList<QByteArray> frames;
  QList<double> frameMs;  // each frame's send, from the start of the run
  double ms = 0;          // the whole run
};

// These helpers build the expected frames with the same Frames functions the program uses, so the
// tests compare bytes without spelling them out. The int is narrowed to uint8_t. Every address
// used here lies from 0 to 248, so none wraps.
QByteArray statusFrame(int a) { return Frames::commandFrame(uint8_t(a), Frames::CmdStatus); }
QByteArray commandFrame(int a, uint8_t c) { return Frames::commandFrame(uint8_t(a), c); }
QByteArray readFrame(int a) { return Frames::readRegistersFrame(uint8_t(a)); }
QByteArray addressFrame(int from, int to) { return Frames::setAddressFrame(uint8_t(from), uint8_t(to)); }

// Parses one printed JSON text into an object. On a parse error it warns with the text, and
// d.object() is then an empty object. The QCOMPAREs that follow then fail on missing keys rather
// than crashing.
QJsonObject jsonObject(const QString& text) {
  QJsonParseError e;
  const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8(), &e);
  if (e.error != QJsonParseError::NoError) qWarning() << "not JSON:" << text << e.errorString();
  return d.object();
}

}  // namespace

using Frames_ = QList<QByteArray>;
// Registers the frame list as a metatype so address_data can hold a whole expected exchange as a
// single QTest column.
Q_DECLARE_METATYPE(Frames_)

class CliRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void status_data();
  void status();
  void statusAsJson();
  void statusWithoutAnswer();
  void bit_data();
  void bit();
  void versions_data();
  void versions();
  void versionsAsJson();
  void setupGet();
  void setupGetAsJson();
  void setupGetRefused();
  void setupSet_data();
  void setupSet();
  void setupSetReadBackDiffers();
  void setupRoundTrip();
  void address_data();
  void address();
  void scan();
  void scanAsJsonLines();
  void scanOfAnEmptyRange();
  void scanWaitsAsSaved();
  void scanStopped();
  void scanOfTheWholeShippedLine();
  void scanProgressOnATerminal();
  void usage_data();
  void usage();
  void ports_data();
  void ports();
  void nothingIsWrittenInTheDataFolder();
  void tunedCharacterTimeIsUsed();
  void lineSettings_data();
  void lineSettings();
  void lineSettingsNotice();
  void detectorTextsEscaped_data();
  void detectorTextsEscaped();
  void detectorTextsInJson_data();
  void detectorTextsInJson();
  void check_data();
  void check();
  void checkAsJson();
  void checkListRefused_data();
  void checkListRefused();
  void checkStopped();

 private:
  // Runs the command line through a fresh CliRunner and returns what it printed, the exit code and
  // the frames it sent. prepare can hook the runner before the run starts.
  Outcome run(QStringList args, const std::function<void(CliRunner&)>& prepare = {});
  // Writes content to name in this test's temporary folder and returns the full path. An existing
  // file of that name is truncated, so a test can rewrite list.json or line.json between runs.
  QString file(const QString& name, const QByteArray& content);

  // Held by pointer so that init() can replace it. The old folder is deleted along with every file
  // a previous test left in it.
  std::unique_ptr<QTemporaryDir> dir_;
};

// QtTest calls init() before each test function, so each one starts with an empty data folder.
// Within one test, files persist from run to run, and scanWaitsAsSaved depends on that.
void CliRunnerTest::init() { dir_ = std::make_unique<QTemporaryDir>(); }

QString CliRunnerTest::file(const QString& name, const QByteArray& content) {
  const QString path = dir_->filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(content);
  return path;
}

// The runner writes its standard output and standard error into o.out and o.err, and uses this
// test's folder as its data folder. frameSent is recorded before prepare connects its own
// handlers. With direct connections called in connection order, a stop() issued from a prepare
// handler comes after the frame has already been recorded.
Outcome CliRunnerTest::run(QStringList args, const std::function<void(CliRunner&)>& prepare) {
  Outcome o;
  QTextStream out(&o.out), err(&o.err);
  CliRunner runner(out, err, dir_->path());
  // The start time is taken before run(). Both frameMs and ms therefore count the 5 ms RTS lead
  // before the first byte; see lineSettings.
  const auto start = TimeSource::current().now();
  connect(&runner, &CliRunner::frameSent, this, [&](const QByteArray& frame) {
    o.frames << frame;
    o.frameMs << VirtualTime::msBetween(start, TimeSource::current().now());
  });
  // Called after the recording connection and before run(). This is the only point at which a test
  // can reach the runner's line or bus before frames flow.
  if (prepare) prepare(runner);
  // run() takes a full argument vector, as main would pass it, so the program name goes in front.
  // Without it the first real option would be read as argv[0].
  args.prepend(QStringLiteral("flamedesk-cli"));
  // run() returns only when the command has ended. The simulated line and the virtual clock both
  // advance inside this call.
  o.code = runner.run(args);
  o.ms = VirtualTime::msBetween(start, TimeSource::current().now());
  // QTextStream buffers its writes. Without these flushes the tail of a message could be missing
  // from o.out or o.err when they are compared.
  out.flush();
  err.flush();
  return o;
}

// ---- status -----------------------------------------------------------------

void CliRunnerTest::status_data() {
  // Either a scenario follows --simulate, or --simulate stands alone and the default simulated
  // line is used.
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("out");
  // The address the status request went to. For the address 0 row it differs from the address that
  // is printed.
  QTest::addColumn<int>("asked");
  // Detector 1 of cli-line.json is a QF VA-3 whose serial 1203 arrives in the short status layout.
  QTest::newRow("short layout") << QStringList{"--simulate", Line, "status", "1"}
                                << "Address      1\nStatus       N 0\nDescription  Normal\nModel        QF VA-3\n"
                                   "Serial       1203\n"
                                << 1;
  // Detector 5 uses the long status layout. Its serial 67305985 is the value the other VB-4 tests
  // expect too.
  QTest::newRow("long layout") << QStringList{"--simulate", Line, "status", "5"}
                               << "Address      5\nStatus       N 0\nDescription  Normal\nModel        QF VB-4\n"
                                  "Serial       67305985\n"
                               << 5;
  // Detector 3 reports status letter A, number 7, described as Alarm. The command still ends with
  // exit 0, because reading an alarm is not a failure of the status command.
  QTest::newRow("alarm") << QStringList{"--simulate", Line, "status", "3"}
                         << "Address      3\nStatus       A 7\nDescription  Alarm\nModel        QF VA-1\n"
                            "Serial       3003\n"
                         << 3;
  // Address 0 reaches whoever is on the line, and says who answered.
  QTest::newRow("address 0") << QStringList{"--simulate", "status", "0"}
                             << "Address      1\nStatus       N 0\nDescription  Normal\nModel        QF VA-1\n"
                                "Serial       1001\n"
                             << 0;
}

// o.err is compared first, so when a run fails the program's own message shows before any mismatch
// of code or output. Exactly one frame is expected: a status that is answered is asked only once.
void CliRunnerTest::status() {
  QFETCH(QStringList, args);
  QFETCH(QString, out);
  QFETCH(int, asked);
  const Outcome o = run(args);
  QCOMPARE(o.err, QString());
  QCOMPARE(o.out, out);
  QCOMPARE(o.code, 0);
  QCOMPARE(o.frames, Frames_{statusFrame(asked)});
}

void CliRunnerTest::statusAsJson() {
  // The long-layout detector, so that the JSON carries both the full serial and layout "long".
  const Outcome o = run({"--json", "--simulate", Line, "status", "5"});
  QCOMPARE(o.code, 0);
  // Exactly one newline, at the end: the object is printed on a single line, as the program test's
  // JSON-line count expects.
  QVERIFY(o.out.endsWith('\n'));
  QCOMPARE(o.out.count('\n'), 1);
  const QJsonObject j = jsonObject(o.out);
  QCOMPARE(j.value("address").toInt(), 5);
  QCOMPARE(j.value("status").toString(), QString("N0"));
  QCOMPARE(j.value("letter").toString(), QString("N"));
  QCOMPARE(j.value("number").toInt(), 0);
  QCOMPARE(j.value("description").toString(), QString("Normal"));
  QCOMPARE(j.value("model").toString(), QString("QF VB-4"));
  // 3 * 256 + 145 = 913. The low byte, 145, is the family number setupGetAsJson reports for this
  // same detector.
  QCOMPARE(j.value("modelCode").toInt(), 3 * 256 + 145);
  QCOMPARE(j.value("serial").toString(), QString("67305985"));
  QCOMPARE(j.value("layout").toString(), QString("long"));
}

void CliRunnerTest::statusWithoutAnswer() {
  // Address 7 is silent in cli-line.json. Exit status 3 stands for a missing reply, which differs
  // from a refusal (1) and a misuse (2).
  const Outcome o = run({"--simulate", Line, "status", "7"});
  QCOMPARE(o.code, 3);
  QCOMPARE(o.out, QString());
  QCOMPARE(o.err, QString("flamedesk-cli: no status from address 7 (no reply)\n"));
  // One request and no retry: after the time-out the command gives up at once.
  QCOMPARE(o.frames, Frames_{statusFrame(7)});
  // The program's time-out: 0.9 s for a first byte after the request (5 ms
  // lead, 14 bytes on the wire).
  QVERIFY2(o.ms >= 900 + 5 && o.ms < 900 + 5 + 20, qPrintable(QString::number(o.ms)));
}

// ---- BIT --------------------------------------------------------------------

void CliRunnerTest::bit_data() {
  QTest::addColumn<int>("address");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::addColumn<bool>("bitSent");
  // Rows with 0 expect no follow-up at all, and bit() then checks that the run ended within 1.5 s.
  QTest::addColumn<double>("seconds");  // at least, from the start to the end: the test followed
  // The detector shows its test and then returns to N0. The run lasts at least 4 s while the tool
  // polls status and waits for that.
  QTest::newRow("passed") << 1 << 0 << "BIT is performed!\nBIT passed: N0 Normal\n" << "" << true << 4.0;
  // The test was followed, and the status it ended on is N8 BIT fault. The first line is still
  // printed on standard output; the verdict goes to standard error with exit 1.
  QTest::newRow("BIT fault") << 20 << 1 << "BIT is performed!\n" << "flamedesk-cli: BIT failed: N8 BIT fault\n"
                             << true << 4.0;
  // Detector 21 never shows a test. The tool polls for the full 10 s, then reports the last status
  // it read.
  QTest::newRow("no test shown")
      << 21 << 1 << "BIT is performed!\n"
      << "flamedesk-cli: the detector did not show its test within 10 s (status N0 Normal)\n" << true << 10.0;
  // Refused from the first status reply alone, before the BIT command is sent. So the only frame
  // is the status request.
  QTest::newRow("model without BIT") << 2 << 1 << ""
                                     << "flamedesk-cli: No BIT command for this detector model!\n" << false << 0.0;
  // Detector 3 is in alarm (A7). BIT is refused without being sent, with exit 1.
  QTest::newRow("in alarm") << 3 << 1 << "" << "flamedesk-cli: BIT not allowed within ALARM level!\n" << false
                            << 0.0;
  // The command is sent and answered with an exception. That counts as a refusal (exit 1), not as
  // a missing reply.
  QTest::newRow("exception reply") << 4 << 1 << "" << "flamedesk-cli: BIT: not confirmed\n" << true << 0.0;
  // Detector 6 answers status but not the BIT command. A missing reply gives exit 3, as it does
  // for status.
  QTest::newRow("no answer") << 6 << 3 << "" << "flamedesk-cli: BIT: no reply\n" << true << 0.0;
}

// The run's frames must begin with the expected prefix, and every frame after it must be a status
// request to the same address. This lets the test check the exact beginning without fixing how
// many polls the follow-up takes.
void CliRunnerTest::bit() {
  QFETCH(int, address);
  QFETCH(int, code);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QFETCH(bool, bitSent);
  QFETCH(double, seconds);
  const Outcome o = run({"--simulate", Line, "bit", QString::number(address)});
  QCOMPARE(o.err, err);
  QCOMPARE(o.out, out);
  QCOMPARE(o.code, code);
  // One status request, the command once, then only status requests while
  // the test is followed.
  Frames_ frames{statusFrame(address)};
  if (bitSent) frames << commandFrame(address, Frames::CmdBit);
  // mid() returns fewer frames when the run sent fewer, so the comparison also fails when a frame
  // is missing.
  QCOMPARE(o.frames.mid(0, frames.size()), frames);
  // Each frame after the prefix must be a status poll.
  for (int i = frames.size(); i < o.frames.size(); ++i) QCOMPARE(o.frames[i], statusFrame(address));
  // No follow-up is expected, so the list of frames must not have grown past the prefix.
  if (seconds == 0) {
    QCOMPARE(o.frames.size(), frames.size());
    // No three-second display: the tool ends with the confirmation's reply.
    QVERIFY2(o.ms < 1500, qPrintable(QString::number(o.ms)));
  } else {
    // The lower bound is the follow-up time itself. For example, the no-test-shown row needs 10
    // 000 ms <= ms < 11 500 ms.
    QVERIFY2(o.ms >= seconds * 1000 && o.ms < seconds * 1000 + 1500, qPrintable(QString::number(o.ms)));
  }
}

// ---- Versions ---------------------------------------------------------------

void CliRunnerTest::versions_data() {
  QTest::addColumn<int>("address");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  // Plain text prints the secondary version trimmed, with no trailing spaces, whereas
  // versionsAsJson sees it padded.
  QTest::newRow("short layout") << 1 << 0 << "Primary    VA 2.14 11/2019\nSecondary  DSP 1.07 03/2019\n" << "";
  // The long layout carries its version texts in another form, and these are printed as received.
  QTest::newRow("long layout") << 5 << 0 << "Primary    VB 3.02 05/2020 R2\nSecondary  S1.07 02-03-2019\n" << "";
  // The primary is printed and the secondary line says No reply. The command still exits 3, with
  // the reason on standard error.
  QTest::newRow("secondary unanswered") << 6 << 3 << "Primary    P2.14 11-04-2019\nSecondary  No reply\n"
                                        << "flamedesk-cli: Second version read: no reply\n";
}

// Checks the output and every frame. The status request is always sent first, before the two
// version commands.
void CliRunnerTest::versions() {
  QFETCH(int, address);
  QFETCH(int, code);
  QFETCH(QString, out);
  QFETCH(QString, err);
  const Outcome o = run({"--simulate", Line, "versions", QString::number(address)});
  QCOMPARE(o.err, err);
  QCOMPARE(o.out, out);
  QCOMPARE(o.code, code);
  const QByteArray secondary = commandFrame(address, Frames::CmdSecondaryVersion);
  // The status, then each command alone: the secondary micro is asked
  // again only while it does not answer.
  Frames_ frames{statusFrame(address), commandFrame(address, Frames::CmdPrimaryVersion), secondary};
  // For an unanswered secondary the request goes out three times in all. So address 6 sends
  // status, primary, then the secondary three times: five frames.
  if (code != 0) frames << secondary << secondary;
  QCOMPARE(o.frames, frames);
}

void CliRunnerTest::versionsAsJson() {
  // Detector 1 answers both version requests, so both keys hold texts.
  Outcome o = run({"--json", "--simulate", Line, "versions", "1"});
  QCOMPARE(o.code, 0);
  QJsonObject j = jsonObject(o.out);
  QCOMPARE(j.value("address").toInt(), 1);
  QCOMPARE(j.value("primary").toString(), QString("VA 2.14 11/2019"));
  // As the detector sends it: padded to 20 characters.
  QCOMPARE(j.value("secondary").toString(), QString("DSP 1.07 03/2019    "));

  // Detector 6 again. The JSON object is still printed even though the exit status is 3.
  o = run({"--json", "--simulate", Line, "versions", "6"});
  QCOMPARE(o.code, 3);
  j = jsonObject(o.out);
  // The missing secondary becomes JSON null, not the text "No reply" that the plain output shows.
  QVERIFY(j.value("secondary").isNull());
  QCOMPARE(j.value("primary").toString(), QString("P2.14 11-04-2019"));
}

// ---- Setup ------------------------------------------------------------------

void CliRunnerTest::setupGet() {
  // Detector 1 of cli-line.json, whose stored registers are the ones the setup file in
  // setupSet_data holds.
  const Outcome o = run({"--simulate", Line, "setup", "get", "1"});
  QCOMPARE(o.err, QString());
  QCOMPARE(o.code, 0);
  // Setup [69, 32, 0, 0, 0, 1, 0, 10] of a QF VA-3: flags 0x45 (latch,
  // automatic BIT, sensitivity code 2), delay code 2.
  QCOMPARE(o.out, QString("Address                                   1\n"
                          "Model                                     QF VA-3\n"
                          "Serial No.                                1203\n"
                          "Sensitivity                               45\n"
                          "Delay                                     3\n"
                          "Heat Mode                                 AUTO\n"
                          "Heat ON                                   10\n"
                          "Enable Alarm Latch                        yes\n"
                          "Enable Automatic BIT                      yes\n"
                          "Activate Alarm on successfull manual BIT  no\n"
                          "Registers                                 4520 0000 0001 000A\n"));
  // The status is read first, then the registers once, and nothing is written.
  QCOMPARE(o.frames, (Frames_{statusFrame(1), readFrame(1)}));
}

void CliRunnerTest::setupGetAsJson() {
  // Detector 5, family 145, whose registers are all zero in cli-line.json.
  const Outcome o = run({"--json", "--simulate", Line, "setup", "get", "5"});
  QCOMPARE(o.code, 0);
  const QJsonObject j = jsonObject(o.out);
  QCOMPARE(j.value("format").toString(), QString("flamedesk-setup"));
  QCOMPARE(j.value("family").toInt(), 145);
  QCOMPARE(j.value("model").toString(), QString("QF VB-4"));
  QCOMPARE(j.value("serial").toString(), QString("67305985"));
  // The address is written as a text in the setup file, while registers are numbers.
  QCOMPARE(j.value("address").toString(), QString("5"));
  QCOMPARE(j.value("registers").toArray(), (QJsonArray{0, 0, 0, 0}));
  // "saved" is the virtual clock's date and time. Qt::ISODate drops milliseconds, so it matches
  // the time read after the run to the second.
  QCOMPARE(j.value("saved").toString(), TimeSource::current().currentDateTime().toString(Qt::ISODate));
  // Besides the raw registers, the file holds a decoded "setup" object.
  QVERIFY(j.value("setup").toObject().contains("sensitivity"));
}

void CliRunnerTest::setupGetRefused() {
  // Detector 4 answers register reads with exception 2.
  const Outcome o = run({"--simulate", Line, "setup", "get", "4"});
  // A refusal from the detector gives exit 1 and leaves standard output empty.
  QCOMPARE(o.code, 1);
  QCOMPARE(o.out, QString());
  QCOMPARE(o.err, QString("flamedesk-cli: Setup read: exception 2\n"));
}

// One row per way "setup set" can end. "writes" is the number of setup-write frames expected. -1
// marks a file refused before the line is opened, so no frames at all.
void CliRunnerTest::setupSet_data() {
  QTest::addColumn<int>("address");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("err");
  QTest::addColumn<int>("writes");
  // 17696 = 0x4520, which is why the registers appear as 4520 0000 0001 000A in the messages, and
  // as the bytes 45 20 00 00 00 01 00 0A in each write frame.
  const QByteArray va = R"({"format": "flamedesk-setup", "version": 1, "family": 144, "registers": [17696, 0, 1, 10]})";
  QTest::newRow("written and read back") << 1 << va << 0 << "" << 1;
  // Detector 5 is family 145, the file is family 144. The refusal follows the status read, so no
  // write is sent.
  QTest::newRow("another family")
      << 5 << va << 1
      << "flamedesk-cli: This setup was saved from a QF VA detector (family 144); this detector is a QF VB (family "
         "145). A setup is only loaded onto a detector of its own family.\n"
      << 0;
  // Detector 4 never confirms. The write goes out four times before the tool gives up with exit 1.
  QTest::newRow("write refused") << 4 << va << 1
                                 << "flamedesk-cli: The detector did not confirm the new setup.\n" << 4;
  // A file that is not a setup file is refused before the line is opened.
  QTest::newRow("not JSON") << 1 << QByteArray("{\"format\":") << 2
                            << "flamedesk-cli: %1 is not loaded: not a setup file (unterminated object at character "
                               "10).\n"
                            << -1;
  // Valid JSON with the right format, refused because the register count is three, not four.
  QTest::newRow("three registers")
      << 1 << QByteArray(R"({"format": "flamedesk-setup", "version": 1, "family": 144, "registers": [1, 2, 3]})")
      << 2 << "flamedesk-cli: %1 is not loaded: damaged: \"registers\" must list the four registers.\n" << -1;
  // Only a regular file of a setup file's size is opened: a named pipe
  // nobody writes to would hold the tool for ever, a huge file its memory.
  QTest::newRow("too large") << 1 << QByteArray(64 * 1024 + 1, ' ') << 2
                             << "flamedesk-cli: %1 is not loaded: not a setup file (65537 bytes).\n" << -1;
  // "@folder" and "@fifo" are markers read by setupSet. The file is then a directory or a named
  // pipe at the same path, not a regular file with this content.
  QTest::newRow("a folder") << 1 << QByteArray("@folder") << 2
                            << "flamedesk-cli: %1 is not loaded: not a regular file (a folder).\n" << -1;
#ifdef Q_OS_UNIX
  QTest::newRow("a named pipe") << 1 << QByteArray("@fifo") << 2
                                << "flamedesk-cli: %1 is not loaded: not a regular file (a named pipe).\n" << -1;
#endif
}

// Builds the file the row names, runs "setup set" with a setup the detector does not yet hold, and
// checks the exact frames.
void CliRunnerTest::setupSet() {
  QFETCH(int, address);
  QFETCH(QByteArray, content);
  QFETCH(int, code);
  QFETCH(QString, err);
  QFETCH(int, writes);
  QString path = dir_->filePath("setup.json");
  // A directory at the setup file's path.
  if (content == "@folder") {
    QVERIFY(QDir().mkpath(path));
  } else if (content == "@fifo") {
#ifdef Q_OS_UNIX
    // A named pipe nobody writes to. If the tool opened and read it, it would block, so the
    // expected refusal also proves the pipe is never read.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
  } else {
    file("setup.json", content);
  }
  // When the line is ready, before any frame is sent, the target detector gets setup bytes that
  // differ from the file's. A successful read-back can then only come from the write. The
  // connection uses r as its context, so it ends when the runner does.
  const Outcome o = run({"--simulate", Line, "setup", "set", QString::number(address), path}, [&](CliRunner& r) {
    connect(&r, &CliRunner::lineReady, &r, [&r, address] {
      // The detector keeps its registers; the file's are different.
      r.lineSetup()->bus()->detectorAt(uint8_t(address))->setSetupBytes({1, 2, 3, 4, 5, 6, 7, 8});
    });
  });
  // Rows that quote the path use %1, which is filled in here, since the temporary folder changes
  // on every run.
  QCOMPARE(o.err, err.contains("%1") ? err.arg(path) : err);
  QCOMPARE(o.code, code);
  if (writes < 0) {
    QVERIFY(o.frames.isEmpty());
    return;
  }
  // The eight bytes of registers 17696, 0, 1, 10, each high byte first: 0x4520 gives 45 20, 10
  // gives 00 0A.
  const QByteArray data("\x45\x20\x00\x00\x00\x01\x00\x0A", 8);
  Frames_ frames{statusFrame(address)};
  // Each refused write is sent again with the same bytes, so four writes are four identical
  // frames.
  for (int i = 0; i < writes; ++i) frames << Frames::setupWriteFrame(uint8_t(address), data);
  // The registers are read back only after the write is confirmed.
  if (code == 0) frames << readFrame(address);
  QCOMPARE(o.frames, frames);
  // Only the "written and read back" row succeeds, and it targets address 1.
  if (code == 0)
    QCOMPARE(o.out, QString("Setup written to address 1 and read back the same: registers 4520 0000 0001 000A\n"));
  else
    QCOMPARE(o.out, QString());
}

void CliRunnerTest::setupSetReadBackDiffers() {
  // The same family-144 setup as in setupSet_data, aimed at detector 1.
  const QString path =
      file("setup.json", R"({"format": "flamedesk-setup", "version": 1, "family": 144, "registers": [17696, 0, 1, 10]})");
  const Outcome o = run({"--simulate", Line, "setup", "set", "1", path}, [](CliRunner& r) {
    // Between the confirmed write and the read-back the detector forgets
    // its heat-on value.
    connect(&r, &CliRunner::frameSent, &r, [&r](const QByteArray& frame) {
      // The read-back request is recognised by its length and by the function code in its second
      // byte. Changing the detector at that moment, before it answers, makes the read-back differ
      // from what was written and confirmed.
      if (frame.size() == Frames::ReadFrameLength && uint8_t(frame[1]) == Frames::FunctionReadHolding)
        r.lineSetup()->bus()->detectorAt(1)->setSetupBytes({0x45, 0x20, 0, 0, 0, 1, 0, 0});
    });
  });
  // The write was confirmed but the check failed. That is exit 1, with the register counted from
  // 1, its value read, and the value written, all in hexadecimal.
  QCOMPARE(o.code, 1);
  QCOMPARE(o.out, QString());
  QCOMPARE(o.err, QString("flamedesk-cli: The detector confirmed the setup, but read back register 4 holds 0000, not "
                          "000A.\n"));
}

void CliRunnerTest::setupRoundTrip() {
  // What setup get --json writes, setup set takes: onto another detector of
  // the family, which then holds the same registers.
  const Outcome got = run({"--json", "--simulate", Line, "setup", "get", "1"});
  QCOMPARE(got.code, 0);
  // The printed JSON is saved as a file, exactly as a user would redirect it.
  const QString path = file("copy.json", got.out.toUtf8());
  // The latest snapshot of detector 3's setup bytes, taken on each frame.
  std::array<uint8_t, 8> held{};
  const Outcome set = run({"--simulate", Line, "setup", "set", "3", path}, [&held](CliRunner& r) {
    connect(&r, &CliRunner::destroyed, [] {});
    // On every frame sent, detector 3's bytes are copied. The last frame is the read-back request,
    // sent after the confirmed write, so held ends up with what the write left.
    connect(&r, &CliRunner::frameSent, &r, [&r, &held](const QByteArray&) {
      held = r.lineSetup()->bus()->detectorAt(3)->setupBytes();
    });
  });
  QCOMPARE(set.err, QString());
  QCOMPARE(set.code, 0);
  // Detector 1's registers 4520 0000 0001 000A, split into bytes, now held by detector 3.
  QCOMPARE(held, (std::array<uint8_t, 8>{0x45, 0x20, 0, 0, 0, 1, 0, 10}));
}

// ---- Address change -----------------------------------------------------------

void CliRunnerTest::address_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::addColumn<Frames_>("frames");
  // The old address is read, the new one asked and found silent, the address changed, and the new
  // address read again to confirm that the same detector answers there.
  QTest::newRow("free address")
      << QStringList{"address", "1", "12"} << 0
      << "The detector now answers at its new address 12: QF VA-3, serial number 1203.\n" << ""
      << Frames_{statusFrame(1), statusFrame(12), addressFrame(1, 12), statusFrame(12)};
  // Address 5 answers, so the change is not sent: exit 1, with the detector already at that
  // address named.
  QTest::newRow("occupied address")
      << QStringList{"address", "1", "5"} << 1 << ""
      << "flamedesk-cli: Address 5 is taken: QF VB-4, serial number 67305985, answers there. The address was not "
         "changed.\n"
      << Frames_{statusFrame(1), statusFrame(5)};
  // The old address is silent, so the change stops after one request, with exit 3.
  QTest::newRow("old address silent") << QStringList{"address", "9", "12"} << 3 << ""
                                      << "flamedesk-cli: no status from address 9 (no reply)\n" << Frames_{statusFrame(9)};
  // The new address must lie from 1 to 247. It is checked before the line is opened, so no frame
  // is sent and the exit status is 2.
  QTest::newRow("new address 0")
      << QStringList{"address", "1", "0"} << 2 << ""
      << "flamedesk-cli: Invalid Address. Change is not Saved! ('0': 1 to 247) (try 'flamedesk-cli --help')\n"
      << Frames_{};
  QTest::newRow("new address 248")
      << QStringList{"address", "1", "248"} << 2 << ""
      << "flamedesk-cli: Invalid Address. Change is not Saved! ('248': 1 to 247) (try 'flamedesk-cli --help')\n"
      << Frames_{};
}

void CliRunnerTest::address() {
  QFETCH(QStringList, args);
  QFETCH(int, code);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QFETCH(Frames_, frames);
  // Every row runs on cli-line.json, so the address and the scenario are not repeated in each row.
  const Outcome o = run(QStringList{"--simulate", Line} + args);
  QCOMPARE(o.err, err);
  QCOMPARE(o.out, out);
  QCOMPARE(o.code, code);
  QCOMPARE(o.frames, frames);
}

// ---- Scan -------------------------------------------------------------------

void CliRunnerTest::scan() {
  // Addresses 7 and 8 are silent and get no row. The VERSION column holds each detector's primary
  // version.
  const Outcome o = run({"--simulate", Line, "scan", "1", "8"});
  QCOMPARE(o.err, QString());
  QCOMPARE(o.code, 0);
  QCOMPARE(o.out, QString("ADDRESS  MODEL    SERIAL    STATUS  DESCRIPTION  VERSION\n"
                          "      1  QF VA-3  1203      N0      Normal       VA 2.14 11/2019\n"
                          "      2  QF VD-1  40040     N0      Normal       P2.14 11-04-2019\n"
                          "      3  QF VA-1  3003      A7      Alarm        P2.14 11-04-2019\n"
                          "      4  QF VA-1  4004      N0      Normal       P2.14 11-04-2019\n"
                          "      5  QF VB-4  67305985  N0      Normal       VB 3.02 05/2020 R2\n"
                          "      6  QF VA-1  6006      N0      Normal       P2.14 11-04-2019\n"));
  // The scan asks in address order, starting at the first address given.
  QCOMPARE(o.frames.first(), statusFrame(1));
  // contains() and not an exact list, because each detector found is asked further questions
  // besides its status.
  QVERIFY(o.frames.contains(statusFrame(8)));
}

void CliRunnerTest::scanAsJsonLines() {
  // A scan of three detectors in --json mode.
  const Outcome o = run({"--json", "--simulate", Line, "scan", "4", "6"});
  QCOMPARE(o.code, 0);
  const QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
  // One JSON object per line, one per detector found.
  QCOMPARE(lines.size(), 3);
  QList<int> addresses;
  for (const QString& line : lines) {
    const QJsonObject j = jsonObject(line);
    addresses << j.value("address").toInt();
    QCOMPARE(j.value("kind").toString(), QString("detector"));
  }
  QCOMPARE(addresses, (QList<int>{4, 5, 6}));
  const QJsonObject five = jsonObject(lines[1]);
  QCOMPARE(five.value("model").toString(), QString("QF VB-4"));
  QCOMPARE(five.value("serial").toString(), QString("67305985"));
  QCOMPARE(five.value("status").toString(), QString("N0"));
  QCOMPARE(five.value("version").toString(), QString("VB 3.02 05/2020 R2"));
  // The detector answers 80 ms after the request (see lineSettings), so the measured reply time
  // must exceed 80.
  QVERIFY(five.value("replyMs").toDouble() > 80);
}

void CliRunnerTest::scanOfAnEmptyRange() {
  const Outcome o = run({"--simulate", Line, "scan", "10", "12"});
  // When nobody answers, the scan prints nothing on standard output and exits 3, the missing-reply
  // status.
  QCOMPARE(o.code, 3);
  QCOMPARE(o.out, QString());
  QCOMPARE(o.err, QString("flamedesk-cli: nobody answered at addresses 10 to 12\n"));
  // Each silent address is asked once and not retried.
  QCOMPARE(o.frames, (Frames_{statusFrame(10), statusFrame(11), statusFrame(12)}));
}

void CliRunnerTest::scanWaitsAsSaved() {
  // The scan's wait at an empty address is the one saved in
  // LineSettings.ini: each address asked 40 ms sooner than with the 80 ms
  // default.
  const Outcome before = run({"--simulate", Line, "scan", "10", "12"});
  // The same test's data folder, so the second run reads this file while the first run did not.
  file("LineSettings.ini", "[line]\nscanWaitMs=40\n");
  const Outcome after = run({"--simulate", Line, "scan", "10", "12"});
  // The same three requests are sent, only closer together in time.
  QCOMPARE(after.frames, before.frames);
  QCOMPARE(after.frameMs.size(), 3);
  for (int i = 1; i < 3; ++i) {
    // The gap between two requests shrinks by the saved difference. 80 ms against 40 ms gives a
    // drop of 40 ms between each pair of requests.
    const double saved = (before.frameMs[i] - before.frameMs[i - 1]) - (after.frameMs[i] - after.frameMs[i - 1]);
    QVERIFY2(qAbs(saved - 40) < 0.01, qPrintable(QString::number(saved)));
  }
}

void CliRunnerTest::scanStopped() {
  // Ctrl+C while address 5 is asked: what was found is printed.
  const Outcome o = run({"--simulate", Line, "scan"}, [](CliRunner& r) {
    connect(&r, &CliRunner::frameSent, &r, [&r](const QByteArray& frame) {
      if (frame == statusFrame(5)) r.stop();
    });
  });
  // 130 is the status of a stopped command, as in the program test's signal runs.
  QCOMPARE(o.code, 130);
  // The header line plus one row each for addresses 1 to 4.
  QCOMPARE(o.out.count('\n'), 1 + 4);
  QVERIFY(o.out.contains("      4  QF VA-1"));
  QCOMPARE(o.err, QString("flamedesk-cli: scan stopped at address 5; 4 found before\n"));
  // After the stop, no further address is asked.
  QVERIFY(!o.frames.contains(statusFrame(6)));
}

void CliRunnerTest::scanOfTheWholeShippedLine() {
  // 247 addresses, the slow detector at 40 and the pair at 9: half a
  // minute on the line, nothing here.
  const Outcome o = run({"--simulate", QStringLiteral(SIM_DIR "/scenarios/commissioning-line.json"), "scan"});
  QCOMPARE(o.err, QString());
  QCOMPARE(o.code, 0);
  // The DESCRIPTION column widens to fit "address conflict", its 16 characters plus two spaces,
  // compared with the narrower column in scan(). The conflict row leaves model, serial and status
  // blank.
  QCOMPARE(o.out, QString("ADDRESS  MODEL    SERIAL    STATUS  DESCRIPTION       VERSION\n"
                          "      3  QF VA-3  1203      N0      Normal            VA 2.14 11/2019\n"
                          "      9                             address conflict\n"
                          "     17  QF VB-4  67305985  N0      Normal            VB 3.02 05/2020 R2\n"
                          "     18  QF VC-1  1818      N0      Normal            P2.14 11-04-2019\n"
                          "     40  QF VD-1  40040     N0      Normal            P2.14 11-04-2019\n"
                          "     64  QD WC    5000064   N0      Normal            P2.14 11-04-2019\n"
                          "    200  QF VK-1  200       N0      Normal            P2.14 11-04-2019\n"));
  QCOMPARE(o.frames.first(), statusFrame(1));
  // The full scan reaches 247 and asks it only once.
  QCOMPARE(o.frames.count(statusFrame(247)), 1);
}

void CliRunnerTest::scanProgressOnATerminal() {
  // setShowProgress(true) makes the runner write progress to standard error. Left off, as in every
  // other test, nothing is written there until the verdict.
  const Outcome o = run({"--simulate", Line, "scan", "10", "11"}, [](CliRunner& r) { r.setShowProgress(true); });
  QCOMPARE(o.code, 3);
  // Each address on the same line, then the line wiped, then the verdict.
  QCOMPARE(o.err, QString("\rasking address 10 of 10..11, about 1 s left  "
                          "\rasking address 11 of 10..11, about 1 s left  "
                          "\r" + QString(60, ' ') + "\r"
                          "flamedesk-cli: nobody answered at addresses 10 to 11\n"));
}

// ---- Usage and ports ------------------------------------------------------------

void CliRunnerTest::usage_data() {
  // Each row is a misuse of the command line. usage() expects exit 2, nothing on standard output,
  // and no frame sent.
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("err");
  const QString tryHelp = " (try 'flamedesk-cli --help')\n";
  QTest::newRow("nothing") << QStringList{} << "no command given" + tryHelp;
  QTest::newRow("only options") << QStringList{"--simulate", "--json"} << "no command given" + tryHelp;
  // The command word is checked before any line is opened, so "--simulate" alone opens nothing.
  QTest::newRow("unknown command") << QStringList{"--simulate", "reset", "1"} << "unknown command 'reset'" + tryHelp;
  // The scenario path after --simulate is taken as the option's value, so the next word is the
  // command.
  QTest::newRow("unknown command after a scenario")
      << QStringList{"--simulate", Line, "statsu", "1"} << "unknown command 'statsu'" + tryHelp;
  // The option name appears without its dashes, and this message ends with a full stop before the
  // hint.
  QTest::newRow("unknown option") << QStringList{"--baud", "19200", "status", "1"} << "Unknown option 'baud'." + tryHelp;
  // An option placed after the command is refused, not taken.
  QTest::newRow("option after the command")
      << QStringList{"--simulate", "status", "1", "--json"} << "options go before the command: --json" + tryHelp;
  QTest::newRow("missing address") << QStringList{"--simulate", "status"} << "status takes: status ADDRESS" + tryHelp;
  QTest::newRow("extra word") << QStringList{"--simulate", "bit", "1", "2"} << "bit takes: bit ADDRESS" + tryHelp;
  // status accepts 0 to 247, since address 0 reaches whoever is on the line.
  QTest::newRow("address 248") << QStringList{"--simulate", "status", "248"} << "'248' is not an address 0 to 247" + tryHelp;
  // bit and versions take only 1 to 247.
  QTest::newRow("address 0 for BIT") << QStringList{"--simulate", "bit", "0"} << "'0' is not an address 1 to 247" + tryHelp;
  // A word that is not a number gives the same message as an out-of-range number.
  QTest::newRow("address in words") << QStringList{"--simulate", "versions", "one"}
                                    << "'one' is not an address 1 to 247" + tryHelp;
  QTest::newRow("negative address") << QStringList{"--simulate", "status", "-1"}
                                    << "'-1' is not an address 0 to 247" + tryHelp;
  QTest::newRow("setup alone") << QStringList{"--simulate", "setup", "1"} << "setup needs 'get' or 'set'" + tryHelp;
  QTest::newRow("setup set without file")
      << QStringList{"--simulate", "setup", "set", "1"} << "setup set takes: setup set ADDRESS FILE" + tryHelp;
  QTest::newRow("scan backwards") << QStringList{"--simulate", "scan", "9", "3"}
                                  << "the scan's first address 9 is above its last 3" + tryHelp;
  QTest::newRow("port and simulate") << QStringList{"--port", "/dev/null", "--simulate", "status", "1"}
                                     << "--port and --simulate cannot be used together." + tryHelp;
  // The path appears twice: first as the option's value, then in the read error.
  QTest::newRow("missing scenario") << QStringList{"--simulate", "/nonexistent/line.json", "status", "1"}
                                    << "/nonexistent/line.json: /nonexistent/line.json: cannot be read: No such file or directory" + tryHelp;
}

void CliRunnerTest::usage() {
  QFETCH(QStringList, args);
  QFETCH(QString, err);
  // Every usage error exits 2 and leaves no trace on the line.
  const Outcome o = run(args);
  QCOMPARE(o.err, "flamedesk-cli: " + err);
  QCOMPARE(o.out, QString());
  QCOMPARE(o.code, 2);
  QVERIFY(o.frames.isEmpty());
}

// Each row fails to open a port and expects exit 4.
void CliRunnerTest::ports_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("portFile");
  QTest::addColumn<QString>("err");
  QTest::newRow("device missing") << QStringList{"--port", "/nonexistent/ttyUSB9", "status", "1"} << QByteArray()
                                  << "cannot open /nonexistent/ttyUSB9: No such file or directory\n";
  // With no --port, the tool looks for CommPortNo.txt in the data folder. %1 stands for that
  // folder.
  QTest::newRow("no port chosen") << QStringList{"status", "1"} << QByteArray()
                                  << "no port chosen: %1/CommPortNo.txt does not exist (give --port DEVICE, or choose "
                                     "the port once in flamedesk)\n";
  // A port number in the file, in its CRLF form, that names no serial port on this system.
  QTest::newRow("chosen port absent") << QStringList{"status", "1"} << QByteArray("240\r\n")
                                      << "cannot open port number 240 of %1/CommPortNo.txt: this system has no such "
                                         "serial port\n";
}

void CliRunnerTest::ports() {
  QFETCH(QStringList, args);
  QFETCH(QByteArray, portFile);
  QFETCH(QString, err);
  // An empty portFile means no CommPortNo.txt is written at all.
  if (!portFile.isEmpty()) file("CommPortNo.txt", portFile);
  const Outcome o = run(args);
  QCOMPARE(o.err, "flamedesk-cli: " + (err.contains("%1") ? err.arg(dir_->path()) : err));
  QCOMPARE(o.code, 4);
  QCOMPARE(o.out, QString());
}

void CliRunnerTest::nothingIsWrittenInTheDataFolder() {
  // A successful simulated BIT...
  QCOMPARE(run({"--simulate", Line, "bit", "1"}).code, 0);
  // ...and a run that fails to find a port file.
  QCOMPARE(run({"status", "1"}).code, 4);
  // Neither run left any file in the data folder. The folder is fresh for this test, so any file
  // found here would come from these two runs.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

void CliRunnerTest::tunedCharacterTimeIsUsed() {
  // The hold after the 14-byte status request is g_CharTime x 17 from the
  // send event, when the port has taken the frame; the detector answers
  // 80 ms after the frame's 14.6 ms on the wire. 4000 us (68 ms) leaves the
  // answer whole; at 7000 us (119 ms) its first bytes go under RTS and
  // what is left fails its check, as on the program's line.
  file("CommTune.txt", "4000\r\n");
  // 4000 us x 17 = 68 ms, which ends before the answer starts at 14.6 + 80 ms.
  QCOMPARE(run({"--simulate", Line, "status", "1"}).code, 0);
  // 7000 us x 17 = 119 ms, past the answer's start, so its first bytes are lost.
  file("CommTune.txt", "7000\r\n");
  const Outcome o = run({"--simulate", Line, "status", "1"});
  QCOMPARE(o.code, 3);
  // Part of a reply arrived, so the reason is "bad CRC", unlike the "no reply" of a silent
  // address.
  QCOMPARE(o.err, QString("flamedesk-cli: no status from address 1 (bad CRC)\n"));
}

// The "fast" column picks which timing formula lineSettings expects for the end of the reply.
void CliRunnerTest::lineSettings_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QByteArray>("ini");
  QTest::addColumn<bool>("fast");
  QTest::addColumn<QString>("err");
  // With no option and no file, the fixed reply end is used.
  QTest::newRow("defaults") << QStringList{} << QByteArray() << false << "";
  QTest::newRow("--reply-end fast") << QStringList{"--reply-end", "fast"} << QByteArray() << true << "";
  QTest::newRow("file: fast") << QStringList{} << QByteArray("[line]\nreplyEnd=fast\n") << true << "";
  // The command-line option takes precedence over the file.
  QTest::newRow("option over file") << QStringList{"--reply-end", "fixed"} << QByteArray("[line]\nreplyEnd=fast\n")
                                    << false << "";
  // The simulated wire has no driver to hand RTS to: told once, and the
  // program's own switching is used.
  QTest::newRow("--direction driver")
      << QStringList{"--direction", "driver"} << QByteArray() << false
      << "flamedesk-cli: note: The port simulated detector line cannot switch RTS by itself (its driver has no "
         "RS-485 mode: Inappropriate ioctl for device). The program switches RTS around each frame as usual.\n";
}

// One status request to detector 1, whose total time is checked against the reply end that should
// apply.
void CliRunnerTest::lineSettings() {
  QFETCH(QStringList, options);
  QFETCH(QByteArray, ini);
  QFETCH(bool, fast);
  QFETCH(QString, err);
  // LineSettings.ini is written only for rows that give its content.
  if (!ini.isEmpty()) file("LineSettings.ini", ini);
  const Outcome o = run(options + QStringList{"--simulate", Line, "status", "1"});
  QCOMPARE(o.err, err);
  QCOMPARE(o.code, 0);
  QCOMPARE(o.frames, Frames_{statusFrame(1)});
  // RTS up, then the 5 ms lead before the first byte.
  QVERIFY2(qAbs(o.frameMs.first() - 5) < 0.01, qPrintable(QString::number(o.frameMs.first())));
  // After the send: 14 bytes on the wire (14.6 ms), 80 ms to the answer,
  // its first byte (1.04 ms); the fixed reply end then settles 150 ms, the
  // fast one ends 3.5 characters of silence (and the character a byte
  // started in them would take) after the 25th byte.
  const double replyEnd = o.ms - 5;
  const double firstByte = 14 * 1.0417 + 80 + 1.0417;
  // At 1.0417 ms per character: firstByte = 14.5838 + 80 + 1.0417 = 95.63 ms. Fast gives 95.63 +
  // 25.0008 + 3.65 + 1.0417 = 125.32 ms. Fixed gives 95.63 + 150 = 245.63 ms.
  const double expected = fast ? firstByte + 24 * 1.0417 + 3.65 + 1.0417 : firstByte + 150;
  // 1.5 ms of slack around that time.
  QVERIFY2(qAbs(replyEnd - expected) < 1.5, qPrintable(QString("%1 ms, not %2").arg(replyEnd).arg(expected)));
}

void CliRunnerTest::lineSettingsNotice() {
  // A value the program cannot use is told and the default used; the
  // command goes on.
  file("LineSettings.ini", "[line]\nreplyEnd=sometimes\n");
  // The file's unusable value does not stop the command.
  const Outcome o = run({"--simulate", Line, "status", "1"});
  QCOMPARE(o.code, 0);
  QVERIFY(o.out.startsWith("Address      1\n"));
  // Only one line of notice on standard error, naming the value it rejected.
  QVERIFY2(o.err.startsWith("flamedesk-cli: note: ") && o.err.count('\n') == 1 && o.err.contains("sometimes"),
           qPrintable(o.err));
  // The same kind of mistake made on the command line is a usage error with exit 2, not a notice.
  const Outcome bad = run({"--reply-end", "slow", "--simulate", Line, "status", "1"});
  QCOMPARE(bad.code, 2);
  QCOMPARE(bad.err,
           QString("flamedesk-cli: --reply-end takes fixed or fast, not 'slow'. (try 'flamedesk-cli --help')\n"));
}

// ---- Detector texts ---------------------------------------------------------------

namespace {

// A detector whose texts would clear and colour a terminal, ring its bell,
// and split a row, were they printed as sent.
const QByteArray HostileLine = R"({"detectors": [{
  "address": 1, "family": "VA", "serial": 1203,
  "primaryVersion": "\u001b[2J\u001b[31mVA\u0007\u009b1m\\",
  "status": [{ "letter": "\n", "number": 5, "ms": 86400000 }]
}]})";
const QString HostileVersion = QString::fromLatin1("\x1b[2J\x1b[31mVA\x07\x9b" "1m\\");

}  // namespace

void CliRunnerTest::detectorTextsEscaped_data() {
  QTest::addColumn<QStringList>("command");
  QTest::addColumn<QString>("out");
  // The status letter is a newline, printed as the two characters \n. The description stays empty.
  QTest::newRow("status") << QStringList{"status", "1"}
                          << "Address      1\nStatus       \\n 5\nDescription  \nModel        QF VA-1\n"
                             "Serial       1203\n";
  // Control characters become \xNN in uppercase hex, and the backslash itself is doubled, so the
  // printed text can be read back without ambiguity.
  QTest::newRow("versions") << QStringList{"versions", "1"}
                            << "Primary    \\x1B[2J\\x1B[31mVA\\x07\\x9B1m\\\\\nSecondary  S1.07 02-03-2019\n";
  // In a scan row the same escaping applies, and the row stays one line.
  QTest::newRow("scan") << QStringList{"scan", "1", "1"}
                        << "ADDRESS  MODEL    SERIAL  STATUS  DESCRIPTION  VERSION\n"
                           "      1  QF VA-1  1203    \\n5                  \\x1B[2J\\x1B[31mVA\\x07\\x9B1m\\\\\n";
}

// Writes the scenario, runs the command in plain text, and compares the escaped output exactly.
void CliRunnerTest::detectorTextsEscaped() {
  QFETCH(QStringList, command);
  QFETCH(QString, out);
  const QString line = file("hostile.json", HostileLine);
  // The scenario is written to the test's folder and passed to --simulate.
  const Outcome o = run(QStringList{"--simulate", line} + command);
  QCOMPARE(o.err, QString());
  QCOMPARE(o.code, 0);
  QCOMPARE(o.out, out);
}

void CliRunnerTest::detectorTextsInJson_data() {
  QTest::addColumn<QStringList>("command");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  // In JSON the status keeps its raw newline. JSON's own escaping carries it, so a reader gets the
  // text as sent.
  QTest::newRow("status") << QStringList{"status", "1"} << "status" << "\n5";
  QTest::newRow("versions") << QStringList{"versions", "1"} << "primary" << HostileVersion;
  QTest::newRow("scan") << QStringList{"scan", "1", "1"} << "version" << HostileVersion;
}

void CliRunnerTest::detectorTextsInJson() {
  QFETCH(QStringList, command);
  QFETCH(QString, key);
  QFETCH(QString, value);
  const QString line = file("hostile.json", HostileLine);
  // The same detector, with the same commands, in --json mode.
  const Outcome o = run(QStringList{"--json", "--simulate", line} + command);
  QCOMPARE(o.code, 0);
  // One object on one line, and nothing a terminal acts on: no C0 control
  // but the line's end, no DEL, no C1 control.
  QCOMPARE(o.out.count('\n'), 1);
  QVERIFY(o.out.endsWith('\n'));
  // chopped(1) drops the final newline, the only control character allowed. Every other character
  // must lie at or above 0x20 and outside 0x7F to 0x9F.
  for (const QChar c : o.out.chopped(1))
    QVERIFY2(c.unicode() >= 0x20 && !(c.unicode() >= 0x7F && c.unicode() <= 0x9F),
             qPrintable(QString::number(c.unicode(), 16)));
  // The same texts for a JSON reader.
  QCOMPARE(jsonObject(o.out).value(key).toString(), value);
}

// ---- The nightly check ---------------------------------------------------------------

namespace {

// Detectors 1 and 2 as listed; the third and any others as a row puts them.
QByteArray checkLine(const QByteArray& third, const QByteArray& others = {}) {
  // Detector 1, family VA variant 2, serial 1203, is reported as QF VA-3. Detector 2 is the
  // long-layout VB with serial 67305985. Together they match the first two entries of CheckList.
  QByteArray detectors = R"({ "address": 1, "family": "VA", "variant": 2, "serial": 1203 },
    { "address": 2, "family": "VB", "variant": 3, "serial": 67305985, "layout": "long", "statusLength": 42 })";
  // A third detector, then any others, are joined with commas so the array stays valid JSON.
  if (!third.isEmpty()) detectors += ",\n    " + third;
  if (!others.isEmpty()) detectors += ",\n    " + others;
  // Wraps the entries into the scenario object that --simulate reads.
  return "{\"detectors\": [\n    " + detectors + "\n]}";
}

// With no variant given, this detector answers as QF VA-1, which is how CheckList names address 3.
const QByteArray Third = R"({ "address": 3, "family": "VA", "serial": 3003 })";

// Address 3 of Third, set to report the given status letter and number.
QByteArray thirdWithStatus(const char* letter, int number) {
  return QStringLiteral(R"({ "address": 3, "family": "VA", "serial": 3003, "status": [{ "letter": "%1", "number": %2, "ms": 86400000 }] })")
      .arg(QLatin1String(letter))
      .arg(number)
      .toUtf8();
}

// The serial may be a text or a number. "comment" is accepted and, as checkListRefused's error
// text lists, belongs to the known keys.
const QByteArray CheckList = R"({"detectors": [
  { "address": 1, "model": "QF VA-3", "serial": "1203" },
  { "address": 2, "model": "QF VB-4", "serial": 67305985 },
  { "address": 3, "model": "QF VA-1", "serial": "3003", "comment": "boiler house" }
]})";

}  // namespace

// Each row pairs a simulated line with a list. The scan range is derived from the list unless the
// list gives first or last, as the "unexpected" row does.
void CliRunnerTest::check_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QByteArray>("list");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("out");
  // Addresses read again after the scan, in address order. A detector not found, in conflict, or
  // refusing is not read again.
  QTest::addColumn<QList<int>>("statusReads");  // after the scan, through the line
  QTest::addColumn<int>("first");               // the scanned range
  QTest::addColumn<int>("last");
  // With nothing different, the summary line goes to standard output and the exit status is 0.
  QTest::newRow("as listed") << checkLine(Third) << CheckList << 0
                             << "line as listed: 3 detector(s) at addresses 1 to 3, all normal\n"
                             << QList<int>{1, 2, 3} << 1 << 3;
  // Address 3 is absent from the line. Differences exit with status 5.
  QTest::newRow("missing") << checkLine({}) << CheckList << 5
                           << "address 3: missing: nobody answers (listed: QF VA-1, serial number 3003)\n"
                           << QList<int>{1, 2} << 1 << 3;
  // "last": 6 stretches the scan past the listed addresses, so detector 5 is found and reported as
  // not listed.
  QTest::newRow("unexpected")
      << checkLine(Third, R"({ "address": 5, "family": "VA", "serial": 5005 })")
      << QByteArray(CheckList).replace(R"({"detectors")", R"({"last": 6, "detectors")") << 5
      << "address 5: unexpected: QF VA-1, serial number 5005 answers, not listed\n" << QList<int>{1, 2, 3, 5} << 1 << 6;
  QTest::newRow("other serial") << checkLine(R"({ "address": 3, "family": "VA", "serial": 3004 })") << CheckList
                                << 5 << "address 3: other serial number: 3004 answers, 3003 is listed\n"
                                << QList<int>{1, 2, 3} << 1 << 3;
  // Variant 2 makes this detector a QF VA-3, not the listed QF VA-1.
  QTest::newRow("other model") << checkLine(R"({ "address": 3, "family": "VA", "variant": 2, "serial": 3003 })")
                               << CheckList << 5 << "address 3: other model: QF VA-3 answers, QF VA-1 is listed\n"
                               << QList<int>{1, 2, 3} << 1 << 3;
  // Two detectors share address 3. The conflict is found, and address 3 is not read again.
  QTest::newRow("conflict")
      << checkLine(Third, R"({ "address": 3, "family": "VA", "serial": 3303, "sharesAddress": true })") << CheckList
      << 5
      << "address 3: conflict: 2 or more detectors answer here: switch off all but one detector, then give it its "
         "own address\n"
      << QList<int>{1, 2} << 1 << 3;
  // Detector 3 refuses the status request. It is named, and not read again.
  QTest::newRow("refusal") << checkLine(R"({ "address": 3, "family": "VA", "serial": 3003, "exceptions": { "status": 2 } })")
                           << CheckList << 5
                           << "address 3: refusal: refuses the status request (exception 2)\n" << QList<int>{1, 2} << 1 << 3;
  QTest::newRow("alarm") << checkLine(thirdWithStatus("A", 7)) << CheckList << 5 << "address 3: alarm: A7 Alarm\n"
                         << QList<int>{1, 2, 3} << 1 << 3;
  // Letters other than N, and some N numbers, each fall into a kind of their own: fault, BIT fault
  // or warning.
  QTest::newRow("fault") << checkLine(thirdWithStatus("F", 31)) << CheckList << 5
                         << "address 3: fault: F31 Sensor 4.5 circuit failure\n" << QList<int>{1, 2, 3} << 1 << 3;
  QTest::newRow("relay failure") << checkLine(thirdWithStatus("N", 7)) << CheckList << 5
                                 << "address 3: fault: N7 Relay failure\n" << QList<int>{1, 2, 3} << 1 << 3;
  QTest::newRow("BIT fault") << checkLine(thirdWithStatus("N", 8)) << CheckList << 5
                             << "address 3: BIT fault: N8 BIT fault\n" << QList<int>{1, 2, 3} << 1 << 3;
  QTest::newRow("warning") << checkLine(thirdWithStatus("W", 8)) << CheckList << 5
                           << "address 3: warning: W8 Warning\n" << QList<int>{1, 2, 3} << 1 << 3;
  // Only what the list names is compared.
  QTest::newRow("listed by address alone")
      << checkLine(R"({ "address": 3, "family": "VC", "serial": 9 })")
      << QByteArray(R"({"detectors": [{ "address": 1 }, { "address": 2 }, { "address": 3 }]})") << 0
      << "line as listed: 3 detector(s) at addresses 1 to 3, all normal\n" << QList<int>{1, 2, 3} << 1 << 3;
  // Every difference of the line, each on its own line, by address.
  QTest::newRow("several") << checkLine(thirdWithStatus("A", 7), R"({ "address": 4, "family": "VA", "serial": 4004 })")
                           << QByteArray(R"({"detectors": [{ "address": 2, "serial": "1" }, { "address": 3 }, { "address": 6 }]})")
                           << 5
                           << "address 2: other serial number: 67305985 answers, 1 is listed\n"
                              "address 3: alarm: A7 Alarm\n"
                              "address 4: unexpected: QF VA-1, serial number 4004 answers, not listed\n"
                              "address 6: missing: nobody answers\n"
                           << QList<int>{2, 3, 4} << 2 << 6;
}

// Runs "check" with the row's line and list and compares output, exit status, the summary line on
// standard error, the scanned range and the read-back requests.
void CliRunnerTest::check() {
  QFETCH(QByteArray, line);
  QFETCH(QByteArray, list);
  QFETCH(int, code);
  QFETCH(QString, out);
  QFETCH(QList<int>, statusReads);
  QFETCH(int, first);
  QFETCH(int, last);
  const QString scenario = file("line.json", line);
  const QString listFile = file("list.json", list);
  const Outcome o = run({"--simulate", scenario, "check", listFile});
  QCOMPARE(o.out, out);
  QCOMPARE(o.code, code);
  // On differences, standard error gives the list's path and the count, which equals the number of
  // lines on standard output.
  QCOMPARE(o.err, code == 0 ? QString()
                            : QString("flamedesk-cli: the line differs from %1: %2 difference(s)\n")
                                  .arg(listFile)
                                  .arg(out.count('\n')));
  // The scan starts at the list's first address and asks none beyond its
  // last; then each detector it found is read once through the line.
  QCOMPARE(o.frames.first(), statusFrame(first));
  // Nothing below the range is asked.
  QVERIFY(!o.frames.contains(statusFrame(first - 1)));
  QVERIFY(o.frames.contains(statusFrame(last)));
  // Nothing beyond the range is asked.
  QVERIFY(!o.frames.contains(statusFrame(last + 1)));
  Frames_ reads;
  for (const int a : statusReads) reads << statusFrame(a);
  // The read-back requests are the last frames sent, after the whole scan.
  QCOMPARE(o.frames.mid(o.frames.size() - reads.size()), reads);
}

void CliRunnerTest::checkAsJson() {
  // Address 3 reports N8, a BIT fault.
  const QString scenario = file("line.json", checkLine(thirdWithStatus("N", 8)));
  // Address 2 is listed as QF VA-1, which does not match the VB-4 that answers. Address 4 is
  // listed but absent. "last": 4 extends the scan to reach it.
  const QString listFile = file("list.json", R"({"last": 4, "detectors": [
    { "address": 1, "model": "QF VA-3", "serial": "1203" }, { "address": 2, "model": "QF VA-1" },
    { "address": 3 }, { "address": 4, "serial": 4004 }]})");
  const Outcome o = run({"--json", "--simulate", scenario, "check", listFile});
  QCOMPARE(o.code, 5);
  const QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 3);
  // Each difference is one JSON object, with a camel-case kind and the same text the plain output
  // would print.
  QCOMPARE(jsonObject(lines[0]), (QJsonObject{{"address", 2},
                                              {"kind", "otherModel"},
                                              {"model", "QF VB-4"},
                                              {"serial", "67305985"},
                                              {"listedModel", "QF VA-1"},
                                              {"text", "other model: QF VB-4 answers, QF VA-1 is listed"}}));
  QCOMPARE(jsonObject(lines[1]), (QJsonObject{{"address", 3},
                                              {"kind", "bitFault"},
                                              {"model", "QF VA-1"},
                                              {"serial", "3003"},
                                              {"status", "N8"},
                                              {"description", "BIT fault"},
                                              {"text", "BIT fault: N8 BIT fault"}}));
  // A missing detector carries only what the list gave, here its serial, as a text.
  QCOMPARE(jsonObject(lines[2]), (QJsonObject{{"address", 4},
                                              {"kind", "missing"},
                                              {"listedSerial", "4004"},
                                              {"text", "missing: nobody answers (listed: serial number 4004)"}}));
  // A line as listed prints no object at all.
  const QString asListed = file("list.json", R"({"detectors": [{ "address": 1 }, { "address": 2 }]})");
  // A line of detectors 1 and 2 only, matching the list.
  const Outcome fine = run({"--json", "--simulate", file("line.json", checkLine({})), "check", asListed});
  QCOMPARE(fine.code, 0);
  // In --json mode no summary line is printed.
  QCOMPARE(fine.out, QString());
  QCOMPARE(fine.err, QString());
}

void CliRunnerTest::checkListRefused_data() {
  QTest::addColumn<QByteArray>("list");
  QTest::addColumn<QString>("why");
  // The text is 15 characters long, so the parser fails at its end.
  QTest::newRow("not JSON") << QByteArray("{\"detectors\": [") << "not JSON (unterminated array at character 15)";
  QTest::newRow("no detectors") << QByteArray(R"({"detectors": []})")
                                << "\"detectors\" must list at least one detector";
  QTest::newRow("address 248") << QByteArray(R"({"detectors": [{"address": 248}]})")
                               << "detectors[0]: \"address\" must be a whole number from 1 to 247";
  // A quoted number is refused. An address must be a JSON number.
  QTest::newRow("address in words") << QByteArray(R"({"detectors": [{"address": "3"}]})")
                                    << "detectors[0]: \"address\" must be a whole number from 1 to 247";
  QTest::newRow("listed twice") << QByteArray(R"({"detectors": [{"address": 3}, {"address": 3}]})")
                                << "address 3 is listed twice";
  // Each unknown key is refused, and the known ones are listed in the message.
  QTest::newRow("misspelt key") << QByteArray(R"({"detectors": [{"address": 3, "serail": "3003"}]})")
                                << "detectors[0]: unknown key \"serail\" (known: address, model, serial, comment)";
  QTest::newRow("serial as a fraction") << QByteArray(R"({"detectors": [{"address": 3, "serial": 1.5}]})")
                                        << "detectors[0]: \"serial\" must be a text or a whole number";
  // The list's first address, 4, is above the listed address 3, so the range would miss a listed
  // detector.
  QTest::newRow("range leaves one out") << QByteArray(R"({"first": 4, "detectors": [{"address": 3}, {"address": 5}]})")
                                        << "the scan from 4 to 5 leaves out listed addresses (3 to 5)";
  // One byte over 256 KiB (262 144).
  QTest::newRow("too large") << QByteArray(256 * 1024 + 1, ' ') << "262145 bytes, more than 262144";
#ifdef Q_OS_UNIX
  QTest::newRow("a named pipe") << QByteArray("@fifo") << "not a regular file (a named pipe)";
#endif
}

// Places the row's list at list.json and expects a usage error naming its path and reason.
void CliRunnerTest::checkListRefused() {
  QFETCH(QByteArray, list);
  QFETCH(QString, why);
  QString path = dir_->filePath("list.json");
  if (list == "@fifo") {
#ifdef Q_OS_UNIX
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
  } else {
    file("list.json", list);
  }
  // --simulate is used without a scenario. Since the list is refused first, no line is opened and
  // no frame is sent.
  const Outcome o = run({"--simulate", "check", path});
  // arg(path, why) fills %1 and %2 in a single pass.
  QCOMPARE(o.err, QString("flamedesk-cli: %1 is not a line list: %2.\n").arg(path, why));
  QCOMPARE(o.code, 2);
  QCOMPARE(o.out, QString());
  QVERIFY(o.frames.isEmpty());
}

void CliRunnerTest::checkStopped() {
  // Stopped while address 2 is asked: half a line is no verdict, nothing
  // is printed but the stop, and nothing more is asked.
  const QString scenario = file("line.json", checkLine(Third));
  const QString listFile = file("list.json", CheckList);
  // Records whether the scan had said it stops by itself when the request to address 2 went out.
  bool deferred = false;
  QList<bool> told;
  const Outcome o = run({"--simulate", scenario, "check", listFile}, [&](CliRunner& r) {
    // Every stopsByItself signal, in order, as true or false.
    connect(&r, &CliRunner::stopsByItself, &r, [&](bool on) { told << on; });
    connect(&r, &CliRunner::frameSent, &r, [&r, &deferred, &told](const QByteArray& frame) {
      if (frame == statusFrame(2)) {
        // value() returns false when nothing has been told yet, so an empty list makes the check
        // below fail instead of crashing.
        deferred = told.value(told.size() - 1);
        // Stops while the status request to address 2 is in flight.
        r.stop();
      }
    });
  });
  // The same status 130 as a stopped scan, but unlike a scan, nothing is printed on standard
  // output.
  QCOMPARE(o.code, 130);
  QCOMPARE(o.out, QString());
  QCOMPARE(o.err, QString("flamedesk-cli: check stopped at address 2\n"));
  QVERIFY(!o.frames.contains(statusFrame(3)));
  // The scan told that it ends by itself while it ran, and no longer after.
  QVERIFY(deferred);
  QCOMPARE(told.last(), false);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(CliRunnerTest)
#include "tst_cli_runner.moc"
