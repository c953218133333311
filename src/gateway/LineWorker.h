#pragma once

#include "DetectorState.h"
#include "GatewayOptions.h"
#include "common/ClockTimer.h"
#include "common/Parameters.h"
#include "monitoring/StatusDecoder.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <array>
#include <atomic>
#include <memory>
#include <utility>

class Communication;
class CommTuning;
class DetectorBus;
class GatewayCommandView;
class HeadlessView;
class LineKeeper;
class LineScan;
class LineSetup;
class SerialLine;
class StatusPoller;

// One line, polled as the main window polls it: its own line, Communication,
// tuning, StatusPoller and LineKeeper, the ring of NetFile.txt over the
// detectors to watch, all living on the thread this object is moved to, so
// that a slow line never slows another. It tells, per detector, the state
// (the last decoded reply and the link by the three-failure rule) when it
// changes and every status change the detector log would record; it runs
// BIT and the version reads between two polls.
class LineWorker : public QObject {
  Q_OBJECT

 public:
  // Commands waiting for their detector's next poll, at most.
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
  quint64 polls() const { return polls_.load(); }

  // Detectors being polled (after a scan: those found and those given).
  QList<uint8_t> addresses() const { return addresses_; }

  // The detectors at the far end of a simulated line (NAME=simulate), once
  // started; null on a real one. Tests put detectors on and take them off.
  DetectorBus* simulatedBus() const;

 public slots:
  // Opens the line, scans when asked, starts polling.
  void start();
  // Carried out between two polls of its detector; the result comes back
  // by commandFinished.
  void runCommand(const CommandRequest& request);
  // Stops polling and closes the line once no wait is running, then ends
  // the thread the worker runs on (when it has one of its own).
  void stop();

 signals:
  void stateChanged(const DetectorState& state);
  void statusChanged(const StatusChange& change);
  void commandFinished(const CommandResult& result);
  void addressesFound(const QString& line, const QList<int>& addresses);
  // Something an administrator should read in the journal; the line goes on.
  void problem(const QString& line, const QString& text);
  // The line cannot be used at all (a scenario file that is not one).
  void failed(const QString& line, const QString& text);
  void stopped();

 private:
  struct Tracked {
    DetectorState state;
    std::array<uint8_t, 2> lastPair{};
    quint64 sequence = 0;
    std::array<uint8_t, 257> reply{};
    int16_t replyCount = 0;
  };

  void onReply(uint8_t address, const DecodedStatus& status, const std::array<uint8_t, 2>& pair,
               const std::array<uint8_t, 257>& bytes, int16_t count);
  void onCycleFinished(bool success);
  void publishIfChanged(Tracked& t, const DetectorState& next);
  void runPendingCommands(uint8_t address, bool success);
  void execute(const CommandRequest& request);
  // The command's exchanges; whether it was done, and the text for the
  // result (the confirmation, the version, or why not).
  std::pair<bool, QString> carryOut(const CommandRequest& request, GatewayCommandView& view);
  void finishCommand(const CommandRequest& request, bool ok, const QString& text);
  void scan();
  bool writeRing();
  void teardown();
  Tracked& tracked(uint8_t address);
  QDateTime now() const;

  Setup setup_;
  Parameters params_;
  std::unique_ptr<LineSetup> lineSetup_;
  std::unique_ptr<SerialLine> line_;
  std::unique_ptr<Communication> comm_;
  std::unique_ptr<CommTuning> tuning_;
  std::unique_ptr<HeadlessView> view_;
  std::unique_ptr<StatusPoller> poller_;
  LineKeeper* keeper_ = nullptr;
  ClockTimer rescanTimer_;
  QList<uint8_t> addresses_;
  QHash<uint8_t, Tracked> detectors_;
  QList<CommandRequest> pending_;
  bool rescanDue_ = false;
  // A command or a scan is running (nested waits on this thread).
  int busy_ = 0;
  bool stopping_ = false;
  bool tornDown_ = false;
  LineScan* runningScan_ = nullptr;
  std::atomic<quint64> polls_{0};
};
