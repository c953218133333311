#pragma once

#include "Condition.h"
#include "Journal.h"
#include "detector/DetectorSnapshot.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class ClockTimer;

// The conditions of every detector a gateway watches, kept from the polls'
// snapshots and the control room's requests. Each change is written to the
// journal first and announced after (written), so that what is published
// is always on disk. The conditions a journal knows are taken up again on
// start, shelves with their end: a shelve whose time ran out while the
// program was down ends at once, the others at their time on the program's
// clock.
class ConditionBook : public QObject {
  Q_OBJECT

 public:
  ConditionBook(const QString& site, Alarms::Journal& journal, QObject* parent = nullptr);
  ~ConditionBook() override;

  // The latest poll of one detector. A detector not answered yet changes
  // nothing.
  void observe(const DetectorSnapshot& snapshot);
  // An acknowledgement or a shelve from the control room. False, with the
  // reason in why, when it changes nothing.
  bool apply(const Alarms::Request& request, QString* why = nullptr);

  const Alarms::Condition* find(const QString& line, uint8_t address, Alarms::ConditionClass cls) const;
  // Every condition known, by line, address and class.
  QList<Alarms::Condition> conditions() const;
  QString site() const { return site_; }

 signals:
  // A change committed to the journal (entry.id 0 when the journal could
  // not take it): publish it.
  void written(const Alarms::JournalEntry& entry);

 private:
  static QString keyOf(const QString& line, uint8_t address, Alarms::ConditionClass cls);
  Alarms::Condition& conditionFor(const QString& line, uint8_t address, Alarms::ConditionClass cls);
  void record(Alarms::Condition& c, const QString& kind, const QDateTime& time);
  void armShelf(const Alarms::Condition& c);
  void shelfEnded(const QString& key);
  void endBatch();

  QString site_;
  Alarms::Journal& journal_;
  QHash<QString, Alarms::Condition> conditions_;
  QHash<QString, ClockTimer*> shelves_;
  bool batch_ = false;
  QList<Alarms::JournalEntry> held_;  // written in the batch, announced at its end
};
