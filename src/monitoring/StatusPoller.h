#pragma once

#include "MonitorView.h"
#include "common/ClockTimer.h"
#include "common/Parameters.h"
#include "link/ReplyEndWatch.h"

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <optional>

class Communication;
class CommTuning;

// The status polling loop as a state machine on the main event loop. Each
// cycle: choose the address, send the status request, wait for the first
// byte (0.9 s at most), let the rest settle for 150 ms (with the fast reply
// end: until ReplyEndWatch says the reply is over), read, decode, lamp,
// status change, first-contact version read, failure count, tuning step,
// title; the next cycle starts at once. It is driven by serial
// notifications and precise timers, so an idle wait costs nothing, deferred
// deletions run, and the program can quit at any time.
//
// While an operator command runs (CommandScope), the machine does not
// advance; when the command returns, the interrupted receive goes on from
// its original start time, so a command that took the reply leaves the poll
// one failed cycle.
class StatusPoller : public QObject {
  Q_OBJECT

 public:
  using Clock = TimeSource::Clock;
  static constexpr int FailuresBeforeDisconnection = 3;

  StatusPoller(Parameters& params, Communication& comm, CommTuning& tuning, MonitorView& view,
               QObject* parent = nullptr);

  // Starts polling, or restarts it from the beginning (NetFile.txt reread,
  // ring back to its head) when it already runs.
  void PollDetector();

  // The main window became active: one status request to the address in the
  // box, its reply (whatever it is) sets the layout guess, then polling
  // (re)starts.
  void Form_Activate();

  bool isRunning() const { return state_ != State::Stopped; }

  // The ring of addresses comes from the selection held in Parameters
  // (NetSel, NetMode) rather than from NetFile.txt: a front end that hands
  // its addresses over in memory.
  void setRingInMemory(bool on) { ringInMemory_ = on; }

  // "Vigilis QF Series - D58301Gb", 22 blanks, the short date, 6 blanks,
  // the time, in the system's regional formats.
  static QString titleFor(const QDateTime& when);

 signals:
  // A status change whose letter byte is an ASCII letter: time for a log
  // record.
  void logRecordDue();
  void cycleFinished(bool success);
  // The address box was found empty at a cycle start.
  void stopped();

 private:
  enum class State { Stopped, StartDue, AwaitingFirstByte, Settling, Collecting };

  void startCycle();
  void advance();
  // Reads the reply at the end of its wait; true for a status reply.
  bool collect();
  void finishCycle(bool success);
  void onSuccess();
  void onFailure();
  void armTimer(Clock::time_point at);
  void scheduleStart();
  bool held() const;

  Parameters& params_;
  Communication& comm_;
  CommTuning& tuning_;
  MonitorView& view_;
  State state_ = State::Stopped;
  Clock::time_point firstByteDeadline_{};
  Clock::time_point settleEnd_{};
  std::optional<ReplyEndWatch> replyEnd_;
  ClockTimer timer_;
  // This cycle's request could not go out: the line was lost. The cycle
  // ends as soon as the line is back rather than at its time-out, so that
  // polling resumes within moments of the port's return.
  bool requestLost_ = false;
  // How many steps that block in their own waits (the activation's first
  // exchange, the first-contact version read) are running; nothing else of
  // the loop may run meanwhile. A count, because activations nest: the
  // window hidden and shown again inside the first wait starts a second one
  // that ends before the outer one does.
  int blockingSteps_ = 0;
  bool ringInMemory_ = false;
  // An activation came while a command held the line; it runs after.
  bool activationDue_ = false;
  // The title shows the time to the second and is asked for several times a
  // second; formatting it through the system's locale is most of a poll's
  // own processor time, so it is formatted once per second shown.
  QString title_;
  qint64 titleDay_ = -1;
  int titleSecond_ = -1;
};
