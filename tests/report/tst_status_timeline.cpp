// The status log read back as a timeline: which lines are records, how
// statuses are told apart, and how long each one held.

#include "logging/LogLayout.h"
#include "logging/StatusTimeline.h"

#include <QtTest>

using namespace StatusTimeline;

namespace {

// Every record defaults to this day, and the expected timestamps in the tests below spell it out,
// so changing it means changing those strings as well.
const QDate Day(2024, 5, 17);

// Builds one log line through LogLayout::recordLine with the fields in the order address, date
// text, time text, status, serial, so the tests write exactly what the logger writes; the serial
// defaults to "1001".
QString record(const QString& address, const QTime& time, const QString& status, const QString& serial = "1001",
               const QDate& date = Day) {
  return LogLayout::recordLine({address, LogLayout::dateText(date), LogLayout::timeText(time), status, serial});
}

// Renders each segment as "status from-to kind" and joins them with ", ", so one string comparison
// checks status, both bounds and kind; only the time of day is kept, so segments on different days
// are compared by clock time alone.
QString segments(const Band& band) {
  QStringList out;
  for (const Segment& s : band.segments)
    out << QStringLiteral("%1 %2-%3 %4")
               .arg(s.status, s.from.time().toString("HH:mm:ss"), s.to.time().toString("HH:mm:ss"), kindName(s.kind));
  return out.join(", ");
}

}  // namespace

class StatusTimelineTest : public QObject {
  Q_OBJECT

 private slots:
  void kinds_data();
  void kinds();
  void recordsAreReadBackFromTheLog();
  void eachStatusHoldsUntilTheNextRecord();
  void aSessionEndsWhereItsLastRecordIs();
  void onlyTheAskedAddressesInNumericOrder();
};

// Each row pairs a status code with the kind name it must map to; the rows show that the letters
// M, E, S and T count as warnings, and that V, P and any unlisted letter such as Q fall to fault
// rather than normal.
void StatusTimelineTest::kinds_data() {
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("kind");
  QTest::newRow("normal") << "N0"
                          << "normal";
  QTest::newRow("warning") << "W9"
                           << "warning";
  QTest::newRow("a BIT running") << "M0"
                                 << "warning";
  QTest::newRow("end of BIT") << "E0"
                              << "warning";
  QTest::newRow("start-up") << "S3"
                            << "warning";
  QTest::newRow("G or J shown as T") << "T7"
                                     << "warning";
  QTest::newRow("fault") << "F41"
                         << "fault";
  QTest::newRow("BIT fault") << "f2"
                             << "fault";
  QTest::newRow("low voltage") << "V1"
                               << "fault";
  QTest::newRow("parameters") << "P3"
                              << "fault";
  QTest::newRow("unknown letter") << "Q5"
                                  << "fault";
  QTest::newRow("alarm") << "A7"
                         << "alarm";
  QTest::newRow("explosion") << "X1"
                             << "alarm";
  // The disconnected status is the two-letter code, not a letter followed by a digit.
  QTest::newRow("disconnected") << "DD"
                                << "disconnected";
}

void StatusTimelineTest::kinds() {
  QFETCH(QString, status);
  QFETCH(QString, kind);
  // Goes through both kindOf and kindName, so a wrong name for a correct kind fails here as well.
  QCOMPARE(kindName(kindOf(status)), kind);
}

void StatusTimelineTest::recordsAreReadBackFromTheLog() {
  // Two header blocks give two sessions; the garbage line sits between records, one record has an
  // empty serial, and the last one is on the following day.
  const QString log = LogLayout::headerBlock() + record("5", QTime(14, 0, 0), "N0", "1005") +
                      QStringLiteral("garbage that is not a record\r\n") +
                      record("17", QTime(14, 0, 5), "W9", "67305985") + record("5", QTime(14, 2, 0), "DD", "") +
                      LogLayout::headerBlock() + record("5", QTime(9, 30, 0), "A7", "1005", Day.addDays(1));
  const QList<Record> records = parse(log.toUtf8());
  // Five lines follow the headers, but the garbage line is not a record, which leaves four.
  QCOMPARE(records.size(), 4);
  QStringList seen;
  // The session number is filled into %5 by a separate arg call, after the first call has filled
  // %1 to %4 with strings.
  for (const Record& r : records)
    seen << QStringLiteral("%1|%2|%3|%4|%5")
                .arg(r.address, r.at.toString(Qt::ISODate), r.status, r.serial)
                .arg(r.session);
  // Sessions count from 1, and a new header block starts the next one, so only the record after
  // the second header is in session 2.
  QCOMPARE(seen, (QStringList{"5|2024-05-17T14:00:00|N0|1005|1", "17|2024-05-17T14:00:05|W9|67305985|1",
                              "5|2024-05-17T14:02:00|DD||1", "5|2024-05-18T09:30:00|A7|1005|2"}));
}

void StatusTimelineTest::eachStatusHoldsUntilTheNextRecord() {
  // A detector flapping between normal and warning for an hour, logged at
  // each change and every 15 minutes.
  QString log = LogLayout::headerBlock();
  // Traced: N0 from 10:00, then W9 at 10:12; the second W9 at 10:15 extends it to 10:20; N0 runs
  // to 10:40, F41 to 10:41:30, and the last N0 runs to 11:00, where the final record ends it.
  log += record("18", QTime(10, 0, 0), "N0");
  log += record("18", QTime(10, 12, 0), "W9");
  log += record("18", QTime(10, 15, 0), "W9");
  log += record("18", QTime(10, 20, 0), "N0");
  log += record("18", QTime(10, 40, 0), "F41");
  log += record("18", QTime(10, 41, 30), "N0");
  log += record("18", QTime(11, 0, 0), "N0");
  const Timeline t = build(parse(log.toUtf8()));
  // The timeline spans the first record to the last, across all bands.
  QCOMPARE(t.from, QDateTime(Day, QTime(10, 0, 0)));
  QCOMPARE(t.to, QDateTime(Day, QTime(11, 0, 0)));
  QCOMPARE(t.bands.size(), 1);
  QCOMPARE(t.bands[0].address, QString("18"));
  // A repeated status continues its stretch.
  QCOMPARE(segments(t.bands[0]), QString("N0 10:00:00-10:12:00 normal, W9 10:12:00-10:20:00 warning, "
                                         "N0 10:20:00-10:40:00 normal, F41 10:40:00-10:41:30 fault, "
                                         "N0 10:41:30-11:00:00 normal"));
}

void StatusTimelineTest::aSessionEndsWhereItsLastRecordIs() {
  // Logging stopped after 10:30 and started again at 12:00: nothing is
  // known in between, so 5's warning ends with its session.
  QString log = LogLayout::headerBlock();
  log += record("5", QTime(10, 0, 0), "N0");
  log += record("5", QTime(10, 10, 0), "W9");
  // This record by detector 6 is the last one of the first session, so 5's W9 stretch stops at
  // 10:30 and does not reach 12:00.
  log += record("6", QTime(10, 30, 0), "N0");
  log += LogLayout::headerBlock();
  log += record("5", QTime(12, 0, 0), "N0");
  log += record("6", QTime(12, 5, 0), "A7");
  const Timeline t = build(parse(log.toUtf8()));
  QCOMPARE(t.bands.size(), 2);
  QCOMPARE(segments(t.bands[0]), QString("N0 10:00:00-10:10:00 normal, W9 10:10:00-10:30:00 warning, "
                                         "N0 12:00:00-12:05:00 normal"));
  // Detector 6's N0 is the session's last record, so its stretch has zero length; the A7 at 12:05
  // is the last record of all, so it is zero-length too.
  QCOMPARE(segments(t.bands[1]), QString("N0 10:30:00-10:30:00 normal, A7 12:05:00-12:05:00 alarm"));
  QCOMPARE(t.to, QDateTime(Day, QTime(12, 5, 0)));
}

void StatusTimelineTest::onlyTheAskedAddressesInNumericOrder() {
  QString log = LogLayout::headerBlock();
  // Written in the order 17, 3, 200, 9: sorting them as text would give 17, 200, 3, 9, so the
  // expected order proves a numeric sort.
  for (const char* a : {"17", "3", "200", "9"}) log += record(a, QTime(8, 0, 0), "N0");
  QStringList order;
  for (const Band& b : build(parse(log.toUtf8())).bands) order << b.address;
  QCOMPARE(order, (QStringList{"3", "9", "17", "200"}));
  order.clear();
  // The filter lists 200 before 3, yet the bands still come out in numeric order, so the filter
  // only selects addresses and does not set their order.
  for (const Band& b : build(parse(log.toUtf8()), {"200", "3"}).bands) order << b.address;
  QCOMPARE(order, (QStringList{"3", "200"}));
  // An asked-for address with no records gives an empty timeline, and so does an empty record
  // list.
  QVERIFY(build(parse(log.toUtf8()), {"42"}).isEmpty());
  QVERIFY(build({}).isEmpty());
}

QTEST_GUILESS_MAIN(StatusTimelineTest)
#include "tst_status_timeline.moc"
