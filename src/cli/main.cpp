#include "CliRunner.h"
#include "common/Platform.h"
#include "app/CommandLine.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("flamedesk"));
  // Standard error carries the tool's one line about what went wrong; the
  // link's own events (port opened, no RTS on a pseudo-terminal) stay out
  // of it unless QT_LOGGING_RULES asks for them, as it does for the frame
  // dump.
  QLoggingCategory::setFilterRules(QStringLiteral("flamedesk.*.info=false\nflamedesk.*.warning=false"));
  QTextStream out(stdout);
  QTextStream err(stderr);
  CliRunner runner(out, err, CommandLine::defaultDataFolder(QCoreApplication::applicationDirPath()).path);
#ifdef Q_OS_UNIX
  runner.setShowProgress(isatty(fileno(stderr)) != 0);
#endif
  // SIGINT (Ctrl+C) or SIGTERM ends the tool with 130 wherever it is: in a
  // protocol wait, or blocked opening or reading a file. A scan or a BIT
  // being followed ends by itself, the scan printing what it found; a
  // second request, or one second without an end, ends it anyway.
  const QByteArray lastWords = QByteArray(CliRunner::Name) + ": stopped\n";
  Platform::endOnTermination(&runner, [&runner](int) { runner.stop(); }, CliRunner::Stopped, lastWords, 1);
  QObject::connect(&runner, &CliRunner::stopsByItself, [](bool on) { Platform::deferTermination(on); });
  return runner.run(QCoreApplication::arguments());
}
