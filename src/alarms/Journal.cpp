/*
 * Stores each condition and status change as a row in an SQLite file kept in WAL mode with full
 * sync. Each stream, line and address has its own sequence, stored in the sequences table and
 * cached in sequences_. append writes an entry, its sequence and, for retained entries, the newest
 * payload per topic in one transaction, or inside the caller's transaction between beginBatch and
 * endBatch. Delivery marks queue in deliveredMarks_ until the next commit or flush, and every
 * LimitsEvery appends old or excess rows are deleted and counted. JournalReader opens the same
 * file read-only for queries.
 */
#include "Journal.h"

#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace Alarms {

namespace {

// "FLJN": marks the file as this program's journal.
constexpr int ApplicationId = 0x464C4A4E;
// Kept equal to the user_version the schema writes, which a static_assert in prepareSchema
// enforces.
constexpr int SchemaVersion = 1;
// The bounds cost a query or two: look every so many entries.
constexpr int LimitsEvery = 64;

// An invalid time is stored as 0 and 0 reads back as invalid, so the epoch instant itself cannot
// be kept.
qint64 msOf(const QDateTime& t) { return t.isValid() ? t.toMSecsSinceEpoch() : 0; }
QDateTime timeOf(qint64 ms) { return ms == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// For example, stream "condition", line "L1" and address 3 give "condition/L1/3".
QString sequenceKey(const QString& stream, const QString& line, int address) {
  return stream + '/' + line + '/' + QString::number(address);
}

// A prepared statement that finalises itself.
class Statement {
 public:
  // A failed prepare leaves s_ null. ok() then reports false and step() returns SQLITE_ERROR.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  bool ok() const { return s_ != nullptr; }
  Statement& bind(int i, qint64 v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Statement& bind(int i, const QString& v) {
    const QByteArray u = v.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, because u is destroyed when bind returns.
    sqlite3_bind_text(s_, i, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindBlob(int i, const QByteArray& v) {
    sqlite3_bind_blob(s_, i, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  void reset() { sqlite3_reset(s_); }
  qint64 integer(int i) const { return sqlite3_column_int64(s_, i); }
  QString text(int i) const {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s_, i)), sqlite3_column_bytes(s_, i));
  }
  QByteArray blob(int i) const {
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(s_, i)), sqlite3_column_bytes(s_, i));
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The column order here is the index order entryFrom reads.
constexpr const char* EntryColumns =
    "id, line, address, kind, sequence, time_ms, receive_ms, topic, payload, qos, retain, delivered";

JournalEntry entryFrom(const Statement& s) {
  JournalEntry e;
  e.id = s.integer(0);
  e.line = s.text(1);
  e.address = static_cast<int>(s.integer(2));
  e.kind = s.text(3);
  e.sequence = static_cast<quint64>(s.integer(4));
  e.time = timeOf(s.integer(5));
  e.receiveTime = timeOf(s.integer(6));
  e.topic = s.text(7);
  e.payload = s.blob(8);
  e.qos = static_cast<int>(s.integer(9));
  e.retain = s.integer(10) != 0;
  e.delivered = s.integer(11) != 0;
  return e;
}

// Returns an empty string when the statement yields no row.
QString pragmaText(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  return s.step() == SQLITE_ROW ? s.text(0) : QString();
}

// Returns -1 when the statement cannot run or yields no row, which soundJournal takes as a
// failure.
qint64 pragmaInt(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  return s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

// True when db is empty or this program's journal, sound as far as a quick
// check can tell.
bool soundJournal(sqlite3* db, QString* why) {
  // The first read of a file that is no database fails here.
  const qint64 appId = pragmaInt(db, "PRAGMA application_id");
  if (appId < 0) {
    *why = QString::fromUtf8(sqlite3_errmsg(db));
    return false;
  }
  // A database with no tables is new and can be adopted whatever its application id.
  const qint64 tables = pragmaInt(db, "SELECT count(*) FROM sqlite_schema");
  if (tables < 0) {
    *why = QString::fromUtf8(sqlite3_errmsg(db));
    return false;
  }
  if (tables > 0 && appId != ApplicationId) {
    *why = QStringLiteral("another program's database");
    return false;
  }
  // quick_check answers "ok" when it finds nothing wrong. Otherwise its first row describes the
  // damage.
  const QString check = pragmaText(db, "PRAGMA quick_check");
  if (check != QStringLiteral("ok")) {
    *why = check.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(db)) : check;
    return false;
  }
  return true;
}

}  // namespace

// Tries the path twice: after a first failure it moves the file aside and starts fresh there. If
// that fails too, or the move fails, it falls back to an in-memory database, so open always
// returns a journal.
std::unique_ptr<Journal> Journal::open(const QString& path, const Limits& limits, QString* message) {
  std::unique_ptr<Journal> j(new Journal);
  j->limits_ = limits;
  j->path_ = path;
  QString said;
  for (int attempt = 0; attempt < 2; ++attempt) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    QString why;
    if (rc == SQLITE_OK) {
      // Waits up to 5 s on a lock held by another connection, such as a JournalReader, before
      // failing.
      sqlite3_busy_timeout(db, 5000);
      if (soundJournal(db, &why)) {
        j->db_ = db;
        if (j->prepareSchema()) break;
        why = j->lastError_;
        // db_ is cleared so the connection is closed below and the in-memory fallback can tell
        // nothing was kept.
        j->db_ = nullptr;
      }
    } else {
      why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open");
    }
    // Closing a null handle does nothing, which covers a failed open.
    sqlite3_close(db);
    if (attempt == 1) {
      said += QStringLiteral(" A new journal cannot be made there either (%1).").arg(why);
      break;
    }
    // Keep the damaged file for whoever wants to look into it, and go on
    // with a new one: the line is watched whatever its journal's state.
    const QString aside =
        path + QStringLiteral(".broken-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
    bool moved = !QFileInfo::exists(path) || QFile::rename(path, aside);
    for (const char* suffix : {"-wal", "-shm"})
      if (QFileInfo::exists(path + suffix)) moved = QFile::rename(path + suffix, aside + suffix) && moved;
    said = moved ? QStringLiteral("journal %1 is unreadable (%2): moved aside to %3, a new journal started.")
                       .arg(path, why, aside)
                 : QStringLiteral("journal %1 is unreadable (%2) and cannot be moved aside.").arg(path, why);
    if (!moved) break;
  }
  if (!j->db_) {
    // Last resort: the gateway still journals, for as long as it runs.
    sqlite3_open_v2(":memory:", &j->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    j->inMemory_ = true;
    // For memory, prepareSchema skips the WAL check.
    j->prepareSchema();
    said += QStringLiteral(" The journal is kept in memory only: it does not survive a restart.");
  }
  // Stays empty when the file opened on the first try.
  if (message) *message = said.trimmed();
  return j;
}

Journal::~Journal() {
  if (!db_) return;
  // An open batch is committed, and queued marks are written, before the connection closes.
  if (inBatch_) endBatch();
  flushDelivered();
  sqlite3_close(db_);
}

bool Journal::beginBatch() {
  if (inBatch_) return true;
  // IMMEDIATE takes the write lock at the start, so the batch's inserts do not meet a busy
  // database halfway through.
  if (!exec("BEGIN IMMEDIATE")) return false;
  inBatch_ = true;
  return true;
}

bool Journal::endBatch() {
  if (!inBatch_) return true;
  // inBatch_ is cleared first, so whether the commit succeeds or is rolled back, the batch ends
  // here.
  inBatch_ = false;
  if (writeDeliveredMarks() && exec("COMMIT")) return true;
  exec("ROLLBACK");
  return false;
}

bool Journal::writeDeliveredMarks() {
  // On failure the marks stay queued for a later commit.
  if (deliveredMarks_.isEmpty()) return true;
  Statement s(db_, "UPDATE entries SET delivered = 1 WHERE id = ?");
  for (qint64 id : std::as_const(deliveredMarks_)) {
    s.reset();
    s.bind(1, id);
    if (s.step() != SQLITE_DONE) {
      lastError_ = dbError();
      return false;
    }
  }
  deliveredMarks_.clear();
  return true;
}

bool Journal::flushDelivered() {
  // Inside a batch, the marks wait for endBatch to carry them.
  if (deliveredMarks_.isEmpty() || inBatch_) return true;
  if (!exec("BEGIN IMMEDIATE")) return false;
  if (writeDeliveredMarks() && exec("COMMIT")) return true;
  exec("ROLLBACK");
  return false;
}

QString Journal::dbError() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

bool Journal::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  // Keeps SQLite's message, or "error" when there is none.
  lastError_ = QString::fromUtf8(err ? err : "error");
  sqlite3_free(err);
  return false;
}

bool Journal::prepareSchema() {
  // Setting WAL returns the mode now in force, so anything other than "wal" means it was refused.
  if (!inMemory_ &&
      pragmaText(db_, "PRAGMA journal_mode=WAL").compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
    lastError_ = QStringLiteral("WAL mode refused: %1").arg(dbError());
    return false;
  }
  // Each entry is on disk before it is published: FULL syncs the WAL at
  // every commit, so that a power cut keeps it too, not only a crash.
  if (!exec("PRAGMA synchronous=FULL; PRAGMA journal_size_limit=4194304;")) return false;
  // The whole schema is created in one transaction. IF NOT EXISTS makes reopening an existing
  // journal harmless.
  if (!exec("BEGIN;"
            "CREATE TABLE IF NOT EXISTS entries ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT, line TEXT NOT NULL, address INTEGER NOT NULL,"
            " kind TEXT NOT NULL, sequence INTEGER NOT NULL, time_ms INTEGER NOT NULL, receive_ms INTEGER NOT NULL,"
            " topic TEXT NOT NULL, payload BLOB NOT NULL, qos INTEGER NOT NULL, retain INTEGER NOT NULL,"
            " delivered INTEGER NOT NULL DEFAULT 0);"
            "CREATE INDEX IF NOT EXISTS entries_by_detector ON entries(line, address, time_ms);"
            "CREATE INDEX IF NOT EXISTS entries_by_time ON entries(time_ms);"
            "CREATE INDEX IF NOT EXISTS entries_by_age ON entries(receive_ms);"
            "CREATE INDEX IF NOT EXISTS entries_pending ON entries(id) WHERE delivered = 0;"
            "CREATE TABLE IF NOT EXISTS sequences ("
            " stream TEXT NOT NULL, line TEXT NOT NULL, address INTEGER NOT NULL, last INTEGER NOT NULL,"
            " PRIMARY KEY (stream, line, address));"
            "CREATE TABLE IF NOT EXISTS retained (topic TEXT PRIMARY KEY, payload BLOB NOT NULL);"
            "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
            "PRAGMA application_id=1179404878;"  // ApplicationId
            "PRAGMA user_version=1;"
            "COMMIT;")) {
    exec("ROLLBACK");
    return false;
  }
  static_assert(ApplicationId == 1179404878);
  static_assert(SchemaVersion == 1);
  // Warms the sequence cache, so numbering continues from where the file left it.
  Statement seq(db_, "SELECT stream, line, address, last FROM sequences");
  while (seq.step() == SQLITE_ROW)
    sequences_.insert(sequenceKey(seq.text(0), seq.text(1), static_cast<int>(seq.integer(2))),
                      static_cast<quint64>(seq.integer(3)));
  Statement dropped(db_, "SELECT value FROM counters WHERE name = 'dropped'");
  if (dropped.step() == SQLITE_ROW) dropped_ = static_cast<quint64>(dropped.integer(0));
  return true;
}

QString Journal::streamOf(const QString& kind) {
  // "status" maps to "event" and every other kind to "condition". Condition, ack and shelve
  // entries of one detector therefore share one sequence across all classes: Alarm then Fault of
  // L1/3 take 1 then 2.
  return kind == QStringLiteral("status") ? QStringLiteral("event") : QStringLiteral("condition");
}

quint64 Journal::lastSequence(const QString& line, int address, const QString& stream) const {
  // 0 for an unseen key, so the first entry gets 1.
  return sequences_.value(sequenceKey(stream, line, address), 0);
}

bool Journal::append(JournalEntry& e, const std::function<QByteArray(quint64)>& payloadFor) {
  const QString stream = streamOf(e.kind);
  const quint64 sequence = lastSequence(e.line, e.address, stream) + 1;
  // The payload is built with the sequence before the transaction opens, so it can carry its own
  // number.
  const QByteArray payload = payloadFor(sequence);
  const bool own = !inBatch_;
  if (own && !exec("BEGIN IMMEDIATE")) return false;
  Statement ins(db_,
                "INSERT INTO entries (line, address, kind, sequence, time_ms, receive_ms, topic, payload, qos, retain)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ins.bind(1, e.line).bind(2, e.address).bind(3, e.kind).bind(4, static_cast<qint64>(sequence));
  ins.bind(5, msOf(e.time)).bind(6, msOf(e.receiveTime)).bind(7, e.topic).bindBlob(8, payload);
  ins.bind(9, e.qos).bind(10, e.retain ? 1 : 0);
  bool ok = ins.step() == SQLITE_DONE;
  // Read right after the insert, before any other statement changes it.
  const qint64 id = sqlite3_last_insert_rowid(db_);
  if (ok) {
    Statement seq(db_,
                  "INSERT INTO sequences (stream, line, address, last) VALUES (?, ?, ?, ?)"
                  " ON CONFLICT (stream, line, address) DO UPDATE SET last = excluded.last");
    seq.bind(1, stream).bind(2, e.line).bind(3, e.address).bind(4, static_cast<qint64>(sequence));
    ok = seq.step() == SQLITE_DONE;
  }
  if (ok && e.retain) {
    Statement ret(db_,
                  "INSERT INTO retained (topic, payload) VALUES (?, ?)"
                  " ON CONFLICT (topic) DO UPDATE SET payload = excluded.payload");
    ret.bind(1, e.topic).bindBlob(2, payload);
    ok = ret.step() == SQLITE_DONE;
  }
  // The marks that wait ride on this commit.
  if (ok && own) ok = writeDeliveredMarks();
  // Inside a batch nothing is rolled back here, and the caller's transaction stays open.
  if (!ok) {
    lastError_ = dbError();
    if (own) exec("ROLLBACK");
    return false;
  }
  if (own && !exec("COMMIT")) {
    exec("ROLLBACK");
    return false;
  }
  // The cache moves only after a successful write, so a failed append leaves its sequence unused.
  sequences_.insert(sequenceKey(stream, e.line, e.address), sequence);
  e.id = id;
  e.sequence = sequence;
  e.payload = payload;
  e.delivered = false;
  if (++appendsSinceLimits_ >= LimitsEvery) enforceLimits(e.receiveTime);
  return true;
}

void Journal::markDelivered(qint64 id) {
  // Ids of 0 or less, such as unjournaled entries, are ignored. 256 queued marks force a write.
  if (id <= 0) return;
  deliveredMarks_ << id;
  if (deliveredMarks_.size() >= 256) flushDelivered();
}

QList<JournalEntry> Journal::pending(int limit, qint64 afterId) const {
  QList<JournalEntry> out;
  // Flushes first, so entries already marked are not returned. afterId and limit page through the
  // rest by id.
  const_cast<Journal*>(this)->flushDelivered();
  const QByteArray sql =
      QByteArray("SELECT ") + EntryColumns + " FROM entries WHERE delivered = 0 AND id > ? ORDER BY id LIMIT ?";
  Statement s(db_, sql.constData());
  s.bind(1, afterId).bind(2, limit);
  while (s.step() == SQLITE_ROW) out << entryFrom(s);
  return out;
}

qint64 Journal::pendingCount() const {
  // Queued marks are not yet in the table, so they are subtracted. For example, 10 undelivered
  // rows with 3 queued gives 7.
  return pragmaInt(db_, "SELECT count(*) FROM entries WHERE delivered = 0") - deliveredMarks_.size();
}

qint64 Journal::entryCount() const { return pragmaInt(db_, "SELECT count(*) FROM entries"); }

qint64 Journal::bytesUsed() const {
  const qint64 pages = pragmaInt(db_, "PRAGMA page_count");
  const qint64 free = pragmaInt(db_, "PRAGMA freelist_count");
  // Counts only pages in use. For example, 1000 pages with 200 free at 4096 bytes gives 3276800.
  return (pages - free) * pragmaInt(db_, "PRAGMA page_size");
}

namespace {

QHash<QString, QByteArray> retainedOf(sqlite3* db) {
  QHash<QString, QByteArray> out;
  Statement s(db, "SELECT topic, payload FROM retained");
  while (s.step() == SQLITE_ROW) out.insert(s.text(0), s.blob(1));
  return out;
}

}  // namespace

QHash<QString, QByteArray> Journal::retained() const { return retainedOf(db_); }

QHash<QString, QByteArray> JournalReader::retained() const { return retainedOf(db_); }

void Journal::enforceLimits(const QDateTime& now) {
  appendsSinceLimits_ = 0;
  quint64 dropped = 0;
  // The age limit uses receive time, so the cutoff is the given now minus the configured number of
  // days.
  if (limits_.days > 0 && now.isValid()) {
    Statement s(db_, "DELETE FROM entries WHERE receive_ms < ?");
    s.bind(1, msOf(now.addDays(-limits_.days)));
    if (s.step() == SQLITE_DONE) dropped += static_cast<quint64>(sqlite3_changes(db_));
  }
  if (limits_.maxBytes > 0) {
    // Drop a twentieth of the entries at a time, oldest first, until the
    // data fit: the pages they free are used again before the file grows.
    for (int round = 0; round < 64 && bytesUsed() > limits_.maxBytes; ++round) {
      // Each round deletes the lowest ids. For example, 10000 entries give 500 per round, and
      // never fewer than 16. At most 64 rounds run.
      const qint64 n = std::max<qint64>(16, entryCount() / 20);
      Statement s(db_, "DELETE FROM entries WHERE id IN (SELECT id FROM entries ORDER BY id LIMIT ?)");
      s.bind(1, n);
      // Stops when nothing more can be deleted, even if the size is still over the limit.
      if (s.step() != SQLITE_DONE || sqlite3_changes(db_) == 0) break;
      dropped += static_cast<quint64>(sqlite3_changes(db_));
    }
  }
  // The dropped counter is written only when something was deleted, and holds the running total.
  if (dropped == 0) return;
  dropped_ += dropped;
  Statement c(db_,
              "INSERT INTO counters (name, value) VALUES ('dropped', ?)"
              " ON CONFLICT (name) DO UPDATE SET value = excluded.value");
  c.bind(1, static_cast<qint64>(dropped_));
  c.step();
}

std::unique_ptr<JournalReader> JournalReader::open(const QString& path, QString* error) {
  // A reader never creates a file, so a missing path is an error.
  if (!QFileInfo::exists(path)) {
    if (error) *error = QStringLiteral("no journal %1").arg(path);
    return nullptr;
  }
  std::unique_ptr<JournalReader> r(new JournalReader);
  if (sqlite3_open_v2(path.toUtf8().constData(), &r->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    if (error) *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(r->db_)));
    return nullptr;
  }
  sqlite3_busy_timeout(r->db_, 5000);
  const qint64 appId = pragmaInt(r->db_, "PRAGMA application_id");
  // An unreadable file gives -1 and SQLite's message. A database of any other application id is
  // refused by name.
  if (appId != ApplicationId) {
    if (error)
      *error = appId < 0 ? QStringLiteral("%1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(r->db_)))
                         : QStringLiteral("%1 is not a FlameDesk journal").arg(path);
    return nullptr;
  }
  return r;
}

JournalReader::~JournalReader() {
  if (db_) sqlite3_close(db_);
}

QList<JournalEntry> JournalReader::query(const Filter& f, QString* error) const {
  QByteArray sql = QByteArray("SELECT ") + EntryColumns + " FROM entries WHERE 1";
  // Numbered parameters keep each filter at a fixed bind index whichever filters are present.
  // "WHERE 1" lets every filter start with AND.
  if (f.line) sql += " AND line = ?1";
  if (f.address) sql += " AND address = ?2";
  if (f.from.isValid()) sql += " AND time_ms >= ?3";
  if (f.to.isValid()) sql += " AND time_ms <= ?4";
  sql += " ORDER BY time_ms, id";
  Statement s(db_, sql.constData());
  if (!s.ok()) {
    if (error) *error = QString::fromUtf8(sqlite3_errmsg(db_));
    return {};
  }
  if (f.line) s.bind(1, *f.line);
  if (f.address) s.bind(2, *f.address);
  if (f.from.isValid()) s.bind(3, msOf(f.from));
  if (f.to.isValid()) s.bind(4, msOf(f.to));
  QList<JournalEntry> out;
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) out << entryFrom(s);
  // Rows read before an error are still returned, with the error set.
  if (rc != SQLITE_DONE && error) *error = QString::fromUtf8(sqlite3_errmsg(db_));
  return out;
}

}  // namespace Alarms
