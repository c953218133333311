/*
 * Runs the gateway's side of the broker link: it publishes detector states, status changes,
 * statistics and command results, and takes commands and requests from the broker. Status changes
 * go into the journal once useJournal has set one, and otherwise into the in-memory EventQueue.
 * sendJournal and flush hand them to the publisher while fewer than InflightWindow messages wait
 * for acknowledgement, and the publisher's acknowledgement signals call them again. onConnected
 * republishes the retained states and conditions and restarts both flows after every connection. A
 * command passes checks on size, --allow-commands, retention, parsing, age, line and one BIT per
 * detector before commandRequested is emitted, and onCommandResult frees the BIT slot.
 */
#include "Gateway.h"

#include "GatewayMessages.h"
#include "Publisher.h"
#include "common/TimeSource.h"

#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcGateway, "flamedesk.gateway")

namespace {

QDateTime utcNow() { return TimeSource::current().currentDateTime().toUTC(); }

// Key of one detector, "L1/7" for address 7 on line L1; onState builds the same form for states_.
QString detectorKey(const QString& line, uint8_t address) { return line + '/' + QString::number(address); }

// Command topics told once each at most, so that a flood of retained
// commands on ever new topics cannot fill the journal or the memory.
constexpr int MaxRetainedTopicsTold = 100;

}  // namespace

Gateway::Gateway(const Config& config, Publisher& publisher, QObject* parent)
    : QObject(parent), config_(config), publisher_(publisher), queue_(config.queue) {
  connect(&publisher_, &Publisher::connected, this, &Gateway::onConnected);
  // Each acknowledgement calls flush, so queued changes move as soon as the inflight window has
  // room.
  connect(&publisher_, &Publisher::acknowledged, this, &Gateway::flush);
  connect(&publisher_, &Publisher::messageReceived, this, &Gateway::onMessage);
  connect(&publisher_, &Publisher::messageTooLarge, this, &Gateway::onTooLarge);
  connect(&publisher_, &Publisher::takenOver, this, &Gateway::onTakenOver);
  // A refused publication is not retried; it is reported through gaveUp with 1, while takeovers
  // use 3.
  connect(&publisher_, &Publisher::publishDenied, this, [this](const QString& topic, const QString& reason) {
    emit gaveUp(QStringLiteral("the broker refused the publication on %1: %2; this broker user may not write the "
                               "topics of site %3 (see the broker's ACL)")
                    .arg(topic, reason, config_.site),
                1);
  });
  connect(&publisher_, &Publisher::messageAcknowledged, this, &Gateway::onMessageAcknowledged);
  connect(&publisher_, &Publisher::disconnected, this, [](const QString& reason) {
    qCWarning(lcGateway).noquote() << "broker connection lost:" << reason
                                   << "- polling goes on, status changes are queued";
  });
  statsTimer_.setParent(this);
  // Single-shot: publishStats arms it only for the time left until statistics may go out again.
  statsTimer_.setSingleShot(true);
  connect(&statsTimer_, &ClockTimer::timeout, this, &Gateway::publishStatsNow);
  commandLogTimer_.setParent(this);
  // logCommandCounts runs at each interval and reports the counts gathered since the last one.
  commandLogTimer_.setInterval(CommandLogIntervalMs);
  connect(&commandLogTimer_, &ClockTimer::timeout, this, &Gateway::logCommandCounts);
  commandLogTimer_.start();
}

// Keeps only the takeover times inside TakeoverWindowMs. With a 60 s window and takeovers at 0, 10
// and 70 s, the first is removed at the third, leaving 2. Once TakeoversToGiveUp remain, the
// gateway gives up with 3 rather than keep taking the session back.
void Gateway::onTakenOver() {
  const auto now = TimeSource::current().now();
  takeovers_ << now;
  while (!takeovers_.isEmpty() && now - takeovers_.first() > std::chrono::milliseconds(TakeoverWindowMs))
    takeovers_.removeFirst();
  qCWarning(lcGateway).noquote() << "the broker ended the connection: another client connected with this gateway's "
                                    "client id and took its session";
  if (takeovers_.size() >= TakeoversToGiveUp)
    emit gaveUp(QStringLiteral("thrown off the broker %1 times in %2 s by another client with the same client id "
                               "(another gateway with the same site and lines, or the same broker user where the "
                               "broker ties the client id to the user): stopping rather than throwing each other "
                               "off; give each gateway its own broker user or --client-id")
                    .arg(takeovers_.size())
                    .arg(TakeoverWindowMs / 1000),
                3);
}

// Switches status changes to the journal. Drops counted before this are taken as already told, and
// the ConditionBook writes into the same journal. Each entry the book writes triggers sendJournal,
// and the timer calls flushDelivered every second.
void Gateway::useJournal(Alarms::Journal& journal) {
  journal_ = &journal;
  journalDroppedSeen_ = journal.droppedTotal();
  book_ = std::make_unique<ConditionBook>(config_.site, journal, this);
  connect(book_.get(), &ConditionBook::written, this, [this](const Alarms::JournalEntry& e) {
    // Not journaled (the journal failed): published all the same.
    if (e.id == 0 && publisher_.isConnected()) publisher_.publish(e.topic, e.payload, e.qos, e.retain);
    sendJournal();
  });
  markTimer_.setInterval(1000);
  connect(&markTimer_, &ClockTimer::timeout, this, [this] { journal_->flushDelivered(); });
  markTimer_.start();
}

// True only when nothing is left anywhere: the memory queue, the publisher's unacknowledged
// messages and, with a journal, its pending entries.
bool Gateway::allDelivered() const {
  return queue_.empty() && publisher_.unacknowledged() == 0 && (!journal_ || journal_->pendingCount() == 0);
}

void Gateway::onSnapshot(const DetectorSnapshot& snapshot) {
  // Without a journal there is no condition book, and snapshots are not used here.
  if (book_) book_->observe(snapshot);
}

void Gateway::sendJournal() {
  if (!journal_) return;
  // Each change in the journal's dropped total is logged once and pushed into the statistics, even
  // while disconnected, though publishStats then does nothing.
  if (journal_->droppedTotal() != journalDroppedSeen_) {
    journalDroppedSeen_ = journal_->droppedTotal();
    qCWarning(lcGateway).noquote() << "journal full:" << journalDroppedSeen_
                                   << "entries dropped so far, the oldest first";
    publishStats();
  }
  // Only the hand-over needs the connection; the drop check above runs regardless.
  if (!publisher_.isConnected()) return;
  // Fills the free slots of the window: with a window of 10 and 7 unacknowledged, it asks for 3
  // entries after lastHanded_.
  while (publisher_.unacknowledged() < InflightWindow) {
    const QList<Alarms::JournalEntry> next =
        journal_->pending(InflightWindow - publisher_.unacknowledged(), lastHanded_);
    if (next.isEmpty()) return;
    for (const Alarms::JournalEntry& e : next) {
      int id = 0;
      // A refused hand-over stops here; lastHanded_ stays on the last entry taken, so the next
      // call resumes after it.
      if (!publisher_.publishTracked(e.topic, e.payload, e.retain, &id)) return;
      lastHanded_ = e.id;
      // Only a nonzero message id is tracked; handed_ maps it to the journal entry so that
      // onMessageAcknowledged can mark that entry delivered.
      if (id != 0) handed_.insert(id, e.id);
    }
  }
}

// An acknowledgement for an id not in handed_ is ignored, for example a plain publish. A known one
// marks its entry delivered and frees a slot, so sendJournal runs again.
void Gateway::onMessageAcknowledged(int id) {
  if (!journal_) return;
  const auto it = handed_.constFind(id);
  if (it == handed_.cend()) return;
  journal_->markDelivered(it.value());
  handed_.erase(it);
  sendJournal();
}

// Uses journal_ and book_, both set by useJournal; onConnected calls it only when a journal is
// set.
void Gateway::republishConditions() {
  // What waits in the journal goes out after this; a condition whose
  // latest word waits there is left to it, so that the retained message
  // ends on the latest.
  QSet<QString> waiting;
  // Collects the topics of all pending entries; only the topics are kept.
  for (const Alarms::JournalEntry& e : journal_->pending(1000000, 0)) waiting.insert(e.topic);
  for (const Alarms::Condition& c : book_->conditions()) {
    const QString topic = Alarms::conditionTopic(config_.site, c.line, c.address, c.cls);
    if (!waiting.contains(topic)) publisher_.publish(topic, Alarms::conditionPayload(c), 1, true);
  }
}

// Publishes the online message and subscriptions first, then the retained states and conditions.
// The dropped report and statistics follow, and last come the queued changes and journal entries
// that fill the inflight window.
void Gateway::onConnected() {
  qCInfo(lcGateway).noquote() << "connected to the broker";
  publisher_.publish(GatewayMessages::gatewayTopic(config_.site), GatewayMessages::Online, 1, true);
  publisher_.subscribe(GatewayMessages::commandFilter(config_.site), 1);
  // The broker may have lost its retained messages (a restart without
  // persistence), and states changed while it was away.
  for (const QString& key : std::as_const(stateOrder_)) publishState(states_.value(key));
  if (journal_) {
    publisher_.subscribe(Alarms::requestFilter(config_.site), 1);
    republishConditions();
  }
  reportDropped();
  publishStats();
  flush();
  sendJournal();
}

void Gateway::publishState(const DetectorState& state) {
  publisher_.publish(GatewayMessages::detectorTopic(config_.site, state.line, state.address, QStringLiteral("state")),
                     GatewayMessages::statePayload(state), 1, true);
}

// A detector's first state fixes its place in stateOrder_, so onConnected republishes detectors in
// the order they were first seen; later states only replace the stored value.
void Gateway::onState(const DetectorState& state) {
  const QString key = state.line + '/' + QString::number(state.address);
  if (!states_.contains(key)) stateOrder_ << key;
  states_.insert(key, state);
  if (publisher_.isConnected()) publishState(state);
}

// With a journal the change is written there and sent from it. Only a failed append falls back to
// the memory queue, so a journal error does not lose the change.
void Gateway::onStatusChange(const StatusChange& change) {
  if (journal_) {
    Alarms::JournalEntry e;
    e.line = change.line;
    e.address = change.address;
    e.kind = QStringLiteral("status");
    e.time = change.time;
    e.receiveTime = utcNow();
    e.topic = GatewayMessages::detectorTopic(config_.site, change.line, change.address, QStringLiteral("event"));
    e.qos = 1;
    StatusChange c = change;
    // The sequence is the journal's: it goes on across restarts.
    if (journal_->append(e, [&](quint64 sequence) {
          c.sequence = sequence;
          return GatewayMessages::eventPayload(c);
        })) {
      sendJournal();
      return;
    }
    qCWarning(lcGateway).noquote() << "journal write failed:" << journal_->lastError()
                                   << "- the status change is queued in memory";
  }
  const quint64 droppedBefore = queue_.droppedTotal();
  queue_.push(change);
  // Warns only on the first drop of the run, when droppedTotal goes from 0 to 1; later drops are
  // only counted.
  if (queue_.droppedTotal() != droppedBefore && queue_.droppedTotal() == 1)
    qCWarning(lcGateway).noquote() << "event queue full (" << queue_.capacity()
                                   << "): the oldest status changes are dropped until the broker takes them";
  flush();
}

// Reports lost changes first, so their count goes out before the newer events. It then publishes
// from the front while the window has room, popping only a change the publisher took. A refused
// publish leaves that change at the front for the next call.
void Gateway::flush() {
  if (!publisher_.isConnected()) return;
  reportDropped();
  while (!queue_.empty() && publisher_.unacknowledged() < InflightWindow) {
    const StatusChange& c = queue_.front();
    if (!publisher_.publish(GatewayMessages::detectorTopic(config_.site, c.line, c.address, QStringLiteral("event")),
                            GatewayMessages::eventPayload(c), 1, false))
      return;
    queue_.pop();
  }
}

void Gateway::reportDropped() {
  const quint64 dropped = queue_.droppedUnreported();
  if (dropped == 0 || !publisher_.isConnected()) return;
  // markDroppedReported runs only once the publisher took the message, so an unsent report is
  // tried again at the next flush or connection.
  if (!publisher_.publish(GatewayMessages::droppedTopic(config_.site), GatewayMessages::droppedPayload(dropped, utcNow()),
                          1, false))
    return;
  qCWarning(lcGateway).noquote() << dropped << "status changes were dropped while the broker was away";
  queue_.markDroppedReported();
  publishStats();
}

// Allows one statistics message per StatsIntervalMs. Inside the interval it arms the timer for the
// rest of it: last sent at 1000 ms, interval 1000 ms and now 1400 ms gives 600 ms. The counters
// are read when the timer fires, so the latest go out, and the first publication never waits.
void Gateway::publishStats() {
  if (!publisher_.isConnected()) return;
  const auto now = TimeSource::current().now();
  const auto next = lastStats_ + std::chrono::milliseconds(StatsIntervalMs);
  if (statsPublished_ && now < next) {
    // At most once a second: the latest counters go out when it is time.
    if (!statsTimer_.isActive()) {
      // Rounded up, so the timer cannot fire before next and find itself still inside the
      // interval.
      statsTimer_.setInterval(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
      statsTimer_.start();
    }
    return;
  }
  publishStatsNow();
}

void Gateway::publishStatsNow() {
  // A direct call covers any send already waiting on the timer.
  statsTimer_.stop();
  if (!publisher_.isConnected()) return;
  // Journal figures are included only when a journal is set.
  std::optional<GatewayMessages::JournalFigures> figures;
  if (journal_) {
    figures.emplace();
    figures->pending = journal_->pendingCount();
    figures->dropped = journal_->droppedTotal();
    figures->bytes = journal_->bytesUsed();
    figures->acksIgnored = acksIgnored_;
  }
  if (publisher_.publish(GatewayMessages::statsTopic(config_.site),
                         GatewayMessages::statsPayload(config_.lines, queue_.size(), queue_.droppedTotal(),
                                                       commandsIgnored_, utcNow(), commandsRefused_, commandsTooLarge_,
                                                       figures),
                         1, true)) {
    // lastStats_ moves only when the publisher took the message, so a refused one does not delay
    // the next.
    lastStats_ = TimeSource::current().now();
    statsPublished_ = true;
  }
}

// Clears the counters at every tick, whether or not anything is logged. For example, 3 ignored and
// 2 too old give "commands in the last minute: 3 ignored (...), 2 refused (too old)".
void Gateway::logCommandCounts() {
  QStringList parts;
  if (ignoredSinceLog_ > 0)
    parts << QStringLiteral("%1 ignored (the gateway runs without --allow-commands)").arg(ignoredSinceLog_);
  for (auto it = refusedSinceLog_.cbegin(); it != refusedSinceLog_.cend(); ++it)
    parts << QStringLiteral("%1 refused (%2)").arg(it.value()).arg(it.key());
  ignoredSinceLog_ = 0;
  refusedSinceLog_.clear();
  if (parts.isEmpty()) return;
  qCWarning(lcGateway).noquote() << QStringLiteral("commands in the last minute: %1").arg(parts.join(QStringLiteral(", ")));
}

// Every refusal is counted and followed by statistics. Only the first of the run is logged in
// full; later ones are counted under kind for logCommandCounts.
void Gateway::countRefusal(const QString& topic, const QString& kind, const QString& text) {
  ++commandsRefused_;
  if (!firstRefusalTold_) {
    firstRefusalTold_ = true;
    qCWarning(lcGateway).noquote() << QStringLiteral("command on %1: %2 (further refusals are counted and told "
                                                     "once a minute)")
                                          .arg(topic, text);
  } else {
    ++refusedSinceLog_[kind];
  }
  publishStats();
}

void Gateway::onTooLarge(const QString& topic, qint64 size) {
  // With a journal, an oversized acknowledgement request counts as an ignored request. Otherwise
  // only command topics count as too large, and any other oversized message is dropped without a
  // word.
  if (journal_ && Alarms::isRequestTopic(config_.site, topic))
    return ignoreRequest(topic, QStringLiteral("%1 bytes, dropped unread").arg(size));
  if (!GatewayMessages::commandTarget(config_.site, topic)) return;
  ++commandsTooLarge_;
  countRefusal(topic, QStringLiteral("larger than %1 bytes, dropped unread").arg(MaxCommandBytes),
               QStringLiteral("%1 bytes, more than the %2 a command may have; dropped unread").arg(size).arg(MaxCommandBytes));
}

void Gateway::ignoreRequest(const QString& topic, const QString& why) {
  ++acksIgnored_;
  qCWarning(lcGateway).noquote() << "request on" << topic << "ignored (" << acksIgnored_ << "so far):" << why;
  publishStats();
}

void Gateway::onRequest(const QString& topic, const QByteArray& payload, bool retained) {
  // A retained request would be carried out again at every subscription.
  if (retained) return ignoreRequest(topic, QStringLiteral("it is retained"));
  if (!config_.allowAcks) return ignoreRequest(topic, QStringLiteral("the gateway runs without --allow-acks"));
  QString why;
  const auto request = Alarms::parseRequest(config_.site, topic, payload, &why);
  if (!request) return ignoreRequest(topic, why);
  if (!book_->apply(*request, &why)) {
    qCInfo(lcGateway).noquote() << "request on" << topic << "by" << request->user << "changes nothing:" << why;
    return;
  }
  qCInfo(lcGateway).noquote() << "request on" << topic << "by" << request->user << "carried out";
}

void Gateway::onMessage(const QString& topic, const QByteArray& payload, bool retained) {
  // Request topics are recognised only with a journal; without one they go to the command check
  // and are dropped unless they are command topics.
  if (journal_ && Alarms::isRequestTopic(config_.site, topic)) {
    onRequest(topic, payload, retained);
    return;
  }
  const auto target = GatewayMessages::commandTarget(config_.site, topic);
  if (!target) return;
  // Oversized payloads are refused before the --allow-commands check, so they count as too large
  // even when commands are off.
  if (payload.size() > MaxCommandBytes) {
    onTooLarge(topic, payload.size());
    return;
  }
  if (!config_.allowCommands) {
    ++commandsIgnored_;
    if (!firstIgnoredTold_) {
      firstIgnoredTold_ = true;
      qCWarning(lcGateway).noquote() << "command on" << topic
                                     << "ignored: the gateway runs without --allow-commands (further ones are "
                                        "counted and told once a minute)";
    } else {
      ++ignoredSinceLog_;
    }
    publishStats();
    return;
  }
  if (retained) {
    // A retained command would be carried out again at every reconnection
    // and restart; no result either, or it would answer each time.
    ++commandsRefused_;
    // retainedTold_ stops growing at MaxRetainedTopicsTold topics. A retained command on a topic
    // already told, or beyond that limit, goes to the per-minute count under "retained".
    if (!retainedTold_.contains(topic) && retainedTold_.size() < MaxRetainedTopicsTold) {
      retainedTold_.insert(topic);
      qCWarning(lcGateway).noquote()
          << QStringLiteral("retained command on %1 not carried out: a command is carried out only when it is sent; "
                            "clear it with mosquitto_pub -r -n -t %1")
                 .arg(topic);
    } else {
      ++refusedSinceLog_[QStringLiteral("retained")];
    }
    publishStats();
    return;
  }
  QString error;
  CommandRequest echo;
  auto request = GatewayMessages::parseCommand(payload, &error, &echo);
  // An unparsable payload still gets a result: echo carries what parseCommand could read, and the
  // topic supplies the line and address.
  if (!request) {
    echo.line = target->line;
    echo.address = target->address;
    refuse(echo, error, QStringLiteral("not a command"));
    return;
  }
  // The line and address come from the topic, not the payload.
  request->line = target->line;
  request->address = target->address;
  // A command without a time is not checked for age. If MaxCommandAgeS were 30, one sent 45 s ago
  // gives age 45 and is too old, and one stamped 45 s ahead gives -45 and is refused as ahead.
  if (request->sentAt.isValid()) {
    const qint64 age = request->sentAt.secsTo(utcNow());
    if (age > MaxCommandAgeS) {
      refuse(*request,
             QStringLiteral("not carried out: sent at %1, %2 s ago, more than the %3 s a command is valid")
                 .arg(GatewayMessages::isoTime(request->sentAt))
                 .arg(age)
                 .arg(MaxCommandAgeS),
             QStringLiteral("too old"));
      return;
    }
    if (-age > MaxCommandAgeS) {
      refuse(*request,
             QStringLiteral("not carried out: sent at %1, %2 s ahead of the gateway's clock (more than %3 s)")
                 .arg(GatewayMessages::isoTime(request->sentAt))
                 .arg(-age)
                 .arg(MaxCommandAgeS),
             QStringLiteral("time ahead"));
      return;
    }
  }
  // The line is checked after the age, so a command for an unknown line still gets a result on
  // that line's topic.
  if (!config_.lines.contains(target->line)) {
    refuse(*request, QStringLiteral("no line %1 on this gateway").arg(target->line), QStringLiteral("no such line"));
    return;
  }
  // One BIT per detector: the slot is busy from acceptance until onCommandResult. A busy slot
  // older than BitHoldLimitMs is freed, so a result that never comes cannot block the detector for
  // good.
  if (request->kind == CommandRequest::Kind::Bit) {
    const auto now = TimeSource::current().now();
    BitSlot& slot = bits_[detectorKey(request->line, request->address)];
    if (slot.busy && now - slot.since > std::chrono::milliseconds(BitHoldLimitMs)) slot.busy = false;
    if (slot.busy) {
      refuse(*request,
             QStringLiteral("not carried out: a BIT is already waiting or running at %1 on line %2")
                 .arg(request->address)
                 .arg(request->line),
             QStringLiteral("a BIT already waiting or running"));
      return;
    }
    if (now < slot.quietUntil) {
      // Rounded up to whole seconds: 1.2 s left is told as 2 s.
      const auto wait = std::chrono::ceil<std::chrono::seconds>(slot.quietUntil - now).count();
      refuse(*request,
             QStringLiteral("not carried out: the last BIT at %1 on line %2 ended just now; the next is taken in %3 s "
                            "(no BIT within the test's own time)")
                 .arg(request->address)
                 .arg(request->line)
                 .arg(wait),
             QStringLiteral("within the last BIT's test time"));
      return;
    }
    // Marked busy before the emit, so a second BIT that arrives before the result is refused.
    slot.busy = true;
    slot.since = now;
  }
  qCInfo(lcGateway).noquote() << "command" << GatewayMessages::commandWord(request->kind) << "for" << topic;
  emit commandRequested(*request);
}

// Each refusal publishes a failed result for the sender and is counted under kind, logged against
// the detector's command topic.
void Gateway::refuse(const CommandRequest& request, const QString& text, const QString& kind) {
  CommandResult result;
  result.request = request;
  result.ok = false;
  result.text = text;
  result.time = utcNow();
  publishResult(result);
  countRefusal(GatewayMessages::detectorTopic(config_.site, request.line, request.address, QStringLiteral("command")),
               kind, text);
}

void Gateway::onCommandResult(const CommandResult& result) {
  if (result.request.kind == CommandRequest::Kind::Bit) {
    // The detector is free again; no other BIT for as long as this one took.
    const auto it = bits_.find(detectorKey(result.request.line, result.request.address));
    if (it != bits_.end() && it->busy) {
      const auto now = TimeSource::current().now();
      it->busy = false;
      // Quiet for as long as the BIT took: accepted at 100 s and ended at 130 s, the next BIT is
      // refused until 160 s. A result whose slot the hold limit already freed sets no quiet time.
      it->quietUntil = now + (now - it->since);
    }
  }
  publishResult(result);
}

// Published once with QoS 1 and not retained; if the publisher refuses, the result is only logged.
void Gateway::publishResult(const CommandResult& result) {
  const QString topic = GatewayMessages::detectorTopic(config_.site, result.request.line, result.request.address,
                                                       QStringLiteral("result"));
  if (!publisher_.publish(topic, GatewayMessages::resultPayload(result), 1, false))
    qCWarning(lcGateway).noquote() << "result on" << topic << "not published: the broker is away";
}
