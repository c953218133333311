#include "LineWorker.h"

#include "GatewayCommandView.h"
#include "HeadlessView.h"
#include "commands/FirmwareVersions.h"
#include "commands/LineScan.h"
#include "commands/ManualBit.h"
#include "common/EventWait.h"
#include "common/TextFile.h"
#include "link/CommTuning.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LineKeeper.h"
#include "link/SerialLine.h"
#include "monitoring/NetFile.h"
#include "monitoring/StatusPoller.h"
#include "shell/LineSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <algorithm>

namespace {

bool isAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The pair as the log writes a status: "W8". A pair that never came from a
// reply (the start value) is no status at all.
QString pairText(const std::array<uint8_t, 2>& p) {
  if (p[0] == 0 && p[1] == 0) return {};
  const QString letter = (p[0] >= 0x20 && p[0] < 0x7F) ? QString(QChar::fromLatin1(static_cast<char>(p[0])))
                                                       : QStringLiteral("0x%1").arg(p[0], 2, 16, QLatin1Char('0'));
  return letter + QString::number(p[1]);
}

// A teardown waits for the nested waits of a command, a scan or the
// first-contact version read to return; it looks again this often.
constexpr int TeardownRetryMs = 10;

}  // namespace

LineWorker::LineWorker(const Setup& setup, QObject* parent) : QObject(parent), setup_(setup) {
  rescanTimer_.setParent(this);
  connect(&rescanTimer_, &ClockTimer::timeout, this, [this] { rescanDue_ = true; });
}

LineWorker::~LineWorker() = default;

DetectorBus* LineWorker::simulatedBus() const { return lineSetup_ ? lineSetup_->bus() : nullptr; }

QDateTime LineWorker::now() const { return TimeSource::current().currentDateTime().toUTC(); }

LineWorker::Tracked& LineWorker::tracked(uint8_t address) {
  auto it = detectors_.find(address);
  if (it == detectors_.end()) {
    Tracked t;
    t.state.line = setup_.line.name;
    t.state.address = address;
    it = detectors_.insert(address, t);
  }
  return it.value();
}

void LineWorker::start() {
  QDir().mkpath(setup_.dataDir);
  params_.dataDir = setup_.dataDir;

  CommandLine::Options options;
  options.port = setup_.line.device;
  options.simulate = setup_.line.simulate;
  options.scenario = setup_.line.scenario;
  options.dataDir = setup_.dataDir;
  QString error;
  lineSetup_ = LineSetup::fromOptions(options, &error);
  if (!lineSetup_) {
    emit failed(name(), error);
    return;
  }
  line_ = lineSetup_->createLine(0);
  comm_ = std::make_unique<Communication>(line_.get());
  keeper_ = new LineKeeper(line_.get(), this);
  connect(line_.get(), &SerialLine::lineLost, this,
          [this](const QString& reason) { emit problem(name(), QStringLiteral("line lost: ") + reason); });
  connect(keeper_, &LineKeeper::lineRestored, this,
          [this] { emit problem(name(), QStringLiteral("line back: ") + line_->description()); });

  // As the main window starts: the per-character time of this run, then
  // the tuning file of this line's folder.
  comm_->g_CharTime = CommTuning::StartValue;
  params_.TuneActive = false;
  params_.TuneSteps = 0;
  params_.MasterMode = false;
  params_.LongStatusReply = false;
  params_.IdentDone = false;
  tuning_ = std::make_unique<CommTuning>(params_, *comm_);
  tuning_->loadAtStartup();

  QString reason;
  if (!line_->open(&reason)) {
    emit problem(name(), QStringLiteral("cannot open %1: %2; trying again every second")
                             .arg(line_->description(), reason));
    // The keeper reopens a line that reported itself lost; a converter
    // missing at start is the same case.
    emit line_->lineLost(reason);
  }

  view_ = std::make_unique<HeadlessView>(params_, *comm_, [this](const HeadlessView::Reply& r) {
    onReply(r.address, r.status, r.pair, r.bytes, r.count);
  });
  poller_ = std::make_unique<StatusPoller>(params_, *comm_, *tuning_, *view_);
  connect(poller_.get(), &StatusPoller::cycleFinished, this, &LineWorker::onCycleFinished);

  addresses_ = setup_.addresses;
  if (setup_.scan) scan();
  if (stopping_) {
    teardown();
    return;
  }
  writeRing();
  if (setup_.rescanMinutes > 0) {
    rescanTimer_.setInterval(setup_.rescanMinutes * 60000);
    rescanTimer_.start();
  }
  if (!addresses_.isEmpty()) poller_->PollDetector();
}

bool LineWorker::writeRing() {
  // NetFile.txt of this line's folder holds the ring, as the address
  // selection dialog would write it; the loop rereads it at each restart.
  QStringList lines = NetFile::defaultLines();
  lines[0] = addresses_.isEmpty() ? QStringLiteral("0") : QStringLiteral("1");
  for (uint8_t a : addresses_) lines[a] = QStringLiteral("1");
  QString error;
  const bool written = TextFile::writeLines(params_.filePath(DataFiles::NetFile), lines, &error);
  if (!written) emit problem(name(), QStringLiteral("cannot write %1: %2").arg(params_.filePath(DataFiles::NetFile), error));
  // Without the file the ring is built from the selection held in memory.
  params_.NetMode = addresses_.isEmpty() ? 0 : 1;
  params_.NetSel.fill(0);
  for (uint8_t a : addresses_) params_.NetSel[a - 1] = 1;
  view_->setAddressText(addresses_.isEmpty() ? QString() : QString::number(addresses_.first()));
  return written;
}

void LineWorker::scan() {
  ++busy_;
  LineScan lineScan(*comm_);
  lineScan.setRange(setup_.scanFirst, setup_.scanLast);
  runningScan_ = &lineScan;
  lineScan.run();
  runningScan_ = nullptr;
  for (const ScanEntry& e : lineScan.found())
    if (e.kind == ScanEntry::Kind::Detector && !addresses_.contains(e.address)) addresses_ << e.address;
  std::sort(addresses_.begin(), addresses_.end());
  QList<int> list;
  for (uint8_t a : addresses_) list << a;
  emit addressesFound(name(), list);
  --busy_;
}

void LineWorker::onReply(uint8_t address, const DecodedStatus& status, const std::array<uint8_t, 2>& pair,
                         const std::array<uint8_t, 257>& bytes, int16_t count) {
  Tracked& t = tracked(address);
  t.reply = bytes;
  t.replyCount = count;
  const QDateTime time = now();
  // The detector log's rule, kept per detector: a new pair is a change, and
  // it is told when its letter is a letter.
  if (pair != t.lastPair) {
    const QString previous = pairText(t.lastPair);
    t.lastPair = pair;
    if (isAsciiLetter(pair[0])) {
      StatusChange change;
      change.line = name();
      change.address = address;
      change.previous = previous;
      change.status = pairText(pair);
      change.description = status.description.value_or(QString());
      change.sequence = ++t.sequence;
      change.time = time;
      emit statusChanged(change);
    }
  }
  DetectorState next = t.state;
  next.model = status.modelName;
  next.serial = status.serialText;
  next.letter = QString(QChar::fromLatin1(static_cast<char>(pair[0])));
  next.number = pair[1];
  next.description = status.description.value_or(QString());
  next.link = DetectorState::Link::Good;
  next.time = time;
  publishIfChanged(t, next);
}

void LineWorker::publishIfChanged(Tracked& t, const DetectorState& next) {
  if (next.sameAs(t.state) && t.state.time.isValid()) return;
  t.state = next;
  emit stateChanged(next);
}

void LineWorker::onCycleFinished(bool success) {
  ++polls_;
  const uint8_t address = params_.DetAddr;
  Tracked& t = tracked(address);
  if (!success && params_.FailCount[address] >= StatusPoller::FailuresBeforeDisconnection) {
    // What the window shows on a disconnection; the model and serial of
    // the last reply stay, so that the control room knows which one it is.
    DetectorState next = t.state;
    next.letter = QStringLiteral("D");
    next.number = -1;
    next.description = QStringLiteral("Disconnection");
    next.link = DetectorState::Link::Bad;
    next.time = now();
    publishIfChanged(t, next);
  }
  if (stopping_) return;
  runPendingCommands(address, success);
  if (rescanDue_ && busy_ == 0 && !stopping_) {
    rescanDue_ = false;
    scan();
    writeRing();
    if (!stopping_ && !addresses_.isEmpty()) poller_->PollDetector();
  }
}

void LineWorker::runCommand(const CommandRequest& request) {
  if (stopping_) return;
  if (!addresses_.contains(request.address)) {
    finishCommand(request, false, QStringLiteral("address %1 is not polled on line %2").arg(request.address).arg(name()));
    return;
  }
  // One command runs per poll of its detector; a flood from the plant is
  // answered at once rather than kept without end.
  if (pending_.size() >= MaxPendingCommands) {
    finishCommand(request, false,
                  QStringLiteral("not carried out: %1 commands are already waiting on line %2")
                      .arg(MaxPendingCommands)
                      .arg(name()));
    return;
  }
  pending_ << request;
}

void LineWorker::runPendingCommands(uint8_t address, bool success) {
  if (busy_ > 0) return;
  for (int i = 0; i < pending_.size(); ++i) {
    const CommandRequest request = pending_[i];
    if (request.address != address) continue;
    const DetectorState::Link link = tracked(address).state.link;
    // The secondary version read has no link check of its own; the others
    // need a detector that answers, and wait for its next good poll.
    const bool ready = request.kind == CommandRequest::Kind::SecondaryVersion ||
                       (success && link == DetectorState::Link::Good);
    if (!ready && link != DetectorState::Link::Bad) continue;
    pending_.removeAt(i);
    if (ready)
      execute(request);
    else
      finishCommand(request, false, QStringLiteral("not carried out: the detector does not answer (link bad)"));
    // One command per poll, so that polling goes on between commands.
    return;
  }
}

void LineWorker::execute(const CommandRequest& request) {
  ++busy_;
  Tracked& t = tracked(request.address);
  GatewayCommandView view(t.state);
  // The BIT refusal reads the model family from the last status reply in
  // the buffer: this detector's, not the last one the ring polled.
  comm_->RxBuf = t.reply;
  comm_->RxCount = t.replyCount;
  const auto [ok, text] = carryOut(request, view);
  finishCommand(request, ok, text);
  --busy_;
}

std::pair<bool, QString> LineWorker::carryOut(const CommandRequest& request, GatewayCommandView& view) {
  const QString linkNotGood = QStringLiteral("not carried out: the link is not good");
  // The polling loop stays still until the command is done.
  CommandScope scope(*comm_);
  // A command first takes in "the status reply in flight", as a button
  // pressed in the middle of a poll does. Here it runs between two polls,
  // so a status request goes out first: its reply is that one, and the
  // command's first wait ends with it rather than with a 0.9 s time-out.
  const auto statusInFlight = [&] {
    comm_->CmdCode = Frames::CmdStatus;
    comm_->SendCommand(request.address, comm_->CmdCode);
  };
  // The exchanges alone, without the buttons' three-second displays: the
  // result goes out at once and polling goes on.
  switch (request.kind) {
    case CommandRequest::Kind::Bit: {
      statusInFlight();
      const ManualBit::Outcome outcome = ManualBit(params_, *comm_, view).requestBit();
      switch (outcome) {
        case ManualBit::Outcome::Confirmed:
          return {true, QStringLiteral("BIT is performed!")};
        case ManualBit::Outcome::NoBitModel:
          // Refused before the status reply was taken: it is taken here,
          // so that it does not land in the next poll.
          comm_->ReceiveReply();
          return {false, view.said()};
        case ManualBit::Outcome::InAlarm:
        case ManualBit::Outcome::NoReply:
        case ManualBit::Outcome::NotConfirmed:
          return {false, view.said()};
        case ManualBit::Outcome::Busy:
          return {false, QStringLiteral("not carried out: a version read is running")};
        case ManualBit::Outcome::LinkNotGood:
          return {false, linkNotGood};
        case ManualBit::Outcome::NoAddress:
          break;
      }
      return {false, QStringLiteral("not carried out: no address")};
    }
    case CommandRequest::Kind::Version: {
      FirmwareVersions versions(params_, *comm_, view);
      // As the button: the primary read only while the link is good.
      if (!versions.linkGood()) return {false, linkNotGood};
      statusInFlight();
      const auto text = versions.readPrimary();
      return text ? std::pair{true, *text} : std::pair{false, view.said()};
    }
    case CommandRequest::Kind::SecondaryVersion: {
      statusInFlight();
      const auto text = FirmwareVersions(params_, *comm_, view).readSecondary();
      return text ? std::pair{true, *text} : std::pair{false, view.said()};
    }
  }
  return {false, QString()};
}

void LineWorker::finishCommand(const CommandRequest& request, bool ok, const QString& text) {
  CommandResult result;
  result.request = request;
  result.ok = ok;
  result.text = text;
  result.time = now();
  emit commandFinished(result);
}

void LineWorker::stop() {
  stopping_ = true;
  pending_.clear();
  if (view_) view_->setAddressText(QString());
  if (runningScan_) runningScan_->stop();
  teardown();
}

void LineWorker::teardown() {
  if (tornDown_) return;
  if (busy_ > 0 || EventWait::depth() > 0) {
    ClockTimer::singleShot(TeardownRetryMs, this, [this] { teardown(); });
    return;
  }
  tornDown_ = true;
  rescanTimer_.stop();
  poller_.reset();
  view_.reset();
  delete keeper_;
  keeper_ = nullptr;
  tuning_.reset();
  comm_.reset();
  if (line_ && line_->isOpen()) line_->close();
  line_.reset();
  lineSetup_.reset();
  emit stopped();
  if (thread() != QCoreApplication::instance()->thread()) thread()->quit();
}
