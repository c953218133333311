#include "Communication.h"

#include "Frames.h"
#include "LinkLogging.h"
#include "RTDelay.h"
#include "ReplyEndWatch.h"
#include "common/EventWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>

Communication::Communication(SerialLine* line, QObject* parent) : QObject(parent) { setLine(line); }

void Communication::setLine(SerialLine* line) {
  driverLeadUs_ = driverHoldUs_ = -1;
  disconnect(sendEventConnection_);
  disconnect(dataConnection_);
  disconnect(openedConnection_);
  line_ = line;
  if (!line_) return;
  sendEventConnection_ = connect(line_, &SerialLine::sendEvent, this, &Communication::Comm1_OnComm);
  dataConnection_ = connect(line_, &SerialLine::dataArrived, this, &Communication::onDataArrived);
  openedConnection_ = connect(line_, &SerialLine::opened, this, &Communication::onLineOpened);
  applyDirection();
}

void Communication::setLineSettings(const LineSettings& settings) {
  settings_ = settings;
  applyDirection();
}

void Communication::onLineOpened() {
  // A port opened again (a converter plugged back in) has forgotten what
  // its driver was told.
  driverLeadUs_ = driverHoldUs_ = -1;
  applyDirection();
  emit lineOpened();
}

void Communication::applyDirection() {
  if (settings_.direction != LineSettings::Direction::Driver && driverLeadUs_ >= 0) {
    if (line_ && line_->isOpen()) line_->setDriverDirection(false, 0, 0);
    driverLeadUs_ = driverHoldUs_ = -1;
  }
  if (settings_.direction != LineSettings::Direction::Driver) {
    direction_ = settings_.direction;
    return;
  }
  // A port that refused once is not asked again in this run.
  if (!directionNotice_.isEmpty()) {
    direction_ = LineSettings::Direction::Program;
    return;
  }
  direction_ = LineSettings::Direction::Driver;
  if (!line_ || !line_->isOpen()) return;
  driverLeadUs_ = driverHoldUs_ = -1;
  QString reason;
  if (!line_->setDriverDirection(true, LeadUs, driverHoldUs(FrameLen), &reason)) {
    direction_ = LineSettings::Direction::Program;
    directionNotice_ = QStringLiteral(
                           "The port %1 cannot switch RTS by itself (%2). The program switches RTS "
                           "around each frame as usual.")
                           .arg(line_->device().isEmpty() ? line_->description() : line_->device(), reason);
    qCWarning(lcLink).noquote() << directionNotice_;
    emit directionFallback(directionNotice_);
    return;
  }
  driverLeadUs_ = LeadUs;
  driverHoldUs_ = driverHoldUs(FrameLen);
}

int Communication::driverHoldUs(int frameBytes) const {
  // The program's hold runs from the send event, when the system has taken
  // the bytes and before they are on the wire, so it covers the frame's own
  // time there; the driver's runs from the frame's last bit. Handing the
  // driver the whole hold would keep RTS up (and, on many drivers, the
  // receiver off) a frame longer than the program does, into the start of
  // a prompt detector's answer.
  const double wireUs = std::chrono::duration<double, std::micro>(Frames::CharTime).count() * frameBytes;
  return std::max(0, static_cast<int>(std::ceil(holdTimeUs() - wireUs)));
}

void Communication::setDriverTiming(bool withLead) {
  // The hold follows FrameLen and the tuned g_CharTime, and a frame sent
  // without lead has none: the driver is told whenever they change.
  const int lead = withLead ? LeadUs : 0;
  const int hold = driverHoldUs(static_cast<int>(TxBuf.size()));
  if (lead == driverLeadUs_ && hold == driverHoldUs_) return;
  QString reason;
  if (line_->setDriverDirection(true, lead, hold, &reason)) {
    driverLeadUs_ = lead;
    driverHoldUs_ = hold;
  } else {
    qCWarning(lcLink).noquote() << "the driver's RTS timing could not be changed:" << reason;
  }
}

void Communication::dropStaleInput() {
  // With the fast reply end a reply is over moments after its last byte, so
  // a straggler (a late second answer, noise) would be taken for the first
  // byte of the next reply and spoil it.
  if (!line_) return;
  const QByteArray stale = line_->bytesAvailable() > 0 ? line_->readAll() : QByteArray();
  // Bytes the system holds but has not handed over yet go too.
  line_->discardInput();
  if (!stale.isEmpty()) qCDebug(lcFrames).noquote() << "RX dropped before the request:" << Frames::toHex(stale);
}

void Communication::AppendTxCrc(int last) { Frames::appendCrc(TxBuf, last); }

bool Communication::CheckRxCrc(int count) const {
  if (count < 2 || count > RxBufSize) return false;
  return Frames::hasValidCrc(RxBuf.data(), count);
}

void Communication::SendCommand(uint8_t address, uint8_t command) {
  TxBuf = Frames::commandFrame(address, command);
  FrameLen = Frames::CommandFrameLength;
  transmitTxBuf(true);
}

void Communication::SendReadRegisters(uint8_t address) {
  TxBuf = Frames::readRegistersFrame(address);
  FrameLen = Frames::ReadFrameLength;
  transmitTxBuf(true);
}

void Communication::transmitTxBuf(bool withLead) {
  requestOutstanding_ = true;
  if (!line_ || !line_->isOpen()) {
    requestNotSent_ = true;
    if (LinkLogging::dumping()) {
      LinkLogging::DumpedFrame frame;
      frame.sent = true;
      frame.bytes = TxBuf;
      ExchangeResult closed;
      closed.outcome = ExchangeOutcome::LineClosed;
      closed.address = TxBuf.isEmpty() ? 0 : static_cast<uint8_t>(TxBuf[0]);
      frame.result = closed;
      LinkLogging::dump(QStringLiteral("TX (line closed, not sent) ") + Frames::toHex(TxBuf), frame);
    }
    return;
  }
  requestNotSent_ = false;
  if (fastReplyEnd()) dropStaleInput();
  switch (direction_) {
    case LineSettings::Direction::Program:
      line_->setRts(true);
      if (withLead) RTDelay::RTMicroDelay(LeadUs);
      break;
    case LineSettings::Direction::Driver:
      setDriverTiming(withLead);
      break;
    case LineSettings::Direction::Converter:
      break;
  }
  if (LinkLogging::dumping()) {
    LinkLogging::DumpedFrame frame;
    frame.sent = true;
    frame.bytes = TxBuf;
    LinkLogging::dump(QStringLiteral("TX ") + Frames::toHex(TxBuf), frame);
  }
  line_->write(TxBuf);
  emit frameSent(TxBuf);
}

void Communication::sendFrame(const QByteArray& frame, bool withLead, bool holdForThisFrame) {
  TxBuf = frame;
  if (holdForThisFrame) FrameLen = static_cast<uint8_t>(frame.size());
  transmitTxBuf(withLead);
}

int Communication::holdTimeUs() const { return static_cast<int>(std::lround(g_CharTime * (FrameLen + 3))); }

void Communication::Comm1_OnComm() {
  if (!line_) return;
  if (direction_ != LineSettings::Direction::Program) {
    // The driver or the converter hands the line back by itself.
    EventWait::wakeAll();
    return;
  }
  // 14 bytes at 9600 baud 8N1 are 14.6 ms on the wire after the driver has
  // taken them; 17 x 1000 us covers that plus three characters of margin.
  RTDelay::RTMicroDelay(holdTimeUs());
  line_->setRts(false);
  EventWait::wakeAll();
}

void Communication::onDataArrived() {
  EventWait::wakeAll();
  emit dataArrived();
}

void Communication::endCommand() {
  if (activeCommands_ > 0 && --activeCommands_ == 0) emit commandsFinished();
}

uint8_t Communication::ReceiveReply() {
  using namespace std::chrono;
  if (activeCommands_ > 0) emit commandWaiting();
  // "More than 0.9 s" since the start: the wait ends on the first byte or
  // just past the time-out.
  const auto deadline = TimeSource::current().now() + milliseconds(FirstByteTimeoutMs) + microseconds(1);
  const bool arrived = EventWait::until(deadline, [this] { return line_ && line_->bytesAvailable() >= 1; });
  if (!arrived) {
    if (requestOutstanding_)
      recordNoReply();
    else
      // A look for "the reply in flight" when none was asked for (a
      // handler's second look, the first-contact read's first): the line
      // was never asked, so its silence is no failed exchange.
      qCDebug(lcFrames).noquote() << "RX none (nothing was asked)";
    return 0;
  }
  if (!fastReplyEnd()) {
    WaitMs(SettleMs);
    return CollectReply();
  }
  ReplyEndWatch watch(settings_.usbSilenceMs);
  while (line_ && line_->isOpen()) {
    const auto end = watch.update(*line_);
    if (TimeSource::current().now() >= end) break;
    EventWait::until(end, [this, &watch] { return !line_ || line_->bytesAvailable() != watch.seen(); });
  }
  return CollectReply();
}

uint8_t Communication::receiveUntilQuiet(double firstByteMs, double silenceMs, int expectedBytes,
                                         const std::function<bool()>& stop) {
  using namespace std::chrono;
  const auto stopped = [&stop] { return stop && stop(); };
  const auto span = [](double ms) {
    return duration_cast<TimeSource::Clock::duration>(duration<double, std::milli>(ms));
  };
  const auto deadline = TimeSource::current().now() + span(firstByteMs);
  const bool arrived = EventWait::until(deadline, [&] { return stopped() || (line_ && line_->bytesAvailable() >= 1); });
  if (stopped()) return 0;
  if (!arrived) {
    recordNoReply();
    return 0;
  }
  // An RTU frame ends with 3.5 characters of silence; the caller adds what
  // its converter needs. A babbling line is cut off once it holds more than
  // any reply.
  qint64 seen = line_->bytesAvailable();
  while (line_ && seen <= RxBufSize && !(expectedBytes > 0 && seen >= expectedBytes)) {
    const auto quietUntil = TimeSource::current().now() + span(silenceMs);
    const bool more =
        EventWait::until(quietUntil, [&] { return stopped() || !line_ || line_->bytesAvailable() != seen; });
    if (stopped()) return 0;
    if (!more || !line_) break;
    seen = line_->bytesAvailable();
  }
  return CollectReply();
}

void Communication::recordNoReply() {
  const bool notSent = requestNotSent_ || !line_ || !line_->isOpen();
  ExchangeResult result;
  result.outcome = notSent ? ExchangeOutcome::LineClosed : ExchangeOutcome::TimeOut;
  finishExchange(result, [&] { return QStringLiteral("RX none: ") + result.text(); }, {});
}

void Communication::finishExchange(ExchangeResult result, const std::function<QString()>& dumpLine,
                                   const QByteArray& bytes) {
  result.address = TxBuf.isEmpty() ? 0 : static_cast<uint8_t>(TxBuf[0]);
  // The dump's line is only worded when somebody reads it: a poll's
  // processor time is a few hundred microseconds.
  if (LinkLogging::dumping()) {
    LinkLogging::DumpedFrame frame;
    frame.bytes = bytes;
    frame.request = TxBuf;
    frame.result = result;
    LinkLogging::dump(dumpLine(), frame);
  }
  lastExchange_ = result;
  exchangeCounts_.add(result.address, result.outcome);
  const bool pollClosed = pollExchangeOpen_;
  pollExchangeOpen_ = false;
  requestOutstanding_ = false;
  emit exchangeFinished(lastExchange_);
  if (pollClosed) EventWait::wakeAll();
}

bool Communication::awaitPollExchange() {
  if (!pollExchangeOpen_) return true;
  if (activeCommands_ > 0) return false;
  // 0.9 s for the first byte, then the longest reply end: the fixed settle,
  // or a whole 256-byte reply (267 ms) and the USB silence.
  const double limitMs = FirstByteTimeoutMs + std::max<double>(SettleMs, 267 + settings_.usbSilenceMs) + 50;
  return EventWait::forMs(limitMs, [this] { return !pollExchangeOpen_; });
}

uint8_t Communication::CollectReply() {
  const QByteArray bytes = line_ ? line_->readAll() : QByteArray();
  ExchangeResult result;
  result.byteCount = static_cast<int>(bytes.size());
  if (bytes.size() > RxBufSize) {
    // More than any reply can hold: a babbling device or noise. It is
    // drained and rejected; RxBuf keeps the last real reply.
    result.outcome = ExchangeOutcome::TooLong;
    emit replyCollected(bytes, false);
    finishExchange(
        result, [&] { return QStringLiteral("RX rejected (%1): %2 bytes").arg(result.text()).arg(bytes.size()); }, {});
    return 0;
  }
  RxCount = static_cast<int16_t>(bytes.size());
  for (int i = 0; i < RxCount; ++i) RxBuf[i] = static_cast<uint8_t>(bytes[i]);
  const bool crcGood = CheckRxCrc(RxCount);
  if (!crcGood) {
    result.outcome = ExchangeOutcome::BadCheck;
  } else if (!Frames::isAcceptedFunction(RxBuf[1])) {
    result.outcome = ExchangeOutcome::Exception;
    result.exceptionCode = RxCount > 2 ? RxBuf[2] : 0;
  } else {
    result.outcome = ExchangeOutcome::Accepted;
  }
  const bool accepted = result.ok();
  emit replyCollected(bytes, accepted);
  finishExchange(
      result,
      [&] {
        const QString hex = Frames::toHex(bytes);
        return accepted ? QStringLiteral("RX ") + hex
                        : QStringLiteral("RX rejected (%1)%2")
                              .arg(result.text(), hex.isEmpty() ? hex : QStringLiteral(" ") + hex);
      },
      bytes);
  return accepted ? 1 : 0;
}

void Communication::WaitMs(double ms) { EventWait::forMs(ms); }

bool Communication::waitRtsReleased() {
  const double wireMs = TxBuf.size() * 1.0417;
  const double limitMs = wireMs + holdTimeUs() / 1000.0 + 1000.0;
  return EventWait::forMs(limitMs, [this] { return !line_ || !line_->rts(); });
}
