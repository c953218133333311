#include "DetectorLog.h"

#include "LogFileAppender.h"
#include "LogLayout.h"
#include "common/Colors.h"
#include "common/NumberRules.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "monitoring/StatusChangeRule.h"
#include "monitoring/StatusDecoder.h"

#include <QDir>

namespace {

constexpr double MinPeriod = 1;
constexpr double MaxPeriod = 255;

}  // namespace

DetectorLog::DetectorLog(Parameters& params, Communication& comm, LogView& view, QObject* parent)
    : QObject(parent), params_(params), comm_(comm), view_(view), now_([] { return TimeSource::current().currentDateTime(); }) {
  // Children, so that the main window finds its timers by name.
  Timer1.setParent(this);
  Timer2.setParent(this);
  Timer1.setObjectName(QStringLiteral("Timer1"));
  Timer1.setInterval(MinuteTickMs);
  Timer2.setObjectName(QStringLiteral("Timer2"));
  Timer2.setInterval(BlinkTickMs);
  connect(&Timer1, &ClockTimer::timeout, this, &DetectorLog::Timer1_Timer);
  connect(&Timer2, &ClockTimer::timeout, this, &DetectorLog::Timer2_Timer);
}

QString DetectorLog::logPath() const { return params_.filePath(DataFiles::DetectorLog); }

QString DetectorLog::logLabelText(double period) {
  return QStringLiteral("Saving detector's data to FlameDetectorLog.txt every ") + NumberRules::plainNumber(period) +
         QStringLiteral(" minutes..");
}

void DetectorLog::cmdLog_Click() {
  if (params_.g_LogOn) {
    view_.setLogButtonCaption(QStringLiteral("start &Loging"));
    view_.setLogLabelVisible(false);
    Timer1.stop();
    Timer2.stop();
    params_.g_LogOn = false;
    return;
  }

  std::optional<QString> answer;
  {
    // The poll waits while the operator thinks, as it would have waited for
    // any other handler.
    CommandScope scope(comm_);
    answer = view_.inputBox(QStringLiteral("Enter LogFile Period in minutes(1..255)"), QStringLiteral("D58301Gb"),
                            QStringLiteral("15"));
  }
  params_.g_LogPeriod = answer ? NumberRules::leadingNumber(*answer) : 0;
  if (!(params_.g_LogPeriod >= MinPeriod && params_.g_LogPeriod <= MaxPeriod)) return;

  view_.setLogButtonCaption(QStringLiteral("stop &Loging"));
  view_.setLogLabelText(logLabelText(params_.g_LogPeriod));
  view_.setLogLabelVisible(true);
  WriteLogHeader();
  Timer1.start();
  Timer2.start();
  g_LogMinutes = 0;
  params_.g_LogOn = true;
  // The last reply already shows a status: record it now rather than a
  // whole period later.
  // The short layout's letter position whatever the layout, as the record
  // check at the start of logging has always looked.
  if (StatusChangeRule::isRecorded(StatusDecoder::statusPair(comm_.RxBuf, false))) WriteLogRecord();
}

void DetectorLog::Timer1_Timer() {
  ++g_LogMinutes;
  if (g_LogMinutes >= params_.g_LogPeriod) {
    g_LogMinutes = 0;
    WriteLogRecord();
  }
}

void DetectorLog::Timer2_Timer() {
  view_.setLogLabelBackground(m_LogBlink ? Colors::White : BlinkGreen);
  m_LogBlink = !m_LogBlink;
}

bool DetectorLog::WriteLogHeader() { return appendBlock(LogLayout::headerBlock()); }

bool DetectorLog::WriteLogRecord() {
  if (!params_.g_LogOn) return false;
  const QDateTime when = now_();
  LogLayout::Record record;
  record.address = view_.addressText();
  record.date = LogLayout::dateText(when.date());
  record.time = LogLayout::timeText(when.time());
  record.status = view_.statusLetter() + view_.statusNumber();
  record.serial = view_.serialText();
  return appendBlock(LogLayout::recordLine(record));
}

bool DetectorLog::appendBlock(const QString& text) {
  QString reason;
  if (LogFileAppender::append(logPath(), text.toUtf8(), &reason)) {
    failureReported_ = false;
    return true;
  }
  if (!failureReported_) {
    failureReported_ = true;
    failureReason_ = reason;
    emit writeFailed(reason);
    // Records are also asked for from inside the polling loop's cycle; the
    // message box is shown from the event loop instead, so the cycle ends
    // first and then waits for the operator like behind any other dialog.
    QTimer::singleShot(0, this, &DetectorLog::reportWriteFailure);
  }
  return false;
}

void DetectorLog::reportWriteFailure() {
  CommandScope scope(comm_);
  view_.message(QStringLiteral("The log file %1 could not be written: %2.\n\nLogging goes on; the next record "
                                  "will try again.")
                       .arg(QDir::toNativeSeparators(logPath()), failureReason_),
                   QStringLiteral("LOG FILE"), LogView::StyleCritical);
}
