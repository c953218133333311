#pragma once

#include <QObject>

// Turns SIGTERM and SIGINT (Ctrl+C, Ctrl+Break or the console's close on
// Windows) into a Qt signal on the main thread, so that the program ends
// through its event loop and its destructors run (the link path is
// removed, the record file is complete).
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

  // False when the pipe or the handlers could not be set up.
  bool isActive() const { return active_; }

 signals:
  void terminationRequested(int signalNumber);

 private:
  bool active_ = false;
};
