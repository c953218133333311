/*
 * Runs one line: start builds the line from the options, wires its signals to the handlers here,
 * optionally scans, then hands over the address list. Received statuses and lost links become
 * DetectorState values that are published only when they differ from the last one stored for that
 * address. Status and identity changes go out as StatusChange. Commands are kept in submitted_
 * under a numbered id and matched back in onRequestFinished. An accepted BIT is kept in bits_
 * until its status shows an end or the timer gives up. stop drops all of this, and teardown
 * destroys the line only once no nested wait is running.
 */
#include "LineWorker.h"

#include "commands/LineScan.h"
#include "common/EventWait.h"
#include "detector/DetectorLine.h"
#include "link/Communication.h"
#include "link/SerialLine.h"
#include "app/LineSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <algorithm>

namespace {

// A teardown waits for the nested waits of a request, a scan or the
// first-contact version read to return; it looks again this often.
constexpr int TeardownRetryMs = 10;
// How often running BITs are checked against their bounds.
constexpr int BitCheckMs = 500;

// The letter byte as the detector sent it: the character, or 0xNN for a
// byte that is none.
QString letterText(uint8_t letter) {
  // Printable ASCII 0x20..0x7E comes out as the character, e.g. 0x41 gives "A"; any other byte
  // comes out as two lower-case hex digits, e.g. 0x07 gives "0x07".
  if (letter >= 0x20 && letter < 0x7F) return QString(QChar::fromLatin1(static_cast<char>(letter)));
  return QStringLiteral("0x%1").arg(letter, 2, 16, QLatin1Char('0'));
}

// Maps a gateway command onto the line's request kind; a value outside the three handled cases
// falls through to a Status request.
DetectorRequest::Kind requestKind(CommandRequest::Kind kind) {
  switch (kind) {
    case CommandRequest::Kind::Bit:
      return DetectorRequest::Kind::Bit;
    case CommandRequest::Kind::Version:
      return DetectorRequest::Kind::PrimaryVersion;
    case CommandRequest::Kind::SecondaryVersion:
      return DetectorRequest::Kind::SecondaryVersion;
  }
  return DetectorRequest::Kind::Status;
}

}  // namespace

// The rescan timer only raises a flag; the scan itself waits for onPollFinished, so it never
// starts in the middle of a poll. The BIT timer runs only while a BIT is being watched.
LineWorker::LineWorker(const Setup& setup, QObject* parent) : QObject(parent), setup_(setup) {
  rescanTimer_.setParent(this);
  connect(&rescanTimer_, &ClockTimer::timeout, this, [this] { rescanDue_ = true; });
  bitTimer_.setParent(this);
  bitTimer_.setInterval(BitCheckMs);
  connect(&bitTimer_, &ClockTimer::timeout, this, &LineWorker::checkBitWatches);
}

LineWorker::~LineWorker() = default;

// Zero until start has built the line.
quint64 LineWorker::polls() const { return line_ ? line_->pollCycles() : 0; }

DetectorBus* LineWorker::simulatedBus() const { return lineSetup_ ? lineSetup_->bus() : nullptr; }

QDateTime LineWorker::now() const { return TimeSource::current().currentDateTime().toUTC(); }

void LineWorker::start() {
  // The folder is created before the line setup and DetectorLine are given it as their data
  // directory.
  QDir().mkpath(setup_.dataDir);

  CommandLine::Options options;
  options.port = setup_.line.device;
  options.simulate = setup_.line.simulate;
  options.scenario = setup_.line.scenario;
  options.dataDir = setup_.dataDir;
  QString error;
  lineSetup_ = LineSetup::fromOptions(options, &error);
  // A setup that cannot be built ends here with failed; line_ stays null, so runCommand ignores
  // commands and polls reports zero.
  if (!lineSetup_) {
    emit failed(name(), error);
    return;
  }
  line_ = std::make_unique<DetectorLine>(name(), setup_.dataDir);
  // The handlers are connected after attach but before open and setAddresses, so they see every
  // reply from the first poll.
  line_->attach(lineSetup_->createLine(0), lineSetup_->lineSettings(), true);
  connect(line_.get(), &DetectorLine::lineProblem, this, [this](const QString& text) { emit problem(name(), text); });
  connect(line_.get(), &DetectorLine::statusReceived, this, &LineWorker::onStatusReceived);
  connect(line_.get(), &DetectorLine::linkChanged, this, &LineWorker::onLinkChanged);
  connect(line_.get(), &DetectorLine::statusChanged, this, &LineWorker::onStatusChanged);
  connect(line_.get(), &DetectorLine::identityChanged, this, &LineWorker::onIdentityChanged);
  connect(line_.get(), &DetectorLine::requestFinished, this, &LineWorker::onRequestFinished);
  connect(line_.get(), &DetectorLine::pollFinished, this, &LineWorker::onPollFinished);
  emit lineReady(line_.get());

  QString reason;
  // A failure to open is reported but is not fatal: start still goes on to scan and to set the
  // addresses.
  if (!line_->open(&reason))
    emit problem(name(), QStringLiteral("cannot open %1: %2; trying again every second")
                             .arg(line_->serialLine()->description(), reason));

  addresses_ = setup_.addresses;
  // The scan runs nested waits on this thread, so a stop can arrive during it; stopping_ is
  // checked right afterwards, and teardown then runs instead of polling.
  if (setup_.scan) scan();
  if (stopping_) {
    teardown();
    return;
  }
  if (setup_.rescanMinutes > 0) {
    // Minutes to milliseconds: 5 minutes gives 300000 ms.
    rescanTimer_.setInterval(setup_.rescanMinutes * 60000);
    rescanTimer_.start();
  }
  // The addresses are handed over in memory; the line's folder gets no
  // NetFile.txt.
  line_->setAddresses(addresses_);
}

void LineWorker::scan() {
  // busy_ keeps teardown from destroying the line while the scan's nested wait is still on the
  // stack.
  ++busy_;
  DetectorRequest request;
  request.kind = DetectorRequest::Kind::Scan;
  request.address = uint8_t(setup_.scanFirst);
  request.lastAddress = uint8_t(setup_.scanLast);
  scanning_ = true;
  const DetectorResult result = line_->run(request);
  scanning_ = false;
  // Only Detector entries are merged into the given addresses, without repeats, and the list is
  // then sorted: given 5,1 and found 3,5 gives 1,3,5.
  for (const ScanEntry& e : result.found)
    if (e.kind == ScanEntry::Kind::Detector && !addresses_.contains(e.address)) addresses_ << e.address;
  std::sort(addresses_.begin(), addresses_.end());
  QList<int> list;
  for (uint8_t a : addresses_) list << a;
  emit addressesFound(name(), list);
  --busy_;
}

void LineWorker::onStatusReceived(const DetectorSnapshot& s) {
  DetectorState next;
  next.line = name();
  next.address = s.address;
  next.model = s.model;
  next.serial = s.serial;
  next.letter = letterText(s.raw[0]);
  next.number = s.raw[1];
  next.status = s.status();
  next.raw = s.rawStatus();
  next.description = s.description;
  next.link = DetectorState::Link::Good;
  next.time = s.lastGood;
  // A remembered identity change stays attached to every later state of that address.
  if (const auto id = identities_.constFind(s.address); id != identities_.constEnd()) {
    next.previousModel = id->previousModel;
    next.previousSerial = id->previousSerial;
    next.identityChanged = id->time;
  }
  publishIfChanged(next);
  emit snapshotSeen(s);

  // A watched BIT is fed each status, and once the test reports finished its result is sent from
  // here rather than waiting for the timer.
  auto watch = bits_.find(s.address);
  if (watch != bits_.end()) {
    watch->test.feed(s.raw);
    if (watch->test.finished()) finishBit(s.address);
  }
}

void LineWorker::onLinkChanged(const DetectorSnapshot& s) {
  // Only a change to a bad link produces a state here.
  if (s.link != DetectorSnapshot::Link::Bad) return;
  // What the window shows on a disconnection; the model and serial of the
  // last reply stay, so that the control room knows which one it is.
  DetectorState next = states_.value(s.address);
  next.line = name();
  next.address = s.address;
  next.letter = QStringLiteral("D");
  next.number = -1;
  next.status = QStringLiteral("D");
  next.raw.clear();
  next.description = QStringLiteral("Disconnection");
  next.link = DetectorState::Link::Bad;
  // The disconnection time is the moment it is seen here, not a time taken from a reply.
  next.time = now();
  publishIfChanged(next);
  emit snapshotSeen(s);
}

void LineWorker::onStatusChanged(const DetectorSnapshot& s, const QString& previous) {
  StatusChange change;
  change.line = name();
  change.address = s.address;
  change.previous = previous;
  change.status = s.status();
  change.raw = s.rawStatus();
  change.description = s.description;
  change.sequence = s.changes;
  change.time = s.lastChange;
  emit statusChanged(change);
}

void LineWorker::onIdentityChanged(const DetectorSnapshot& s, const QString& previousModel,
                                   const QString& previousSerial) {
  // Falls back to the current time when the snapshot has no valid time of a good reply.
  const QDateTime time = s.lastGood.isValid() ? s.lastGood : now();
  identities_.insert(s.address, IdentityChange{previousModel, previousSerial, time});
  StatusChange change;
  change.kind = StatusChange::Kind::Identity;
  change.line = name();
  change.address = s.address;
  change.model = s.model;
  change.serial = s.serial;
  change.previousModel = previousModel;
  change.previousSerial = previousSerial;
  change.time = time;
  emit statusChanged(change);
  emit problem(name(), QStringLiteral("address %1: another detector answers: %2 serial %3, where %4 serial %5 answered "
                                      "before")
                           .arg(s.address)
                           .arg(s.model, s.serial, previousModel, previousSerial));
}

void LineWorker::publishIfChanged(const DetectorState& next) {
  auto it = states_.find(next.address);
  // A state equal to the stored one is dropped unless the stored one has no valid time; the first
  // state for an address is always published, since nothing is stored for it yet.
  if (it != states_.end() && next.sameAs(*it) && it->time.isValid()) return;
  states_[next.address] = next;
  emit stateChanged(next);
}

void LineWorker::onPollFinished() {
  // A due rescan waits until no scan is running and no request is pending, so it moves to a later
  // poll instead of cutting into a command.
  if (stopping_ || !rescanDue_ || busy_ > 0 || line_->pendingRequests() > 0) return;
  rescanDue_ = false;
  scan();
  // After a rescan the merged list is handed over again; a stop during the scan skips this,
  // because the line is being torn down.
  if (!stopping_) line_->setAddresses(addresses_);
}

void LineWorker::runCommand(const CommandRequest& request) {
  if (stopping_ || !line_) return;
  if (!addresses_.contains(request.address)) {
    finishCommand(request, false, QStringLiteral("address %1 is not polled on line %2").arg(request.address).arg(name()));
    return;
  }
  // A flood from the plant is answered at once rather than kept without
  // end.
  if (submitted_.size() >= MaxPendingCommands) {
    finishCommand(request, false,
                  QStringLiteral("not carried out: %1 commands are already waiting on line %2")
                      .arg(MaxPendingCommands)
                      .arg(name()));
    return;
  }
  // A second BIT at the same address is refused both while one waits in submitted_ and while one
  // is watched in bits_, so at most one BIT per address is followed at a time.
  const bool bitWaiting =
      request.kind == CommandRequest::Kind::Bit &&
      std::any_of(submitted_.cbegin(), submitted_.cend(), [&](const CommandRequest& r) {
        return r.kind == CommandRequest::Kind::Bit && r.address == request.address;
      });
  if (request.kind == CommandRequest::Kind::Bit && (bits_.contains(request.address) || bitWaiting)) {
    finishCommand(request, false,
                  QStringLiteral("not carried out: a BIT is already running at address %1").arg(request.address));
    return;
  }
  DetectorRequest r;
  r.kind = requestKind(request.kind);
  r.address = request.address;
  // The id is this worker's counter written as text; onRequestFinished finds the command by it and
  // ignores results whose id is unknown, such as those left after stop cleared the map.
  r.id = QString::number(++nextSerial_);
  submitted_.insert(r.id, request);
  line_->submit(r);
}

void LineWorker::onRequestFinished(const DetectorResult& result) {
  const auto it = submitted_.find(result.request.id);
  if (it == submitted_.end()) return;
  const CommandRequest request = *it;
  submitted_.erase(it);
  // A BIT the detector accepted is not finished here; its watch counts from this moment. A refused
  // BIT and every other command finish at once with the line's text.
  if (request.kind == CommandRequest::Kind::Bit && result.ok()) {
    // The command was taken; what the test came to shows in the status.
    BitWatch watch;
    watch.request = request;
    watch.confirmedAt = TimeSource::current().now();
    bits_.insert(request.address, watch);
    if (!bitTimer_.isActive()) bitTimer_.start();
    return;
  }
  finishCommand(request, result.ok(), result.text);
}

void LineWorker::checkBitWatches() {
  const auto now = TimeSource::current().now();
  // The keys are copied first because finishBit removes entries while the loop runs.
  const QList<uint8_t> addresses = bits_.keys();
  for (uint8_t a : addresses) {
    BitWatch& w = bits_[a];
    const auto elapsed = now - w.confirmedAt;
    // Gives up after LimitMs from the confirmation, or sooner, after StartLimitMs, when the status
    // never showed the test starting.
    if (elapsed >= std::chrono::milliseconds(BitTest::LimitMs) ||
        (!w.test.started() && elapsed >= std::chrono::milliseconds(BitTest::StartLimitMs))) {
      w.test.expire();
      finishBit(a);
    }
  }
  // The timer stops with the last watch; onRequestFinished starts it again for the next accepted
  // BIT.
  if (bits_.isEmpty()) bitTimer_.stop();
}

void LineWorker::finishBit(uint8_t address) {
  const BitWatch w = bits_.take(address);
  // The text uses the last state stored for the address, which onStatusReceived stores before it
  // feeds the status that ended the test.
  const DetectorState state = states_.value(address);
  switch (w.test.phase()) {
    case BitTest::Phase::Passed:
      finishCommand(w.request, true, QStringLiteral("BIT passed: %1 %2").arg(state.status, state.description),
                    QStringLiteral("passed"));
      return;
    case BitTest::Phase::Failed:
      finishCommand(w.request, false, QStringLiteral("BIT failed: %1 %2").arg(state.status, state.description),
                    QStringLiteral("failed"));
      return;
    default:
      break;
  }
  // Any other phase means expire cut the test off; the text tells whether its start or its end was
  // not seen, with the limit given in whole seconds by integer division.
  const QString text = w.test.started()
                           ? QStringLiteral("BIT is performed!, but its end was not seen within %1 s").arg(BitTest::LimitMs / 1000)
                           : QStringLiteral("BIT is performed!, but the detector did not show its test within %1 s")
                                 .arg(BitTest::StartLimitMs / 1000);
  finishCommand(w.request, false, text, QStringLiteral("unknown"));
}

void LineWorker::finishCommand(const CommandRequest& request, bool ok, const QString& text, const QString& outcome) {
  CommandResult result;
  result.request = request;
  result.ok = ok;
  result.text = text;
  result.outcome = outcome;
  // The result time is UTC at the moment the command ends, not when it was asked.
  result.time = now();
  emit commandFinished(result);
}

void LineWorker::stop() {
  // stopping_ is set first, so handlers that are still queued, such as onPollFinished or
  // runCommand, do nothing more. Pending commands and watched BITs are dropped without a
  // commandFinished.
  stopping_ = true;
  submitted_.clear();
  bits_.clear();
  bitTimer_.stop();
  if (line_) {
    line_->cancelRequests();
    line_->stopPolling();
  }
  // A running scan is stopped too, so that its nested wait can return; scanning_ is true only
  // inside scan.
  if (scanning_) line_->stopScan();
  teardown();
}

void LineWorker::teardown() {
  if (tornDown_) return;
  // The line cannot be destroyed under a scan or any nested wait that is still on the stack, so
  // teardown tries again every TeardownRetryMs until both are clear.
  if (busy_ > 0 || EventWait::depth() > 0) {
    ClockTimer::singleShot(TeardownRetryMs, this, [this] { teardown(); });
    return;
  }
  // tornDown_ makes later calls, from start, from stop or from a queued retry, do nothing.
  tornDown_ = true;
  rescanTimer_.stop();
  // line_ is released before lineSetup_, the object whose createLine it was attached with.
  line_.reset();
  lineSetup_.reset();
  emit stopped();
  // Only a worker on a thread of its own ends that thread; on the main thread the application
  // keeps running.
  if (thread() != QCoreApplication::instance()->thread()) thread()->quit();
}
