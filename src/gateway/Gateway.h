#pragma once

#include "DetectorState.h"
#include "EventQueue.h"
#include "alarms/ConditionBook.h"
#include "alarms/Journal.h"
#include "common/ClockTimer.h"
#include "common/TimeSource.h"
#include "detector/DetectorSnapshot.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>

class Publisher;

// The broker side of the gateway, on the main thread: the latest state of
// every detector (retained, republished whenever the broker comes back),
// the status changes in a bounded queue delivered in order as the broker
// acknowledges them, the gateway's own online flag and counters, and the
// commands that come in. The lines report here through queued signals.
//
// With a journal, the status changes and the detectors' alarm conditions
// are written to it before they are handed to the broker, and marked there
// once the broker has acknowledged them: the journal is the queue then,
// and what it holds unacknowledged at a start is sent first, in order.
class Gateway : public QObject {
  Q_OBJECT

 public:
  // QoS 1 messages the gateway lets be unacknowledged before it holds the
  // rest in its own queue, where they count against --queue.
  static constexpr int InflightWindow = 64;
  // A command payload longer than this is dropped unread and counted.
  static constexpr int MaxCommandBytes = 4096;
  // A command whose "time" is further than this from the gateway's clock
  // is refused (a command kept somewhere and sent late, or replayed).
  static constexpr int MaxCommandAgeS = 60;
  // The counters are published at most this often.
  static constexpr int StatsIntervalMs = 1000;
  // Ignored and refused commands are told on stderr as counts this often.
  static constexpr int CommandLogIntervalMs = 60000;
  // The broker throwing the gateway off for another client with its client
  // id this many times within TakeoverWindowMs ends the gateway.
  static constexpr int TakeoversToGiveUp = 3;
  static constexpr int TakeoverWindowMs = 60000;
  // A BIT whose result never came (a line that stopped) no longer holds
  // its detector after this long.
  static constexpr int BitHoldLimitMs = 60000;

  struct Config {
    QString site;
    QStringList lines;
    bool allowCommands = false;
    int queue = 10000;
    // Acknowledgements and shelves from the control room are carried out
    // (with a journal only); without, they are counted and ignored.
    bool allowAcks = false;
  };

  Gateway(const Config& config, Publisher& publisher, QObject* parent = nullptr);

  quint64 commandsIgnored() const { return commandsIgnored_; }
  quint64 commandsRefused() const { return commandsRefused_; }
  quint64 commandsTooLarge() const { return commandsTooLarge_; }
  const EventQueue& queue() const { return queue_; }
  // The state last published for line/address (tests, diagnostics).
  DetectorState state(const QString& line, uint8_t address) const {
    return states_.value(line + '/' + QString::number(address));
  }

  // Tells on stderr the commands ignored and refused since the last time,
  // as counts; called once a minute.
  void logCommandCounts();

  // Keeps the journal from now on (before the broker is started), and the
  // conditions with it; the journal outlives the gateway.
  void useJournal(Alarms::Journal& journal);
  const ConditionBook* conditions() const { return book_.get(); }
  quint64 acksIgnored() const { return acksIgnored_; }
  // Nothing waits for the broker: the queue is empty and the journal holds
  // nothing unacknowledged.
  bool allDelivered() const;

 public slots:
  void onState(const DetectorState& state);
  void onStatusChange(const StatusChange& change);
  void onSnapshot(const DetectorSnapshot& snapshot);
  void onCommandResult(const CommandResult& result);

 signals:
  // A command for one line, to be carried out by its worker.
  void commandRequested(const CommandRequest& request);
  // The gateway cannot go on (thrown off by another client again and
  // again, a publication the broker refuses): the reason for the operator.
  void gaveUp(const QString& reason, int exitCode);

 private:
  void onConnected();
  void onMessage(const QString& topic, const QByteArray& payload, bool retained);
  void onTooLarge(const QString& topic, qint64 size);
  void onTakenOver();
  void onRequest(const QString& topic, const QByteArray& payload, bool retained);
  void onMessageAcknowledged(int id);
  // Hands the journal's unacknowledged entries to the broker, oldest first,
  // as far as the in-flight window lets.
  void sendJournal();
  void republishConditions();
  void ignoreRequest(const QString& topic, const QString& why);
  void flush();
  void publishStats();
  void publishStatsNow();
  void publishResult(const CommandResult& result);
  // A command not carried out: its result (unless dropped) and the counts.
  void refuse(const CommandRequest& request, const QString& text, const QString& kind);
  void countRefusal(const QString& topic, const QString& kind, const QString& text);
  void reportDropped();
  void publishState(const DetectorState& state);

  Config config_;
  Publisher& publisher_;
  EventQueue queue_;
  // Keyed "line/address", in the order first seen.
  QHash<QString, DetectorState> states_;
  QStringList stateOrder_;
  quint64 commandsIgnored_ = 0;
  quint64 commandsRefused_ = 0;
  quint64 commandsTooLarge_ = 0;
  // Since the last count told on stderr, by kind; the first of the run is
  // told at once.
  quint64 ignoredSinceLog_ = 0;
  QMap<QString, quint64> refusedSinceLog_;
  bool firstRefusalTold_ = false;
  bool firstIgnoredTold_ = false;
  ClockTimer commandLogTimer_;
  // Command topics that held a retained command, told once each.
  QSet<QString> retainedTold_;
  // BITs per detector ("line/address"): the one waiting or running, and
  // until when no other is taken (as long again as the last test took).
  struct BitSlot {
    bool busy = false;
    TimeSource::TimePoint since{};
    TimeSource::TimePoint quietUntil{};
  };
  QHash<QString, BitSlot> bits_;
  ClockTimer statsTimer_;
  TimeSource::TimePoint lastStats_{};
  bool statsPublished_ = false;
  QList<TimeSource::TimePoint> takeovers_;

  Alarms::Journal* journal_ = nullptr;
  std::unique_ptr<ConditionBook> book_;
  // The last entry handed to the publisher; what came after waits in the
  // journal. The publisher itself sends again what was in flight when a
  // connection dropped.
  qint64 lastHanded_ = 0;
  QHash<int, qint64> handed_;  // message id -> journal entry
  quint64 acksIgnored_ = 0;
  quint64 journalDroppedSeen_ = 0;
  // Delivery marks are committed together, at least every second.
  ClockTimer markTimer_;
};
