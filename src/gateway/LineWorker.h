#pragma once

#include "DetectorState.h"
#include "GatewayOptions.h"
#include "common/ClockTimer.h"
#include "common/TimeSource.h"
#include "detector/DetectorRequest.h"
#include "monitoring/BitTest.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <memory>

class DetectorBus;
class DetectorLine;
class LineSetup;

// One line of the gateway on the thread this object is moved to, so that a
// slow line never slows another: its DetectorLine polls the detectors to
// watch (found by a scan, or given), and the worker turns what the line
// observes into the gateway's states, status changes and command results.
// Commands run on the line as whole exchanges between two polls; a BIT's
// result waits for the detector's status to show how the test ended.
class LineWorker : public QObject {
  Q_OBJECT

 public:
  // Commands waiting for the line, at most; more are answered at once.
  static constexpr int MaxPendingCommands = 32;

  struct Setup {
    GatewayOptions::Line line;
    QString dataDir;  // this line's own folder
    QList<uint8_t> addresses;
    bool scan = false;
    int scanFirst = 1;
    int scanLast = 247;
    int rescanMinutes = 0;
  };

  explicit LineWorker(const Setup& setup, QObject* parent = nullptr);
  ~LineWorker() override;

  const QString& name() const { return setup_.line.name; }
  // Polls finished, from any thread.
  quint64 polls() const;

  // Detectors being polled (after a scan: those found and those given).
  QList<uint8_t> addresses() const { return addresses_; }

  // The detectors at the far end of a simulated line (NAME=simulate), once
  // started; null on a real one. Tests put detectors on and take them off.
  DetectorBus* simulatedBus() const;

  // The line itself, once started: for observers on its thread.
  DetectorLine* detectorLine() const { return line_.get(); }

 public slots:
  // Opens the line, scans when asked, starts polling.
  void start();
  // Carried out between two polls; the result comes back by
  // commandFinished.
  void runCommand(const CommandRequest& request);
  // Stops polling and closes the line once no wait is running, then ends
  // the thread the worker runs on (when it has one of its own).
  void stop();

 signals:
  void stateChanged(const DetectorState& state);
  void statusChanged(const StatusChange& change);
  // Every poll's view of a detector, a lost link included: the conditions
  // are judged from it.
  void snapshotSeen(const DetectorSnapshot& snapshot);
  void commandFinished(const CommandResult& result);
  void addressesFound(const QString& line, const QList<int>& addresses);
  // Something an administrator should read in the journal; the line goes on.
  void problem(const QString& line, const QString& text);
  // The line cannot be used at all (a scenario file that is not one).
  void failed(const QString& line, const QString& text);
  void stopped();
  // The line exists and polls next, on the worker's thread: observers
  // connected directly see every poll.
  void lineReady(DetectorLine* line);

 private:
  // A BIT the detector took, followed until its status shows the end.
  struct BitWatch {
    CommandRequest request;
    BitTest test;
    TimeSource::TimePoint confirmedAt{};
  };

  void onStatusReceived(const DetectorSnapshot& snapshot);
  void onLinkChanged(const DetectorSnapshot& snapshot);
  void onStatusChanged(const DetectorSnapshot& snapshot, const QString& previous);
  void onIdentityChanged(const DetectorSnapshot& snapshot, const QString& previousModel,
                         const QString& previousSerial);
  void onRequestFinished(const DetectorResult& result);
  void onPollFinished();
  void checkBitWatches();
  void finishBit(uint8_t address);
  void publishIfChanged(const DetectorState& next);
  void finishCommand(const CommandRequest& request, bool ok, const QString& text, const QString& outcome = {});
  void scan();
  void teardown();
  QDateTime now() const;

  Setup setup_;
  std::unique_ptr<LineSetup> lineSetup_;
  std::unique_ptr<DetectorLine> line_;
  ClockTimer rescanTimer_;
  ClockTimer bitTimer_;
  QList<uint8_t> addresses_;
  QHash<uint8_t, DetectorState> states_;
  // Commands handed to the line, by the serial in the request's id.
  QHash<QString, CommandRequest> submitted_;
  quint64 nextSerial_ = 0;
  QHash<uint8_t, BitWatch> bits_;
  // The last identity change seen at each address, for its state.
  struct IdentityChange {
    QString previousModel;
    QString previousSerial;
    QDateTime time;
  };
  QHash<uint8_t, IdentityChange> identities_;
  bool rescanDue_ = false;
  // A scan is running (nested waits on this thread).
  int busy_ = 0;
  bool stopping_ = false;
  bool tornDown_ = false;
  bool scanning_ = false;
};
