// flamedesk-cli history on a journal written the way the gateway writes it:
// what it prints for each filter, its JSON, and its refusals with their
// exit status.

#include "JournalDir.h"
#include "alarms/Journal.h"
#include "cli/CliRunner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace Alarms;

// Test of the history command: initTestCase writes one journal that every data row reads, and each
// row runs the command on it, then checks the exit status, the printed kinds and summaries, and
// the same run with --json.
class TestHistoryCommand : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void history_data();
  void history();

 private:
  // Holds the shared journal and, for the refusal row, other.db; path_ is set once in
  // initTestCase.
  JournalDir dir_;
  QString path_;
};

void TestHistoryCommand::initTestCase() {
  path_ = dir_.filePath("journal.db");
  QString message;
  auto j = Journal::open(path_, {}, &message);
  QVERIFY(message.isEmpty());
  const QDateTime t0(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
  // Each row gives a line, an address, a kind, the seconds after t0 and the stored payload.
  const struct {
    const char* line;
    int address;
    const char* kind;
    int second;
    const char* payload;
  } rows[] = {
      {"L1", 3, "status", 0, R"({"status":"A1","previous":"N0","description":"Fire"})"},
      {"L1", 3, "condition", 0, R"({"class":"alarm","state":"unacked","status":"A1","quality":"good"})"},
      {"L1", 3, "ack", 60, R"({"class":"alarm","state":"acked","status":"A1","ackedBy":"anna","ackComment":"seen"})"},
      {"L2", 5, "status", 30, R"({"status":"F3","previous":"N0","description":"Fault"})"},
      {"L1", 4, "status", 90, R"({"status":"W1","previous":"N0","description":"Dirty"})"},
  };
  for (const auto& r : rows) {
    JournalEntry e;
    e.line = r.line;
    e.address = r.address;
    e.kind = r.kind;
    e.time = e.receiveTime = t0.addSecs(r.second);
    e.topic = QStringLiteral("flamedesk/p/%1/%2/x").arg(r.line).arg(r.address);
    // The callback ignores its number and returns the row's fixed payload.
    QVERIFY(j->append(e, [&](quint64) { return QByteArray(r.payload); }));
  }
}

void TestHistoryCommand::history_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("out");  // the kinds and summaries, one per line; or a fragment of err

  // Source times are 0, 0, 30, 60 and 90 seconds, so the L2 fault at 30 prints before the ack at
  // 60 although it was appended after it.
  QTest::newRow("all, by source time") << QStringList{} << 0
                                       << "status A1 (was N0) Fire|condition alarm unacked [A1]|"
                                          "status F3 (was N0) Fault|ack alarm acked [A1] by anna \"seen\"|"
                                          "status W1 (was N0) Dirty";
  QTest::newRow("line") << QStringList{"--line", "L2"} << 0 << "status F3 (was N0) Fault";
  QTest::newRow("line and address") << QStringList{"--line", "L1", "--address", "4"} << 0 << "status W1 (was N0) Dirty";
  // Both bounds count: 08:00:30 keeps the fault at 30 and 08:01:00 keeps the ack at 60.
  QTest::newRow("from, to") << QStringList{"--from", "2026-03-01T08:00:30Z", "--to", "2026-03-01T08:01:00Z"} << 0
                            << "status F3 (was N0) Fault|ack alarm acked [A1] by anna \"seen\"";
  QTest::newRow("nothing matches") << QStringList{"--line", "L9"} << 0 << "";
  // Refusals exit with 2, and out is then only a fragment of the error text.
  QTest::newRow("bad time") << QStringList{"--from", "yesterday"} << 2 << "history: --from yesterday is no time";
  QTest::newRow("bad address") << QStringList{"--address", "x"} << 2 << "history: --address x is no address";
  QTest::newRow("unknown option") << QStringList{"--site", "p"} << 2 << "history: unknown argument --site";
  QTest::newRow("no journal") << QStringList{"--no-journal"} << 2 << "history: give the journal with --journal FILE";
  QTest::newRow("not a journal") << QStringList{"--not-a-journal"} << 2 << "other.db: file is not a database";
}

void TestHistoryCommand::history() {
  QFETCH(QStringList, args);
  QFETCH(int, exitCode);
  QFETCH(QString, out);
  QStringList argv{"flamedesk-cli", "history"};
  // The two sentinel arguments never reach the command: one leaves out --journal, the other points
  // it at other.db.
  if (args.value(0) == "--no-journal") {
  } else if (args.value(0) == "--not-a-journal") {
    // other.db holds only the SQLite header text, not a whole database.
    QFile f(dir_.filePath("other.db"));
    f.open(QIODevice::WriteOnly);
    f.write("SQLite format 3");
    f.close();
    argv << "--journal" << f.fileName();
  } else {
    argv << "--journal" << path_ << args;
  }
  QString outText, errText;
  QTextStream o(&outText), e(&errText);
  CliRunner runner(o, e, dir_.path());
  QCOMPARE(runner.run(argv), exitCode);
  o.flush();
  e.flush();
  // A refused run must print nothing on stdout and prefix its error; the --json run below is
  // skipped.
  if (exitCode != 0) {
    QVERIFY2(errText.contains(out), qPrintable(errText));
    QVERIFY(errText.startsWith("flamedesk-cli: "));
    QCOMPARE(outText, QString());
    return;
  }
  QStringList got;
  // The fourth whitespace field is the kind, and the text after " #digits " is the summary, giving
  // e.g. "status F3 (was N0) Fault".
  for (const QString& line : outText.split('\n', Qt::SkipEmptyParts))
    got << line.section(QRegularExpression("\\s+"), 3, 3) + ' ' + line.section(QRegularExpression("\\s+#\\d+\\s+"), 1);
  QCOMPARE(got.join('|'), out);

  // The same with --json: one array, the same entries in the same order.
  QString jsonText;
  QTextStream j(&jsonText);
  CliRunner jsonRunner(j, e, dir_.path());
  // --json goes before the subcommand; argv.mid(1) drops the program name and keeps "history" and
  // its options.
  QCOMPARE(jsonRunner.run(QStringList{"flamedesk-cli", "--json"} + argv.mid(1)), 0);
  j.flush();
  const QJsonArray a = QJsonDocument::fromJson(jsonText.toUtf8()).array();
  QCOMPARE(a.size(), got.size());
  // Only the kinds are compared, taken from the first word of each printed entry.
  for (int i = 0; i < a.size(); ++i) QCOMPARE(a[i].toObject().value("kind").toString(), got[i].section(' ', 0, 0));
}

QTEST_GUILESS_MAIN(TestHistoryCommand)
#include "tst_history_command.moc"
