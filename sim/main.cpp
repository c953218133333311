// flamedesk-sim: simulated flame detectors on a pseudo-terminal, for a
// demonstration without hardware and as the far end of the program's tests.

#include "ConsoleCommands.h"
#include "DetectorBus.h"
#include "PtySimServer.h"
#include "Scenario.h"
#include "TerminationSignals.h"
#include "common/ProgramName.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

// Flushes after every line, because the first stdout line is a device path another process waits
// for, and stdio holds output written to a pipe until its buffer fills.
void say(FILE* to, const QString& line) {
  std::fputs(qPrintable(line + '\n'), to);
  std::fflush(to);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("flamedesk-sim"));
  // --version prints "flamedesk-sim 1.0": the simulator is released with
  // the program it simulates for.
  QCoreApplication::setApplicationVersion(QString::fromLatin1(ProgramName::Version));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Serves simulated flame detectors on a pseudo-terminal at 9600 baud.\n"
                     "The first line on standard output is the device for the program to open\n"
                     "(flamedesk --port DEVICE). Runs until SIGTERM, SIGINT (Ctrl+C) or \"quit\".\n"
                     "Commands on standard input: \"unplug\" pulls the converter out (the device\n"
                     "disappears, the program's port fails), \"plug\" puts it back (a new device;\n"
                     "the --link path points at it).\n"
                     "Without --scenario, one QF VA-1 at address 1 answers with status N0."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                          QStringLiteral("The detectors and faults of FILE (see sim/README.md)."),
                                          QStringLiteral("FILE"));
  const QCommandLineOption linkOption(QStringLiteral("link"),
                                      QStringLiteral("Keep a symbolic link at PATH to the current device; print PATH."),
                                      QStringLiteral("PATH"));
  const QCommandLineOption recordOption(
      QStringLiteral("record"), QStringLiteral("Write every received frame to FILE, one line of hex bytes each."),
      QStringLiteral("FILE"));
  parser.addOptions({scenarioOption, linkOption, recordOption});

  // Errors from parse() end with code 2, like a stray positional argument below. Failures of the
  // run itself end with 1.
  if (!parser.parse(QCoreApplication::arguments())) {
    say(stderr, QStringLiteral("flamedesk-sim: %1 (see --help)").arg(parser.errorText()));
    return 2;
  }
  // showHelp and showVersion end the process, so nothing after them runs for those options.
  if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
  if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
  if (!parser.positionalArguments().isEmpty()) {
    say(stderr, QStringLiteral("flamedesk-sim: unexpected argument \"%1\" (see --help)")
                    .arg(parser.positionalArguments().first()));
    return 2;
  }

  QString error;
  // Scenario::load returns null with its reason in error. defaultBus needs no error text.
  std::unique_ptr<DetectorBus> bus =
      parser.isSet(scenarioOption) ? Scenario::load(parser.value(scenarioOption), &error) : Scenario::defaultBus();
  if (!bus) {
    say(stderr, QStringLiteral("flamedesk-sim: %1").arg(error));
    return 1;
  }

  PtySimServer server(*bus);
  // Both options are applied before plugIn. A record file that cannot be opened ends the run
  // before plugIn is called.
  if (parser.isSet(linkOption)) server.setLinkPath(parser.value(linkOption));
  if (parser.isSet(recordOption) && !server.setRecordFile(parser.value(recordOption), &error)) {
    say(stderr, QStringLiteral("flamedesk-sim: cannot write the record file %1").arg(error));
    return 1;
  }
  if (!server.plugIn(&error)) {
    say(stderr, QStringLiteral("flamedesk-sim: %1").arg(error));
    return 1;
  }

  TerminationSignals termination;
  // A signal only asks the event loop to quit. exec then returns normally and the locals'
  // destructors run in reverse order, which is how the link path and record file get finished.
  QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });
  ConsoleCommands console(server, &app);

  // Only the device path goes to standard output, so a caller can read it as the first line. Every
  // other message goes to standard error.
  say(stdout, server.devicePath());
  QStringList addresses;
  for (const auto& d : bus->detectors()) addresses << QString::number(d->address());
  // A bus with no detectors prints "-" for the addresses.
  say(stderr, QStringLiteral("flamedesk-sim: %1 detector(s) at address(es) %2 on %3")
                  .arg(bus->detectors().size())
                  .arg(addresses.isEmpty() ? QStringLiteral("-") : addresses.join(','))
                  .arg(server.slavePath()));
  // The event loop's result becomes the exit code once quit is requested by a signal.
  return QCoreApplication::exec();
}
