#include "DetectorLine.h"

#include "commands/CommandExchanges.h"
#include "commands/ManualBit.h"
#include "commands/SetupTable.h"
#include "common/FileExists.h"
#include "common/TimeSource.h"
#include "link/CommTuning.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LineKeeper.h"
#include "link/SerialLine.h"
#include "monitoring/ModelTable.h"
#include "monitoring/MonitorView.h"
#include "monitoring/StatusChangeRule.h"
#include "monitoring/StatusDecoder.h"
#include "monitoring/StatusPoller.h"

#include <QMutexLocker>

QString DetectorRequest::kindName(Kind kind) {
  switch (kind) {
    case Kind::Status:
      return QStringLiteral("status");
    case Kind::Bit:
      return QStringLiteral("bit");
    case Kind::PrimaryVersion:
      return QStringLiteral("version");
    case Kind::SecondaryVersion:
      return QStringLiteral("secondaryVersion");
    case Kind::SetupRead:
      return QStringLiteral("setupRead");
    case Kind::SetupWrite:
      return QStringLiteral("setupWrite");
    case Kind::AddressChange:
      return QStringLiteral("address");
    case Kind::Scan:
      return QStringLiteral("scan");
    case Kind::Survey:
      return QStringLiteral("survey");
  }
  return QString();
}

// What the polling loop reports goes into the snapshots, and what a display
// follows besides them goes out as signals, at the moment the loop reports
// it (a display then draws exactly when the loop's own view would have).
// The loop asks for "the address box" only to know whether there is
// anything to poll.
class DetectorLine::PollSink : public MonitorView {
 public:
  explicit PollSink(DetectorLine& line) : line_(line) {}
  QString addressText() const override { return addressText_; }
  void setAddressText(const QString& text) override { addressText_ = text; }
  void showStatus(const DecodedStatus& status) override {
    // Read at the moment the loop shows it: the first-contact version read
    // reuses the receive buffer right after.
    // In master mode the request goes to everybody: the reply names the
    // detector it is about.
    const uint8_t address = line_.params_.MasterMode ? StatusDecoder::replyAddress(line_.comm_->RxBuf)
                                                     : line_.params_.DetAddr;
    line_.takeStatus(address, status, line_.params_.LongStatusReply);
  }
  // Both follow from the snapshot: good with every status reply, bad from
  // the third poll in a row without one.
  void showLinkGood() override {}
  void showDisconnection() override {}
  void clearStatusLabels() override { emit line_.firstContact(line_.params_.DetAddr); }
  void setTitle(const QString& title) override { emit line_.titleDue(title); }
  void setTuningLabelVisible(bool visible) override { emit line_.tuningShown(visible); }

 private:
  DetectorLine& line_;
  QString addressText_;
};

DetectorLine::DetectorLine(QString name, QString dataDir, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      params_(ownState_),
      ownComm_(std::make_unique<Communication>()),
      comm_(ownComm_.get()) {
  qRegisterMetaType<DetectorSnapshot>();
  qRegisterMetaType<DetectorRequest>();
  qRegisterMetaType<DetectorResult>();
  params_.dataDir = std::move(dataDir);
  // As the main window starts: the per-character time of this run, then
  // the tuning file of the line's folder.
  comm_->g_CharTime = CommTuning::StartValue;
  params_.TuneActive = false;
  params_.TuneSteps = 0;
  params_.MasterMode = false;
  params_.LongStatusReply = false;
  params_.IdentDone = false;
  tuning_ = std::make_unique<CommTuning>(params_, *comm_);
  sink_ = std::make_unique<PollSink>(*this);
  poller_ = std::make_unique<StatusPoller>(params_, *comm_, *tuning_, *sink_);
  poller_->setRingInMemory(true);
  connect(poller_.get(), &StatusPoller::cycleFinished, this, &DetectorLine::onCycleFinished);
}

DetectorLine::DetectorLine(QString name, Parameters& programState, Communication& link, QObject* parent)
    : QObject(parent), name_(std::move(name)), params_(programState), comm_(&link) {
  qRegisterMetaType<DetectorSnapshot>();
  qRegisterMetaType<DetectorRequest>();
  qRegisterMetaType<DetectorResult>();
  // The program's start-up has set the character time and the flags, and
  // its load step reads CommTune.txt through tuning().
  tuning_ = std::make_unique<CommTuning>(params_, *comm_);
  sink_ = std::make_unique<PollSink>(*this);
  poller_ = std::make_unique<StatusPoller>(params_, *comm_, *tuning_, *sink_);
  connect(poller_.get(), &StatusPoller::cycleFinished, this, &DetectorLine::onCycleFinished);
}

SerialLine* DetectorLine::serialLine() const { return comm_->line(); }

void DetectorLine::setAddressText(const QString& text) { sink_->setAddressText(text); }

void DetectorLine::activate() { poller_->Form_Activate(); }

void DetectorLine::restartPolling() { poller_->PollDetector(); }

DetectorLine::~DetectorLine() {
  poller_.reset();
  delete keeper_;
  keeper_ = nullptr;
  // The desktop's link engine outlives its line and keeps its port.
  if (line_) {
    comm_->setLine(nullptr);
    if (line_->isOpen()) line_->close();
  }
}

Communication& DetectorLine::communication() { return *comm_; }

QDateTime DetectorLine::now() const { return TimeSource::current().currentDateTime().toUTC(); }

void DetectorLine::attach(std::unique_ptr<SerialLine> line, const LineSettings& settings, bool keepOpen) {
  delete keeper_;
  keeper_ = nullptr;
  comm_->setLine(nullptr);
  line_ = std::move(line);
  // Set before the port opens, so that the driver is asked for the
  // direction control as it opens.
  comm_->setLineSettings(settings);
  comm_->setLine(line_.get());
  if (FileExists(params_.filePath(DataFiles::CommTune))) tuning_->loadAtStartup();
  if (!line_) return;
  connect(line_.get(), &SerialLine::lineLost, this,
          [this](const QString& reason) { emit lineProblem(QStringLiteral("line lost: ") + reason); });
  if (keepOpen) {
    keeper_ = new LineKeeper(line_.get(), this);
    connect(keeper_, &LineKeeper::lineRestored, this,
            [this] { emit lineProblem(QStringLiteral("line back: ") + line_->description()); });
  }
}

bool DetectorLine::open(QString* reason) {
  if (!line_) {
    if (reason) *reason = QStringLiteral("no port");
    return false;
  }
  QString why;
  if (line_->open(&why)) return true;
  if (reason) *reason = why;
  // The keeper reopens a line that reported itself lost; a converter
  // missing at start is the same case.
  if (keeper_) emit line_->lineLost(why);
  return false;
}

void DetectorLine::close() {
  stopPolling();
  if (line_ && line_->isOpen()) line_->close();
}

void DetectorLine::setAddresses(const QList<uint8_t>& addresses) {
  addresses_.clear();
  for (uint8_t a : addresses)
    if (a >= 1 && a <= 247 && !addresses_.contains(a)) addresses_ << a;
  std::sort(addresses_.begin(), addresses_.end());
  params_.NetMode = addresses_.isEmpty() ? 0 : 1;
  params_.NetSel.fill(0);
  for (uint8_t a : addresses_) params_.NetSel[a - 1] = 1;
  {
    QMutexLocker lock(&mutex_);
    for (uint8_t a : addresses_)
      if (!snapshots_.contains(a)) {
        DetectorSnapshot s;
        s.line = name_;
        s.address = a;
        snapshots_.insert(a, s);
      }
  }
  sink_->setAddressText(addresses_.isEmpty() ? QString() : QString::number(addresses_.first()));
  if (!addresses_.isEmpty()) poller_->PollDetector();
}

QList<uint8_t> DetectorLine::addresses() const { return addresses_; }

void DetectorLine::stopPolling() {
  // An empty "address box" ends the loop at its next cycle start.
  sink_->setAddressText(QString());
}

bool DetectorLine::polling() const { return poller_->isRunning(); }

DetectorSnapshot DetectorLine::snapshot(uint8_t address) const {
  QMutexLocker lock(&mutex_);
  auto it = snapshots_.constFind(address);
  if (it != snapshots_.constEnd()) return *it;
  DetectorSnapshot s;
  s.line = name_;
  s.address = address;
  return s;
}

QList<DetectorSnapshot> DetectorLine::snapshots() const {
  QMutexLocker lock(&mutex_);
  QList<DetectorSnapshot> list = snapshots_.values();
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  return list;
}

int DetectorLine::pendingRequests() const {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(pending_.size()) + running_;
}

void DetectorLine::cancelRequests() {
  QMutexLocker lock(&mutex_);
  pending_.clear();
}

void DetectorLine::takeStatus(uint8_t address, const DecodedStatus& status, bool longLayout) {
  const auto pair = StatusDecoder::statusPair(comm_->RxBuf, longLayout);
  const QDateTime time = now();
  DetectorSnapshot before, after;
  {
    QMutexLocker lock(&mutex_);
    DetectorSnapshot& s = snapshots_[address];
    before = s;
    s.line = name_;
    s.address = address;
    s.longLayout = longLayout;
    s.family = StatusDecoder::familyByte(comm_->RxBuf);
    s.replyAddress = StatusDecoder::replyAddress(comm_->RxBuf);
    s.modelCode = status.modelCode;
    s.model = status.modelName;
    s.serialNo = status.serialNo;
    s.serial = status.serialText;
    s.letter = status.letter;
    // A code without a table entry has no description of its own.
    s.description = status.description.value_or(QString());
    s.failures = 0;
    s.link = DetectorSnapshot::Link::Good;
    s.lastGood = time;
    ++s.pollsOk;
    const bool change = !before.answered() || StatusChangeRule::isChange(before.raw, pair);
    s.raw = pair;
    if (change && StatusChangeRule::isRecorded(pair)) {
      s.lastChange = time;
      ++s.changes;
    }
    after = s;
  }
  if (before.answered() && (before.model != after.model || before.serial != after.serial))
    emit identityChanged(after, before.model, before.serial);
  if (before.link != DetectorSnapshot::Link::Good) emit linkChanged(after);
  if (after.changes != before.changes) emit statusChanged(after, before.status());
  emit statusReceived(after);
}

void DetectorLine::takeFailure(uint8_t address, int failures) {
  DetectorSnapshot after;
  bool linkLost = false;
  {
    QMutexLocker lock(&mutex_);
    DetectorSnapshot& s = snapshots_[address];
    s.line = name_;
    s.address = address;
    s.failures = failures;
    ++s.pollsFailed;
    if (failures >= StatusPoller::FailuresBeforeDisconnection && s.link != DetectorSnapshot::Link::Bad) {
      s.link = DetectorSnapshot::Link::Bad;
      linkLost = true;
    }
    after = s;
  }
  if (linkLost) emit linkChanged(after);
}

void DetectorLine::onCycleFinished(bool success) {
  ++pollCycles_;
  const uint8_t address = params_.DetAddr;
  if (!success) takeFailure(address, params_.FailCount[address]);
  emit pollFinished(address, success);
  runNextRequest();
}

void DetectorLine::submit(const DetectorRequest& request) {
  {
    QMutexLocker lock(&mutex_);
    if (static_cast<int>(pending_.size()) < MaxPendingRequests) {
      pending_.push_back(request);
      lock.unlock();
      // Between two polls when the line polls; at once when it does not.
      QMetaObject::invokeMethod(
          this, [this] { if (!poller_->isRunning()) runNextRequest(); }, Qt::QueuedConnection);
      return;
    }
  }
  DetectorResult result;
  result.request = request;
  result.outcome = DetectorResult::Outcome::Refused;
  result.text = QStringLiteral("not carried out: %1 requests are already waiting on line %2")
                    .arg(MaxPendingRequests)
                    .arg(name_);
  result.snapshot = snapshot(request.address);
  result.time = now();
  emit requestFinished(result);
}

void DetectorLine::runNextRequest() {
  DetectorRequest request;
  {
    QMutexLocker lock(&mutex_);
    // One request per finished cycle, so that polling goes on between
    // requests; a request never runs inside another's waits.
    if (running_ > 0 || pending_.empty()) return;
    // A detector of the ring that has not been polled yet is asked first by
    // the ring: what the request decides on (its family, its status) is not
    // known before.
    const bool polling = poller_->isRunning();
    const auto ready = std::find_if(pending_.begin(), pending_.end(), [&](const DetectorRequest& r) {
      return !polling || !addresses_.contains(r.address) ||
             snapshots_.value(r.address).link != DetectorSnapshot::Link::Unknown;
    });
    if (ready == pending_.end()) return;
    request = *ready;
    pending_.erase(ready);
  }
  run(request);
  // Without polling nothing else would start the next one.
  if (!poller_->isRunning())
    QMetaObject::invokeMethod(this, &DetectorLine::runNextRequest, Qt::QueuedConnection);
}

DetectorResult DetectorLine::run(const DetectorRequest& request) {
  {
    QMutexLocker lock(&mutex_);
    ++running_;
  }
  DetectorResult result;
  {
    // The poll's reply in flight comes in first; the poll stays still
    // until the request is done, then goes on with its next cycle.
    WholeExchange exchange(*comm_);
    result = carryOut(request);
  }
  {
    QMutexLocker lock(&mutex_);
    --running_;
  }
  emit requestFinished(result);
  return result;
}

DetectorResult DetectorLine::finish(DetectorResult result) {
  result.snapshot = snapshot(result.request.address);
  result.time = now();
  return result;
}

DetectorResult DetectorLine::carryOut(const DetectorRequest& request) {
  DetectorResult result;
  result.request = request;
  // A scan and a survey ask on regardless: each address then tells its own
  // "line closed", with its time, as the report and the scan list show it.
  const bool wholeLine = request.kind == DetectorRequest::Kind::Scan || request.kind == DetectorRequest::Kind::Survey;
  if (!wholeLine && (!comm_->line() || !comm_->line()->isOpen())) {
    result.outcome = DetectorResult::Outcome::NoAnswer;
    result.text = QStringLiteral("not carried out: the port is closed");
    result.exchange.outcome = ExchangeOutcome::LineClosed;
    result.exchange.address = request.address;
    return finish(result);
  }
  switch (request.kind) {
    case DetectorRequest::Kind::Status:
      return finish(statusRead(result));
    case DetectorRequest::Kind::Bit:
      return finish(bit(result));
    case DetectorRequest::Kind::PrimaryVersion:
    case DetectorRequest::Kind::SecondaryVersion:
      return finish(versionRead(result));
    case DetectorRequest::Kind::SetupRead:
      return finish(setupRead(result));
    case DetectorRequest::Kind::SetupWrite:
      return finish(setupWrite(result));
    case DetectorRequest::Kind::AddressChange:
      return finish(addressChange(result));
    case DetectorRequest::Kind::Scan:
      return finish(scan(result));
    case DetectorRequest::Kind::Survey:
      return finish(survey(result));
  }
  return finish(result);
}

namespace {

// Why an exchange gave nothing usable, as the status line words it.
QString trouble(const ExchangeResult& r) {
  return r.outcome == ExchangeOutcome::TimeOut ? QStringLiteral("no reply") : r.text();
}

DetectorResult refused(DetectorResult result, const QString& why) {
  result.outcome = DetectorResult::Outcome::Refused;
  result.text = why;
  return result;
}

}  // namespace

DetectorResult DetectorLine::statusRead(DetectorResult result) {
  const uint8_t address = result.request.address;
  comm_->CmdCode = Frames::CmdStatus;
  comm_->SendCommand(address, comm_->CmdCode);
  const bool valid = comm_->ReceiveReply() == 1;
  result.exchange = comm_->lastExchange();
  if (!valid || !StatusDecoder::ReplyLongEnough(comm_->RxCount)) {
    result.outcome = DetectorResult::Outcome::NoAnswer;
    result.text = valid ? QStringLiteral("a reply of %1 bytes is too short for a status").arg(comm_->RxCount)
                        : trouble(result.exchange);
    // Address 0 reaches every detector: replies that fail their check or
    // run longer than one are several answers laid over each other, not a
    // bad line.
    const ExchangeOutcome o = result.exchange.outcome;
    if (address == 0 && (o == ExchangeOutcome::BadCheck || o == ExchangeOutcome::TooLong))
      result.text = QStringLiteral("several detectors answered at once (address 0 reaches every detector on the "
                                   "line): ask each address, or scan the line");
    return result;
  }
  bool longLayout = false;
  const DecodedStatus decoded = StatusDecoder::decodeDetached(comm_->RxBuf, comm_->RxCount, &longLayout);
  // Address 0 reaches whoever is on the line; the reply names who answered.
  const uint8_t answered = address == 0 ? StatusDecoder::replyAddress(comm_->RxBuf) : address;
  result.request.address = answered;
  takeStatus(answered, decoded, longLayout);
  result.outcome = DetectorResult::Outcome::Done;
  result.text = snapshot(answered).status();
  return result;
}

DetectorResult DetectorLine::bit(DetectorResult result) {
  const DetectorSnapshot s = snapshot(result.request.address);
  // Decided on what the detector last said, as the button decides on the
  // window: the family of its last reply and its status letter.
  if (!s.answered()) return refused(result, QStringLiteral("not carried out: the detector has not answered yet"));
  if (s.link == DetectorSnapshot::Link::Bad)
    return refused(result, QStringLiteral("not carried out: the detector does not answer (link bad)"));
  if (!ModelTable::hasManualBit(s.family)) return refused(result, QString::fromLatin1(ManualBit::NoBitText));
  if (s.letter == QLatin1String("A")) return refused(result, QString::fromLatin1(ManualBit::AlarmText));
  const CommandExchanges::Answer answer = CommandExchanges::bit(*comm_, result.request.address);
  result.exchange = comm_->lastExchange();
  if (answer.confirmed) {
    result.outcome = DetectorResult::Outcome::Done;
    result.text = QStringLiteral("BIT is performed!");
  } else if (answer.valid) {
    result = refused(result, QStringLiteral("BIT: not confirmed"));
  } else {
    result.outcome = DetectorResult::Outcome::NoAnswer;
    result.text = QStringLiteral("BIT: ") + trouble(result.exchange);
  }
  return result;
}

DetectorResult DetectorLine::versionRead(DetectorResult result) {
  const DetectorSnapshot s = snapshot(result.request.address);
  const bool primary = result.request.kind == DetectorRequest::Kind::PrimaryVersion;
  if (s.link == DetectorSnapshot::Link::Bad)
    return refused(result, QStringLiteral("not carried out: the detector does not answer (link bad)"));
  const uint8_t command = primary ? Frames::CmdPrimaryVersion : Frames::CmdSecondaryVersion;
  // The secondary micro answers through the primary one and may miss a
  // request; it is asked up to three times, as the button does.
  const int attempts = primary ? 1 : 3;
  std::optional<QString> text;
  for (int i = 0; i < attempts && !text; ++i)
    text = CommandExchanges::version(*comm_, result.request.address, command, s.longLayout);
  result.exchange = comm_->lastExchange();
  if (text) {
    result.outcome = DetectorResult::Outcome::Done;
    result.text = *text;
  } else {
    result.outcome =
        result.exchange.outcome == ExchangeOutcome::Exception ? DetectorResult::Outcome::Refused : DetectorResult::Outcome::NoAnswer;
    result.text = (primary ? QStringLiteral("Version read: ") : QStringLiteral("Second version read: ")) +
                  trouble(result.exchange);
  }
  return result;
}

DetectorResult DetectorLine::setupRead(DetectorResult result) {
  const DetectorSnapshot s = snapshot(result.request.address);
  if (s.link == DetectorSnapshot::Link::Bad)
    return refused(result, QStringLiteral("not carried out: the detector does not answer (link bad)"));
  const auto data = CommandExchanges::readSetup(*comm_, result.request.address);
  result.exchange = comm_->lastExchange();
  if (!data) {
    if (result.exchange.ok()) return refused(result, QStringLiteral("Setup read: the reply holds no setup registers"));
    result.outcome = result.exchange.outcome == ExchangeOutcome::Exception ? DetectorResult::Outcome::Refused
                                                                           : DetectorResult::Outcome::NoAnswer;
    result.text = QStringLiteral("Setup read: ") + trouble(result.exchange);
    return result;
  }
  result.setupData = *data;
  result.setup = SetupCodec::FillSetupWindow(SetupRecord::fromReply(comm_->RxBuf.data()), s.modelCode, s.serialNo,
                                             QString::number(result.request.address), s.model, s.serial);
  result.outcome = DetectorResult::Outcome::Done;
  return result;
}

DetectorResult DetectorLine::setupWrite(DetectorResult result) {
  const DetectorSnapshot s = snapshot(result.request.address);
  if (s.link == DetectorSnapshot::Link::Bad)
    return refused(result, QStringLiteral("not carried out: the detector does not answer (link bad)"));
  const SetupChoices choices = result.request.setupChoices;
  comm_->CmdCode = Frames::CmdSetup;
  const bool confirmed = CommandExchanges::writeSetup(*comm_, [&choices] { return choices; });
  result.exchange = comm_->lastExchange();
  if (!confirmed) {
    result.outcome = result.exchange.outcome == ExchangeOutcome::Exception || result.exchange.ok()
                         ? DetectorResult::Outcome::Refused
                         : DetectorResult::Outcome::NoAnswer;
    result.text = QString::fromLatin1(SetupTable::NotConfirmedText);
    return result;
  }
  if (result.request.readBack) {
    const QString difference = CommandExchanges::setupReadBack(*comm_, choices);
    result.exchange = comm_->lastExchange();
    if (!difference.isEmpty()) {
      result.outcome = DetectorResult::Outcome::Differs;
      result.text = difference;
      return result;
    }
  }
  result.outcome = DetectorResult::Outcome::Done;
  return result;
}

DetectorResult DetectorLine::addressChange(DetectorResult result) {
  const uint8_t from = result.request.address;
  const uint8_t to = result.request.newAddress;
  if (to < 1 || to > 247) return refused(result, QStringLiteral("Invalid Address. Change is not Saved!"));
  const DetectorSnapshot s = snapshot(from);
  if (to != from && result.request.refuseOccupied) {
    const QString occupied = CommandExchanges::occupiedSentence(*comm_, to);
    if (!occupied.isEmpty()) {
      result.exchange = comm_->lastExchange();
      return refused(result, occupied + QStringLiteral(" The address was not changed."));
    }
  }
  CommandExchanges::writeAddress(*comm_, QString::number(from), QString::number(to));
  // Followed to the new address even unconfirmed: what answers there says
  // whether the detector took it.
  const CommandExchanges::Verdict verdict = CommandExchanges::addressVerdict(*comm_, to, s.serial);
  result.exchange = comm_->lastExchange();
  result.text = verdict.text;
  result.text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  result.outcome = verdict.confirmed ? DetectorResult::Outcome::Done : DetectorResult::Outcome::Refused;
  if (verdict.confirmed) {
    // The detector lives at its new address now; what was known of it
    // moves along.
    QMutexLocker lock(&mutex_);
    DetectorSnapshot moved = snapshots_.value(from, s);
    moved.address = to;
    snapshots_.remove(from);
    snapshots_.insert(to, moved);
    result.request.address = to;
  }
  return result;
}

DetectorResult DetectorLine::scan(DetectorResult result) {
  LineScan lineScan(*comm_);
  lineScan.setRange(result.request.address, std::max(result.request.address, result.request.lastAddress));
  if (result.request.waitMs > 0) lineScan.setWaitMs(result.request.waitMs);
  connect(&lineScan, &LineScan::addressTried, this, &DetectorLine::scanProgress);
  runningScan_ = &lineScan;
  // A stop asked for before the scan began ends it before its first
  // question.
  if (stopScanDue_.exchange(false)) lineScan.stop();
  result.complete = lineScan.run();
  runningScan_ = nullptr;
  stopScanDue_ = false;
  result.found = lineScan.found();
  result.outcome = DetectorResult::Outcome::Done;
  result.text = result.complete ? QStringLiteral("%1 found").arg(result.found.size())
                                : QStringLiteral("stopped; %1 found before").arg(result.found.size());
  return result;
}

DetectorResult DetectorLine::survey(DetectorResult result) {
  DetectorSurvey asker(*comm_);
  const SurveyedDetector d = result.request.scanned ? asker.complete(*result.request.scanned)
                                                    : asker.survey(result.request.address);
  result.survey = d;
  result.exchange = comm_->lastExchange();
  if (d.answered) {
    result.outcome = DetectorResult::Outcome::Done;
    result.text = d.status;
  } else {
    result.outcome = DetectorResult::Outcome::NoAnswer;
    result.text = d.foundByScan ? d.foundByScan->description : trouble(result.exchange);
  }
  return result;
}

void DetectorLine::stopScan() {
  stopScanDue_ = true;
  // On the line's thread at once (a scan polls its events while it waits),
  // from another one at the scan's next wait.
  QMetaObject::invokeMethod(this, [this] {
    if (runningScan_) {
      stopScanDue_ = false;
      runningScan_->stop();
    }
  });
}
