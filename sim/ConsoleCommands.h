#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

class PtySimServer;

// Lines typed on flamedesk-sim's standard input work the simulated
// converter: "unplug", "plug" and "quit". What happened is printed on
// standard output, one line each ("unplugged", "plugged /dev/pts/N"), so
// that a test driving the simulator can wait for it.
class ConsoleCommands : public QObject {
  Q_OBJECT

 public:
  ConsoleCommands(PtySimServer& server, QObject* parent = nullptr);

  void run(const QString& command);

 private:
  void onReadable();

  PtySimServer& server_;
  QSocketNotifier notifier_;
  QByteArray input_;
};
