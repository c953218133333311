#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main thread, so that the
// program ends through its event loop and its destructors run (the link
// path is removed, the record file is complete). The handler only writes
// one byte to a pipe; everything else happens in the event loop.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

  // False when the pipe or the handlers could not be set up.
  bool isActive() const { return notifier_ != nullptr; }

 signals:
  void terminationRequested(int signalNumber);

 private:
  void onReadable();

  std::unique_ptr<QSocketNotifier> notifier_;
};
