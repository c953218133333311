#pragma once

#include "ExchangeOutcome.h"
#include "LineSettings.h"
#include "SerialLine.h"

#include <QByteArray>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>

// The request/reply engine: one transmit buffer, one receive buffer, and the
// routines every exchange with a detector goes through. A caller sends one
// frame, calls ReceiveReply once and, when it returned 1, reads
// RxBuf[0 .. RxCount-1]. Retries and failure counting belong to the callers.
class Communication : public QObject {
  Q_OBJECT

 public:
  static constexpr int RxBufSize = 257;
  static constexpr int FirstByteTimeoutMs = 900;
  // No length field and no inter-character timeout: the rest of a reply
  // gets this long to arrive after its first byte.
  static constexpr int SettleMs = 150;
  // RTS is raised this long before the first byte so that the line driver
  // has switched to transmit.
  static constexpr int LeadUs = 5000;

  explicit Communication(SerialLine* line = nullptr, QObject* parent = nullptr);

  void setLine(SerialLine* line);
  SerialLine* line() const { return line_; }

  // How replies end and who switches RTS (LineSettings). The defaults are
  // the fixed reply end and RTS switched by the program.
  void setLineSettings(const LineSettings& settings);
  const LineSettings& lineSettings() const { return settings_; }
  // The direction control in use: the one asked for, or the program's own
  // when the port's driver could not take it.
  LineSettings::Direction direction() const { return direction_; }
  bool fastReplyEnd() const { return settings_.replyEnd == LineSettings::ReplyEnd::Fast; }
  // Why the driver's direction control is not in use, for the operator;
  // empty while nothing went wrong. Said once per run through
  // directionFallback as well.
  const QString& directionNotice() const { return directionNotice_; }

  QByteArray TxBuf;
  std::array<uint8_t, RxBufSize> RxBuf{};
  int16_t RxCount = 0;
  // Length of the last frame sent by SendCommand or SendReadRegisters; the
  // setup write and the address change leave it alone, so the hold after
  // them is computed from the frame before.
  uint8_t FrameLen = 0;
  uint8_t CmdCode = 0;
  // Per-character time in microseconds for the RTS hold.
  double g_CharTime = 1000;

  void AppendTxCrc(int last);
  bool CheckRxCrc(int count) const;

  void SendCommand(uint8_t address, uint8_t command);
  void SendReadRegisters(uint8_t address);

  // Puts TxBuf on the line as it stands: RTS up, the 5 ms lead when asked
  // for, then the bytes. FrameLen is not touched.
  void transmitTxBuf(bool withLead);

  // Sends a frame that the routines above do not build (the address write,
  // the setup write). FrameLen, and with it the RTS hold, stays that of the
  // frame before unless holdForThisFrame: a frame longer than the status
  // request needs a hold sized for itself.
  void sendFrame(const QByteArray& frame, bool withLead, bool holdForThisFrame = false);

  // 1 when a valid reply now stands in RxBuf and RxCount, else 0. Waits up
  // to 0.9 s for the first byte, then 150 ms, then reads everything waiting.
  // Silence after no request (every request's exchange has ended) is no
  // exchange and is not recorded.
  // With the fast reply end the 150 ms give way to ReplyEndWatch.
  uint8_t ReceiveReply();

  // A receive for exchanges that must not sit out 150 ms after every reply
  // (the line scan): waits up to firstByteMs for a first byte, then reads
  // until the line has been quiet for silenceMs, or until expectedBytes
  // have come when the length is known (0: not known). The reply is stored
  // and judged as by CollectReply and recorded as an exchange. When stop is
  // given and turns true, the wait ends at once and 0 is returned with
  // nothing recorded. ReceiveReply stays as it is for every described
  // command.
  uint8_t receiveUntilQuiet(double firstByteMs, double silenceMs, int expectedBytes = 0,
                            const std::function<bool()>& stop = {});

  // The steps of ReceiveReply after the settle time: read everything
  // waiting, store it and judge it. Used directly by the polling loop, which
  // does its own waiting.
  uint8_t CollectReply();

  // Why the last exchange ended as it did, and the tally per address. Each
  // ReceiveReply or CollectReply, and each time-out the polling loop
  // records, makes one entry.
  const ExchangeResult& lastExchange() const { return lastExchange_; }
  const ExchangeCounts& exchangeCounts() const { return exchangeCounts_; }
  void clearExchangeCounts() { exchangeCounts_.clear(); }
  // No first byte came in time: a time-out, or "line closed" when the
  // request could not go out. Used by the polling loop, which does its own
  // waiting.
  void recordNoReply();

  // Returns after at least ms milliseconds, processing events meanwhile.
  void WaitMs(double ms);

  // Processes events until the send-event handler has released RTS. Bounded
  // (the frame's wire time, its hold and a second of margin), because a line
  // that is lost mid-frame never reports its transmit buffer drained.
  bool waitRtsReleased();

  // The send event: hold RTS for g_CharTime x (FrameLen + 3) us, then drop it.
  void Comm1_OnComm();
  int holdTimeUs() const;

  // Operator commands running (see CommandScope).
  int activeCommands() const { return activeCommands_; }
  void beginCommand() { ++activeCommands_; }
  void endCommand();

  // The polling loop's status request is on the line and no exchange has
  // ended since: its reply is still due. The first exchange to end closes
  // it, whoever ran it; a handler that takes the due reply in its own
  // receive thereby leaves the poll with nothing of its own to record.
  void openPollExchange() {
    pollExchangeOpen_ = true;
    // Also when the poll could send nothing (no address): its cycle still
    // fails on the time-out, and that is recorded.
    requestOutstanding_ = true;
  }
  bool pollExchangeOpen() const { return pollExchangeOpen_; }
  // The poll's reply went to a command handler and nothing came after it:
  // the receive buffer is left as an empty read leaves it, nothing is
  // recorded.
  void discardReply() { RxCount = 0; }

  // Waits until the poll's reply is in (at most one first-byte wait and
  // the longest reply end), so that an exchange started now is not merged
  // with it. Returns at once inside a command handler, which holds the
  // poll itself. True when the line is free of the poll.
  bool awaitPollExchange();

 signals:
  void frameSent(const QByteArray& frame);
  void replyCollected(const QByteArray& bytes, bool accepted);
  // Every exchange's end, good or not.
  void exchangeFinished(const ExchangeResult& result);
  // Bytes are waiting on the line.
  void dataArrived();
  // The line was opened (again), after being lost.
  void lineOpened();
  // The last running command handler has returned.
  void commandsFinished();
  // An operator command is waiting for a detector's reply (the window
  // shows a busy cursor until the commands have finished).
  void commandWaiting();
  // The port's driver could not take the direction control; the program
  // switches RTS itself. Emitted once per run.
  void directionFallback(const QString& notice);

 private:
  void transmit();
  void onDataArrived();
  // Records the exchange and writes its line of the frame dump (bytes:
  // what came back, as far as it is printed).
  void finishExchange(ExchangeResult result, const std::function<QString()>& dumpLine, const QByteArray& bytes);
  void onLineOpened();
  void applyDirection();
  void setDriverTiming(bool withLead);
  // The hold handed to the port's driver for a frame of frameBytes.
  int driverHoldUs(int frameBytes) const;
  void dropStaleInput();

  SerialLine* line_ = nullptr;
  int activeCommands_ = 0;
  bool pollExchangeOpen_ = false;
  // A request went out (or could not) and no exchange has ended since.
  bool requestOutstanding_ = false;
  ExchangeResult lastExchange_;
  ExchangeCounts exchangeCounts_;
  // The last request found the line closed and was not sent.
  bool requestNotSent_ = false;
  QMetaObject::Connection sendEventConnection_;
  QMetaObject::Connection dataConnection_;
  QMetaObject::Connection openedConnection_;
  LineSettings settings_;
  LineSettings::Direction direction_ = LineSettings::Direction::Program;
  QString directionNotice_;
  // The lead and hold last handed to the driver; -1 when none is.
  int driverLeadUs_ = -1;
  int driverHoldUs_ = -1;
};
