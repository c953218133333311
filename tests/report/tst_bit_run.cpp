// What the report says of a confirmed BIT, from the statuses the detector
// reported after the confirmation and when they came.

#include "report/BitRun.h"

#include <QTest>

class BitRunTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row's seen column is space-separated "ms:status" pairs, read back in the test method;
  // reportAtMs is when the result is asked for, and the rows place the start bound after 4000 ms
  // and by 10001 ms.
  void resultFromTheStatusesAfter_data() {
    QTest::addColumn<QString>("seen");  // "ms:status ...", times after the confirmation
    QTest::addColumn<int>("reportAtMs");
    QTest::addColumn<QString>("result");
    // Statuses are stamped with the confirmation time plus their ms, so N0 at 4200 ms is shown as
    // 10:00:04.
    QTest::newRow("passed") << "3000:E0 4200:N0" << 5000 << "passed (N0 Normal at 10:00:04)";
    QTest::newRow("failed: BIT fault") << "3000:E0 4200:N8" << 5000 << "failed (N8 BIT fault at 10:00:04)";
    QTest::newRow("failed: a sensor fault")
        << "3000:M0 4200:F41" << 5000 << "failed (F41 Constant UV tube pulse at 10:00:04)";
    QTest::newRow("an alarm on a successful BIT is a pass")
        << "3000:E0 4200:A7" << 5000 << "passed (A7 Alarm at 10:00:04)";
    // The later N8 at 5000 ms does not change the result: only the first status after the test
    // counts.
    QTest::newRow("the end is the first status after the test")
        << "3000:E0 4200:N0 5000:N8" << 6000 << "passed (N0 Normal at 10:00:04)";
    QTest::newRow("running") << "3000:M0 3500:E0" << 4000 << "running";
    QTest::newRow("start not yet seen") << "3000:N0" << 4000 << "start not yet seen";
    QTest::newRow("no start within its bound") << "3000:N0 9000:N0" << 10001 << "not seen to start";
    QTest::newRow("a test shown after the bound is not this one's")
        << "3000:N0 10500:M0 12000:N0" << 13000 << "not seen to start";
    QTest::newRow("no end within its bound") << "3000:M0 20000:E0" << 30001 << "not seen to end";
    QTest::newRow("an end after the bound is not told as the test's")
        << "3000:M0 29000:E0 31000:N8" << 32000 << "not seen to end";
  }

  void resultFromTheStatusesAfter() {
    QFETCH(QString, seen);
    QFETCH(int, reportAtMs);
    QFETCH(QString, result);
    const QDateTime confirmed(QDate(2024, 5, 17), QTime(10, 0, 0));
    // A default time point serves as the tick origin; only the ms offsets added to it matter.
    const TimeSource::TimePoint tick{};
    BitRun run(confirmed, tick);
    for (const QString& s : seen.split(' ')) {
      const int ms = s.section(':', 0, 0).toInt();
      const QString status = s.section(':', 1, 1);
      // The first character is the status letter and the rest its number, so "F41" becomes 'F' and
      // 41.
      run.statusSeen({uint8_t(status[0].toLatin1()), uint8_t(status.mid(1).toInt())},
                     tick + std::chrono::milliseconds(ms), confirmed.addMSecs(ms));
    }
    // Bounds are judged only here, at the report time, so the same statuses can read "start not
    // yet seen" at 4000 ms and "not seen to start" at 10001 ms.
    run.expireIfDue(tick + std::chrono::milliseconds(reportAtMs));
    QCOMPARE(run.result(), result);
    QCOMPARE(run.sentence(), "BIT started at 2024-05-17 10:00:00, result " + result);
  }
};

QTEST_GUILESS_MAIN(BitRunTest)
#include "tst_bit_run.moc"
