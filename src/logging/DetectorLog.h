#pragma once

#include "LogView.h"
#include "common/Parameters.h"

#include <QDateTime>
#include <QObject>
#include "common/ClockTimer.h"
#include <functional>

class Communication;

// The periodic detector log: cmdLog starts and stops it, a minute timer
// writes a record every g_LogPeriod minutes, the polling loop asks for a
// record at every status change, and lblLogOn blinks once a second while it
// runs. The two timers belong to this class (objectNames "Timer1" and
// "Timer2"), so the main window only connects cmdLog and the poller.
//
// A record or header that cannot be written is reported once, naming the
// file and the system's reason; logging stays on, later records try again,
// and the report comes back only after a write has succeeded in between.
class DetectorLog : public QObject {
  Q_OBJECT

 public:
  using Now = std::function<QDateTime()>;

  static constexpr int MinuteTickMs = 60000;
  static constexpr int BlinkTickMs = 1000;
  static constexpr uint32_t BlinkGreen = 0x00C0FFC0;  // red 192, green 255, blue 192

  DetectorLog(Parameters& params, Communication& comm, LogView& view, QObject* parent = nullptr);

  // Where records take their date and time from (the system clock unless a
  // test says otherwise).
  void setClock(Now now) { now_ = std::move(now); }

  // cmdLog: asks for the period and starts logging, or stops it.
  void cmdLog_Click();
  // Timer1: counts minutes and writes the periodic record.
  void Timer1_Timer();
  // Timer2: the blink of lblLogOn, light green first.
  void Timer2_Timer();

  // Appends the header block. True when it is in the file.
  bool WriteLogHeader();
  // Appends one record while logging is on; does nothing while it is off.
  // True when a record was written. Connect StatusPoller::logRecordDue here.
  bool WriteLogRecord();

  ClockTimer& minuteTimer() { return Timer1; }
  ClockTimer& blinkTimer() { return Timer2; }
  int minutesCounted() const { return g_LogMinutes; }
  QString logPath() const;

  // "Saving detector's data to FlameDetectorLog.txt every <period> minutes..".
  static QString logLabelText(double period);

 signals:
  // A write failed and the operator is about to be told (once).
  void writeFailed(const QString& reason);

 private:
  bool appendBlock(const QString& text);
  void reportWriteFailure();

  Parameters& params_;
  Communication& comm_;
  LogView& view_;
  Now now_;
  ClockTimer Timer1;
  ClockTimer Timer2;
  // Minutes since the last periodic record.
  int g_LogMinutes = 0;
  // Which colour the label shows at the next blink: white when true.
  bool m_LogBlink = false;
  // A failure has been reported and no write has succeeded since.
  bool failureReported_ = false;
  QString failureReason_;
};
