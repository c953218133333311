/*
 * Turns the program's argument list into a Result, says where the data folder is by default, and
 * writes the help and version text. parse works in two passes. A first pass rewrites the arguments
 * so that QCommandLineParser sees --simulate as a plain flag, taking its optional scenario out
 * into the options. The parser then reads the rest. The checks follow in a fixed order: help,
 * version, stray arguments, repeated options, the line overrides, the clash of --port with
 * --simulate, and the data folder, which is made absolute last. The first check that fails decides
 * the one error line.
 */
#include "CommandLine.h"

#include "common/ProgramName.h"
#include "link/LineSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// Both spellings end up as this plain flag in the rewritten list, so the repeat check below can
// count them together.
const QString SimulateFlag = QStringLiteral("--simulate");
// For example, "--simulate=a.scn" gives the scenario "a.scn" and puts "--simulate" in the
// rewritten list.
const QString SimulateAssign = QStringLiteral("--simulate=");

// Built afresh in parse and in helpText, so the help always lists exactly the options that parse
// accepts.
struct Parser {
  QCommandLineParser parser;
  QCommandLineOption port{QStringLiteral("port"),
                          QStringLiteral("Open DEVICE (a serial device or pseudo-terminal path) "
                                         "instead of the COM number chosen in the dialog."),
                          QStringLiteral("DEVICE")};
  QCommandLineOption simulate{
      QStringLiteral("simulate"),
      QStringLiteral("Use the built-in simulated detector line. With --simulate FILE or --simulate=FILE the "
                     "detectors of the scenario FILE answer, without FILE one detector answers at address 1.")};
  QCommandLineOption dataDir{QStringLiteral("data-dir"),
                             QStringLiteral("Keep the program's text files in DIR instead of the data folder "
                                            "named below."),
                             QStringLiteral("DIR")};
  QCommandLineOption replyEnd{QStringLiteral("reply-end"),
                              QStringLiteral("For this run, end each reply fixed (0.9 s for the first byte, then "
                                             "150 ms) or fast (at the reply's end), whatever LineSettings.ini says."),
                              QStringLiteral("fixed|fast")};
  QCommandLineOption direction{QStringLiteral("direction"),
                               QStringLiteral("For this run, let RTS be switched by the program, by the port's "
                                              "driver (Linux RS-485 mode) or not at all (an automatic converter), "
                                              "whatever LineSettings.ini says."),
                               QStringLiteral("program|driver|converter")};
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
  QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the program's version and exit.")};

  Parser() {
    parser.setApplicationDescription(QStringLiteral("FlameDesk: host program for flame detectors on an RS-485 line."));
    parser.addOption(port);
    parser.addOption(simulate);
    parser.addOption(dataDir);
    parser.addOption(replyEnd);
    parser.addOption(direction);
    parser.addOption(help);
    parser.addOption(version);
  }
};

// These options take the next argument as their value. The first pass copies that value untouched,
// so that "--data-dir --simulate" keeps "--simulate" as the folder name, just as
// QCommandLineParser reads it. The "--port=X" form is a single argument and passes through
// unchanged.
bool takesValue(const QString& arg) {
  return arg == QLatin1String("--port") || arg == QLatin1String("--data-dir") || arg == QLatin1String("--reply-end") ||
         arg == QLatin1String("--direction");
}

// Whether a file can be made in dir, tried rather than read from the mode
// bits: a read-only mount refuses root too, and on Windows the folder's
// access list, not its attributes, decides.
bool canWriteIn(const QString& dir) {
  // A path that is missing or is a file is refused before anything is created.
  if (!QFileInfo(dir).isDir()) return false;
  // The XXXXXX is replaced by unique characters. QTemporaryFile removes the probe when it goes out
  // of scope, so no file is left behind.
  QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".flamedesk-probe-XXXXXX")));
  return probe.open();
}

}  // namespace

CommandLine::Result CommandLine::parse(const QStringList& arguments, const QString& defaultDataDir) {
  Result result;
  // Sets the Fail action and the message and returns a copy of result, so that each check can end
  // parse with "return fail(...)".
  const auto fail = [&](const QString& message) {
    result.action = Action::Fail;
    result.error = message;
    return result;
  };

  // QCommandLineParser has no option with an optional value, so the value
  // of --simulate is taken out here and the parser sees a plain flag.
  QStringList rest;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // The program name stays first because QCommandLineParser::parse skips the first element.
    if (i == 0) {
      rest << arg;
      continue;
    }
    // Everything after "--" is copied as it stands and becomes positional, so it is refused below
    // as an unexpected argument.
    if (arg == QLatin1String("--")) {
      rest << arguments.mid(i);
      break;
    }
    if (takesValue(arg)) {
      rest << arg;
      // When the option is the last argument it has no value to copy, and the parser then reports
      // the missing value.
      if (i + 1 < arguments.size()) rest << arguments[++i];
      continue;
    }
    if (arg.startsWith(SimulateAssign)) {
      const QString file = arg.mid(SimulateAssign.size());
      // "--simulate=" with nothing after it is refused here, rather than falling back to the
      // built-in detector.
      if (file.isEmpty()) return fail(QStringLiteral("--simulate= needs a scenario file name."));
      result.options.scenario = file;
      rest << SimulateFlag;
      continue;
    }
    if (arg == SimulateFlag) {
      rest << arg;
      // The next argument counts as the scenario only when it does not start with '-'. For
      // example, "--simulate --port X" keeps --port as an option. A file name that starts with '-'
      // needs the "=" form.
      if (i + 1 < arguments.size() && !arguments[i + 1].startsWith('-')) result.options.scenario = arguments[++i];
      continue;
    }
    rest << arg;
  }

  Parser p;
  // Unknown options and missing values fail here with the parser's own text.
  if (!p.parser.parse(rest)) return fail(p.parser.errorText());
  // The folder is worked out before the help check so that the help can name it.
  const QString dir = p.parser.isSet(p.dataDir) ? p.parser.value(p.dataDir) : defaultDataDir;
  // Help comes before every later check, so "--help" together with a repeated or stray option
  // still shows the help. Given with --version, help wins.
  if (p.parser.isSet(p.help)) {
    result.action = Action::ShowHelp;
    // An empty --data-dir leaves the folder out, and the help is then printed without the data
    // folder note.
    if (!dir.isEmpty()) result.options.dataDir = QDir::cleanPath(QDir().absoluteFilePath(dir));
    return result;
  }
  if (p.parser.isSet(p.version)) {
    result.action = Action::ShowVersion;
    return result;
  }
  if (!p.parser.positionalArguments().isEmpty())
    return fail(QStringLiteral("Unexpected argument '%1'.").arg(p.parser.positionalArguments().constFirst()));
  // values() does not count flag repeats, so the rewritten list is counted too. "--simulate a.scn
  // --simulate=b.scn" holds two flags and is refused.
  if (p.parser.values(p.simulate).size() > 1 || rest.count(SimulateFlag) > 1)
    return fail(QStringLiteral("--simulate is given more than once."));
  // QCommandLineParser::value returns only the last of repeated values, so repeats are refused
  // rather than one being picked silently.
  if (p.parser.values(p.port).size() > 1) return fail(QStringLiteral("--port is given more than once."));
  if (p.parser.values(p.dataDir).size() > 1) return fail(QStringLiteral("--data-dir is given more than once."));
  if (p.parser.values(p.replyEnd).size() > 1) return fail(QStringLiteral("--reply-end is given more than once."));
  if (p.parser.values(p.direction).size() > 1) return fail(QStringLiteral("--direction is given more than once."));
  if (p.parser.isSet(p.replyEnd) || p.parser.isSet(p.direction)) {
    const QString replyEnd = p.parser.value(p.replyEnd);
    const QString direction = p.parser.value(p.direction);
    // An empty value would silently mean "as the file says".
    if (p.parser.isSet(p.replyEnd) && replyEnd.isEmpty())
      return fail(QStringLiteral("--reply-end takes fixed or fast."));
    if (p.parser.isSet(p.direction) && direction.isEmpty())
      return fail(QStringLiteral("--direction takes program, driver or converter."));
    // A throwaway LineSettings only validates the pair. The real settings get these values later,
    // laid over the file in LineSetup.
    LineSettings check;
    QString error;
    if (!check.applyOverrides(replyEnd, direction, &error)) return fail(error);
    // Only values the line knows are passed on.
    result.options.replyEnd = replyEnd;
    result.options.direction = direction;
  }

  result.options.simulate = p.parser.isSet(p.simulate);
  // The empty check comes before the clash check, so "--port= --simulate" reports the empty
  // device.
  if (p.parser.isSet(p.port)) {
    result.options.port = p.parser.value(p.port);
    if (result.options.port.isEmpty()) return fail(QStringLiteral("--port needs a device path."));
    if (result.options.simulate) return fail(QStringLiteral("--port and --simulate cannot be used together."));
  }
  // The scenario path is resolved against the current folder at parse time.
  if (!result.options.scenario.isEmpty()) result.options.scenario = QDir().absoluteFilePath(result.options.scenario);

  // This is reached both by an empty --data-dir and by an empty defaultDataDir.
  if (dir.isEmpty()) return fail(QStringLiteral("--data-dir needs a folder."));
  // cleanPath folds "." and ".." segments: "data/../logs" given in /home/u becomes /home/u/logs.
  result.options.dataDir = QDir::cleanPath(QDir().absoluteFilePath(dir));
  return result;
}

QString CommandLine::versionText() {
  return QStringLiteral("flamedesk %1\n").arg(QString::fromLatin1(ProgramName::Version));
}

// The folder counts as installed when it is named bin and ../share/flamedesk beside it is a
// folder: /usr/bin with /usr/share/flamedesk goes to the user folder even when it can be written.
// A writable build folder such as /home/u/build is used as it is. A folder that is not installed
// but cannot be written also falls back to the user folder.
CommandLine::DataFolder CommandLine::defaultDataFolder(const QString& executableDir) {
  const QString beside = QDir::cleanPath(QDir().absoluteFilePath(executableDir));
  const bool installed = QDir(beside).dirName() == QLatin1String("bin") &&
                         QFileInfo(QDir(beside).filePath(QLatin1String(InstalledShareFolder))).isDir();
  if (!installed && canWriteIn(beside)) return {DataFolder::Kind::BesideExecutable, beside};
  return {DataFolder::Kind::UserFolder,
          QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))};
}

// Without a data folder only the parser's option list is returned.
QString CommandLine::helpText(const QString& dataDir) {
  Parser p;
  QString text = p.parser.helpText();
  if (dataDir.isEmpty()) return text;
  text += QStringLiteral(
              "\nData folder: %1\n"
              "  CommPortNo.txt, CommTune.txt, NetFile.txt and FlameDetectorLog.txt are kept here.\n"
              "  Without --data-dir it is the executable's folder when that folder can be\n"
              "  written (a build folder, a portable copy), else the user's own data folder\n"
              "  (an installed program).\n")
              .arg(QDir::toNativeSeparators(dataDir));
  return text;
}
