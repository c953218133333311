#include "app/CommandLine.h"
#include "app/LineSetup.h"
#include "ProgramEnd.h"
#include "ProgramFonts.h"
#include "SingleInstance.h"
#include "Startup.h"
#include "frmAbout.h"
#include "link/Communication.h"
#include "link/SerialLine.h"
#include "traffic/FrameDump.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <optional>

namespace {

// --help, --version and a bad option are answered before any window
// system is touched, so that they work on a console with no display (the
// window system's plugin would abort the program there). Returns the exit
// code, or nothing when the program is to run.
std::optional<int> answerWithoutDisplay(int argc, char* argv[]) {
  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("flamedesk"));
  const CommandLine::Result parsed = CommandLine::parse(
      QCoreApplication::arguments(), CommandLine::defaultDataFolder(QCoreApplication::applicationDirPath()).path);
  switch (parsed.action) {
    case CommandLine::Action::ShowHelp:
      std::fputs(qPrintable(CommandLine::helpText(parsed.options.dataDir)), stdout);
      return 0;
    case CommandLine::Action::ShowVersion:
      std::fputs(qPrintable(CommandLine::versionText()), stdout);
      return 0;
    case CommandLine::Action::Fail:
      std::fprintf(stderr, "flamedesk: %s\nTry 'flamedesk --help' for the options.\n", qPrintable(parsed.error));
      return CommandLine::UsageExitCode;
    case CommandLine::Action::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto code = answerWithoutDisplay(argc, argv)) return *code;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("flamedesk"));
  // The frame dump, when switched on, says what each frame means.
  FrameDump::install();
  ProgramFonts::apply();
  // Windows follow one another (splash, COM dialog, main window) with a
  // moment between them when none is shown; the program ends only by its
  // own decision.
  QApplication::setQuitOnLastWindowClosed(false);

  const CommandLine::Result parsed = CommandLine::parse(
      QApplication::arguments(), CommandLine::defaultDataFolder(QApplication::applicationDirPath()).path);
  if (parsed.action == CommandLine::Action::ShowHelp) {
    std::fputs(qPrintable(CommandLine::helpText(parsed.options.dataDir)), stdout);
    return 0;
  }
  const auto usageError = [](const QString& message) {
    std::fprintf(stderr, "flamedesk: %s\nTry 'flamedesk --help' for the options.\n", qPrintable(message));
    return CommandLine::UsageExitCode;
  };
  if (parsed.action == CommandLine::Action::Fail) return usageError(parsed.error);

  const CommandLine::Options& options = parsed.options;
  // An installed program's first start makes the user's folder; the files
  // in it are created as on any first start.
  if (!QDir().mkpath(options.dataDir))
    return usageError(QStringLiteral("cannot use the data folder %1").arg(options.dataDir));
  QString error;
  const std::unique_ptr<LineSetup> lineSetup = LineSetup::fromOptions(options, &error);
  if (!lineSetup) return usageError(error);

  // The About box names it.
  app.setProperty(frmAbout::DataFolderProperty, options.dataDir);

  Parameters params;
  params.dataDir = options.dataDir;
  Communication comm;
  SingleInstance instance(params.dataDir);
  ProgramEnd ending;
  Startup startup(params, comm, *lineSetup, instance, [&ending](int code) { ending.now(code); });
  ending.addRelease([&startup] {
    if (startup.line()) startup.line()->close();
  });
  ending.addRelease([&instance] { instance.release(); });

  startup.begin();
  return QApplication::exec();
}
