#include "LineScan.h"

#include "VersionText.h"
#include "common/EventWait.h"
#include "common/Parameters.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "monitoring/StatusDecoder.h"

#include <QStringList>
#include <algorithm>
#include <chrono>

namespace {

double msSince(TimeSource::TimePoint from) {
  return std::chrono::duration<double, std::milli>(TimeSource::current().now() - from).count();
}

QString csvField(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
      !text.contains(QLatin1Char('\r')))
    return text;
  QString quoted = text;
  quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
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
  const CommandScope scope(comm_);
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
  const bool complete = !stopRequested_;
  emit finished(complete);
  return complete;
}

void LineScan::drainStray() {
  SerialLine* line = comm_.line();
  if (!line || line->bytesAvailable() == 0) return;
  // Let the rest of it come, then drop it: a reply that came too late for
  // its own turn.
  qint64 seen = line->bytesAvailable();
  while (!stopped() && EventWait::forMs(SilenceMs, [&] { return stopped() || line->bytesAvailable() != seen; }))
    seen = line->bytesAvailable();
  line->readAll();
  strayBytes_ = true;
}

LineScan::Probe LineScan::probe(uint8_t address, double waitMs) {
  drainStray();
  if (stopped()) return {Answer::Stopped};
  comm_.SendCommand(address, Frames::CmdStatus);
  sentAt_ = TimeSource::current().now();
  comm_.waitRtsReleased();
  const uint8_t ok = comm_.receiveUntilQuiet(waitMs, SilenceMs, 0, [this] { return stopped(); });
  if (stopped()) return {Answer::Stopped};
  const ExchangeResult& result = comm_.lastExchange();
  const uint8_t from = comm_.RxBuf[0];
  if (ok == 1) {
    if (comm_.RxCount >= 12 && from == address) return {Answer::Status};
    if (comm_.RxCount >= 12) return {Answer::Late, from};
    // Accepted but too short for a status reply: the command frame's
    // exception reply keeps function 200.
    if (from == address) return {Answer::Refused};
    return {Answer::Garbled};
  }
  switch (result.outcome) {
    case ExchangeOutcome::TimeOut:
    case ExchangeOutcome::LineClosed:
      return {Answer::Silent};
    case ExchangeOutcome::Exception:
      return {from == address ? Answer::Refused : Answer::Garbled};
    default:
      return {Answer::Garbled};
  }
}

void LineScan::scanAddress(uint8_t address) {
  int garbled = 0;
  int late = 0;
  while (!stopped()) {
    const Probe p = probe(address, waitMs_);
    switch (p.answer) {
      case Answer::Stopped:
        return;
      case Answer::Status:
        listDetector(address);
        // Garbage before this clean reply came from somebody else.
        if (garbled > 0 || strayBytes_) lookAgainForLateAnswers(address);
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
        if (!takeLateReply(p.from) || ++late > ConflictAttempts) ++garbled;
        break;
      case Answer::Garbled:
        ++garbled;
        break;
      case Answer::Silent: {
        const auto askedAt = sentAt_;
        // Garbage in an earlier attempt was not this address's: some
        // address before answered late.
        if (garbled > 0) strayBytes_ = true;
        if (strayBytes_) lookAgainForLateAnswers(address);
        recentSilent_.emplace_back(address, askedAt);
        while (!recentSilent_.empty() &&
               std::chrono::duration<double, std::milli>(askedAt - recentSilent_.front().second).count() >
                   LateAnswerSpanMs)
          recentSilent_.pop_front();
        return;
      }
    }
    if (garbled >= ConflictAttempts) {
      listOther(address, ScanEntry::Kind::Conflict, QString::fromLatin1(ConflictText));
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
      listDetector(address);
      return;
    }
    if (p.answer == Answer::Late) takeLateReply(p.from);
  }
}

bool LineScan::takeLateReply(uint8_t from) {
  const auto silent =
      std::find_if(recentSilent_.begin(), recentSilent_.end(), [from](const auto& s) { return s.first == from; });
  if (silent != recentSilent_.end()) {
    // Its own request was sent then: that is what its reply time counts from.
    const auto askedNow = sentAt_;
    sentAt_ = silent->second;
    recentSilent_.erase(silent);
    listDetector(from);
    sentAt_ = askedNow;
    return true;
  }
  const int i = indexOf(from);
  // Not asked lately: nothing this scan can explain.
  if (i < 0) return false;
  ScanEntry& listed = found_[i];
  if (listed.kind != ScanEntry::Kind::Detector) return true;
  Parameters scratch;
  const bool longLayout = StatusDecoder::isLongLayout(StatusDecoder::familyByte(comm_.RxBuf), comm_.RxCount);
  const DecodedStatus d = longLayout ? StatusDecoder::DecodeStatusLong(comm_.RxBuf, scratch)
                                     : StatusDecoder::DecodeStatusShort(comm_.RxBuf, scratch);
  if (d.serialNo != listed.serialNo || d.modelCode != listed.modelCode) {
    // Two detectors at one address that answer far enough apart not to
    // collide: still a conflict.
    listed.kind = ScanEntry::Kind::Conflict;
    listed.description = QString::fromLatin1(ConflictText);
    listed.status.clear();
    listed.model.clear();
    listed.serial.clear();
    listed.version.clear();
    emit entryChanged(listed);
  }
  return true;
}

void LineScan::listDetector(uint8_t address) {
  if (indexOf(address) >= 0) return;
  ScanEntry e;
  e.address = address;
  e.kind = ScanEntry::Kind::Detector;
  e.replyMs = msSince(sentAt_);
  e.answeredAt = TimeSource::current().currentDateTime();
  // The main window's values stay as they are.
  const DecodedStatus d = StatusDecoder::decodeDetached(comm_.RxBuf, comm_.RxCount, &e.longLayout);
  e.modelCode = d.modelCode;
  e.model = d.modelName;
  e.serialNo = d.serialNo;
  e.serial = d.serialText;
  e.status = d.letter + d.number;
  e.description = d.description.value_or(QString());

  // Read once: the detector is known to be there, so it gets the full
  // time-out.
  const auto versionSent = sentAt_;
  comm_.SendCommand(address, Frames::CmdPrimaryVersion);
  sentAt_ = TimeSource::current().now();
  comm_.waitRtsReleased();
  if (comm_.receiveUntilQuiet(FullTimeoutMs, SilenceMs, 0, [this] { return stopped(); }) == 1 &&
      comm_.RxBuf[0] == address)
    e.version = VersionText::primary(comm_.RxBuf.data(), comm_.RxCount, e.longLayout);
  else if (!stopped())
    e.version = QString::fromLatin1(VersionText::NoReply);
  sentAt_ = versionSent;
  insert(e);
  emit entryFound(e);
}

void LineScan::listOther(uint8_t address, ScanEntry::Kind kind, const QString& description) {
  if (indexOf(address) >= 0) return;
  ScanEntry e;
  e.address = address;
  e.kind = kind;
  e.description = description;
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
