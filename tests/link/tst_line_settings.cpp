/*
 * Tests how LineSettings reads LineSettings.ini from a data folder, writes it back with save, and
 * takes command-line values through applyOverrides, CommandLine::parse and LineSetup. Loading
 * gives a Loaded result: settings, where every value starts at its default and good values from
 * the file replace it, plus a message that stays empty when nothing was wrong. Each data-driven
 * slot pairs with a _data method, and the column names and types in the two must match. Every test
 * makes its own QTemporaryDir, so no file carries over between rows.
 */
#include "link/LineSettings.h"
#include "link/SimulatedLine.h"
#include "app/CommandLine.h"
#include "app/LineSetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using RE = LineSettings::ReplyEnd;
using Dir = LineSettings::Direction;

// Replaces any content at path. If the open fails, QVERIFY records a failure and returns from this
// helper only, so the calling test goes on to its own checks.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Returns "<missing>" when the file cannot be opened, so a comparison can tell an absent file from
// an empty one, which reads as an empty array.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// LineSettings.ini: what a file gives, what a bad one costs (its defaults
// and one sentence), what Save writes, and the command line laid over it.
class LineSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void load_data();
  void load();
  void unreadableFile();
  void saveWritesTheFile();
  void saveIntoMissingFolderFails();
  void overrides_data();
  void overrides();
  void commandLine_data();
  void commandLine();
  void lineSetupLaysTheCommandLineOverTheFile();
};

void LineSettingsTest::load_data() {
  QTest::addColumn<QByteArray>("file");  // "<none>": no file at all
  // The enums go into the table as int, so the table needs no metatype for them; load casts each
  // field to int before comparing.
  QTest::addColumn<int>("replyEnd");
  QTest::addColumn<int>("direction");
  QTest::addColumn<int>("scanWaitMs");
  QTest::addColumn<int>("usbSilenceMs");
  QTest::addColumn<QString>("message");  // %1 stands for the file's path

  // These two rows give the defaults: reply end Fixed, direction Program, scanWaitMs 80 and
  // usbSilenceMs 20. A missing or empty file gives them with no message.
  QTest::newRow("no file") << QByteArray("<none>") << int(RE::Fixed) << int(Dir::Program) << 80 << 20 << "";
  QTest::newRow("empty file") << QByteArray() << int(RE::Fixed) << int(Dir::Program) << 80 << 20 << "";
  // CRLF line endings are accepted, and every key is set to a value other than its default.
  QTest::newRow("all set")
      << QByteArray("[line]\r\nreplyEnd=fast\r\ndirection=converter\r\nscanWaitMs=40\r\nusbSilenceMs=8\r\n")
      << int(RE::Fast) << int(Dir::Converter) << 40 << 8 << "";
  // " Driver", with a leading space and a capital letter, still matches. Keys that are not given
  // keep their defaults and raise no message.
  QTest::newRow("some set, any case") << QByteArray("[line]\ndirection= Driver\n") << int(RE::Fixed)
                                      << int(Dir::Driver) << 80 << 20 << "";
  // Each rejected value is listed in file order with its allowed choices or range, while the good
  // direction still applies. scanWaitMs=5 is a number, but it is below 10, so it is rejected just
  // like the non-numeric usbSilenceMs=x.
  QTest::newRow("unknown values keep their defaults, the good ones count")
      << QByteArray("[line]\nreplyEnd=quick\ndirection=converter\nscanWaitMs=5\nusbSilenceMs=x\n") << int(RE::Fixed)
      << int(Dir::Converter) << 80 << 20
      << "The line settings file %1 has values the program does not know: replyEnd=quick (fixed or fast); "
         "scanWaitMs=5 (10 to 900); usbSilenceMs=x (4 to 200). Their defaults are used instead.";
  // The length 18 is passed because the bytes hold NULs, and building from a plain char pointer
  // would stop at the first one. With no [line] section, all four values fall back to their
  // defaults, but the message names only reply end and direction.
  QTest::newRow("garbage")
      << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe", 18) << int(RE::Fixed) << int(Dir::Program) << 80
      << 20
      << "The line settings file %1 could not be used (it holds no [line] settings). The line runs with its "
         "default settings: reply end fixed, direction program.";
  // A key placed before any section header counts as "no [line] settings" and raises a message. An
  // empty file, by contrast, is silent.
  QTest::newRow("settings outside their section")
      << QByteArray("replyEnd=fast\n") << int(RE::Fixed) << int(Dir::Program) << 80 << 20
      << "The line settings file %1 could not be used (it holds no [line] settings). The line runs with its "
         "default settings: reply end fixed, direction program.";
}

void LineSettingsTest::load() {
  QFETCH(QByteArray, file);
  QFETCH(int, replyEnd);
  QFETCH(int, direction);
  QFETCH(int, scanWaitMs);
  QFETCH(int, usbSilenceMs);
  QFETCH(QString, message);
  QTemporaryDir dir;
  const QString path = LineSettings::filePath(dir.path());
  // Pins the file name: filePath must be the folder joined with LineSettings.ini.
  QCOMPARE(path, dir.filePath("LineSettings.ini"));
  if (file != "<none>") writeFile(path, file);
  const LineSettings::Loaded loaded = LineSettings::load(dir.path());
  QCOMPARE(int(loaded.settings.replyEnd), replyEnd);
  QCOMPARE(int(loaded.settings.direction), direction);
  QCOMPARE(loaded.settings.scanWaitMs, scanWaitMs);
  QCOMPARE(loaded.settings.usbSilenceMs, usbSilenceMs);
  // arg is applied only to a non-empty expected message, because calling QString::arg on a string
  // with no %1 makes Qt print a warning.
  QCOMPARE(loaded.message, message.isEmpty() ? message : message.arg(QDir::toNativeSeparators(path)));
  // Loading never writes: a missing file stays missing, a bad one as it was.
  QCOMPARE(readFile(path), file == "<none>" ? QByteArray("<missing>") : file);
}

// A directory with the file's name makes the open fail. Only the start and end of the message are
// checked, because the text inside the parentheses is not pinned.
void LineSettingsTest::unreadableFile() {
  // A folder where the file should be: no one can read it as a file.
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("LineSettings.ini"));
  const LineSettings::Loaded loaded = LineSettings::load(dir.path());
  // LineSettings{} is the default-constructed value, so this compares all fields at once through
  // LineSettings' operator==.
  QCOMPARE(loaded.settings, LineSettings{});
  QVERIFY2(loaded.message.startsWith(QStringLiteral("The line settings file %1 could not be used (")
                                         .arg(QDir::toNativeSeparators(LineSettings::filePath(dir.path())))),
           qPrintable(loaded.message));
  QVERIFY(loaded.message.endsWith("The line runs with its default settings: reply end fixed, direction program."));
}

// Save writes lower-case values with LF endings in the order direction, replyEnd, scanWaitMs,
// usbSilenceMs, whatever order the fields were set in. Loading the result back must give equal
// settings and no message.
void LineSettingsTest::saveWritesTheFile() {
  QTemporaryDir dir;
  LineSettings s;
  s.replyEnd = RE::Fast;
  s.direction = Dir::Driver;
  s.scanWaitMs = 120;
  s.usbSilenceMs = 16;
  QString error;
  QVERIFY(s.save(dir.path(), &error));
  QCOMPARE(QString::fromLatin1(readFile(LineSettings::filePath(dir.path()))),
           QStringLiteral("[line]\ndirection=driver\nreplyEnd=fast\nscanWaitMs=120\nusbSilenceMs=16\n"));
  const LineSettings::Loaded back = LineSettings::load(dir.path());
  QCOMPARE(back.settings, s);
  QCOMPARE(back.message, QString());
}

// The directory in the file's place makes the write fail, so save must return false and fill
// error.
void LineSettingsTest::saveIntoMissingFolderFails() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("LineSettings.ini"));
  QString error;
  QVERIFY(!LineSettings{}.save(dir.path(), &error));
  QVERIFY(!error.isEmpty());
}

// An empty string means the option was not given and leaves that field alone. Values match
// regardless of case, as the "FIXED" row shows.
void LineSettingsTest::overrides_data() {
  QTest::addColumn<QString>("replyEnd");
  QTest::addColumn<QString>("direction");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<int>("resultEnd");
  QTest::addColumn<int>("resultDirection");
  QTest::addColumn<QString>("error");
  // The settings start as fast + converter.
  QTest::newRow("none") << "" << "" << true << int(RE::Fast) << int(Dir::Converter) << "";
  QTest::newRow("reply end") << "fixed" << "" << true << int(RE::Fixed) << int(Dir::Converter) << "";
  QTest::newRow("direction") << "" << "driver" << true << int(RE::Fast) << int(Dir::Driver) << "";
  QTest::newRow("both") << "FIXED" << "program" << true << int(RE::Fixed) << int(Dir::Program) << "";
  // Both values are checked before either is assigned. "program" is valid here, but the bad reply
  // end still leaves the direction at Converter.
  QTest::newRow("bad reply end changes nothing")
      << "slow" << "program" << false << int(RE::Fast) << int(Dir::Converter)
      << "--reply-end takes fixed or fast, not 'slow'.";
  // The same works the other way: "fixed" is valid, yet the bad direction keeps the reply end at
  // Fast.
  QTest::newRow("bad direction changes nothing")
      << "fixed" << "rts" << false << int(RE::Fast) << int(Dir::Converter)
      << "--direction takes program, driver or converter, not 'rts'.";
}

// Starts from Fast and Converter rather than the defaults, so an override back to a default value
// shows up as a change.
void LineSettingsTest::overrides() {
  QFETCH(QString, replyEnd);
  QFETCH(QString, direction);
  QFETCH(bool, ok);
  QFETCH(int, resultEnd);
  QFETCH(int, resultDirection);
  QFETCH(QString, error);
  LineSettings s;
  s.replyEnd = RE::Fast;
  s.direction = Dir::Converter;
  QString why;
  QCOMPARE(s.applyOverrides(replyEnd, direction, &why), ok);
  QCOMPARE(int(s.replyEnd), resultEnd);
  QCOMPARE(int(s.direction), resultDirection);
  QCOMPARE(why, error);
}

// parse keeps the raw option strings, but it also checks them. On any bad value it returns Fail
// with the message and leaves both strings empty.
void LineSettingsTest::commandLine_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("action");
  QTest::addColumn<QString>("replyEnd");
  QTest::addColumn<QString>("direction");
  QTest::addColumn<QString>("error");
  const int run = int(CommandLine::Action::Run);
  const int fail = int(CommandLine::Action::Fail);
  QTest::newRow("neither") << QStringList{} << run << "" << "" << "";
  QTest::newRow("both, separate values") << QStringList{"--reply-end", "fast", "--direction", "converter"} << run
                                         << "fast" << "converter" << "";
  QTest::newRow("with =") << QStringList{"--reply-end=fixed", "--direction=driver"} << run << "fixed" << "driver"
                          << "";
  // --simulate before the option does not disturb it.
  QTest::newRow("with --simulate") << QStringList{"--simulate", "--reply-end", "fast"} << run << "fast" << "" << "";
  QTest::newRow("unknown reply end") << QStringList{"--reply-end", "quick"} << fail << "" << ""
                                     << "--reply-end takes fixed or fast, not 'quick'.";
  QTest::newRow("unknown direction") << QStringList{"--direction", "auto"} << fail << "" << ""
                                     << "--direction takes program, driver or converter, not 'auto'.";
  // "--direction=" with nothing after the = gets the short message, without a "not '...'" part.
  QTest::newRow("empty direction") << QStringList{"--direction="} << fail << "" << ""
                                   << "--direction takes program, driver or converter.";
  // Giving the same option twice fails, even when both values are valid.
  QTest::newRow("twice") << QStringList{"--reply-end", "fast", "--reply-end", "fixed"} << fail << "" << ""
                         << "--reply-end is given more than once.";
  // A flag at the end of the arguments has no value to take.
  QTest::newRow("value missing") << QStringList{"--direction"} << fail << "" << ""
                                 << "Missing value after '--direction'.";
}

void LineSettingsTest::commandLine() {
  QFETCH(QStringList, args);
  QFETCH(int, action);
  QFETCH(QString, replyEnd);
  QFETCH(QString, direction);
  QFETCH(QString, error);
  QTemporaryDir dir;
  // The program name is put first, in the argv[0] place. Each row also checks that the help text
  // lists both options with their choices.
  const CommandLine::Result r = CommandLine::parse(QStringList{"flamedesk"} + args, dir.path());
  QCOMPARE(int(r.action), action);
  QCOMPARE(r.error, error);
  QCOMPARE(r.options.replyEnd, replyEnd);
  QCOMPARE(r.options.direction, direction);
  const QString help = CommandLine::helpText();
  QVERIFY(help.contains("--reply-end <fixed|fast>"));
  QVERIFY(help.contains("--direction <program|driver|converter>"));
}

// The file says fast and driver and has a bad scanWaitMs, while the command line says converter.
// The result must keep fast from the file, take converter from the command line, fall back to 80
// for scanWaitMs, and pass the file's message through LineSetup.
void LineSettingsTest::lineSetupLaysTheCommandLineOverTheFile() {
  QTemporaryDir dir;
  writeFile(LineSettings::filePath(dir.path()), "[line]\nreplyEnd=fast\ndirection=driver\nscanWaitMs=nine\n");
  // The settings folder comes from --data-dir here, and the second argument to parse is empty.
  const CommandLine::Result r =
      CommandLine::parse({"flamedesk", "--simulate", "--direction", "converter", "--data-dir", dir.path()}, {});
  QCOMPARE(int(r.action), int(CommandLine::Action::Run));
  QString error;
  const auto setup = LineSetup::fromOptions(r.options, &error);
  QVERIFY2(setup, qPrintable(error));
  QCOMPARE(int(setup->lineSettings().replyEnd), int(RE::Fast));
  QCOMPARE(int(setup->lineSettings().direction), int(Dir::Converter));
  QCOMPARE(setup->lineSettings().scanWaitMs, 80);
  QCOMPARE(setup->lineSettingsMessage(),
           QStringLiteral("The line settings file %1 has values the program does not know: scanWaitMs=nine (10 to "
                          "900). Their defaults are used instead.")
               .arg(QDir::toNativeSeparators(LineSettings::filePath(dir.path()))));
  // Settings saved later in the run keep the command line's direction.
  LineSettings saved;
  saved.direction = Dir::Program;
  saved.usbSilenceMs = 30;
  // withOverrides lays the same command-line direction over settings given later in the run. Their
  // other fields, such as usbSilenceMs 30, pass through.
  const LineSettings run = setup->withOverrides(saved);
  QCOMPARE(int(run.direction), int(Dir::Converter));
  QCOMPARE(run.usbSilenceMs, 30);
  // The simulated line's converter is of the kind named: one that switches
  // by itself, so that frames sent without RTS still reach its detectors.
  auto line = setup->createLine(1);
  // createLine returns a base-class pointer; with --simulate it must be a SimulatedLine.
  auto* simulated = dynamic_cast<SimulatedLine*>(line.get());
  QVERIFY(simulated);
  QVERIFY(simulated->automaticConverter());
  // A run with only --simulate gives a simulated line whose converter is not automatic. Automatic
  // switching therefore follows from the converter direction.
  const auto plain = LineSetup::fromOptions(CommandLine::parse({"flamedesk", "--simulate"}, {}).options, &error);
  auto plainLine = plain->createLine(1);
  QVERIFY(!dynamic_cast<SimulatedLine*>(plainLine.get())->automaticConverter());
}

// Runs with a core application only, since none of these tests makes a widget.
QTEST_GUILESS_MAIN(LineSettingsTest)
#include "tst_line_settings.moc"
