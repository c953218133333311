// What a confirmed BIT came to, read from the detector's statuses after it.

#include "monitoring/BitTest.h"

#include <QtTest>

namespace {

// Turns a status text into its letter and number: "F31" gives ('F', 31), "N0" gives ('N', 0). An
// empty expected end is compared with a default Pair instead, so this never sees an empty string.
BitTest::Pair pair(const QString& status) {
  return {static_cast<uint8_t>(status.at(0).toLatin1()), static_cast<uint8_t>(status.mid(1).toInt())};
}

}  // namespace

// Registers Phase with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(BitTest::Phase)

class BitTestTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the statuses fed in order, an optional expiry, and the expected phase, start
  // flag and end status. The rows show that an M status starts the test and that N0 before it
  // leaves the test Waiting. After the start, the first N, A, F or f status ends it: N0 and A7
  // count as passes, while N8, N9, F31 and f0 count as failures.
  void statusesAfterTheCommand_data() {
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<bool>("expire");  // the caller's bound passes after them
    QTest::addColumn<BitTest::Phase>("phase");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("end");
    using P = BitTest::Phase;
    QTest::newRow("passes") << QStringList{"N0", "M0", "M0", "E0", "N0"} << false << P::Passed << true << "N0";
    QTest::newRow("BIT fault") << QStringList{"M0", "E0", "N8"} << false << P::Failed << true << "N8";
    QTest::newRow("lamp failure") << QStringList{"M7", "N9"} << false << P::Failed << true << "N9";
    QTest::newRow("lower-case f") << QStringList{"M0", "E0", "f0"} << false << P::Failed << true << "f0";
    QTest::newRow("circuit fault") << QStringList{"M0", "F31"} << false << P::Failed << true << "F31";
    QTest::newRow("alarm on success") << QStringList{"M0", "E0", "A7"} << false << P::Passed << true << "A7";
    // The detector's status before the test is no result.
    QTest::newRow("not shown yet") << QStringList{"N0", "N0"} << false << P::Waiting << false << "";
    QTest::newRow("still running") << QStringList{"M0", "M0"} << false << P::Running << true << "";
    // Expiry before any M gives TimedOut while started stays false.
    QTest::newRow("never shown") << QStringList{"N0", "N0"} << true << P::TimedOut << false << "";
    QTest::newRow("never ends") << QStringList{"M0", "E0", "E0"} << true << P::TimedOut << true << "";
    // An ended test stays as it ended.
    QTest::newRow("after the end") << QStringList{"M0", "N8", "M0", "N0"} << true << P::Failed << true << "N8";
  }

  void statusesAfterTheCommand() {
    QFETCH(QStringList, statuses);
    QFETCH(bool, expire);
    QFETCH(BitTest::Phase, phase);
    QFETCH(bool, started);
    QFETCH(QString, end);
    BitTest test;
    for (const QString& s : statuses) test.feed(pair(s));
    if (expire) test.expire();
    QCOMPARE(test.phase(), phase);
    QCOMPARE(test.started(), started);
    // Finished is expected for exactly the three end phases, so the Waiting and Running rows also
    // check that it stays false.
    QCOMPARE(test.finished(), phase == BitTest::Phase::Passed || phase == BitTest::Phase::Failed ||
                                  phase == BitTest::Phase::TimedOut);
    QCOMPARE(test.endStatus(), end.isEmpty() ? BitTest::Pair{} : pair(end));
  }
};

QTEST_GUILESS_MAIN(BitTestTest)
#include "tst_bit_test.moc"
