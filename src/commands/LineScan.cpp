#include "LineScan.h"

#include "VersionText.h"
#include "common/EventWait.h"
#include "common/Parameters.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/ReplyEndWatch.h"
#include "monitoring/StatusDecoder.h"

#include <QStringList>
#include <algorithm>
#include <chrono>

namespace {

double msSince(TimeSource::TimePoint from) {
  return std::chrono::duration<double, std::milli>(TimeSource::current().now() - from).count();
}

TimeSource::Clock::duration span(double ms) {
  return std::chrono::duration_cast<TimeSource::Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

QString csvField(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
      !text.contains(QLatin1Char('\r')))
    return text;
  QString quoted = text;
  quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

StatusDecoder::RxBuffer bufferOf(const QByteArray& reply) {
  StatusDecoder::RxBuffer rx{};
  const int n = std::min<int>(static_cast<int>(reply.size()), static_cast<int>(rx.size()));
  for (int i = 0; i < n; ++i) rx[i] = static_cast<uint8_t>(reply[i]);
  return rx;
}

// Aside from the main window, whose values belong to the detector it polls.
DecodedStatus decode(const QByteArray& reply, bool* longLayout = nullptr) {
  return StatusDecoder::decodeDetached(bufferOf(reply), static_cast<int>(reply.size()), longLayout);
}

bool isStatusReplyFrom(const QByteArray& reply, uint8_t address) {
  return reply.size() >= Frames::MinCommandReplyLength && static_cast<uint8_t>(reply[0]) == address &&
         static_cast<uint8_t>(reply[1]) == Frames::FunctionCommand;
}

// The bytes cut into the whole replies they hold one after the other, each
// as short as its CRC allows; empty when they do not end in one.
QList<QByteArray> wholeReplies(const QByteArray& bytes) {
  QList<QByteArray> out;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const int size = static_cast<int>(bytes.size());
  int at = 0;
  while (at < size) {
    int length = 0;
    for (int n = Frames::ExceptionReplyLength; at + n <= size && length == 0; ++n)
      if (Frames::isCompleteReply(data + at, n)) length = n;
    if (length == 0) return {};
    out << bytes.mid(at, length);
    at += length;
  }
  return out;
}

}  // namespace

LineScan::LineScan(Communication& comm, QObject* parent) : QObject(parent), comm_(comm) {
  // The operator's saved wait (LineSettings.ini); 80 ms unless set.
  setWaitMs(comm.lineSettings().scanWaitMs);
}

void LineScan::setRange(int first, int last) {
  first_ = std::clamp(first, FirstAddress, LastAddress);
  last_ = std::clamp(last, FirstAddress, LastAddress);
}

void LineScan::setWaitMs(int ms) { waitMs_ = std::clamp(ms, MinWaitMs, MaxWaitMs); }

double LineScan::emptyAddressMs() const {
  // The request's time on the wire lies inside the hold, which starts at
  // the send event.
  return Communication::LeadUs / 1000.0 + comm_.holdTimeUs() / 1000.0 + waitMs_;
}

double LineScan::remainingMs(int address) const { return std::max(0, last_ - address + 1) * emptyAddressMs(); }

void LineScan::stop() {
  if (!running_) return;
  stopRequested_ = true;
  EventWait::wakeAll();
}

bool LineScan::run() {
  if (running_) return false;
  running_ = true;
  stopRequested_ = false;
  found_.clear();
  recentSilent_.clear();
  strayBytes_ = false;
  const auto startedAt = TimeSource::current().now();
  const WholeExchange scope(comm_);
  emit started();

  // A status poll sent just before may still have its reply on the way.
  EventWait::forMs(comm_.holdTimeUs() / 1000.0 + waitMs_,
                   [this] { return stopped() || (comm_.line() && comm_.line()->bytesAvailable() > 0); });
  drainStray();
  strayBytes_ = false;

  for (int address = first_; address <= last_ && !stopped(); ++address) {
    emit addressTried(address, remainingMs(address));
    scanAddress(static_cast<uint8_t>(address));
  }
  running_ = false;
  hasRun_ = true;
  lastRunMs_ = msSince(startedAt);
  const bool complete = !stopRequested_;
  lastRunComplete_ = complete;
  emit finished(complete);
  return complete;
}

std::optional<ScanEntry> LineScan::checkAgain(uint8_t address) {
  if (running_ || address < FirstAddress || address > LastAddress) return entryAt(address);
  running_ = true;
  stopRequested_ = false;
  recentSilent_.clear();
  strayBytes_ = false;
  const WholeExchange scope(comm_);
  // As at a scan's start: a poll's reply may be on its way.
  EventWait::forMs(comm_.holdTimeUs() / 1000.0 + waitMs_,
                   [this] { return stopped() || (comm_.line() && comm_.line()->bytesAvailable() > 0); });
  drainStray();
  strayBytes_ = false;
  const int at = indexOf(address);
  std::optional<ScanEntry> before;
  if (at >= 0) before = found_.takeAt(at);
  scanAddress(address);
  running_ = false;
  const auto now = entryAt(address);
  if (!now && before) {
    // Stopped before anything was learnt: the entry stands as it was.
    if (stopRequested_) {
      insert(*before);
      return before;
    }
    emit entryGone(address);
  }
  return now;
}

std::optional<ScanEntry> LineScan::entryAt(uint8_t address) const {
  const int i = indexOf(address);
  if (i < 0) return std::nullopt;
  return found_[i];
}

double LineScan::lineSilenceMs() const {
  // The USB silence, counted once the last byte has come whole.
  return comm_.lineSettings().usbSilenceMs + std::chrono::duration<double, std::milli>(Frames::CharTime).count();
}

void LineScan::drainStray() {
  SerialLine* line = comm_.line();
  if (!line || line->bytesAvailable() == 0) return;
  // Let the rest of it come, then drop it: a reply that came too late for
  // its own turn.
  qint64 seen = line->bytesAvailable();
  while (!stopped() && EventWait::forMs(lineSilenceMs(), [&] { return stopped() || line->bytesAvailable() != seen; }))
    seen = line->bytesAvailable();
  line->readAll();
  strayBytes_ = true;
}

// Where a scanned reply ends. Fixed: 150 ms after its first byte, as every
// reply of the program. Fast: once its bytes form a complete frame and 3.5
// characters of silence follow, or after the USB silence (ReplyEndWatch);
// but bytes that are no frame yet wait out the 150 ms as well, since a
// reply whose converter pauses longer than the USB silence would otherwise
// be cut, fail its check and pass for two detectors answering at once.
// Only an address that answers pays for this: the first byte's wait, and
// with it an empty address, stays the scan's short wait. The USB silence
// after the bytes tells whether they were all of it or a piece whose rest
// followed.
LineScan::Heard LineScan::listen(double firstByteMs) {
  Heard heard;
  SerialLine* line = comm_.line();
  const auto& clock = TimeSource::current();
  const bool arrived = EventWait::until(clock.now() + span(firstByteMs),
                                        [&] { return stopped() || (line && line->bytesAvailable() >= 1); });
  if (stopped()) {
    heard.stopped = true;
    return heard;
  }
  if (!arrived) {
    comm_.recordNoReply();
    return heard;
  }
  heard.any = true;
  const auto settled = clock.now() + std::chrono::milliseconds(Communication::SettleMs);
  ReplyEndWatch watch(comm_.lineSettings().usbSilenceMs);
  auto lastByteAt = clock.now();
  qint64 seen = line->bytesAvailable();
  const auto changed = [&] { return stopped() || !line->isOpen() || line->bytesAvailable() != seen; };
  while (line->isOpen()) {
    auto end = watch.update(*line);
    if (line->bytesAvailable() != seen) {
      seen = line->bytesAvailable();
      lastByteAt = clock.now();
    }
    if (!comm_.fastReplyEnd())
      end = settled;
    else if (!watch.complete() && seen <= Communication::RxBufSize)
      end = std::max(end, settled);
    if (clock.now() >= end) break;
    EventWait::until(end, changed);
    if (stopped()) {
      heard.stopped = true;
      return heard;
    }
  }
  if (line->isOpen() && !Frames::isCompleteReply(line->peekAll())) {
    EventWait::until(lastByteAt + span(lineSilenceMs()), changed);
    if (stopped()) {
      heard.stopped = true;
      return heard;
    }
    heard.quietAfter = line->bytesAvailable() == seen;
  }
  heard.accepted = comm_.CollectReply() == 1;
  heard.outcome = comm_.lastExchange().outcome;
  if (heard.outcome != ExchangeOutcome::TooLong)
    heard.bytes = QByteArray(reinterpret_cast<const char*>(comm_.RxBuf.data()), comm_.RxCount);
  return heard;
}

LineScan::Probe LineScan::probe(uint8_t address, double waitMs) {
  drainStray();
  if (stopped()) return {Answer::Stopped};
  comm_.SendCommand(address, Frames::CmdStatus);
  sentAt_ = TimeSource::current().now();
  comm_.waitRtsReleased();
  const Heard heard = listen(waitMs);
  if (heard.stopped) return {Answer::Stopped};
  if (!heard.any) return {Answer::Silent};
  const QByteArray& bytes = heard.bytes;
  if (heard.accepted) {
    const uint8_t from = static_cast<uint8_t>(bytes[0]);
    Probe p;
    p.reply = bytes;
    p.from = from;
    if (bytes.size() >= Frames::MinCommandReplyLength && from == address)
      p.answer = Answer::Status;
    else if (bytes.size() >= Frames::MinCommandReplyLength)
      p.answer = Answer::Late;
    // Accepted but too short for a status reply: the command frame's
    // exception reply keeps function 200.
    else if (from == address)
      p.answer = Answer::Refused;
    else
      p.answer = Answer::Garbled;
    return p;
  }
  if (heard.outcome == ExchangeOutcome::Exception)
    return {!bytes.isEmpty() && static_cast<uint8_t>(bytes[0]) == address ? Answer::Refused : Answer::Garbled};
  return judgeGarbled(address, heard);
}

LineScan::Probe LineScan::judgeGarbled(uint8_t address, const Heard& heard) {
  Probe p{Answer::Garbled};
  if (heard.outcome == ExchangeOutcome::TooLong) {
    p.overlaid = true;
    return p;
  }
  // Whole replies one after the other: detectors that answered far enough
  // apart not to collide, or one that said it twice.
  const QList<QByteArray> replies = wholeReplies(heard.bytes);
  QList<QByteArray> own;
  for (const QByteArray& r : replies)
    if (isStatusReplyFrom(r, address)) own << r;
  if (!own.isEmpty() && own.size() == replies.size()) {
    QStringList serials;
    for (const QByteArray& r : own) {
      const QString serial = decode(r).serialText;
      if (!serials.contains(serial)) serials << serial;
    }
    if (serials.size() == 1) {
      p.answer = Answer::Status;
      p.from = address;
      p.reply = own.first();
    } else {
      p.answer = Answer::Several;
      p.serials = serials;
    }
    return p;
  }
  // Answers laid over each other keep the address, the function and at
  // least a status reply's length; a piece of one reply, or a reply cut
  // short, does not, and neither do bytes whose rest came after them.
  p.overlaid = heard.quietAfter && isStatusReplyFrom(heard.bytes, address);
  return p;
}

void LineScan::scanAddress(uint8_t address) {
  int failed = 0;
  int overlaid = 0;
  int late = 0;
  while (!stopped()) {
    const Probe p = probe(address, waitMs_);
    switch (p.answer) {
      case Answer::Stopped:
        return;
      case Answer::Status:
        listDetector(address, p.reply);
        // Garbage before this clean reply came from somebody else.
        if (failed > 0 || strayBytes_) lookAgainForLateAnswers(address);
        return;
      case Answer::Several:
        listOther(address, ScanEntry::Kind::Conflict, QString::fromLatin1(ConflictText), p.serials);
        return;
      case Answer::Refused: {
        // The command frame's exception reply keeps function 200 and is
        // accepted as a reply; only its length gives it away.
        const uint8_t code = comm_.lastExchange().outcome == ExchangeOutcome::Exception
                                 ? comm_.lastExchange().exceptionCode
                                 : comm_.RxBuf[2];
        listOther(address, ScanEntry::Kind::Refusal,
                  QStringLiteral("refuses the status request (exception %1)").arg(code));
        return;
      }
      case Answer::Late:
        // Somebody else's reply, whole; this address is asked again. A
        // line that keeps sending such replies is garbage to this address.
        if (!takeLateReply(p.reply) || ++late > ConflictAttempts) ++failed;
        break;
      case Answer::Garbled:
        ++failed;
        if (p.overlaid) ++overlaid;
        break;
      case Answer::Silent: {
        const auto askedAt = sentAt_;
        // Garbage in an earlier attempt was not this address's: some
        // address before answered late.
        if (failed > 0) strayBytes_ = true;
        if (strayBytes_) lookAgainForLateAnswers(address);
        recentSilent_.emplace_back(address, askedAt);
        while (!recentSilent_.empty() &&
               std::chrono::duration<double, std::milli>(askedAt - recentSilent_.front().second).count() >
                   LateAnswerSpanMs)
          recentSilent_.pop_front();
        return;
      }
    }
    if (overlaid >= ConflictAttempts) {
      listOther(address, ScanEntry::Kind::Conflict, QString::fromLatin1(ConflictText));
      return;
    }
    if (failed - overlaid >= ConflictAttempts) {
      // Something answers here, but never a whole reply: no verdict. What
      // it sent may have been another address's late answer.
      strayBytes_ = true;
      lookAgainForLateAnswers(address);
      return;
    }
  }
}

void LineScan::lookAgainForLateAnswers(uint8_t before) {
  strayBytes_ = false;
  const auto now = TimeSource::current().now();
  QList<uint8_t> candidates;
  for (auto it = recentSilent_.rbegin(); it != recentSilent_.rend(); ++it)
    if (it->first != before && std::chrono::duration<double, std::milli>(now - it->second).count() <= LateAnswerSpanMs)
      candidates << it->first;
  recentSilent_.clear();
  for (uint8_t address : candidates) {
    if (stopped()) return;
    const Probe p = probe(address, FullTimeoutMs);
    if (p.answer == Answer::Status) {
      listDetector(address, p.reply);
      return;
    }
    if (p.answer == Answer::Late) takeLateReply(p.reply);
  }
}

bool LineScan::takeLateReply(const QByteArray& reply) {
  const uint8_t from = static_cast<uint8_t>(reply[0]);
  const auto silent =
      std::find_if(recentSilent_.begin(), recentSilent_.end(), [from](const auto& s) { return s.first == from; });
  if (silent != recentSilent_.end()) {
    // Its own request was sent then: that is what its reply time counts from.
    const auto askedNow = sentAt_;
    sentAt_ = silent->second;
    recentSilent_.erase(silent);
    listDetector(from, reply);
    sentAt_ = askedNow;
    return true;
  }
  const int i = indexOf(from);
  // Not asked lately: nothing this scan can explain.
  if (i < 0) return false;
  ScanEntry& listed = found_[i];
  const DecodedStatus d = decode(reply);
  if (listed.kind == ScanEntry::Kind::Conflict) {
    if (!listed.serialsSeen.isEmpty() && !listed.serialsSeen.contains(d.serialText)) {
      listed.serialsSeen << d.serialText;
      emit entryChanged(listed);
    }
    return true;
  }
  if (listed.kind != ScanEntry::Kind::Detector) return true;
  if (d.serialNo != listed.serialNo || d.modelCode != listed.modelCode) {
    // Two detectors at one address that answer far enough apart not to
    // collide: still a conflict, and both are known by their serials.
    listed.kind = ScanEntry::Kind::Conflict;
    listed.description = QString::fromLatin1(ConflictText);
    listed.serialsSeen = QStringList{listed.serial, d.serialText};
    listed.status.clear();
    listed.model.clear();
    listed.serial.clear();
    listed.version.clear();
    emit entryChanged(listed);
  }
  return true;
}

void LineScan::listDetector(uint8_t address, const QByteArray& reply) {
  if (indexOf(address) >= 0) return;
  ScanEntry e;
  e.address = address;
  e.kind = ScanEntry::Kind::Detector;
  e.replyMs = msSince(sentAt_);
  e.answeredAt = TimeSource::current().currentDateTime();
  const DecodedStatus d = decode(reply, &e.longLayout);
  e.modelCode = d.modelCode;
  e.model = d.modelName;
  e.serialNo = d.serialNo;
  e.serial = d.serialText;
  e.status = d.letter + d.number;
  e.description = d.description.value_or(QString());

  // Read once: the detector is known to be there, so it gets the full
  // time-out. What is left of its status reply (a second copy) goes first.
  const auto versionSent = sentAt_;
  drainStray();
  comm_.SendCommand(address, Frames::CmdPrimaryVersion);
  sentAt_ = TimeSource::current().now();
  comm_.waitRtsReleased();
  const Heard heard = listen(FullTimeoutMs);
  // A detector that says everything twice: the first copy.
  const QList<QByteArray> replies = heard.accepted ? QList<QByteArray>{heard.bytes} : wholeReplies(heard.bytes);
  if (!replies.isEmpty() && static_cast<uint8_t>(replies[0][0]) == address)
    e.version = VersionText::primary(reinterpret_cast<const uint8_t*>(replies[0].constData()),
                                     static_cast<int>(replies[0].size()), e.longLayout);
  else if (!stopped())
    e.version = QString::fromLatin1(VersionText::NoReply);
  sentAt_ = versionSent;
  insert(e);
  emit entryFound(e);
}

void LineScan::listOther(uint8_t address, ScanEntry::Kind kind, const QString& description,
                         const QStringList& serialsSeen) {
  if (indexOf(address) >= 0) return;
  ScanEntry e;
  e.address = address;
  e.kind = kind;
  e.description = description;
  e.serialsSeen = serialsSeen;
  e.replyMs = msSince(sentAt_);
  e.answeredAt = TimeSource::current().currentDateTime();
  insert(e);
  emit entryFound(e);
}

void LineScan::insert(const ScanEntry& entry) {
  const auto at = std::lower_bound(found_.begin(), found_.end(), entry.address,
                                   [](const ScanEntry& e, uint8_t a) { return e.address < a; });
  found_.insert(at, entry);
}

int LineScan::indexOf(uint8_t address) const {
  for (int i = 0; i < found_.size(); ++i)
    if (found_[i].address == address) return i;
  return -1;
}

QString LineScan::answersText(const ScanEntry& entry) {
  if (entry.serialsSeen.size() < 2) return QStringLiteral("2 or more detectors");
  return QStringLiteral("%1 detectors (serial numbers %2)")
      .arg(entry.serialsSeen.size())
      .arg(entry.serialsSeen.join(QStringLiteral(", ")));
}

QString LineScan::conflictNote(const ScanEntry& entry) {
  return answersText(entry) + QStringLiteral(" answer here: ") + QString::fromLatin1(ConflictAdvice);
}

QString LineScan::toCsv(const QList<ScanEntry>& entries) {
  QString out = QStringLiteral("address,model,serial,status,description,version,time\r\n");
  for (const ScanEntry& e : entries) {
    const QStringList fields{QString::number(e.address),
                             e.model,
                             e.serial,
                             e.status,
                             e.description,
                             e.version,
                             e.answeredAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
    QStringList quoted;
    for (const QString& f : fields) quoted << csvField(f);
    out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  return out;
}
