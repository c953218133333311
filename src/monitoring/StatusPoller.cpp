#include "StatusPoller.h"

#include "NetworkRing.h"
#include "ReadVersion.h"
#include "StatusChangeRule.h"
#include "StatusDecoder.h"
#include "common/NumberRules.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LinkLogging.h"

#include <QLocale>
#include <algorithm>

StatusPoller::StatusPoller(Parameters& params, Communication& comm, CommTuning& tuning, MonitorView& view,
                           QObject* parent)
    : QObject(parent), params_(params), comm_(comm), tuning_(tuning), view_(view) {
  timer_.setSingleShot(true);
  connect(&timer_, &ClockTimer::timeout, this, &StatusPoller::advance);
  connect(&comm_, &Communication::dataArrived, this, &StatusPoller::advance);
  connect(&comm_, &Communication::commandsFinished, this, &StatusPoller::advance);
  connect(&comm_, &Communication::commandsFinished, this, [this] {
    if (!activationDue_) return;
    activationDue_ = false;
    QTimer::singleShot(0, this, &StatusPoller::Form_Activate);
  });
  connect(&comm_, &Communication::lineOpened, this, &StatusPoller::advance);
}

QString StatusPoller::titleFor(const QDateTime& when) {
  const QLocale locale = QLocale::system();
  // The long time format carries the seconds; its time-zone part is not
  // wanted in a title.
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  timeFormat.remove(QLatin1Char('t'));
  return QStringLiteral("Vigilis QF Series - D58301Gb") + QString(22, ' ') +
         locale.toString(when.date(), QLocale::ShortFormat) + QString(6, ' ') +
         locale.toString(when.time(), timeFormat.trimmed());
}

void StatusPoller::PollDetector() {
  if (ringInMemory_)
    NetworkRing::build(params_);
  else
    NetworkRing::ReadNetFile(params_);
  timer_.stop();
  state_ = State::StartDue;
  scheduleStart();
}

void StatusPoller::Form_Activate() {
  // Shown again while another exchange holds the line (a report started
  // the moment the setup table closed), the activation's request would go
  // out under that exchange's answer and both replies would arrive as one
  // garbled frame: it runs when the line is free.
  if (comm_.activeCommands() > 0) {
    activationDue_ = true;
    return;
  }
  // Likewise a poll's request that is still unanswered: its reply comes in
  // first.
  comm_.awaitPollExchange();
  timer_.stop();
  comm_.CmdCode = Frames::CmdStatus;
  ++blockingSteps_;
  if (const auto address = NumberRules::addressByte(view_.addressText())) comm_.SendCommand(*address, comm_.CmdCode);
  comm_.ReceiveReply();
  DetectReplyFormat(comm_.RxBuf, comm_.RxCount, params_);
  --blockingSteps_;
  PollDetector();
}

bool StatusPoller::held() const { return blockingSteps_ > 0 || comm_.activeCommands() > 0; }

void StatusPoller::scheduleStart() {
  // No pause between cycles; a zero timer only lets pending events in first.
  QTimer::singleShot(0, this, &StatusPoller::advance);
}

void StatusPoller::armTimer(Clock::time_point at) { timer_.startAt(at); }

void StatusPoller::startCycle() {
  if (view_.addressText().isEmpty()) {
    state_ = State::Stopped;
    emit stopped();
    return;
  }
  comm_.CmdCode = Frames::CmdStatus;
  std::optional<uint8_t> address;
  if (params_.MasterMode) {
    address = 0;
  } else if (params_.NetMode != 0) {
    address = NetworkRing::NextNetAddr(params_);
  } else {
    address = NumberRules::addressByte(view_.addressText());
    if (address) params_.DetAddr = *address;
  }
  // An address that is not a byte sends nothing; the cycle then fails on the
  // ordinary time-out, so a wrong entry costs no processor time.
  requestLost_ = !comm_.line() || !comm_.line()->isOpen();
  if (address) comm_.SendCommand(*address, comm_.CmdCode);
  comm_.openPollExchange();
  firstByteDeadline_ =
      TimeSource::current().now() + std::chrono::milliseconds(Communication::FirstByteTimeoutMs) + std::chrono::microseconds(1);
  state_ = State::AwaitingFirstByte;
  armTimer(firstByteDeadline_);
}

void StatusPoller::advance() {
  if (held()) return;
  switch (state_) {
    case State::Stopped:
      return;
    case State::StartDue:
      startCycle();
      return;
    case State::AwaitingFirstByte: {
      const auto now = TimeSource::current().now();
      if (comm_.line() && comm_.line()->bytesAvailable() >= 1 && comm_.fastReplyEnd()) {
        replyEnd_.emplace(comm_.lineSettings().usbSilenceMs);
        state_ = State::Collecting;
        advance();
      } else if (comm_.line() && comm_.line()->bytesAvailable() >= 1) {
        settleEnd_ = now + std::chrono::milliseconds(Communication::SettleMs);
        state_ = State::Settling;
        armTimer(settleEnd_);
      } else if (now >= firstByteDeadline_ || (requestLost_ && comm_.line() && comm_.line()->isOpen())) {
        // A handler that ran in this wait may have taken the reply: its
        // exchange is recorded already, and this cycle fails with nothing
        // more to say about the line.
        if (comm_.pollExchangeOpen()) comm_.recordNoReply();
        finishCycle(false);
      } else if (!timer_.isActive()) {
        armTimer(firstByteDeadline_);
      }
      return;
    }
    case State::Settling:
      if (TimeSource::current().now() >= settleEnd_) {
        finishCycle(collect());
      } else if (!timer_.isActive()) {
        armTimer(settleEnd_);
      }
      return;
    case State::Collecting: {
      const auto end = comm_.line() ? replyEnd_->update(*comm_.line()) : TimeSource::current().now();
      if (TimeSource::current().now() >= end) {
        replyEnd_.reset();
        finishCycle(collect());
      } else {
        // Each new byte moves the end on.
        armTimer(end);
      }
      return;
    }
  }
}

bool StatusPoller::collect() {
  if (!comm_.pollExchangeOpen() && comm_.line() && comm_.line()->bytesAvailable() == 0) {
    // A handler took the reply while the rest was settling.
    comm_.discardReply();
    return false;
  }
  const bool valid = comm_.CollectReply() == 1;
  return valid && StatusDecoder::ReplyLongEnough(comm_.RxCount);
}

void StatusPoller::finishCycle(bool success) {
  timer_.stop();
  state_ = State::StartDue;
  if (success)
    onSuccess();
  else
    onFailure();
  const QDateTime now = TimeSource::current().currentDateTime();
  const qint64 day = now.date().toJulianDay();
  const int second = now.time().msecsSinceStartOfDay() / 1000;
  if (day != titleDay_ || second != titleSecond_) {
    title_ = titleFor(now);
    titleDay_ = day;
    titleSecond_ = second;
  }
  view_.setTitle(title_);
  emit cycleFinished(success);
  scheduleStart();
}

void StatusPoller::onSuccess() {
  DetectReplyFormat(comm_.RxBuf, comm_.RxCount, params_);
  const DecodedStatus status = params_.LongStatusReply ? StatusDecoder::DecodeStatusLong(comm_.RxBuf, params_)
                                                       : StatusDecoder::DecodeStatusShort(comm_.RxBuf, params_);
  view_.showStatus(status);
  view_.showLinkGood();

  const auto pair = StatusDecoder::statusPair(comm_.RxBuf, params_.LongStatusReply);
  if (StatusChangeRule::isChange(params_.LastStatus, pair)) {
    params_.LastStatus = pair;
    if (StatusChangeRule::isRecorded(pair)) emit logRecordDue();
  }

  if (!params_.IdentDone) {
    view_.clearStatusLabels();
    ++blockingSteps_;
    ReadVersion(comm_, params_, view_.addressText());
    --blockingSteps_;
    params_.IdentDone = true;
  }

  params_.FailCount[params_.DetAddr] = 0;

  QString error;
  if (!tuning_.endStep(&error)) qCWarning(lcLink).noquote() << "the tuned character time could not be saved:" << error;
  view_.setTuningLabelVisible(params_.TuneActive);
}

void StatusPoller::onFailure() {
  uint8_t& count = params_.FailCount[params_.DetAddr];
  if (count < 255) ++count;
  if (count >= FailuresBeforeDisconnection) view_.showDisconnection();
  tuning_.failureStep();
  view_.setTuningLabelVisible(params_.TuneActive);
}
