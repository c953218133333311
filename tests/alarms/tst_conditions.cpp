// The condition state machine on the virtual clock: scripted polls,
// requests, waits and restarts, checked on the messages the journal holds
// for publishing.

#include "alarms/ConditionBook.h"
#include "tests/support/VirtualTime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include "JournalDir.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Alarms;

// Each test function runs on a fresh journal in its own temporary folder, set up by init and
// removed by cleanup, with a ConditionBook over it; scripted rows are interpreted step by step by
// runStep.
class TestConditions : public QObject {
  Q_OBJECT

 private slots:
  // JournalDir places the folder in /dev/shm where present; the collected entries and the last
  // good time start empty.
  void init();
  void cleanup();
  void script_data();
  void script();
  void payloadBytes();
  void requests_data();
  void requests();
  void statusClassFollowsTimeline_data();
  void statusClassFollowsTimeline();

 private:
  // Opens the journal file and a book for site "site"; after close, calling it again restarts on
  // the same file, so the book must rebuild its state from the journal.
  void open();
  void close();
  // Builds a reading for the one test detector; an empty status reuses the last raw bytes and last
  // good time, so a lost link still reports the previous reading.
  DetectorSnapshot snapshot(const QString& status, bool linkBad);
  QJsonObject published(ConditionClass c) const;
  bool runStep(const QString& step, QString* failure);

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<ConditionBook> book_;
  // Entries the book announced through its written signal.
  QList<JournalEntry> written_;
  QDateTime lastGood_;
  // The last polled status as two bytes, e.g. "A1" gives {'A', 1}; kept for snapshots that come
  // with no status.
  std::array<uint8_t, 2> lastRaw_{};
};

namespace {
// The one line and address every step uses; topics are built from them.
const QString Line = QStringLiteral("L1");
constexpr uint8_t Address = 3;
}  // namespace

void TestConditions::init() {
  dir_ = std::make_unique<JournalDir>();
  written_.clear();
  lastGood_ = {};
  open();
}

void TestConditions::cleanup() {
  close();
  dir_.reset();
}

void TestConditions::open() {
  QString message;
  journal_ = Journal::open(dir_->filePath(QStringLiteral("journal.db")), {}, &message);
  QVERIFY2(message.isEmpty(), qPrintable(message));
  book_ = std::make_unique<ConditionBook>(QStringLiteral("site"), *journal_);
  connect(book_.get(), &ConditionBook::written, this, [this](const JournalEntry& e) { written_ << e; });
}

void TestConditions::close() {
  book_.reset();
  journal_.reset();
}

DetectorSnapshot TestConditions::snapshot(const QString& status, bool linkBad) {
  DetectorSnapshot s;
  s.line = Line;
  s.address = Address;
  if (!status.isEmpty()) {
    // The first character becomes the letter byte and the rest is read as a number, e.g. "W2"
    // gives {'W', 2}, and the good time is the virtual clock's current time in UTC.
    lastRaw_ = {static_cast<uint8_t>(status.at(0).toLatin1()), static_cast<uint8_t>(status.mid(1).toInt())};
    lastGood_ = TimeSource::current().currentDateTime().toUTC();
  }
  s.raw = lastRaw_;
  s.letter = QString(QChar::fromLatin1(static_cast<char>(lastRaw_[0])));
  s.lastGood = lastGood_;
  s.link = linkBad ? DetectorSnapshot::Link::Bad : DetectorSnapshot::Link::Good;
  // A bad link always reports three failures, a good one none.
  s.failures = linkBad ? 3 : 0;
  return s;
}

// The condition's message as a subscriber would hold it: the journal's
// latest retained payload of its topic.
QJsonObject TestConditions::published(ConditionClass c) const {
  // A topic with nothing retained gives an empty payload and so an empty object, whose fields read
  // as undefined and appear as "null" in expect.
  const QByteArray p = journal_->retained().value(conditionTopic(QStringLiteral("site"), Line, Address, c));
  return QJsonDocument::fromJson(p).object();
}

// Runs one step of the script language and returns false with a message in failure when it does
// not hold.
bool TestConditions::runStep(const QString& step, QString* failure) {
  const QStringList w = step.split(' ', Qt::SkipEmptyParts);
  const QString verb = w.value(0);
  if (verb == QStringLiteral("poll")) {
    book_->observe(snapshot(w.value(1), false));
  } else if (verb == QStringLiteral("lost")) {
    book_->observe(snapshot({}, true));
  } else if (verb == QStringLiteral("wait")) {
    // Seconds are run on the virtual clock in milliseconds, e.g. "wait 599" runs 599000 ms.
    VirtualTime::run(w.value(1).toDouble() * 1000);
  } else if (verb == QStringLiteral("restart")) {
    // The book and journal are destroyed and the same file reopened, as a program restart would.
    close();
    open();
  } else if (verb == QStringLiteral("ack") || verb == QStringLiteral("shelve") || verb == QStringLiteral("unshelve")) {
    Request r;
    r.kind = verb == QStringLiteral("ack")      ? Request::Kind::Ack
             : verb == QStringLiteral("shelve") ? Request::Kind::Shelve
                                                : Request::Kind::Unshelve;
    r.line = Line;
    r.address = Address;
    r.cls = *classFromName(w.value(1));
    r.user = QStringLiteral("op");
    r.comment = QStringLiteral("seen");
    // The third word is the shelve's length in minutes, e.g. "shelve alarm 10" asks for 10
    // minutes.
    if (r.kind == Request::Kind::Shelve) r.minutes = w.value(2).toInt();
    // A step ending in "refused" expects apply to fail; otherwise it must succeed, and a mismatch
    // reports the book's reason or "taken".
    const bool expected = w.value(w.size() - 1) != QStringLiteral("refused");
    QString why;
    if (book_->apply(r, &why) != expected) {
      *failure = QStringLiteral("%1: %2").arg(step, expected ? why : QStringLiteral("taken"));
      return false;
    }
  } else if (verb == QStringLiteral("expect")) {
    // expect CLASS.FIELD=VALUE: the field of the published JSON.
    const QString check = w.value(1);
    // "alarm.ackedBy=op" splits into class alarm, field ackedBy and wanted text op.
    const QString cls = check.section('.', 0, 0);
    const QString field = check.section('.', 1).section('=', 0, 0);
    const QString want = check.section('=', 1);
    const QJsonValue v = published(*classFromName(cls)).value(field);
    // The JSON value is turned into comparable text: null or missing gives "null", booleans
    // "true"/"false", numbers an integer, anything else its string.
    const QString got = v.isNull() || v.isUndefined() ? QStringLiteral("null")
                        : v.isBool()                  ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                        : v.isDouble()                ? QString::number(v.toInteger())
                                                      : v.toString();
    if (got != want) {
      *failure = QStringLiteral("%1: got %2").arg(step, got);
      return false;
    }
  } else {
    *failure = QStringLiteral("unknown step ") + step;
    return false;
  }
  return true;
}

void TestConditions::script_data() {
  QTest::addColumn<QString>("script");
  // The states of alarm, fault, warning and communication at the end, from
  // the published messages and from the book alike.
  QTest::addColumn<QString>("states");

  // The "!=" step is handled in script, not in runStep, and only checks that the field is not JSON
  // null.
  QTest::newRow("active, ack, return") << "poll N0; poll A1; expect alarm.state=unacked; expect alarm.acked=false;"
                                          "ack alarm; expect alarm.state=acked; expect alarm.ackedBy=op;"
                                          "expect alarm.ackComment=seen; poll N0; expect alarm.returnedAt!=null"
                                       << "normal normal normal normal";
  QTest::newRow("active, return, ack") << "poll A1; poll N0; expect alarm.state=rtn-unacked; expect alarm.active=false;"
                                          "ack alarm; expect alarm.ackedBy=op"
                                       << "normal normal normal normal";
  // A refused acknowledgement publishes nothing, so the sequence stays at 1.
  QTest::newRow("ack of a normal condition refused") << "poll N0; ack alarm refused; expect alarm.sequence=1"
                                                     << "normal normal normal normal";
  QTest::newRow("second episode wants a new ack")
      << "poll A1; ack alarm; poll N0; poll A2; expect alarm.ackedBy=null; expect alarm.status=A2"
      << "unacked normal normal normal";
  QTest::newRow("fault then warning")
      << "poll F3; poll W1; expect fault.state=rtn-unacked; expect warning.severity=300;"
         "expect fault.severity=700"
      << "normal rtn-unacked unacked normal";
  QTest::newRow("BIT letters raise nothing") << "poll B0; poll M0; poll E0"
                                             << "normal normal normal normal";
  // Ten minutes is 600 seconds: after 599 the alarm is still shelved, and the 600th second brings
  // back the still-active alarm as unacked with no shelve end.
  QTest::newRow("shelve expires to the second")
      << "poll A1; shelve alarm 10; expect alarm.state=shelved; expect alarm.shelvedBy=op; wait 599;"
         "expect alarm.state=shelved; wait 1; expect alarm.state=unacked; expect alarm.shelvedUntil=null"
      << "unacked normal normal normal";
  QTest::newRow("shelved alarm returns underneath")
      << "poll A1; shelve alarm 5; poll N0; expect alarm.state=shelved; expect alarm.active=false; unshelve alarm"
      << "rtn-unacked normal normal normal";
  QTest::newRow("unshelve of an unshelved condition refused") << "poll A1; unshelve alarm refused"
                                                              << "unacked normal normal normal";
  QTest::newRow("communication loss over an alarm")
      << "poll A1; lost; expect alarm.quality=stale; expect alarm.active=true; expect communication.state=unacked;"
         "expect communication.severity=500; expect alarm.severity=900; expect communication.quality=good;"
         "expect communication.status=D"
      << "unacked normal normal unacked";
  QTest::newRow("link back, alarm gone")
      << "poll A1; ack alarm; lost; poll N0; expect alarm.quality=good; expect communication.state=rtn-unacked"
      << "normal normal normal rtn-unacked";
  QTest::newRow("sequence per detector") << "poll A1; ack alarm; poll N0; expect alarm.sequence=6;"
                                            "expect communication.sequence=4"
                                         << "normal normal normal normal";
  // A restart in every state comes back in it, and goes on from there.
  QTest::newRow("restart normal")
      << "poll N0; restart; poll N0; expect alarm.sequence=1; poll A1; expect alarm.sequence=5"
      << "unacked normal normal normal";
  QTest::newRow("restart unacked") << "poll A1; restart; expect alarm.state=unacked; ack alarm; expect alarm.sequence=5"
                                   << "acked normal normal normal";
  QTest::newRow("restart acked") << "poll A1; ack alarm; restart; poll A1; expect alarm.sequence=5; poll N0"
                                 << "normal normal normal normal";
  QTest::newRow("restart rtn-unacked") << "poll A1; poll N0; restart; poll N0; ack alarm; expect alarm.sequence=6"
                                       << "normal normal normal normal";
  QTest::newRow("restart shelved, expiry across it")
      << "poll A1; shelve alarm 10; wait 300; restart; expect alarm.state=shelved; wait 299;"
         "expect alarm.state=shelved; wait 1; expect alarm.state=unacked"
      << "unacked normal normal normal";
  // close-wait keeps the program closed for 120 seconds, past the one-minute shelve, so the alarm
  // is unacked on reopening.
  QTest::newRow("restart after the shelve's end") << "poll A1; shelve alarm 1; close-wait 120"
                                                  << "unacked normal normal normal";
  QTest::newRow("restart while the link is lost")
      << "poll W2; lost; restart; expect warning.quality=stale; expect communication.state=unacked; poll W2;"
         "expect warning.quality=good; expect communication.active=false"
      << "normal normal unacked rtn-unacked";
}

// close-wait and "!=" checks are handled here before runStep, which has no verbs for them.
void TestConditions::script() {
  QFETCH(QString, script);
  QFETCH(QString, states);
  for (QString step : script.split(';', Qt::SkipEmptyParts)) {
    step = step.trimmed();
    QString failure;
    if (step.startsWith(QStringLiteral("close-wait "))) {
      // The program down while the time passes.
      close();
      // The wait runs while nothing is open, so only the journal's stored times carry the shelve
      // across.
      VirtualTime::run(step.section(' ', 1).toDouble() * 1000);
      open();
      continue;
    }
    if (step.contains(QStringLiteral("!="))) {
      // From "expect alarm.returnedAt!=null" the class is alarm and the field returnedAt.
      const QString cls = step.section(' ', 1).section('.', 0, 0);
      const QString field = step.section('.', 1).section('!', 0, 0);
      QVERIFY2(!published(*classFromName(cls)).value(field).isNull(), qPrintable(step));
      continue;
    }
    QVERIFY2(runStep(step, &failure), qPrintable(failure));
  }
  // States are read both from the retained JSON and from the book, and each class's payload must
  // equal the retained bytes, so the book and the journal agree byte for byte.
  QStringList fromMessages, fromBook;
  for (ConditionClass c : AllClasses) {
    fromMessages << published(c).value(QStringLiteral("state")).toString();
    const Condition* held = book_->find(Line, Address, c);
    QVERIFY(held);
    fromBook << stateName(held->state());
    QCOMPARE(conditionPayload(*held), journal_->retained().value(conditionTopic("site", Line, Address, c)));
  }
  QCOMPARE(fromMessages.join(' '), states);
  QCOMPARE(fromBook.join(' '), states);
  // Each message announced is the one the journal holds, in sequence.
  QList<JournalEntry> pending = journal_->pending(10000);
  QVERIFY(!pending.isEmpty());
  for (int i = 1; i < pending.size(); ++i) QCOMPARE(pending[i].sequence, pending[i - 1].sequence + 1);
}

// The expected bytes list keys in alphabetical order with unset fields as null, and decoding then
// encoding again must give the same bytes.
void TestConditions::payloadBytes() {
  Condition c;
  c.line = QStringLiteral("line1");
  c.address = 7;
  c.cls = ConditionClass::Alarm;
  const QDateTime t0(QDate(2026, 12, 12), QTime(23, 4, 5, 123), Qt::UTC);
  // The receive time passed is 4 ms after the source time, yet the expected receiveTime equals the
  // acknowledgement's time 30 seconds later.
  QVERIFY(c.setActive(true, QStringLiteral("A1"), t0, t0.addMSecs(4)));
  QVERIFY(c.acknowledge(QStringLiteral("anna"), QStringLiteral("fire brigade called"), t0.addSecs(30)));
  c.sequence = 42;
  QCOMPARE(conditionPayload(c),
           QByteArray(R"({"ackComment":"fire brigade called","ackTime":"2026-12-12T23:04:35.123Z","acked":true,)"
                      R"("ackedBy":"anna","active":true,"activeSince":"2026-12-12T23:04:05.123Z","address":7,)"
                      R"("class":"alarm","line":"line1","quality":"good","receiveTime":"2026-12-12T23:04:35.123Z",)"
                      R"("returnedAt":null,"sequence":42,"severity":900,"shelveComment":null,"shelvedBy":null,)"
                      R"("shelvedUntil":null,"sourceTime":"2026-12-12T23:04:05.123Z","state":"acked","status":"A1"})"));
  const auto back = conditionFromPayload(conditionPayload(c));
  QVERIFY(back);
  QCOMPARE(conditionPayload(*back), conditionPayload(c));
}

// Requests are parsed for site "site", so another site's topic is rejected; the address "07" with
// a leading zero is refused.
void TestConditions::requests_data() {
  QTest::addColumn<QString>("topic");
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<QString>("result");  // "kind line address class user minutes" or the error

  QTest::newRow("ack") << "flamedesk/site/L1/3/condition/alarm/ack" << QByteArray(R"({"user":"anna","comment":"ok"})")
                       << "ack L1 3 alarm anna 0 ok";
  QTest::newRow("shelve") << "flamedesk/site/L1/3/condition/fault/shelve"
                          << QByteArray(R"({"user":"bo","minutes":30,"comment":"repair"})")
                          << "shelve L1 3 fault bo 30 repair";
  QTest::newRow("unshelve") << "flamedesk/site/L2/12/condition/warning/unshelve" << QByteArray(R"({"user":"bo"})")
                            << "unshelve L2 12 warning bo 0 ";
  QTest::newRow("other site") << "flamedesk/other/L1/3/condition/alarm/ack" << QByteArray(R"({"user":"a"})")
                              << "not a condition request topic";
  QTest::newRow("unknown verb") << "flamedesk/site/L1/3/condition/alarm/clear" << QByteArray(R"({"user":"a"})")
                                << "not a condition request topic";
  QTest::newRow("unknown class") << "flamedesk/site/L1/3/condition/smoke/ack" << QByteArray(R"({"user":"a"})")
                                 << "no condition class smoke";
  QTest::newRow("address 07") << "flamedesk/site/L1/07/condition/alarm/ack" << QByteArray(R"({"user":"a"})")
                              << "no such address";
  QTest::newRow("no user") << "flamedesk/site/L1/3/condition/alarm/ack" << QByteArray(R"({"comment":"x"})")
                           << "the request names no user";
  QTest::newRow("not json") << "flamedesk/site/L1/3/condition/alarm/ack" << QByteArray("ack")
                            << "the request is no JSON object";
  QTest::newRow("shelve 0 minutes") << "flamedesk/site/L1/3/condition/alarm/shelve"
                                    << QByteArray(R"({"user":"a","minutes":0})")
                                    << "a shelve needs whole minutes from 1 to 10080";
  QTest::newRow("shelve half minute") << "flamedesk/site/L1/3/condition/alarm/shelve"
                                      << QByteArray(R"({"user":"a","minutes":1.5})")
                                      << "a shelve needs whole minutes from 1 to 10080";
  // The payload is 23 bytes of prefix, 1100 of comment and 2 closing bytes, 1125 in all, over the
  // 1024 limit.
  QTest::newRow("oversized") << "flamedesk/site/L1/3/condition/alarm/ack"
                             << (QByteArray(R"({"user":"a","comment":")") + QByteArray(1100, 'x') + "\"}")
                             << "request of 1125 bytes, more than 1024";
}

// A parsed request is written out in the result column's shape; the comment comes last, so an
// empty one leaves the trailing space seen in the unshelve row.
void TestConditions::requests() {
  QFETCH(QString, topic);
  QFETCH(QByteArray, payload);
  QFETCH(QString, result);
  QString error;
  const auto r = parseRequest(QStringLiteral("site"), topic, payload, &error);
  if (!r) {
    QCOMPARE(error, result);
    return;
  }
  const QString kind = r->kind == Request::Kind::Ack      ? QStringLiteral("ack")
                       : r->kind == Request::Kind::Shelve ? QStringLiteral("shelve")
                                                          : QStringLiteral("unshelve");
  QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
               .arg(kind, r->line)
               .arg(r->address)
               .arg(className(r->cls), r->user)
               .arg(r->minutes)
               .arg(r->comment),
           result);
}

// The status letter picks the class: X counts as alarm, V as fault, G as warning, B as none, and
// an unknown letter such as Q as fault.
void TestConditions::statusClassFollowsTimeline_data() {
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("active");  // the class raised, or "none"
  QTest::newRow("N0") << "N0"
                      << "none";
  QTest::newRow("A1") << "A1"
                      << "alarm";
  QTest::newRow("X2") << "X2"
                      << "alarm";
  QTest::newRow("F3") << "F3"
                      << "fault";
  QTest::newRow("V1") << "V1"
                      << "fault";
  QTest::newRow("W1") << "W1"
                      << "warning";
  QTest::newRow("G7 (test pending)") << "G7"
                                     << "warning";
  QTest::newRow("B0 (BIT)") << "B0"
                            << "none";
  QTest::newRow("unknown letter Q") << "Q1"
                                    << "fault";
}

// One poll on a fresh book, then every class whose published message says active is collected;
// each row expects one class or none.
void TestConditions::statusClassFollowsTimeline() {
  QFETCH(QString, status);
  QFETCH(QString, active);
  book_->observe(snapshot(status, false));
  QStringList on;
  for (ConditionClass c : AllClasses)
    if (published(c).value(QStringLiteral("active")).toBool()) on << className(c);
  QCOMPARE(on.isEmpty() ? QStringLiteral("none") : on.join(' '), active);
}

// The main function runs the tests on the virtual clock, so wait steps take no real time.
FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TestConditions)
#include "tst_conditions.moc"
