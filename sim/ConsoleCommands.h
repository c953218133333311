#pragma once

#include <QByteArray>
#include <QObject>

class PtySimServer;

// Lines typed on flamedesk-sim's standard input work the simulated
// converter: "unplug", "plug" and "quit". What happened is printed on
// standard output, one line each ("unplugged", "plugged /dev/pts/N"), so
// that a test driving the simulator can wait for it. End of input, or none
// to begin with (/dev/null), changes nothing: the simulator keeps serving
// until it is told to stop by a signal.
class ConsoleCommands : public QObject {
  Q_OBJECT

 public:
  ConsoleCommands(PtySimServer& server, QObject* parent = nullptr);

  void run(const QString& command);

 private:
  void onInput(const QByteArray& bytes);

  PtySimServer& server_;
  QByteArray input_;
};
