/*
 * Runs one command-line command against a detector line. run splits the options before the command
 * from the command's own words, hands the options to the program's parser, checks the command's
 * word count, addresses and files before anything touches the line, then opens the line and
 * dispatches. Each command that addresses a detector polls its status first, runs its requests
 * through DetectorLine, prints aligned text fields or compact JSON, and returns an exit code;
 * failures go through fail, which writes one line to standard error. stop sets stopRequested_ and,
 * during a scan, stops the scan at once.
 */
#include "CliRunner.h"
#include "LineCheck.h"

#include "HistoryCommand.h"

#include "commands/AddressChange.h"
#include "commands/AddressEntry.h"
#include "commands/LineScan.h"
#include "commands/SetupCopy.h"
#include "commands/SetupTable.h"
#include "commands/VersionText.h"
#include "common/FileExists.h"
#include "common/NumberRules.h"
#include "common/Platform.h"
#include "common/PlainText.h"
#include "common/ProgramName.h"
#include "common/TextFile.h"
#include "common/TimeSource.h"
#include "monitoring/BitTest.h"
#include "detector/DetectorLine.h"
#include "link/ComPortSetting.h"
#include "link/Communication.h"
#include "link/PortDirectory.h"
#include "link/RTDelay.h"
#include "link/SerialLine.h"
#include "app/LineSetup.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>

// While it lives, a stop request is the command's to honour (see
// stopsByItself).
struct CliRunner::StopsByItself {
  // The signal is emitted true on construction and false on destruction, so it brackets the
  // object's lifetime, early returns included.
  explicit StopsByItself(CliRunner& runner) : runner_(runner) { emit runner_.stopsByItself(true); }
  ~StopsByItself() { emit runner_.stopsByItself(false); }
  StopsByItself(const StopsByItself&) = delete;
  StopsByItself& operator=(const StopsByItself&) = delete;

 private:
  CliRunner& runner_;
};

struct CliRunner::Command {
  // The setup commands are stored as their two words joined by a space.
  QString name;  // "status", "scan", "versions", "bit", "setup get", "setup set", "address"
  // For scan these are the first and last addresses; for the other commands first is the address
  // addressed.
  int first = 0, second = 0;
  QString text;  // setup set: the file; address: NEW as typed
  // setup set: the file as read, once, before the line is opened.
  std::optional<SetupCopy::File> setup;
  // check: the list of FILE.
  std::optional<LineCheck::LineList> lineList;
};

namespace {

const QString JsonFlag = QStringLiteral("--json");

// The commands and how many arguments each takes at least and at most.
struct CommandShape {
  const char* name;
  int least, most;
  const char* usage;
};
// least and most count the words after the command's name, both words of "setup get" or "setup
// set" counting as the name.
const CommandShape Shapes[] = {
    {"status", 1, 1, "status ADDRESS"},      {"scan", 0, 2, "scan [FIRST [LAST]]"},
    {"versions", 1, 1, "versions ADDRESS"},  {"bit", 1, 1, "bit ADDRESS"},
    {"setup get", 1, 1, "setup get ADDRESS"}, {"setup set", 2, 2, "setup set ADDRESS FILE"},
    {"address", 2, 2, "address OLD NEW"},     {"check", 1, 1, "check FILE"},
};

// "setup" alone is a command word, since its shapes are stored only as two words.
bool isCommandWord(const QString& word) {
  return word == QLatin1String("setup") ||
         std::any_of(std::begin(Shapes), std::end(Shapes), [&](const CommandShape& s) { return word == QLatin1String(s.name); });
}

// The program's options that take the next word as their value.
bool takesValue(const QString& arg) {
  // These options take the following word as their value whatever it looks like, even one starting
  // with a dash.
  for (const char* option : {"--port", "--data-dir", "--reply-end", "--direction"})
    if (arg == QLatin1String(option)) return true;
  return false;
}

// The word after --simulate is its scenario file when it is no command
// word and names a file or a .json file: a mistyped command is then called
// an unknown command, not a missing scenario.
bool looksLikeScenario(const QString& word) {
  // Example: "--simulate scan" leaves "scan" as the command, while "--simulate plant.json" takes
  // the file even when it does not exist.
  if (word.startsWith(QLatin1Char('-')) || isCommandWord(word)) return false;
  return QFileInfo::exists(word) || word.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
}

// A detector address as typed: a whole decimal number in lowest..247.
std::optional<int> addressArgument(const QString& text, int lowest) {
  // One to three digits only, so signs, blanks and spaces are refused before toInt; "248" matches
  // the pattern but fails the range.
  static const QRegularExpression whole(QStringLiteral("^[0-9]{1,3}$"));
  if (!whole.match(text).hasMatch()) return std::nullopt;
  const int value = text.toInt();
  if (value < lowest || value > AddressEntry::Highest) return std::nullopt;
  return value;
}

// The value as four upper-case hex digits, zero-padded: 4660 gives "1234".
QString hex4(int value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper(); }

QJsonArray registersOf(const std::array<uint8_t, 8>& data) {
  QJsonArray registers;
  // Register r is byte 2r as the high byte and 2r+1 as the low: bytes 0x12 and 0x34 give 4660.
  for (int r = 0; r < 4; ++r) registers.append(data[2 * r] * 256 + data[2 * r + 1]);
  return registers;
}

QString registersText(const std::array<uint8_t, 8>& data) {
  QStringList words;
  // The same pairing as registersOf, each register shown by hex4.
  for (int r = 0; r < 4; ++r) words << hex4(data[2 * r] * 256 + data[2 * r + 1]);
  return words.join(QLatin1Char(' '));
}

QString yesNo(bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); }

}  // namespace

CliRunner::CliRunner(QTextStream& out, QTextStream& err, QString defaultDataDir, QObject* parent)
    : QObject(parent), out_(out), err_(err), defaultDataDir_(std::move(defaultDataDir)) {}

CliRunner::~CliRunner() = default;

QString CliRunner::versionText() {
  return QStringLiteral("%1 %2\n").arg(QLatin1String(Name), QLatin1String(ProgramName::Version));
}

QString CliRunner::helpText(const QString& dataDir) {
  // The line options are the program's, worded as its --help words them.
  QString options = CommandLine::helpText(dataDir);
  // Everything up to and including "Options:\n" is dropped; 9 is that marker's length, and without
  // the marker no option text is kept.
  const int from = options.indexOf(QLatin1String("Options:\n"));
  options = from < 0 ? QString() : options.mid(from + 9);
  // --json in the column the parser chose for the descriptions.
  static const QRegularExpression firstOption(QStringLiteral("^(  \\S+(?: \\S+)*  +)\\S"));
  const auto m = firstOption.match(options);
  const int column = m.hasMatch() ? int(m.capturedLength(1)) : 26;
  const QString indent(column, QLatin1Char(' '));
  QStringList lines{QStringLiteral("  --json").leftJustified(column)};
  for (const QString& word : QStringLiteral("Print JSON: one object, for scan one object per detector and line "
                                            "(JSON Lines), for check one per difference.")
                                 .split(QLatin1Char(' '))) {
    // Words are wrapped before column 79; a new line is indented to the description column, and a
    // line takes at least one word before it may wrap.
    if (lines.last().size() + 1 + word.size() > 79 && lines.last().size() > column) lines << indent;
    lines.last() += (lines.last().size() > column ? QStringLiteral(" ") : QString()) + word;
  }
  // The wrapped --json lines go in front of the parser's own option lines.
  options.prepend(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  return QStringLiteral(
             "Usage: %1 [options] command [arguments]\n"
             "FlameDesk's commands for the detectors of an RS-485 line, without a window.\n"
             "\n"
             "Commands:\n"
             "  status ADDRESS          One status request: status letter and number, event\n"
             "                          description, model and serial number. ADDRESS 0 asks\n"
             "                          whichever detector is on the line.\n"
             "  scan [FIRST [LAST]]     Ask every address from FIRST (1) to LAST (247) and list\n"
             "                          the detectors that answer, one line each.\n"
             "  versions ADDRESS        The primary and secondary firmware versions.\n"
             "  bit ADDRESS             The manual built-in test, followed until the detector\n"
             "                          shows how it ended (at most 30 s): exit 0 when it\n"
             "                          ended without a fault, 1 with the fault named.\n"
             "  setup get ADDRESS       The setup table: the choices in words and the four\n"
             "                          registers. With --json, a setup file.\n"
             "  setup set ADDRESS FILE  Write the setup file FILE (as 'setup get --json' or the\n"
             "                          setup window's Save... writes it) to a detector of its\n"
             "                          family, then read it back and compare.\n"
             "  address OLD NEW         Give the detector at OLD the address NEW. Refused when\n"
             "                          a detector answers at NEW; afterwards the detector is\n"
             "                          asked at NEW and its serial number compared.\n"
             "  check FILE              Scan the addresses the line list FILE spans (JSON: each\n"
             "                          detector's address, model and serial number) and read\n"
             "                          each detector's status; one line per difference:\n"
             "                          missing, unexpected, other model or serial number,\n"
             "                          conflict, refusal, alarm, fault, warning, BIT fault.\n"
             "%3"
             "\n"
             "Options (before the command):\n"
             "%2"
             "\n"
             "Exit status:\n"
             "  0 done; 1 the detector refused, or what was read back differed; 2 usage error\n"
             "  or unusable file; 3 no answer; 4 the port could not be opened; 5 check: the\n"
             "  line differs from its list; 130 stopped (Ctrl+C or SIGTERM). Errors are told\n"
             "  on standard error in one line.\n"
             "  Texts from a detector are printed with control characters escaped (\\n,\n"
             "  \\x1B, a backslash doubled); setup and line files must be regular files.\n"
             "  Nothing is written in the data folder: the port number (CommPortNo.txt) and\n"
             "  the tuned character time (CommTune.txt) are read when they are there.\n")
      .arg(QLatin1String(Name), options, HistoryCommand::helpLines());
}

// A usage error always ends with a pointer to --help and returns the Usage exit code.
int CliRunner::usage(const QString& why) {
  return fail(Usage, QStringLiteral("%1 (try '%2 --help')").arg(why, QLatin1String(Name)));
}

int CliRunner::fail(int code, const QString& why) {
  QString line = why;
  // Line breaks become spaces so each error stays one line on standard error.
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Detector texts in it are escaped where they are put in; this keeps any
  // other control character (a file name as typed) off the terminal.
  err_ << Name << ": " << PlainText::escaped(line, false) << Qt::endl;
  // Standard output is flushed so what a command printed before failing is written out.
  out_.flush();
  return code;
}

void CliRunner::note(const QString& text) {
  QString line = text;
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  err_ << Name << ": note: " << PlainText::escaped(line, false) << Qt::endl;
}

void CliRunner::stop() {
  stopRequested_ = true;
  // scanning_ is true only while runScan waits for the line, so stopScan is asked only while a
  // scan runs.
  if (scanning_) line_->stopScan();
}

int CliRunner::run(const QStringList& arguments) {
  // history reads a gateway's journal: no line, options of its own.
  for (int h = 1; h < arguments.size(); ++h) {
    if (arguments[h] == QLatin1String("history"))
      return HistoryCommand::run(arguments.mid(h + 1), arguments.mid(1, h - 1).contains(JsonFlag), out_, err_);
    if (arguments[h] != JsonFlag) break;
  }
  // Options first, then the command. The program's parser takes a word
  // after --simulate as its scenario file; a command word is not one.
  QStringList optionArgs{arguments.value(0, QLatin1String(Name))};
  int i = 1;
  for (; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == JsonFlag) {
      json_ = true;
      continue;
    }
    // The first word without a leading dash is the command; everything after it belongs to the
    // command.
    if (!arg.startsWith(QLatin1Char('-'))) break;
    optionArgs << arg;
    // A value option at the very end keeps no value here and is left for the parser to refuse.
    if (takesValue(arg) && i + 1 < arguments.size()) {
      optionArgs << arguments[++i];
    } else if (arg == QLatin1String("--simulate") && i + 1 < arguments.size() &&
               looksLikeScenario(arguments[i + 1])) {
      optionArgs << arguments[++i];
    }
  }
  const CommandLine::Result parsed = CommandLine::parse(optionArgs, defaultDataDir_);
  switch (parsed.action) {
    case CommandLine::Action::ShowHelp:
      // The help shows the data folder the parser settled on, so its defaults match this run.
      out_ << helpText(parsed.options.dataDir);
      out_.flush();
      return Done;
    case CommandLine::Action::ShowVersion:
      out_ << versionText();
      out_.flush();
      return Done;
    case CommandLine::Action::Fail:
      return usage(parsed.error);
    case CommandLine::Action::Run:
      break;
  }

  QStringList words = arguments.mid(i);
  if (words.isEmpty()) return usage(QStringLiteral("no command given"));
  // A word like "-5" passes here so that the address check refuses it with its own words; "-x"
  // after the command is an option placed too late.
  for (const QString& w : words)
    if (w.startsWith(QLatin1Char('-')) && w.size() > 1 && !w.at(1).isDigit())
      return usage(QStringLiteral("options go before the command: %1").arg(w));
  Command command;
  command.name = words.takeFirst();
  if (command.name == QLatin1String("setup")) {
    if (words.isEmpty() || (words.first() != QLatin1String("get") && words.first() != QLatin1String("set")))
      return usage(QStringLiteral("setup needs 'get' or 'set'"));
    // From here on the name is "setup get" or "setup set", as in Shapes.
    command.name += QLatin1Char(' ') + words.takeFirst();
  }
  const auto shape = std::find_if(std::begin(Shapes), std::end(Shapes),
                                  [&](const CommandShape& s) { return command.name == QLatin1String(s.name); });
  if (shape == std::end(Shapes)) return usage(QStringLiteral("unknown command '%1'").arg(command.name));
  // Example: "scan 5" has one word, within 0 to 2; "status" with no address gets its usage line
  // "status ADDRESS".
  if (words.size() < shape->least || words.size() > shape->most)
    return usage(QStringLiteral("%1 takes: %2").arg(command.name, QLatin1String(shape->usage)));

  // Addresses: 0 only where it means "whoever is on the line".
  const int lowest = command.name == QLatin1String("status") ? 0 : 1;
  QList<int> numbers;
  // setup set's second word is its file, address's its new address.
  const bool secondIsOther = command.name == QLatin1String("setup set") || command.name == QLatin1String("address");
  // check has no address words, setup set and address have one, the others all of theirs (scan at
  // most two).
  const int addressWords = command.name == QLatin1String("check") ? 0 : secondIsOther ? 1 : int(words.size());
  for (int w = 0; w < addressWords; ++w) {
    const auto a = addressArgument(words[w], lowest);
    if (!a)
      return usage(QStringLiteral("'%1' is not an address %2 to 247").arg(words[w]).arg(lowest));
    numbers << *a;
  }
  // Missing addresses take the scan's default first and last; only scan can leave them missing.
  command.first = numbers.value(0, LineScan::FirstAddress);
  command.second = numbers.value(1, LineScan::LastAddress);
  // "scan 10 5" is refused here instead of scanning nothing.
  if (command.name == QLatin1String("scan") && command.first > command.second)
    return usage(QStringLiteral("the scan's first address %1 is above its last %2").arg(command.first).arg(command.second));
  if (command.name == QLatin1String("address")) {
    // The new address by the dialog's own rule and with its own words.
    command.text = words[1];
    // The new address must pass both the dialog's rule and the strict whole-number form after
    // trimming.
    if (!AddressEntry::isValidNewAddress(AddressEntry::newAddressValue(command.text)) ||
        !addressArgument(command.text.trimmed(), 1))
      return usage(QString::fromLatin1(AddressChange::InvalidText) + QStringLiteral(" ('%1': 1 to 247)").arg(command.text));
  }
  if (command.name == QLatin1String("setup set")) {
    command.text = words[1];
    // A file that is no setup file is known before the line is touched.
    const SetupCopy::Read read = SetupTable::readCopy(command.text);
    // An unusable setup file exits with Usage and the line is never opened.
    if (!read.file) return fail(Usage, QStringLiteral("%1 is not loaded: %2.").arg(command.text, read.error));
    command.setup = read.file;
  }
  if (command.name == QLatin1String("check")) {
    command.text = words[0];
    // The list is read and checked before the line is touched.
    QString error;
    // When the read fails, content stays empty with error set, lineList stays empty too, and the
    // one message below reports either failure.
    const std::optional<QByteArray> content =
        Platform::readRegularFile(command.text, LineCheck::MaxFileBytes, &error);
    if (content) command.lineList = LineCheck::parse(*content, &error);
    if (!command.lineList)
      return fail(Usage, QStringLiteral("%1 is not a line list: %2.").arg(command.text, error));
  }

  // openLine returns an exit code when it failed and nothing when the line is open.
  if (const auto failed = openLine(parsed.options)) return *failed;
  // lineReady is emitted only after the line has opened, just before the command runs.
  emit lineReady();
  const int code = dispatch(command);
  out_.flush();
  return code;
}

std::optional<int> CliRunner::openLine(const CommandLine::Options& options) {
  QString error;
  lineSetup_ = LineSetup::fromOptions(options, &error);
  // Bad line options found here are usage errors, before any port is touched.
  if (!lineSetup_) return usage(error);
  params_.dataDir = options.dataDir;
  int portNo = 0;
  // With --simulate or --port no port number is read from the data folder, and portNo stays 0.
  if (!options.simulate && options.port.isEmpty()) {
    // The port the operator chose in the program's COM dialog. Read only:
    // without it there is nothing to open, and no file is made.
    const QString file = params_.filePath(DataFiles::CommPortNo);
    if (!FileExists(file))
      return fail(PortFailed, QStringLiteral("no port chosen: %1 does not exist (give --port DEVICE, or choose "
                                             "the port once in flamedesk)")
                                  .arg(QDir::toNativeSeparators(file)));
    ComPortSetting setting(file);
    setting.load();
    portNo = setting.PortNo();
    // A stored number this system has no device for fails before any DetectorLine is made.
    if (PortDirectory::deviceForNumber(portNo).isEmpty())
      return fail(PortFailed, QStringLiteral("cannot open port number %1 of %2: this system has no such serial port")
                                  .arg(portNo)
                                  .arg(QDir::toNativeSeparators(file)));
  }
  line_ = std::make_unique<DetectorLine>(QStringLiteral("cli"), options.dataDir);
  // Every frame the line sends is passed on as this runner's own frameSent signal.
  connect(&line_->communication(), &Communication::frameSent, this, &CliRunner::frameSent);
  // LineSettings.ini with --reply-end and --direction laid over it, set
  // before the port opens so that the driver is asked for the direction
  // control as it opens, as the program does; the per-character time of
  // CommTune.txt when there is one (the file is not made here).
  line_->attach(lineSetup_->createLine(portNo), lineSetup_->lineSettings(), false);
  QString reason;
  if (!line_->open(&reason)) {
    QString why = reason;
    const QString device = line_->serialLine()->description();
    // The port's own reason already carries the advice for a refused open
    // (permission, or another program holding it); only a bare system word
    // gets it here.
    if (!options.simulate && reason.contains(QLatin1String("ermission")) &&
        !reason.contains(QLatin1String("You may not open")) && !reason.contains(QLatin1String("already in use"))) {
      const QString advice = PortDirectory::permissionDeniedAdvice(device);
      if (!advice.isEmpty()) why += QStringLiteral(". ") + advice;
    }
    return fail(PortFailed, QStringLiteral("cannot open %1: %2").arg(device, why));
  }
  // What the program tells in a message box after its load step: a
  // settings file it could not use, a direction control the driver did
  // not take. The command goes on.
  for (const QString& notice : {lineSetup_->lineSettingsMessage(), line_->communication().directionNotice()})
    if (!notice.isEmpty()) note(notice);
  RTDelay::Init();
  return std::nullopt;
}

int CliRunner::dispatch(const Command& c) {
  // For every command but scan and check, first holds the detector address, which fits in a byte
  // after the range checks.
  const auto a = static_cast<uint8_t>(c.first);
  if (c.name == QLatin1String("status")) return status(a);
  if (c.name == QLatin1String("scan")) return scan(c.first, c.second);
  if (c.name == QLatin1String("versions")) return versions(a);
  if (c.name == QLatin1String("bit")) return bit(a);
  if (c.name == QLatin1String("setup get")) return setupGet(a);
  if (c.name == QLatin1String("setup set")) return setupSet(a, *c.setup);
  if (c.name == QLatin1String("check")) return check(*c.lineList, c.text);
  // Only "address" reaches this line; the new address is read from the typed text by the dialog's
  // rule.
  return address(a, static_cast<uint8_t>(AddressEntry::newAddressValue(c.text)));
}

// ---- Polling ---------------------------------------------------------------

bool CliRunner::poll(uint8_t address) {
  DetectorRequest request;
  request.kind = DetectorRequest::Kind::Status;
  request.address = address;
  // The result stays in polled_, where callers read the snapshot on success or pass it to noAnswer
  // on failure.
  polled_ = line_->run(request);
  return polled_.ok();
}

int CliRunner::noAnswer(uint8_t address, const DetectorResult& result) {
  return fail(troubleCode(result), QStringLiteral("no status from address %1 (%2)").arg(address).arg(result.text));
}

int CliRunner::troubleCode(const DetectorResult& result) {
  // An exception reply, or a valid reply that is not the one wanted, is the
  // detector saying no; silence or bytes that fail their check are no
  // answer at all.
  if (result.outcome == DetectorResult::Outcome::Refused || result.outcome == DetectorResult::Outcome::Differs)
    return Refused;
  const ExchangeOutcome outcome = result.exchange.outcome;
  // Example: an exception reply counts as Refused (exit 1), while a timeout or a failed check
  // counts as NoAnswer (exit 3).
  return outcome == ExchangeOutcome::Exception || outcome == ExchangeOutcome::Accepted ? Refused : NoAnswer;
}

// ---- Output ----------------------------------------------------------------

void CliRunner::printFields(const QList<std::pair<QString, QString>>& fields) {
  int width = 0;
  // Every name is padded to the longest name plus two spaces, so with "Description" present values
  // start after 13 characters.
  for (const auto& f : fields) width = std::max(width, int(f.first.size()));
  for (const auto& [name, value] : fields) out_ << name.leftJustified(width + 2) << value << '\n';
}

void CliRunner::printJson(const QJsonObject& object) {
  out_ << PlainText::jsonEscaped(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

// ---- Commands --------------------------------------------------------------

int CliRunner::status(uint8_t address) {
  if (!poll(address)) return noAnswer(address, polled_);
  const DetectorSnapshot& d = polled_.snapshot;
  // raw[1] is the status number shown next to the status letter.
  const QString number = QString::number(d.raw[1]);
  if (json_) {
    printJson({{QStringLiteral("address"), d.address},
               {QStringLiteral("status"), d.status()},
               {QStringLiteral("letter"), d.letter},
               {QStringLiteral("number"), d.raw[1]},
               {QStringLiteral("description"), d.description},
               {QStringLiteral("model"), d.model},
               {QStringLiteral("modelCode"), d.modelCode},
               {QStringLiteral("serial"), d.serial},
               {QStringLiteral("layout"), d.longLayout ? QStringLiteral("long") : QStringLiteral("short")}});
  } else {
    printFields({{QStringLiteral("Address"), QString::number(d.address)},
                 {QStringLiteral("Status"), PlainText::escaped(d.letter) + QLatin1Char(' ') + number},
                 {QStringLiteral("Description"), PlainText::escaped(d.description)},
                 {QStringLiteral("Model"), PlainText::escaped(d.model)},
                 {QStringLiteral("Serial"), PlainText::escaped(d.serial)}});
  }
  return Done;
}

DetectorResult CliRunner::runScan(int first, int last, int* reached) {
  DetectorRequest request;
  request.kind = DetectorRequest::Kind::Scan;
  request.address = uint8_t(first);
  request.lastAddress = uint8_t(last);
  scanning_ = true;
  *reached = first;
  // The lambda holds first, last and reached by reference; it is disconnected before runScan
  // returns, so it never outlives them.
  const auto progress = connect(line_.get(), &DetectorLine::scanProgress, this, [&](int address, double remainingMs) {
    *reached = address;
    if (showProgress_)
      err_ << QStringLiteral("\rasking address %1 of %2..%3, about %4 s left  ")
                  .arg(address)
                  .arg(first)
                  .arg(last)
                  .arg(std::ceil(remainingMs / 1000))
           << Qt::flush;
  });
  DetectorResult result;
  {
    // Only the blocking scan itself is marked as honouring stops on its own; the stop reaches it
    // through stop() and stopScan.
    const StopsByItself stoppable(*this);
    result = line_->run(request);
  }
  disconnect(progress);
  scanning_ = false;
  // Sixty blanks between carriage returns wipe the progress line before any result is printed.
  if (showProgress_) err_ << '\r' << QString(60, QLatin1Char(' ')) << '\r' << Qt::flush;
  return result;
}

int CliRunner::scan(int first, int last) {
  // A stop that came while the line was opening ends here, before any address is asked.
  if (stopRequested_) return fail(Stopped, QStringLiteral("stopped before the scan began"));
  int reached = first;
  const DetectorResult result = runScan(first, last, &reached);
  const bool complete = result.complete;

  const QList<ScanEntry>& found = result.found;
  // Refusal leaves the switch and gets the text after it, so each kind has a name.
  const auto kindName = [](ScanEntry::Kind k) {
    switch (k) {
      case ScanEntry::Kind::Detector:
        return QStringLiteral("detector");
      case ScanEntry::Kind::Conflict:
        return QStringLiteral("conflict");
      case ScanEntry::Kind::Refusal:
        break;
    }
    return QStringLiteral("refusal");
  };
  if (json_) {
    for (const ScanEntry& e : found)
      printJson({{QStringLiteral("address"), e.address},
                 {QStringLiteral("kind"), kindName(e.kind)},
                 {QStringLiteral("model"), e.model},
                 {QStringLiteral("modelCode"), int(e.modelCode)},
                 {QStringLiteral("serial"), e.serial},
                 {QStringLiteral("status"), e.status},
                 {QStringLiteral("description"), e.description},
                 {QStringLiteral("version"), e.version},
                 {QStringLiteral("replyMs"), std::round(e.replyMs * 10) / 10}});
  } else if (!found.isEmpty()) {
    QList<QStringList> rows{{QStringLiteral("ADDRESS"), QStringLiteral("MODEL"), QStringLiteral("SERIAL"),
                             QStringLiteral("STATUS"), QStringLiteral("DESCRIPTION"), QStringLiteral("VERSION")}};
    for (const ScanEntry& e : found)
      rows << QStringList{QString::number(e.address), PlainText::escaped(e.model), PlainText::escaped(e.serial),
                          PlainText::escaped(e.status), PlainText::escaped(e.description),
                          PlainText::escaped(e.version)};
    // Each column is as wide as its widest cell, header included; the address column is
    // right-aligned, the others left-aligned with trailing blanks trimmed.
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
      for (int c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], int(row[c].size()));
    for (const QStringList& row : rows) {
      QString line = row[0].rightJustified(widths[0]);
      for (int c = 1; c < row.size(); ++c) line += QStringLiteral("  ") + row[c].leftJustified(widths[c]);
      while (line.endsWith(QLatin1Char(' '))) line.chop(1);
      out_ << line << '\n';
    }
  }
  // What was found is printed before the stop is reported; reached is the last address the
  // progress signal named, or first if none came.
  if (!complete)
    return fail(Stopped, QStringLiteral("scan stopped at address %1; %2 found before").arg(reached).arg(found.size()));
  // A complete scan that found nobody exits NoAnswer, not Done.
  if (found.isEmpty()) return fail(NoAnswer, QStringLiteral("nobody answered at addresses %1 to %2").arg(first).arg(last));
  return Done;
}

int CliRunner::versions(uint8_t address) {
  if (!poll(address)) return noAnswer(address, polled_);
  DetectorRequest request;
  request.address = address;
  request.kind = DetectorRequest::Kind::PrimaryVersion;
  const DetectorResult primary = line_->run(request);
  request.kind = DetectorRequest::Kind::SecondaryVersion;
  const DetectorResult secondary = line_->run(request);
  // A version that could not be read is null in JSON rather than its error text.
  const auto text = [](const DetectorResult& r) { return r.ok() ? QJsonValue(r.text) : QJsonValue(); };
  if (json_) {
    printJson({{QStringLiteral("address"), address},
               {QStringLiteral("primary"), text(primary)},
               {QStringLiteral("secondary"), text(secondary)}});
  } else {
    // The detector pads its texts with blanks; a terminal shows none.
    const auto shown = [](const DetectorResult& r) {
      QString t = r.ok() ? r.text : QString::fromLatin1(VersionText::NoReply);
      while (t.endsWith(QLatin1Char(' '))) t.chop(1);
      return PlainText::escaped(t);
    };
    printFields({{QStringLiteral("Primary"), shown(primary)}, {QStringLiteral("Secondary"), shown(secondary)}});
  }
  // Both versions are printed before any failure is reported, and the primary's failure is the one
  // reported when both failed.
  if (!primary.ok()) return fail(troubleCode(primary), primary.text);
  if (!secondary.ok()) return fail(troubleCode(secondary), secondary.text);
  return Done;
}

int CliRunner::bit(uint8_t address) {
  if (!poll(address)) return noAnswer(address, polled_);
  DetectorRequest request;
  request.kind = DetectorRequest::Kind::Bit;
  request.address = address;
  const DetectorResult started = line_->run(request);
  // Only a confirmed start goes on; the confirmation text is printed at once in text mode.
  if (!started.ok()) return fail(troubleCode(started), started.text);
  if (!json_) out_ << started.text << Qt::endl;

  // The confirmation only says that the detector took the command; the
  // test runs in the detector and its status tells how it ended.
  BitTest test;
  const auto confirmedAt = TimeSource::current().now();
  int silentPolls = 0;
  DetectorSnapshot last = started.snapshot;
  const StopsByItself stoppable(*this);
  // Polls until BitTest reports the end, the overall limit passes, or the start limit passes
  // before the test was seen to start; both limits count from the confirmation.
  while (!test.finished()) {
    if (stopRequested_) return fail(Stopped, QStringLiteral("stopped while the BIT of address %1 ran").arg(address));
    const auto elapsed = TimeSource::current().now() - confirmedAt;
    if (elapsed >= std::chrono::milliseconds(BitTest::LimitMs) ||
        (!test.started() && elapsed >= std::chrono::milliseconds(BitTest::StartLimitMs))) {
      test.expire();
      break;
    }
    if (!poll(address)) {
      // Three failed polls in a row end the command with NoAnswer; a good poll resets the count,
      // and a failed one is retried at once.
      if (++silentPolls >= 3)
        return fail(NoAnswer, QStringLiteral("address %1 stopped answering during its BIT (%2)").arg(address).arg(polled_.text));
      continue;
    }
    silentPolls = 0;
    last = polled_.snapshot;
    test.feed(last.raw);
  }
  // The last good status and its description, trimmed and escaped for the message.
  const QString status = PlainText::escaped((last.status() + QLatin1Char(' ') + last.description).trimmed());
  QString outcome, text;
  switch (test.phase()) {
    case BitTest::Phase::Passed:
      outcome = QStringLiteral("passed");
      text = QStringLiteral("BIT passed: ") + status;
      break;
    case BitTest::Phase::Failed:
      outcome = QStringLiteral("failed");
      text = QStringLiteral("BIT failed: ") + status;
      break;
    default:
      outcome = QStringLiteral("unknown");
      text = test.started() ? QStringLiteral("BIT not seen to end within %1 s (last status %2)")
                                  .arg(BitTest::LimitMs / 1000)
                                  .arg(status)
                            : QStringLiteral("the detector did not show its test within %1 s (status %2)")
                                  .arg(BitTest::StartLimitMs / 1000)
                                  .arg(status);
      break;
  }
  if (json_)
    printJson({{QStringLiteral("address"), address},
               {QStringLiteral("confirmed"), true},
               {QStringLiteral("outcome"), outcome},
               {QStringLiteral("status"), last.status()},
               {QStringLiteral("description"), last.description},
               {QStringLiteral("text"), text}});
  else if (test.phase() == BitTest::Phase::Passed)
    out_ << text << '\n';
  // A failed or unknown outcome exits Refused; in text mode its message appears only on standard
  // error.
  if (test.phase() != BitTest::Phase::Passed) return fail(Refused, text);
  return Done;
}

int CliRunner::setupGet(uint8_t address) {
  if (!poll(address)) return noAnswer(address, polled_);
  DetectorRequest request;
  request.kind = DetectorRequest::Kind::SetupRead;
  request.address = address;
  const DetectorResult result = line_->run(request);
  if (!result.ok()) return fail(troubleCode(result), result.text);
  const SetupWindowState& s = *result.setup;
  const std::array<uint8_t, 8>& data = result.setupData;
  SetupCopy::File file;
  file.family = s.family;
  file.modelCode = s.modelCode;
  file.model = s.model;
  file.serial = s.serial;
  file.address = s.address;
  file.saved = TimeSource::current().currentDateTime();
  file.data = data;
  if (json_) {
    // The whole setup file is printed in the form 'setup set' reads back.
    out_ << PlainText::jsonEscaped(SetupCopy::toJson(file, s.serialNo));
    return Done;
  }
  const SetupCopy::Words w = SetupCopy::words(data, file.modelCode, s.serialNo);
  QList<std::pair<QString, QString>> fields{{QStringLiteral("Address"), file.address},
                                            {QStringLiteral("Model"), PlainText::escaped(file.model)},
                                            {QStringLiteral("Serial No."), PlainText::escaped(file.serial)},
                                            {QStringLiteral("Sensitivity"), w.sensitivity},
                                            {QStringLiteral("Delay"), w.delay}};
  // Heat mode and heat on appear only for detectors whose setup window shows them.
  if (s.heatMode) fields.append({QStringLiteral("Heat Mode"), w.heatMode});
  if (s.heatOn) fields.append({QStringLiteral("Heat ON"), w.heatOn});
  // The check boxes the setup window shows for this family, with its
  // captions.
  const QList<std::tuple<const SetupCheck*, const char*, bool>> checks{
      {&s.alarmL, "Enable Alarm Latch", w.alarmLatch},
      {&s.accOnWarn, "Activate Accessory Relay on Warning", w.accessoryRelayOnWarning},
      {&s.autoBit, "Enable Automatic BIT", w.automaticBit},
      {&s.alarmBit, "Activate Alarm on successfull manual BIT", w.alarmOnManualBit},
      {&s.accBit, "Activate Accessory Relay on successful manual BIT", w.accessoryRelayOnManualBit},
      {&s.eol, "Accessory Relay as EOL", w.accessoryRelayAsEol}};
  for (const auto& [check, caption, on] : checks)
    if (check->visible) fields.append({QLatin1String(caption), yesNo(on)});
  fields.append({QStringLiteral("Registers"), registersText(data)});
  printFields(fields);
  return Done;
}

int CliRunner::setupSet(uint8_t address, const SetupCopy::File& copy) {
  if (!poll(address)) return noAnswer(address, polled_);
  const DetectorSnapshot& d = polled_.snapshot;
  // The detector as the setup window would show it; only its identity is
  // used, the table comes from the file.
  const SetupWindowState shown = SetupCodec::FillSetupWindow(SetupRecord{}, d.modelCode, d.serialNo,
                                                             QString::number(address), d.model, d.serial);
  // The file was read before the line was opened: what refuses it now is
  // the detector's family.
  if (copy.family != shown.family) return fail(Refused, SetupCopy::familyRefusal(copy.family, shown.family));
  const SetupWindowState loaded = SetupCodec::FillSetupWindow(SetupCopy::record(copy.data), shown.modelCode,
                                                              shown.serialNo, shown.address, shown.model, shown.serial);
  DetectorRequest request;
  request.kind = DetectorRequest::Kind::SetupWrite;
  request.address = address;
  request.setupChoices = SetupCodec::choicesShown(loaded);
  request.readBack = true;
  // written holds the registers made from the choices being sent, kept only to print; the
  // read-back comparison is done by the line because readBack is set.
  const std::array<uint8_t, 8> written = SetupCopy::toData(SetupCodec::dataBytes(request.setupChoices));
  const DetectorResult result = line_->run(request);
  if (!result.ok()) return fail(troubleCode(result), result.text);
  if (json_) {
    printJson({{QStringLiteral("address"), address},
               {QStringLiteral("model"), d.model},
               {QStringLiteral("serial"), d.serial},
               {QStringLiteral("registers"), registersOf(written)},
               {QStringLiteral("readBack"), true}});
  } else {
    out_ << QStringLiteral("Setup written to address %1 and read back the same: registers %2\n")
                .arg(address)
                .arg(registersText(written));
  }
  return Done;
}

int CliRunner::address(uint8_t from, uint8_t to) {
  if (!poll(from)) return noAnswer(from, polled_);
  const QString model = polled_.snapshot.model;
  const QString serial = polled_.snapshot.serial;
  DetectorRequest request;
  request.kind = DetectorRequest::Kind::AddressChange;
  request.address = from;
  request.newAddress = to;
  // The line refuses the change when a detector already answers at the new address.
  request.refuseOccupied = true;
  const DetectorResult result = line_->run(request);
  // Every failure of the change exits Refused, unlike the other commands, which choose their code
  // through troubleCode.
  if (!result.ok()) return fail(Refused, result.text);
  if (json_) {
    printJson({{QStringLiteral("old"), from},
               {QStringLiteral("new"), to},
               {QStringLiteral("model"), model},
               {QStringLiteral("serial"), serial},
               {QStringLiteral("confirmed"), true}});
  } else {
    out_ << PlainText::escaped(result.text) << '\n';
  }
  return Done;
}

int CliRunner::check(const LineCheck::LineList& list, const QString& file) {
  if (stopRequested_) return fail(Stopped, QStringLiteral("stopped before the check began"));
  // The program's own scan over the listed range, with its conflict rule;
  // then one status read of each detector it found, through the line.
  int reached = list.first;
  const DetectorResult scanned = runScan(list.first, list.last, &reached);
  const bool complete = scanned.complete;
  // Half a line is no verdict: nothing is printed but the stop.
  if (!complete) return fail(Stopped, QStringLiteral("check stopped at address %1").arg(reached));

  QHash<int, std::optional<DetectorSnapshot>> statuses;
  const StopsByItself stoppable(*this);
  for (const ScanEntry& e : scanned.found) {
    // Conflicts and refusals get no status read; compare still sees them in scanned.found.
    if (e.kind != ScanEntry::Kind::Detector) continue;
    if (stopRequested_) return fail(Stopped, QStringLiteral("check stopped at the status read of address %1").arg(e.address));
    // A failed poll records an empty entry for that address, so compare can tell a detector
    // without status from one that was never found.
    statuses.insert(e.address, poll(e.address) ? std::optional<DetectorSnapshot>(polled_.snapshot) : std::nullopt);
  }
  if (stopRequested_) return fail(Stopped, QStringLiteral("check stopped after the status reads"));

  const QList<LineCheck::Difference> differences = LineCheck::compare(list, scanned.found, statuses);
  for (const LineCheck::Difference& d : differences) {
    if (json_)
      printJson(LineCheck::toJson(d));
    else
      out_ << QStringLiteral("address %1: ").arg(d.address) << PlainText::escaped(d.text) << '\n';
  }
  if (differences.isEmpty()) {
    if (!json_)
      out_ << QStringLiteral("line as listed: %1 detector(s) at addresses %2 to %3, all normal\n")
                  .arg(list.detectors.size())
                  .arg(list.first)
                  .arg(list.last);
    return Done;
  }
  // Every difference is printed before the one summary line, and the command exits Differs.
  return fail(Differs, QStringLiteral("the line differs from %1: %2 difference(s)").arg(file).arg(differences.size()));
}
