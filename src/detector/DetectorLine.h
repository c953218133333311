#pragma once

#include "DetectorRequest.h"
#include "DetectorSnapshot.h"
#include "common/Parameters.h"
#include "link/LineSettings.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <atomic>
#include <deque>
#include <memory>

class Communication;
class CommTuning;
class LineKeeper;
class LineScan;
class SerialLine;
class StatusPoller;
class MonitorView;
struct DecodedStatus;

// One RS-485 line and the detectors on it, as every front end sees them:
// the port, the link engine, the polling loop over a ring of addresses, the
// tuning of CommTune.txt and one snapshot per address. Front ends observe
// its signals and ask it by typed requests; none reads reply bytes or
// another front end's objects.
//
// The line lives on one thread (the gateway gives each line its own);
// submit() and the snapshot readers may be called from any thread, every
// other member from the line's own. Requests run between two polls as whole
// exchanges, one request per finished poll cycle, so that polling goes on
// between them; run() carries one out at once, for a caller that is not
// polling (the command-line tool).
class DetectorLine : public QObject {
  Q_OBJECT

 public:
  // Requests waiting for the line, at most; more are refused at once.
  static constexpr int MaxPendingRequests = 32;

  // name: how the line is called in snapshots and messages; dataDir: the
  // folder of its CommTune.txt.
  DetectorLine(QString name, QString dataDir, QObject* parent = nullptr);
  // The desktop's line: the program-wide state and link engine that its
  // window's handlers share, the port opened and kept by the program's
  // start-up, and the ring of NetFile.txt. Polling starts on activate().
  DetectorLine(QString name, Parameters& programState, Communication& link, QObject* parent = nullptr);
  ~DetectorLine() override;

  const QString& name() const { return name_; }

  // Takes the port (not yet open) and its line settings; the line is opened
  // by open(). With keepOpen a lost port is reopened about once a second.
  void attach(std::unique_ptr<SerialLine> line, const LineSettings& settings, bool keepOpen);
  // Opens the port; false with the system's reason.
  bool open(QString* reason);
  void close();

  // The addresses to poll, in memory; polling (re)starts over them, or
  // stops when there are none.
  void setAddresses(const QList<uint8_t>& addresses);
  QList<uint8_t> addresses() const;
  void stopPolling();
  bool polling() const;

  // The desktop's line is polled while the address box holds an address:
  // the box is told here at every change, and an empty one ends polling at
  // the next cycle start.
  void setAddressText(const QString& text);
  // The window became active: one status request to the address in the
  // box, then polling (re)starts from the ring's head.
  void activate();
  // Polling (re)starts from the beginning (NetFile.txt reread).
  void restartPolling();
  StatusPoller& poller() { return *poller_; }
  CommTuning& tuning() { return *tuning_; }

  // From any thread.
  DetectorSnapshot snapshot(uint8_t address) const;
  QList<DetectorSnapshot> snapshots() const;
  quint64 pollCycles() const { return pollCycles_.load(); }

  // Queues a request from any thread; its result comes by requestFinished.
  // Refused at once (also by requestFinished) when too many are waiting.
  void submit(const DetectorRequest& request);
  // Carries a request out now on the line's thread, between two polls when
  // polling, and returns its result (also told by requestFinished).
  DetectorResult run(const DetectorRequest& request);
  // Ends a running scan request at once (what it found stays in its
  // result), or the next one before its first question. From any thread.
  void stopScan();
  // Requests waiting or running.
  int pendingRequests() const;
  // Drops the requests still waiting (the line is being shut down); no
  // result comes for them.
  void cancelRequests();

  // The link engine, for observers of frames and exchanges (the traffic
  // monitor) and the scan, which drives the line itself while nothing is
  // polled.
  Communication& communication();
  SerialLine* serialLine() const;

 signals:
  // Every good status reply.
  void statusReceived(const DetectorSnapshot& snapshot);
  // A status change as the log records it (a new pair whose letter byte is
  // a letter); previous is the status before, empty at the first reply.
  void statusChanged(const DetectorSnapshot& snapshot, const QString& previous);
  // Good to bad (three polls in a row without a reply) or back.
  void linkChanged(const DetectorSnapshot& snapshot);
  // Another model or serial number answers at an address that had answered
  // before.
  void identityChanged(const DetectorSnapshot& snapshot, const QString& previousModel, const QString& previousSerial);
  void requestFinished(const DetectorResult& result);
  // A poll cycle ended (success: a status reply was decoded).
  void pollFinished(uint8_t address, bool success);
  // The port was lost or came back; text for the administrator.
  void lineProblem(const QString& text);

  // What a display of the polled detector follows besides the snapshots:
  // a detector answered for the first time since the program (or the
  // address) started, and its identity is about to be read; the polling
  // loop's title and whether the character time is being tuned, after
  // every cycle.
  void firstContact(uint8_t address);
  // A scan request asks address; the time left is counted as if nobody
  // answers from there on.
  void scanProgress(int address, double remainingMs);
  void titleDue(const QString& title);
  void tuningShown(bool active);

 private:
  class PollSink;

  void onCycleFinished(bool success);
  void runNextRequest();
  DetectorResult carryOut(const DetectorRequest& request);
  DetectorResult statusRead(DetectorResult result);
  DetectorResult bit(DetectorResult result);
  DetectorResult versionRead(DetectorResult result);
  DetectorResult setupRead(DetectorResult result);
  DetectorResult setupWrite(DetectorResult result);
  DetectorResult addressChange(DetectorResult result);
  DetectorResult scan(DetectorResult result);
  DetectorResult survey(DetectorResult result);
  // A status reply stands in the receive buffer, decoded: the snapshot of
  // the address it came from takes it.
  void takeStatus(uint8_t address, const DecodedStatus& status, bool longLayout);
  // A poll of address failed; failures in a row, by the polling loop's count.
  void takeFailure(uint8_t address, int failures);
  DetectorResult finish(DetectorResult result);
  QDateTime now() const;

  QString name_;
  Parameters ownState_;
  Parameters& params_;
  std::unique_ptr<SerialLine> line_;
  std::unique_ptr<Communication> ownComm_;
  Communication* comm_;
  std::unique_ptr<CommTuning> tuning_;
  std::unique_ptr<PollSink> sink_;
  std::unique_ptr<StatusPoller> poller_;
  LineKeeper* keeper_ = nullptr;
  QList<uint8_t> addresses_;

  mutable QMutex mutex_;  // guards snapshots_ and pending_
  QHash<uint8_t, DetectorSnapshot> snapshots_;
  std::deque<DetectorRequest> pending_;
  int running_ = 0;
  std::atomic<quint64> pollCycles_{0};
  LineScan* runningScan_ = nullptr;
  std::atomic<bool> stopScanDue_{false};
};
