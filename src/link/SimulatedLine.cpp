/*
 * Simulates a half-duplex RS-485 wire on the current TimeSource clock. write() queues each frame
 * behind the previous one and records its timing. A timer at the frame's end plus the judging gap
 * then checks the recorded RTS edges to decide which bytes reached the peer. The peer's answers
 * become pending bytes, and the arrival timer moves each one into rx_ once its stop bit has
 * passed, dropping any byte that overlapped raised RTS. rtsEdges_, wireFreeAt_, transmissions_ and
 * incoming_ carry this shared state, and close() or unplug() stop pending judgements and
 * deliveries by clearing open_.
 */
#include "SimulatedLine.h"

#include <QTimer>
#include <algorithm>

namespace {
// A Modbus RTU frame ends after 3.5 characters of silence.
constexpr auto FrameGap = SimulatedLine::ByteTime * 7 / 2;
// pruneHistory pops down below this count before each write appends, so at most this many
// transmissions and send events are kept.
constexpr size_t MaxTransmissions = 512;
// Bytes in flight look back well under a second of RTS edges.
constexpr auto HistorySpan = std::chrono::seconds(10);
}  // namespace

// Single shot, because armArrivalTimer restarts it for the earliest pending byte after every
// change to incoming_.
SimulatedLine::SimulatedLine(LinePeer* peer, QObject* parent) : SerialLine(parent), peer_(peer) {
  arrivalTimer_.setSingleShot(true);
  connect(&arrivalTimer_, &ClockTimer::timeout, this, &SimulatedLine::deliverArrived);
}

SimulatedLine::~SimulatedLine() = default;

SimulatedLine::Clock::time_point SimulatedLine::now() { return TimeSource::current().now(); }

bool SimulatedLine::open(QString* error) {
  // An empty device_ opens whenever plugged; with device_ "/dev/ttyUSB0" and the converter plugged
  // in as "/dev/ttyUSB1", open fails with "no such device".
  if (!plugged_ || (!device_.isEmpty() && device_ != pluggedAs_)) {
    if (error)
      *error = plugged_ ? QStringLiteral("no such device: %1").arg(device_)
                        : QStringLiteral("the simulated converter is unplugged");
    return false;
  }
  open_ = true;
  emit opened();
  return true;
}

void SimulatedLine::close() {
  open_ = false;
  // open_ is cleared first, yet the drop still goes through setRts, because setRts refuses only
  // raising on a closed line; the drop is therefore recorded as an edge.
  driverDirection_ = false;
  if (rts_) setRts(false);
  rx_.clear();
  incoming_.clear();
}

void SimulatedLine::setRts(bool on) {
  if (!open_ && on) return;
  rts_ = on;
  // Every accepted call appends an edge, even one that repeats the state; rtsAt takes the last
  // edge at or before a given time.
  rtsEdges_.push_back({now(), on});
}

qint64 SimulatedLine::write(const QByteArray& bytes) {
  if (!open_) return -1;
  const auto now = SimulatedLine::now();
  Transmission t;
  t.bytes = bytes;
  t.written = now;
  // Back-to-back writes queue: a frame starts when the previous frame's last stop bit has left.
  t.firstStart = std::max(now, wireFreeAt_);
  if (driverDirection_) {
    // The driver raises RTS (after its last drop, should that still lie
    // ahead) and starts the bytes once the lead has passed.
    const auto raised = std::max(now, rtsEdges_.empty() ? now : rtsEdges_.back().at);
    rtsEdges_.push_back({raised, true});
    t.firstStart = std::max(raised + std::chrono::microseconds(driverLeadUs_), wireFreeAt_);
  }
  // An 8-byte frame occupies 8 × 1041667 ns, about 8.33 ms, from firstStart.
  t.lastEnd = t.firstStart + ByteTime * bytes.size();
  wireFreeAt_ = t.lastEnd;
  if (driverDirection_) rtsEdges_.push_back({t.lastEnd + std::chrono::microseconds(driverHoldUs_), false});
  pruneHistory();
  transmissions_.push_back(t);
  // Taken after pruning; completeTransmission checks it against firstSerial_, so a frame pruned or
  // cleared before its judgement is skipped.
  const quint64 serial = firstSerial_ + transmissions_.size() - 1;

  // The operating system takes the bytes at once; that is the send event.
  QTimer::singleShot(0, this, [this] {
    // The send event is posted through the event loop and dropped if the line closed meanwhile.
    if (!open_) return;
    sendEvents_.push_back(SimulatedLine::now());
    emit sendEvent();
  });

  // The far end judges the frame once RTS had its chance to cut it.
  const int hold = peer_ ? peer_->requiredHoldUs() : 0;
  // FrameGap is 7291669 / 2 = 3645834 ns, about 3.65 ms; a peer hold of 5000 µs moves the
  // judgement to lastEnd + 5 ms.
  const auto judgeAt = t.lastEnd + std::max<Clock::duration>(FrameGap, std::chrono::microseconds(hold));
  // The judgement needs the RTS history up to judgeAt; a ClockTimer never
  // fires before its time.
  ClockTimer::singleShotAt(judgeAt, this, [this, serial] { completeTransmission(serial); });
  return bytes.size();
}

void SimulatedLine::completeTransmission(quint64 serial) {
  // Nothing happens for a frame no longer kept or on a closed line.
  if (serial < firstSerial_ || serial - firstSerial_ >= transmissions_.size() || !open_) return;
  Transmission& t = transmissions_[serial - firstSerial_];
  const auto hold = std::chrono::microseconds(peer_ ? peer_->requiredHoldUs() : 0);
  if (automaticConverter_) {
    t.delivered = t.bytes;
  } else {
    // Bytes reach the peer up to the first byte whose time RTS did not cover. With a 2 ms hold and
    // RTS dropped 1 ms after lastEnd, only the last byte is lost.
    for (int i = 0; i < t.bytes.size(); ++i) {
      const auto start = t.firstStart + ByteTime * i;
      auto end = start + ByteTime;
      if (i == t.bytes.size() - 1) end += hold;
      if (!rtsOnThroughout(start, end)) break;
      t.delivered.append(t.bytes[i]);
    }
  }
  // The peer is not asked about a frame of which nothing arrived.
  if (!peer_ || t.delivered.isEmpty()) return;
  const QList<LinePeer::Answer> answers = peer_->onFrame(t.delivered);
  auto start = t.lastEnd;
  for (const auto& answer : answers) {
    // Delays count from the frame's end, but answers never overlap: with two answers of delay 0,
    // the first being 7 bytes long, the second starts 7 byte times after lastEnd.
    start = std::max(start, t.lastEnd + std::chrono::microseconds(answer.delayUs));
    scheduleAnswer(answer.bytes, start);
    start += ByteTime * answer.bytes.size();
  }
}

void SimulatedLine::injectFromFarEnd(const QByteArray& bytes, int delayUs) {
  scheduleAnswer(bytes, now() + std::chrono::microseconds(delayUs));
}

void SimulatedLine::scheduleAnswer(const QByteArray& bytes, Clock::time_point start) {
  for (int i = 0; i < bytes.size(); ++i) {
    const auto s = start + ByteTime * i;
    incoming_.push_back({bytes[i], s, s + ByteTime});
  }
  // Ordered by stop bit so the front is always the next byte due; stable, so bytes with equal ends
  // keep the order they were scheduled in.
  std::stable_sort(incoming_.begin(), incoming_.end(),
                   [](const PendingByte& a, const PendingByte& b) { return a.end < b.end; });
  armArrivalTimer();
}

void SimulatedLine::armArrivalTimer() {
  if (incoming_.empty()) return;
  arrivalTimer_.startAt(incoming_.front().end);
}

void SimulatedLine::deliverArrived() {
  const auto now = SimulatedLine::now();
  bool any = false;
  // Drains every byte whose stop bit has passed, keeping only those received while open and while
  // RTS stayed down (or on an automatic converter); dataArrived fires only when one is kept.
  while (!incoming_.empty() && incoming_.front().end <= now) {
    const PendingByte b = incoming_.front();
    incoming_.pop_front();
    // Our receiver is switched off while we hold the bus.
    if (open_ && (automaticConverter_ || rtsOffThroughout(b.start, b.end))) {
      rx_.append(b.byte);
      any = true;
    }
  }
  armArrivalTimer();
  if (any) emit dataArrived();
}

QByteArray SimulatedLine::readAll() {
  QByteArray out;
  // Swapping hands over the buffer and leaves rx_ empty.
  out.swap(rx_);
  return out;
}

void SimulatedLine::unplug() {
  plugged_ = false;
  // On a closed line only the plugged state changes and no lineLost is emitted.
  if (!open_) return;
  close();
  emit lineLost(QStringLiteral("the simulated converter was unplugged"));
}

void SimulatedLine::plugIn() { plugged_ = true; }

void SimulatedLine::plugIn(const QString& asDevice) {
  pluggedAs_ = asDevice;
  plugged_ = true;
}

bool SimulatedLine::setDevice(const QString& device) {
  if (open_) return false;
  device_ = device;
  // The first name given also becomes the plugged name, so a line named before any
  // plugIn(asDevice) opens under that name.
  if (pluggedAs_.isEmpty()) pluggedAs_ = device;
  return true;
}

bool SimulatedLine::setDriverDirection(bool enabled, int leadUs, int holdUs, QString* reason) {
  // Refused while closed, so direction settings never outlive close(), which clears them.
  if (!open_ || !driverCapable_) {
    if (reason)
      *reason = open_ ? QStringLiteral("its driver has no RS-485 mode: Inappropriate ioctl for device")
                      : QStringLiteral("the line is not open");
    return false;
  }
  driverDirection_ = enabled;
  driverLeadUs_ = leadUs;
  driverHoldUs_ = holdUs;
  return true;
}

void SimulatedLine::pruneHistory() {
  while (transmissions_.size() >= MaxTransmissions) {
    transmissions_.pop_front();
    ++firstSerial_;
  }
  while (sendEvents_.size() >= MaxTransmissions) sendEvents_.pop_front();
  const auto horizon = now() - HistorySpan;
  while (rtsEdges_.size() > 1 && rtsEdges_[1].at < horizon) rtsEdges_.pop_front();
}

void SimulatedLine::clearHistory() {
  // Advancing the serial base makes judgements still pending for cleared frames find nothing.
  firstSerial_ += transmissions_.size();
  transmissions_.clear();
  sendEvents_.clear();
  // Keep the current RTS state as the first edge so that later look-ups
  // still know it.
  rtsEdges_.clear();
  rtsEdges_.push_back({now(), rts_});
}

bool SimulatedLine::rtsAt(Clock::time_point t) const {
  // Before the first edge RTS counts as down; an edge exactly at t already counts.
  bool state = false;
  for (const auto& e : rtsEdges_) {
    if (e.at > t) break;
    state = e.on;
  }
  return state;
}

bool SimulatedLine::rtsOnThroughout(Clock::time_point from, Clock::time_point to) const {
  if (!rtsAt(from)) return false;
  for (const auto& e : rtsEdges_)
    if (e.at > from && e.at < to && !e.on) return false;
  return true;
}

bool SimulatedLine::rtsOffThroughout(Clock::time_point from, Clock::time_point to) const {
  if (rtsAt(from)) return false;
  for (const auto& e : rtsEdges_)
    if (e.at > from && e.at < to && e.on) return false;
  return true;
}
