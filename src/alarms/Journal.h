#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

// The gateway's journal: every message it makes of a status change or a
// condition, written to a SQLite file (WAL, each entry its own committed
// transaction) before it is handed to the broker, and marked once the
// broker has acknowledged it. What is not marked is sent again, in the
// order it was written, after a reconnect or a restart. The sequence of
// each detector's events and of its condition messages continues across
// restarts. The latest retained message of every topic is kept apart, so
// that a restart knows each condition's state even when the entry that set
// it has been dropped by the journal's bounds.
//
// One writer (the gateway) and any number of readers (JournalReader): WAL
// lets them read while it writes.
namespace Alarms {

struct JournalEntry {
  qint64 id = 0;  // the order of writing
  QString line;
  int address = 0;
  // "status" (a status change), "condition" (a condition changed by a
  // poll), "ack", "shelve", "unshelve" (changed by a request).
  QString kind;
  quint64 sequence = 0;   // of its detector's events ("status") or condition messages (the rest)
  QDateTime time;         // source time: the poll that saw it, or the request's time
  QDateTime receiveTime;  // when it was written
  QString topic;
  QByteArray payload;
  int qos = 1;
  bool retain = false;
  bool delivered = false;
};

class Journal {
 public:
  struct Limits {
    int days = 0;         // entries older than this go; 0 keeps them
    qint64 maxBytes = 0;  // the oldest go while the data take more; 0 no bound
  };

  // Opens or creates the journal at path. A file that is not a sound
  // journal (not SQLite, damaged, another program's database) is moved
  // aside to PATH.broken-YYYYMMDDThhmmss with its WAL and a new journal is
  // started; when not even that can be written the journal lives in
  // memory. Never nothing: message says what happened, empty when all went
  // well.
  static std::unique_ptr<Journal> open(const QString& path, const Limits& limits, QString* message);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  QString path() const { return path_; }
  bool inMemory() const { return inMemory_; }

  // The stream an entry's sequence counts in: "event" for a status change,
  // "condition" for the rest.
  static QString streamOf(const QString& kind);
  quint64 lastSequence(const QString& line, int address, const QString& stream) const;

  // Gives the entry the next sequence of its stream, asks payloadFor for
  // the payload that carries it, and commits both. The entry's id,
  // sequence and payload are set. False (nothing written) on a write
  // error; the message is in lastError().
  bool append(JournalEntry& entry, const std::function<QByteArray(quint64 sequence)>& payloadFor);
  // Entries appended between beginBatch and endBatch are committed together
  // at endBatch (one sync for all the changes of one poll); nothing of
  // them may be published before it returns true.
  bool beginBatch();
  bool endBatch();
  // The broker has the entry. Marks are kept and committed together with
  // the next entry, at the next flushDelivered, or when many wait: losing
  // a mark to a crash sends its entry once more, never loses it.
  void markDelivered(qint64 id);
  bool flushDelivered();
  // Not yet acknowledged by the broker, oldest first, at most limit.
  QList<JournalEntry> pending(int limit = 1000, qint64 afterId = 0) const;
  qint64 pendingCount() const;
  // The latest retained payload of every topic written.
  QHash<QString, QByteArray> retained() const;

  // Applies the bounds at the given time (the receive time entries are
  // written with); append applies them too, every so often.
  void enforceLimits(const QDateTime& now);
  quint64 droppedTotal() const { return dropped_; }
  qint64 entryCount() const;
  qint64 bytesUsed() const;  // pages in use, free pages not counted
  QString lastError() const { return lastError_; }

 private:
  Journal() = default;
  bool exec(const char* sql);
  bool writeDeliveredMarks();
  bool prepareSchema();
  QString dbError() const;

  sqlite3* db_ = nullptr;
  QString path_;
  bool inMemory_ = false;
  Limits limits_;
  quint64 dropped_ = 0;
  int appendsSinceLimits_ = 0;
  bool inBatch_ = false;
  QList<qint64> deliveredMarks_;
  QHash<QString, quint64> sequences_;  // "stream/line/address" -> last
  QString lastError_;
};

// A journal opened for reading, beside its writer.
class JournalReader {
 public:
  struct Filter {
    std::optional<QString> line;
    std::optional<int> address;
    QDateTime from, to;  // source time, either end open when invalid; to is inclusive
  };
  // Nothing, with the reason in error, when the file cannot be read as a
  // journal.
  static std::unique_ptr<JournalReader> open(const QString& path, QString* error);
  ~JournalReader();
  // The entries that match, in the order of their source time.
  QList<JournalEntry> query(const Filter& filter, QString* error = nullptr) const;
  // The latest retained payload of every topic: the conditions as the
  // gateway holds them.
  QHash<QString, QByteArray> retained() const;

 private:
  JournalReader() = default;
  sqlite3* db_ = nullptr;
};

}  // namespace Alarms
