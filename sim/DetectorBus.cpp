/*
 * Models the far end of a simulated RS-485 line shared by several detectors. onFrame logs each
 * incoming frame, parses it, and asks every detector at the request's address (all of them for
 * address 0) for a reply. collideOnWire merges replies that overlap in time, and applyFaults then
 * reworks the result according to the rules FaultInjection strikes for this request. The returned
 * answers carry delays in microseconds that the line uses to schedule them. Bytes outside any
 * answer leave through the unsolicited signal, which serveOn connects to the line's
 * injectFromFarEnd.
 */
#include "DetectorBus.h"

#include "link/Frames.h"
#include "link/SimulatedLine.h"

#include <algorithm>

namespace {

// 10 bits at 9600 baud.
constexpr double ByteTimeUs = 1e6 * 10 / 9600;

// Rounds to the nearest microsecond; one byte takes about 1041.67 us, so 13 bytes give 13541.7 +
// 0.5, truncated to 13542.
int wireTimeUs(int bytes) { return static_cast<int>(bytes * ByteTimeUs + 0.5); }

// Copies the first struck rule of this kind into rule, so when two rules of one kind strike
// together only the earlier rule's parameters are used.
bool strikes(const QList<FaultRule>& struck, FaultKind kind, FaultRule* rule = nullptr) {
  for (const FaultRule& r : struck)
    if (r.kind == kind) {
      if (rule) *rule = r;
      return true;
    }
  return false;
}

}  // namespace

DetectorBus::DetectorBus(QObject* parent) : QObject(parent) {}

void DetectorBus::addDetector(std::shared_ptr<DetectorModel> detector) {
  if (detector) detectors_.append(std::move(detector));
}

std::shared_ptr<DetectorModel> DetectorBus::detectorAt(uint8_t address) const {
  for (const auto& d : detectors_)
    if (d->address() == address) return d;
  return nullptr;
}

void DetectorBus::serveOn(SimulatedLine& line) {
  // Dropping the previous connection first means babble goes only to the line served last.
  disconnect(lineConnection_);
  line.setPeer(this);
  lineConnection_ = connect(this, &DetectorBus::unsolicited, &line,
                            [&line](const QByteArray& bytes, int delayUs) { line.injectFromFarEnd(bytes, delayUs); });
}

QByteArray DetectorBus::collide(const QList<QByteArray>& answers) {
  QByteArray out;
  for (const QByteArray& a : answers) {
    // Pads with zero bytes up to the longest answer, so a shorter answer ORs only into the leading
    // bytes; for example, {01 03} and {02} give 03 03.
    if (a.size() > out.size()) out.append(QByteArray(a.size() - out.size(), '\0'));
    for (int i = 0; i < a.size(); ++i) out[i] = static_cast<char>(out[i] | a[i]);
  }
  // Identical answers would OR to themselves; a collision never reads clean.
  if (Frames::hasValidCrc(out)) out[out.size() - 1] = static_cast<char>(out[out.size() - 1] ^ 0x01);
  return out;
}

QList<LinePeer::Answer> DetectorBus::collideOnWire(QList<LinePeer::Answer> answers) {
  // The stable sort keeps answers with equal delays in detector order, which decides which answer
  // opens a group and sets groupStart.
  std::stable_sort(answers.begin(), answers.end(),
                   [](const LinePeer::Answer& a, const LinePeer::Answer& b) { return a.delayUs < b.delayUs; });
  QList<LinePeer::Answer> out;
  int i = 0;
  while (i < answers.size()) {
    // The answers that start before the ones already on the wire have
    // ended meet them there.
    const int groupStart = answers[i].delayUs;
    int groupEnd = groupStart + wireTimeUs(answers[i].bytes.size());
    int j = i + 1;
    // A group grows while the next answer starts before the group's current end; with 13-byte
    // answers at 80000 and 85000 us, 85000 < 93542, so they merge and the end moves to 98542.
    while (j < answers.size() && answers[j].delayUs < groupEnd) {
      groupEnd = std::max(groupEnd, answers[j].delayUs + wireTimeUs(answers[j].bytes.size()));
      ++j;
    }
    if (j == i + 1) {
      out.append(answers[i]);
    } else {
      QList<QByteArray> shifted;
      for (int k = i; k < j; ++k) {
        // Where this answer's first byte falls among the bytes of the first;
        // where only one answer is on the wire its byte comes through as
        // it is.
        const int offset = static_cast<int>((answers[k].delayUs - groupStart) / ByteTimeUs + 0.5);
        // For example, an answer 5000 us after the group start gets 5000 / 1041.67 = 4.8, rounded
        // to 5 leading zero bytes, so its first byte ORs into the first answer's sixth byte.
        shifted.append(QByteArray(offset, '\0') + answers[k].bytes);
      }
      out.append({collide(shifted), groupStart});
    }
    i = j;
  }
  return out;
}

QList<LinePeer::Answer> DetectorBus::onFrame(const QByteArray& frame) {
  received_.append(frame);
  ++receivedTotal_;
  while (received_.size() > MaxKeptFrames) received_.removeFirst();
  emit frameReceived(frame);

  QList<LinePeer::Answer> answers;
  const auto request = Request::parse(frame);
  // A frame that does not parse is still logged and emitted, but it gets neither an answer nor
  // faults, because rules are matched against a parsed request.
  if (!request) return answers;

  // Who is addressed is settled before anyone answers: an address change
  // takes effect after the echo.
  QList<std::shared_ptr<DetectorModel>> addressed;
  // The list is built before any answer() call, because an address write changes d->address()
  // inside answer().
  for (const auto& d : detectors_)
    if (request->address == 0 || d->address() == request->address) addressed.append(d);

  QList<LinePeer::Answer> replies;
  for (const auto& d : addressed)
    if (auto reply = d->answer(*request)) replies.append({*reply, d->settings().answerDelayUs});
  answers = collideOnWire(replies);

  // The flag is true only if some detector held the address before answering; an Exception fault
  // is fabricated only in that case.
  applyFaults(*request, !addressed.isEmpty(), answers);
  return answers;
}

void DetectorBus::applyFaults(const Request& request, bool addressed, QList<LinePeer::Answer>& answers) {
  const QList<FaultRule> struck = faults_.strike(request);
  if (struck.isEmpty()) return;
  FaultRule rule;

  // NoAnswer is applied first, so an Exception rule that strikes along with it still produces its
  // reply, and the faults below then act on that reply.
  if (strikes(struck, FaultKind::NoAnswer)) answers.clear();
  if (strikes(struck, FaultKind::Exception, &rule) && addressed && request.address != 0) {
    // An address write in this same request may have moved the detector away, so detectorAt can
    // return null, and the default delay is used.
    const auto detector = detectorAt(request.address);
    const int delay = detector ? detector->settings().answerDelayUs : DetectorModel::DefaultAnswerDelayUs;
    QByteArray r(5, '\0');
    r[0] = static_cast<char>(request.address);
    r[1] = static_cast<char>(request.function | 0x80);
    r[2] = static_cast<char>(rule.exceptionCode);
    Frames::appendCrc(r, 4);
    // The exception replaces every answer, including a collided one.
    answers = {{r, delay}};
  }
  if (!answers.isEmpty()) {
    // Truncate, BadCrc, Slow, Twice and Chunked act only on the earliest answer.
    LinePeer::Answer& first = answers.first();
    if (strikes(struck, FaultKind::Truncate, &rule)) {
      const int keep = rule.keepBytes >= 0 ? rule.keepBytes : static_cast<int>(first.bytes.size()) / 2;
      // A negative keepBytes keeps half; the min always cuts at least one byte, so keepBytes 20 on
      // a 13-byte reply keeps 12. An answer cut to nothing is dropped below.
      first.bytes.truncate(std::min<int>(keep, first.bytes.size() - 1));
    }
    if (strikes(struck, FaultKind::BadCrc) && !first.bytes.isEmpty())
      first.bytes[first.bytes.size() - 1] = static_cast<char>(first.bytes[first.bytes.size() - 1] ^ 0xFF);
    if (strikes(struck, FaultKind::Slow, &rule)) first.delayUs += rule.delayMs * 1000;
    if (strikes(struck, FaultKind::Twice, &rule))
      answers.append({first.bytes, first.delayUs + wireTimeUs(first.bytes.size()) + rule.gapMs * 1000});
    if (strikes(struck, FaultKind::Chunked, &rule) && first.bytes.size() > 1) {
      const int keep = rule.keepBytes >= 0 ? rule.keepBytes : static_cast<int>(first.bytes.size()) / 2;
      // The clamp keeps both parts non-empty; by default a 13-byte answer splits after 6 bytes,
      // and the remaining 7 go out 6250 us plus the gap later. A Twice copy made above stays
      // whole.
      const int split = std::clamp<int>(keep, 1, first.bytes.size() - 1);
      const LinePeer::Answer rest{first.bytes.mid(split), first.delayUs + wireTimeUs(split) + rule.gapMs * 1000};
      first.bytes.truncate(split);
      answers.append(rest);
    }
  }
  if (strikes(struck, FaultKind::Garbage, &rule))
    answers.append({faults_.randomBytes(std::max(1, rule.byteCount)), rule.delayMs * 1000});
  if (strikes(struck, FaultKind::Babble, &rule))
    emit unsolicited(faults_.randomBytes(std::max(1, rule.byteCount)), rule.delayMs * 1000);

  answers.removeIf([](const LinePeer::Answer& a) { return a.bytes.isEmpty(); });
  // The line sends the answers one after the other, each no earlier than
  // its delay; stray bytes due before an answer come before it.
  std::stable_sort(answers.begin(), answers.end(),
                   [](const LinePeer::Answer& a, const LinePeer::Answer& b) { return a.delayUs < b.delayUs; });
}
