// The journal on disk: sequences that go on across a reopen, what the
// broker has not acknowledged sent again in order and once, the bounds, a
// damaged file moved aside, and a reader beside the writer.

#include "alarms/Condition.h"
#include "alarms/History.h"
#include "alarms/Journal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include "JournalDir.h"

#include <sqlite3.h>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace Alarms;

namespace {

// Fixed start time in UTC; every entry time in these tests is an offset from it, so times,
// sequences and the history text come out the same on each run.
const QDateTime T0(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Receive time is set equal to source time, so the days bound (checked on receiveTime) and the
// reader's time filters (on source time) see the same instant. Every kind except "status" is
// marked retained, and retainedKeepsTheLatest relies on that.
JournalEntry entry(const QString& kind, const QString& line, int address, const QDateTime& time) {
  JournalEntry e;
  e.kind = kind;
  e.line = line;
  e.address = address;
  e.time = time;
  e.receiveTime = time;
  e.topic = QStringLiteral("flamedesk/site/%1/%2/%3").arg(line).arg(address).arg(kind);
  e.retain = kind != QStringLiteral("status");
  return e;
}

// The payload carries the sequence it was given, as the published ones do.
QByteArray payloadOf(const JournalEntry& e, quint64 sequence, int padding = 0) {
  // The pad field holds `padding` 'p' characters, so an entry can be made roughly the size a test
  // needs: padding 1000 gives about a kilobyte per entry in the size-bound row.
  return QStringLiteral(R"({"kind":"%1","line":"%2","address":%3,"sequence":%4,"pad":"%5"})")
      .arg(e.kind, e.line)
      .arg(e.address)
      .arg(sequence)
      .arg(QString(padding, 'p'))
      .toUtf8();
}

// The entry is taken by value, so the sequence and payload the journal writes into it do not reach
// the caller's copy. Tests that check those fields call append directly. The lambda captures the
// copy by reference, so the payload names the sequence the journal hands it.
bool add(Journal& j, JournalEntry e, int padding = 0) {
  return j.append(e, [&](quint64 s) { return payloadOf(e, s, padding); });
}

// Returns null whenever open reports any message, including a file moved aside. A test built on it
// therefore fails instead of quietly running on a freshly started journal. The message is printed
// first so the reason shows in the log.
std::unique_ptr<Journal> openClean(const QString& path, Journal::Limits limits = {}) {
  QString message;
  auto j = Journal::open(path, limits, &message);
  if (!message.isEmpty()) qWarning() << message;
  return message.isEmpty() ? std::move(j) : nullptr;
}

}  // namespace

// Each test that writes a journal makes its own JournalDir, so no test sees another's file.
class TestJournal : public QObject {
  Q_OBJECT

 private slots:
  void sequencesGoOnAcrossReopen();
  void pendingInOrderOnce();
  void retainedKeepsTheLatest();
  void bounds_data();
  void bounds();
  void damagedFileMovedAside_data();
  void damagedFileMovedAside();
  void readerWhileWriting();
  void readerFilters_data();
  void readerFilters();
  void historyOutput();
  void parseTimes_data();
  void parseTimes();
};

// Sequences count per line, address and stream, and they survive closing and reopening the file:
// the inner block destroys the first Journal before the second opens the same path.
void TestJournal::sequencesGoOnAcrossReopen() {
  JournalDir dir;
  const QString path = dir.filePath("j.db");
  {
    auto j = openClean(path);
    QVERIFY(j);
    for (int i = 0; i < 3; ++i) QVERIFY(add(*j, entry("status", "L1", 1, T0.addSecs(i))));
    QVERIFY(add(*j, entry("condition", "L1", 1, T0)));
    QVERIFY(add(*j, entry("ack", "L1", 1, T0)));
    QVERIFY(add(*j, entry("status", "L1", 2, T0)));
  }
  auto j = openClean(path);
  QVERIFY(j);
  // The three statuses on L1/1 are counted under "event"; condition and ack share the "condition"
  // stream, which reaches 2. The status on L1/2 is in a stream of its own.
  QCOMPARE(j->lastSequence("L1", 1, "event"), 3u);
  QCOMPARE(j->lastSequence("L1", 1, "condition"), 2u);
  JournalEntry e = entry("status", "L1", 1, T0.addSecs(9));
  QVERIFY(j->append(e, [&](quint64 s) { return payloadOf(e, s); }));
  // append writes the chosen sequence into the entry it is given. 4 follows the three statuses
  // written before the reopen.
  QCOMPARE(e.sequence, 4u);
  QCOMPARE(e.payload, payloadOf(e, 4));
  JournalEntry c = entry("shelve", "L1", 1, T0.addSecs(9));
  QVERIFY(j->append(c, [&](quint64 s) { return payloadOf(c, s); }));
  // A shelve continues the condition stream that condition and ack started: 2 before the reopen,
  // so 3 now.
  QCOMPARE(c.sequence, 3u);
  JournalEntry other = entry("status", "L1", 2, T0.addSecs(9));
  QVERIFY(j->append(other, [&](quint64 s) { return payloadOf(other, s); }));
  // L1/2 had one status, so its next sequence is 2, independent of L1/1.
  QCOMPARE(other.sequence, 2u);
}

void TestJournal::pendingInOrderOnce() {
  JournalDir dir;
  const QString path = dir.filePath("j.db");
  QList<QByteArray> payloads;
  {
    auto j = openClean(path);
    QVERIFY(j);
    for (int i = 0; i < 6; ++i) {
      // Kinds alternate, lines cycle L0..L2 and addresses 0 and 1. The entries are spread over
      // several streams, so pending order can only come from the id.
      JournalEntry e = entry(i % 2 ? "condition" : "status", QStringLiteral("L%1").arg(i % 3), i % 2, T0.addSecs(i));
      QVERIFY(j->append(e, [&](quint64 s) { return payloadOf(e, s); }));
      // Ids start at 1 in append order, so payloads[id - 1] is the payload of entry id, as the
      // check below assumes.
      payloads << e.payload;
    }
    // The broker took the second and the fifth.
    j->markDelivered(2);
    j->markDelivered(5);
    // Six appended, two delivered.
    QCOMPARE(j->pendingCount(), 4);
  }
  auto j = openClean(path);
  QVERIFY(j);
  // After the reopen, only undelivered entries come back, in id order, each with the exact payload
  // stored when it was appended.
  const QList<JournalEntry> pending = j->pending();
  QList<qint64> ids;
  for (const JournalEntry& e : pending) {
    ids << e.id;
    QCOMPARE(e.payload, payloads[e.id - 1]);
  }
  QCOMPARE(ids, (QList<qint64>{1, 3, 4, 6}));
  // Paged from an id on, as a resend goes.
  QCOMPARE(j->pending(2, 3).size(), 2);
  QCOMPARE(j->pending(2, 3).first().id, 4);
  for (qint64 id : ids) j->markDelivered(id);
  // Closing and reopening shows that the deliveries were stored in the file, not only held in
  // memory.
  j.reset();
  j = openClean(path);
  QCOMPARE(j->pending().size(), 0);
  QCOMPARE(j->pendingCount(), 0);
}

void TestJournal::retainedKeepsTheLatest() {
  JournalDir dir;
  auto j = openClean(dir.filePath("j.db"));
  QVERIFY(j);
  JournalEntry a = entry("condition", "L1", 1, T0);
  // The same condition appended twice: the second gets sequence 2 and replaces the first under the
  // same topic.
  QVERIFY(add(*j, a));
  QVERIFY(add(*j, a));
  // A status is not retained, so it adds nothing to the map; one topic is left.
  QVERIFY(add(*j, entry("status", "L1", 1, T0)));
  const auto retained = j->retained();
  QCOMPARE(retained.size(), 1);
  QCOMPARE(retained.value(a.topic), payloadOf(a, 2));
}

void TestJournal::bounds_data() {
  QTest::addColumn<int>("days");
  QTest::addColumn<int>("maxKb");
  QTest::addColumn<int>("entries");
  QTest::addColumn<int>("secondsApart");
  QTest::addColumn<int>("padding");
  // Hourly over ten days, three kept.
  QTest::newRow("by days") << 3 << 0 << 240 << 3600 << 100;
  // 2000 entries of a kilobyte into 256 kB.
  QTest::newRow("by size") << 0 << 256 << 2000 << 60 << 1000;
}

void TestJournal::bounds() {
  QFETCH(int, days);
  QFETCH(int, maxKb);
  QFETCH(int, entries);
  QFETCH(int, secondsApart);
  QFETCH(int, padding);
  JournalDir dir;
  const QString path = dir.filePath("j.db");
  // Limits are {days, bytes}; kilobytes are widened to qint64 before multiplying.
  const Journal::Limits limits{days, qint64(maxKb) * 1024};
  QDateTime last;
  quint64 dropped = 0;
  {
    auto j = openClean(path, limits);
    QVERIFY(j);
    for (int i = 0; i < entries; ++i) {
      last = T0.addSecs(qint64(i) * secondsApart);
      // The line is i % 4 and the address is i % 8, so each of the eight addresses always pairs
      // with the same line. That gives eight streams, each getting every eighth entry.
      QVERIFY(add(*j, entry("status", QStringLiteral("L%1").arg(i % 4), i % 8, last), padding));
    }
    // The last entry's time is passed as "now", so the days bound is measured from the newest
    // entry and not from the clock.
    j->enforceLimits(last);
    dropped = j->droppedTotal();
    QVERIFY(dropped > 0);
    // Counted, and the oldest first: what is left is the newest, unbroken.
    QCOMPARE(qint64(dropped) + j->entryCount(), qint64(entries));
    const QList<JournalEntry> left = j->pending(entries);
    // Ids start at 1, so dropping the `dropped` oldest leaves id dropped + 1 first, and nothing
    // after it is missing.
    QCOMPARE(left.first().id, qint64(dropped) + 1);
    QCOMPARE(left.last().id, qint64(entries));
    if (days > 0) {
      QVERIFY(left.first().receiveTime >= last.addDays(-days));
      // Index id - 2 is the entry just before the first kept one; it must fall before the cutoff,
      // so nothing dropped was still inside the kept days.
      QVERIFY(T0.addSecs(qint64(left.first().id - 2) * secondsApart) < last.addDays(-days));
    }
    if (maxKb > 0) {
      QVERIFY2(j->bytesUsed() <= limits.maxBytes, qPrintable(QString::number(j->bytesUsed())));
      // Freed pages are used again: the file grows no further than the
      // bound and what comes between two looks at it.
      QVERIFY2(QFileInfo(path).size() < 2 * limits.maxBytes, qPrintable(QString::number(QFileInfo(path).size())));
    }
  }
  auto j = openClean(path, limits);
  QVERIFY(j);
  // The dropped count is stored in the file and survives the reopen.
  QCOMPARE(j->droppedTotal(), dropped);
  // The sequences go on though their first entries are gone.
  JournalEntry e = entry("status", "L0", 0, last);
  QVERIFY(add(*j, e));
  // L0/0 is written for every i with i % 8 == 0: 30 entries in the days row and 250 in the size
  // row. The new entry therefore gets 31 or 251, even though the earliest of those entries were
  // dropped.
  QCOMPARE(j->pending(1, entries).first().sequence, quint64(entries / 8 + 1));
}

void TestJournal::damagedFileMovedAside_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("not a database") << "garbage"
                                  << "file is not a database";
  QTest::newRow("another program's database") << "foreign"
                                              << "another program's database";
  QTest::newRow("damaged pages") << "damaged"
                                 << "";
}

// In each kind of bad file, open still returns a working journal on disk, explains itself in the
// message and keeps the old file byte for byte.
void TestJournal::damagedFileMovedAside() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  JournalDir dir;
  const QString path = dir.filePath("j.db");
  if (kind == "garbage") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Plain text repeated 100 times: long enough to be read as a database header, and not one.
    f.write(QByteArray("this is no journal, only text that happens to sit where one should be\n").repeated(100));
  } else if (kind == "foreign") {
    sqlite3* db = nullptr;
    // A valid SQLite file whose only table is not the journal's, so only its content tells it
    // apart.
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(
        sqlite3_exec(db, "CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('mine');", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  } else {
    {
      auto j = openClean(path);
      QVERIFY(j);
      // 400 entries padded by 200 characters make the file larger than eight 4096-byte pages; the
      // next check makes sure of that.
      for (int i = 0; i < 400; ++i) QVERIFY(add(*j, entry("status", "L1", 1, T0.addSecs(i)), 200));
    }
    // Scribble over the middle of the file, past the header page.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.size() > 8 * 4096);
    // The overwrite covers four pages from offset 3 * 4096. The first page, with the header, is
    // left alone, so the file still opens as a database and only its content is damaged.
    f.seek(3 * 4096);
    f.write(QByteArray(4 * 4096, '\x5A'));
  }
  // The bytes are read before open moves the file, so the copy set aside can be compared with
  // them.
  QFile original(path);
  QVERIFY(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();
  original.close();

  QString message;
  auto j = Journal::open(path, {}, &message);
  QVERIFY(j);
  // A journal was started on disk, not held in memory instead.
  QVERIFY(!j->inMemory());
  QVERIFY2(message.startsWith(QStringLiteral("journal %1 is unreadable (").arg(path)), qPrintable(message));
  if (!reason.isEmpty()) QVERIFY2(message.contains(reason), qPrintable(message));
  // Exactly one file set aside, named after the journal with a "broken-" suffix; the message must
  // name that same file.
  const QStringList aside = QDir(dir.path()).entryList({"j.db.broken-*"}, QDir::Files);
  QCOMPARE(aside.size(), 1);
  QVERIFY2(message.endsWith(QStringLiteral("moved aside to %1, a new journal started.").arg(dir.filePath(aside[0]))),
           qPrintable(message));
  QFile kept(dir.filePath(aside[0]));
  QVERIFY(kept.open(QIODevice::ReadOnly));
  QCOMPARE(kept.readAll(), bytes);
  // The new one works and starts its sequences afresh.
  JournalEntry e = entry("status", "L1", 1, T0);
  QVERIFY(add(*j, e));
  // The new journal starts its streams at 1; nothing is carried over from the broken file.
  QCOMPARE(j->pending().first().sequence, 1u);
  j.reset();
  // Reopening the new file brings no message and still holds its one entry.
  j = Journal::open(path, {}, &message);
  QCOMPARE(message, QString());
  QCOMPARE(j->pendingCount(), 1);
}

// A second thread appends through the writer while this thread queries through a separate reader
// on the same file.
void TestJournal::readerWhileWriting() {
  JournalDir dir;
  const QString path = dir.filePath("j.db");
  auto writer = openClean(path);
  QVERIFY(writer);
  QVERIFY(add(*writer, entry("status", "L1", 1, T0)));
  QString error;
  auto reader = JournalReader::open(path, &error);
  QVERIFY2(reader, qPrintable(error));

  constexpr int Count = 300;
  // written starts at 1 for the entry added before the thread starts, and rises only after each
  // append returns. Reading it before a query gives a lower bound on what is committed.
  std::atomic<int> written{1};
  QThread* thread = QThread::create([&] {
    for (int i = 1; i < Count; ++i) {
      // Addresses alternate between 1 and 2; source times rise by a second per entry.
      add(*writer, entry("status", "L1", 1 + i % 2, T0.addSecs(i)));
      written = i + 1;
    }
  });
  thread->start();
  int reads = 0;
  qsizetype seen = 0;
  // The loop runs at least once, even if the writer finishes before the first check.
  while (!thread->isFinished() || reads == 0) {
    const int before = written;
    const QList<JournalEntry> got = reader->query({}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Never less than was committed before the read began, never going back.
    QVERIFY(got.size() >= before);
    QVERIFY(got.size() >= seen);
    seen = got.size();
    ++reads;
  }
  thread->wait();
  delete thread;
  // After the join, all 300 entries are visible: one from before the thread and 299 from it.
  const QList<JournalEntry> all = reader->query({});
  QCOMPARE(all.size(), Count);
  // Entries come back in non-decreasing source time.
  for (int i = 1; i < all.size(); ++i) QVERIFY(all[i - 1].time <= all[i].time);
  // At least one query began before the writer finished.
  QVERIFY(reads > 1);
}

void TestJournal::readerFilters_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<int>("address");  // -1 any
  QTest::addColumn<int>("fromS");    // -1 open
  QTest::addColumn<int>("toS");
  QTest::addColumn<QList<qint64>>("ids");
  // Entry id n sits at 10·(n − 1) seconds; ids 1–3 are on L1 and 4–6 on L2, and odd ids have
  // address 1.
  QTest::newRow("all") << "" << -1 << -1 << -1 << QList<qint64>{1, 2, 3, 4, 5, 6};
  QTest::newRow("line") << "L2" << -1 << -1 << -1 << QList<qint64>{4, 5, 6};
  QTest::newRow("address") << "" << 1 << -1 << -1 << QList<qint64>{1, 3, 5};
  QTest::newRow("line and address") << "L2" << 1 << -1 << -1 << QList<qint64>{5};
  QTest::newRow("from") << "" << -1 << 30 << -1 << QList<qint64>{4, 5, 6};
  // The to bound is inclusive: id 3 at exactly 20 s is included.
  QTest::newRow("to inclusive") << "" << -1 << -1 << 20 << QList<qint64>{1, 2, 3};
  // L1 limits the result to ids 1–3, and 10..20 s limits it to 2 and 3.
  QTest::newRow("range") << "L1" << -1 << 10 << 20 << QList<qint64>{2, 3};
  QTest::newRow("nothing") << "L3" << -1 << -1 << -1 << QList<qint64>{};
}

void TestJournal::readerFilters() {
  QFETCH(QString, line);
  QFETCH(int, address);
  QFETCH(int, fromS);
  QFETCH(int, toS);
  QFETCH(QList<qint64>, ids);
  JournalDir dir;
  const QString path = dir.filePath("j.db");
  auto writer = openClean(path);
  QVERIFY(writer);
  // Written out of time order: the reader sorts by source time.
  const int seconds[] = {0, 10, 20, 30, 40, 50};
  for (int i = 0; i < 6; ++i)
    QVERIFY(add(*writer,
                entry(i % 2 ? "condition" : "status", i < 3 ? "L1" : "L2", i % 2 ? 2 : 1, T0.addSecs(seconds[i]))));
  auto reader = JournalReader::open(path, nullptr);
  QVERIFY(reader);
  JournalReader::Filter f;
  // Only the fields a row gives a value narrow the filter; the rest keep the Filter's defaults.
  if (!line.isEmpty()) f.line = line;
  if (address >= 0) f.address = address;
  if (fromS >= 0) f.from = T0.addSecs(fromS);
  if (toS >= 0) f.to = T0.addSecs(toS);
  QList<qint64> got;
  for (const JournalEntry& e : reader->query(f)) got << e.id;
  QCOMPARE(got, ids);
}

void TestJournal::historyOutput() {
  JournalEntry s = entry("status", "line1", 3, T0);
  s.sequence = 12;
  // The status text is built from status, previous and description; raw G7 does not appear.
  s.payload = R"({"address":3,"previous":"N0","status":"T7","raw":"G7","description":"Test pending","sequence":12})";
  JournalEntry a = entry("ack", "line1", 3, T0.addMSecs(1500));
  a.sequence = 5;
  // Only the ack has an id, so the JSON check below shows the id is carried.
  a.id = 9;
  a.payload =
      R"({"class":"alarm","state":"acked","status":"A1","quality":"good","ackedBy":"anna","ackComment":"seen"})";
  // Each line has the UTC time with milliseconds, the line padded to a column, the address, the
  // kind and #sequence, then text drawn from the payload. The ack becomes class, state, [status],
  // "by" user and the comment in quotes.
  QCOMPARE(
      historyText({s, a}),
      QStringLiteral("2026-03-01T08:00:00.000Z  line1      3  status    #12     T7 (was N0) Test pending\n"
                     "2026-03-01T08:00:01.500Z  line1      3  ack       #5      alarm acked [A1] by anna \"seen\"\n"));
  // In the JSON form, each entry is an object with id, time and sequence, and its payload is
  // parsed into "message" rather than kept as a string.
  const QJsonArray json = QJsonDocument::fromJson(historyJson({s, a})).array();
  QCOMPARE(json.size(), 2);
  QCOMPARE(json[1].toObject().value("id").toInt(), 9);
  QCOMPARE(json[1].toObject().value("time").toString(), QStringLiteral("2026-03-01T08:00:01.500Z"));
  QCOMPARE(json[1].toObject().value("message").toObject().value("ackedBy").toString(), QStringLiteral("anna"));
  QCOMPARE(json[0].toObject().value("sequence").toInt(), 12);
}

void TestJournal::parseTimes_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("utc");
  QTest::newRow("iso Z") << "2026-03-01T08:00:00Z"
                         << "2026-03-01T08:00:00.000Z";
  QTest::newRow("iso offset") << "2026-03-01T09:00:00+01:00"
                              << "2026-03-01T08:00:00.000Z";
  // Text with no zone is read as UTC, not as local time.
  QTest::newRow("no zone is UTC") << "2026-03-01T08:00:00"
                                  << "2026-03-01T08:00:00.000Z";
  QTest::newRow("date") << "2026-03-01"
                        << "2026-03-01T00:00:00.000Z";
  QTest::newRow("epoch seconds") << "1772352000"
                                 << "2026-03-01T08:00:00.000Z";
  // Text that is not a time gives a value that isoTime renders as an empty string.
  QTest::newRow("nonsense") << "yesterday"
                            << "";
}

void TestJournal::parseTimes() {
  QFETCH(QString, text);
  QFETCH(QString, utc);
  // Each case is parsed, then written back in the same UTC form the history uses.
  QCOMPARE(isoTime(parseTime(text)), utc);
}

// No GUI application is needed; the moc include is required because the Q_OBJECT class is defined
// in this .cpp.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
