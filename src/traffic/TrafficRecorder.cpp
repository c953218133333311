#include "TrafficRecorder.h"

#include "link/Communication.h"
#include "link/SerialLine.h"

#include <chrono>

TrafficRecorder::TrafficRecorder(Communication& comm, QObject* parent)
    : QObject(parent),
      comm_(comm),
      startedAt_(TimeSource::current().now()),
      startedAtDate_(TimeSource::current().currentDateTime()) {
  connect(&comm_, &Communication::frameSent, this, &TrafficRecorder::onFrameSent);
  connect(&comm_, &Communication::dataArrived, this, &TrafficRecorder::onDataArrived);
  connect(&comm_, &Communication::replyCollected, this, &TrafficRecorder::onReplyCollected);
  connect(&comm_, &Communication::exchangeFinished, this, &TrafficRecorder::onExchangeFinished);
  attachLine();
}

TrafficRecorder::~TrafficRecorder() = default;

void TrafficRecorder::attachLine() {
  disconnect(sendEventConnection_);
  line_ = comm_.line();
  if (!line_) return;
  sendEventConnection_ = connect(line_, &SerialLine::sendEvent, this, &TrafficRecorder::onSendEvent);
}

void TrafficRecorder::setPaused(bool paused) { paused_ = paused; }

void TrafficRecorder::clear() {
  ring_.clear();
  statistics_.clear();
  missed_ = 0;
  emit statisticsChanged();
}

void TrafficRecorder::add(TrafficFrame frame) {
  if (paused_) {
    ++missed_;
    return;
  }
  frame.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(TimeSource::current().now() - startedAt_).count();
  ring_.append(std::move(frame));
  emit frameAdded();
}

void TrafficRecorder::onFrameSent(const QByteArray& frame) {
  // The line may have been replaced since (a program start-up, a test).
  if (comm_.line() != line_) attachLine();
  request_ = frame;
  sentAt_ = TimeSource::current().now();
  requestWritten_ = true;
  awaitingFirstByte_ = false;
  replyPending_ = false;
  const RequestInfo info = FrameMeaning::readRequest(frame);
  const uint8_t address = frame.isEmpty() ? 0 : static_cast<uint8_t>(frame[0]);
  statistics_.requestSent(address, info.kind == RequestPurpose::Status, sentAt_);
  TrafficFrame f;
  f.direction = FrameDirection::Sent;
  f.address = address;
  f.bytes = frame;
  add(std::move(f));
  emit statisticsChanged();
}

void TrafficRecorder::onSendEvent() {
  // The request has left the program. Its time was taken when it was
  // written: the line signals the send event at once (the simulated line
  // in the same instant, QSerialPort about 0.1 ms later, when the system
  // has taken the bytes), but Communication's handler of that event runs
  // first and holds RTS for the hold time, 17 ms and more, before a later
  // handler sees it. A request whose send event never comes (the line lost
  // under it) gets no latency.
  if (requestWritten_) awaitingFirstByte_ = true;
  requestWritten_ = false;
}

void TrafficRecorder::onDataArrived() {
  if (!awaitingFirstByte_) return;
  awaitingFirstByte_ = false;
  const double ms = std::chrono::duration<double, std::milli>(TimeSource::current().now() - sentAt_).count();
  statistics_.answerStarted(request_.isEmpty() ? 0 : static_cast<uint8_t>(request_[0]), ms);
}

void TrafficRecorder::onReplyCollected(const QByteArray& bytes, bool) {
  reply_ = bytes;
  replyPending_ = true;
}

void TrafficRecorder::onExchangeFinished(const ExchangeResult& result) {
  awaitingFirstByte_ = false;
  statistics_.exchangeEnded(result.address, result);
  TrafficFrame f;
  f.address = result.address;
  f.result = result;
  // The request in the transmit buffer is the one this exchange was about,
  // also when the line was closed and it never went out.
  f.request = comm_.TxBuf.isEmpty() ? request_ : comm_.TxBuf;
  if (replyPending_) {
    f.direction = FrameDirection::Received;
    f.bytes = reply_;
    if (result.ok())
      if (const auto context = FrameMeaning::contextFrom(reply_, f.request)) contexts_[result.address] = *context;
  } else {
    // Nothing came, or the request never went out.
    f.direction = FrameDirection::NoReply;
  }
  f.context = contexts_[result.address];
  replyPending_ = false;
  reply_.clear();
  add(std::move(f));
  emit statisticsChanged();
}
