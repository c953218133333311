/*
 * Reads simulator commands from standard input, one per line. onInput gathers the bytes, cuts them
 * at each newline and hands each trimmed line to run. run unplugs the server's pseudo-terminal,
 * plugs it in again or quits the application. Results go to standard output and errors to standard
 * error, and blank lines are ignored.
 */
#include "ConsoleCommands.h"

#include "PtySimServer.h"
#include "common/Platform.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// Flushes each line so that a process reading the pipe gets it at once, not when the buffer fills.
void say(FILE* to, const QString& line) {
  std::fputs(qPrintable(line + '\n'), to);
  std::fflush(to);
}

}  // namespace

ConsoleCommands::ConsoleCommands(PtySimServer& server, QObject* parent) : QObject(parent), server_(server) {
  Platform::watchStandardInput(
      this, [this](const QByteArray& bytes) { onInput(bytes); }, [] {});
}

void ConsoleCommands::onInput(const QByteArray& bytes) {
  input_.append(bytes);
  qsizetype end;
  while ((end = input_.indexOf('\n')) >= 0) {
    // Trimming drops spaces and a carriage return, so "plug\r\n" from a terminal still matches.
    const QString command = QString::fromLocal8Bit(input_.left(end)).trimmed();
    input_.remove(0, end + 1);
    run(command);
  }
  // A line nobody ends is not a command.
  if (input_.size() > 4096) input_.clear();
}

void ConsoleCommands::run(const QString& command) {
  if (command == QLatin1String("unplug")) {
    server_.unplug();
    say(stdout, QStringLiteral("unplugged"));
  } else if (command == QLatin1String("plug")) {
    QString error;
    if (server_.plugIn(&error))
      say(stdout, QStringLiteral("plugged %1").arg(server_.slavePath()));
    else
      say(stderr, QStringLiteral("flamedesk-sim: cannot plug in: %1").arg(error));
  } else if (command == QLatin1String("quit")) {
    QCoreApplication::quit();
  } else if (!command.isEmpty()) {
    say(stderr, QStringLiteral("flamedesk-sim: unknown command \"%1\" (unplug, plug, quit)").arg(command));
  }
}
