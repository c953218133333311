#include "sim/ManualClock.h"
#include "sim/StatusScript.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

StatusStep step(char letter, int number, std::chrono::milliseconds ms) {
  return StatusStep{DetectorStatus{letter, static_cast<uint8_t>(number)}, ms};
}

QString text(const DetectorStatus& s) { return QString(QLatin1Char(s.letter)) + QString::number(s.number); }

const QList<StatusStep> NormalWarningAlarm{step('N', 0, 5s), step('W', 8, 3s), step('A', 7, 3s)};
const QList<StatusStep> Bit{step('M', 0, 2s), step('E', 0, 2s)};

}  // namespace

class TestStatusScript : public QObject {
  Q_OBJECT

 private slots:
  void followsTheScriptAndLoops_data() {
    QTest::addColumn<int>("atMs");
    QTest::addColumn<QString>("status");
    QTest::newRow("start") << 0 << "N0";
    QTest::newRow("end of the first step") << 4999 << "N0";
    QTest::newRow("second step") << 5000 << "W8";
    QTest::newRow("third step") << 8000 << "A7";
    QTest::newRow("last instant of the cycle") << 10999 << "A7";
    QTest::newRow("second cycle") << 11000 << "N0";
    QTest::newRow("second cycle, second step") << 16000 << "W8";
    QTest::newRow("an hour later") << 3600000 << "N0";  // 3600 s = 327 x 11 s + 3 s
  }
  void followsTheScriptAndLoops() {
    QFETCH(int, atMs);
    QFETCH(QString, status);
    ManualClock clock;
    StatusScript script(NormalWarningAlarm, clock.clock());
    clock.advance(std::chrono::milliseconds(atMs));
    QCOMPARE(text(script.current()), status);
  }

  void countsChangesWhetherAskedOrNot_data() {
    QTest::addColumn<QList<StatusStep>>("steps");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<quint64>("changes");
    QTest::newRow("one cycle") << NormalWarningAlarm << 11000 << quint64(3);
    QTest::newRow("just before the loop") << NormalWarningAlarm << 10999 << quint64(2);
    // 327 whole cycles of 3 changes, then 3 s into "N" 0.
    QTest::newRow("an hour") << NormalWarningAlarm << 3600000 << quint64(981);
    QTest::newRow("repeated status is no change")
        << QList<StatusStep>{step('N', 0, 1s), step('N', 0, 1s), step('W', 1, 1s)} << 30000 << quint64(20);
    QTest::newRow("number alone changes")
        << QList<StatusStep>{step('A', 7, 1s), step('A', 8, 1s)} << 4000 << quint64(4);
    QTest::newRow("a single step never changes") << QList<StatusStep>{step('W', 8, 1s)} << 60000 << quint64(0);
  }
  void countsChangesWhetherAskedOrNot() {
    QFETCH(QList<StatusStep>, steps);
    QFETCH(int, runMs);
    QFETCH(quint64, changes);
    // Asked once at the end...
    ManualClock quiet;
    StatusScript once(steps, quiet.clock());
    quiet.advance(std::chrono::milliseconds(runMs));
    QCOMPARE(once.changes(), changes);
    // ... and asked every 250 ms on the way: the same count.
    ManualClock busy;
    StatusScript often(steps, busy.clock());
    for (int t = 0; t < runMs; t += 250) {
      often.current();
      busy.advance(std::chrono::milliseconds(std::min(250, runMs - t)));
    }
    QCOMPARE(often.changes(), changes);
  }

  void bitRunsOnceThenTheScriptGoesOn() {
    ManualClock clock;
    StatusScript script(NormalWarningAlarm, clock.clock());
    clock.advance(1s);
    script.runOnce(Bit);
    QVERIFY(script.runningOnce());
    QCOMPARE(text(script.current()), QStringLiteral("M0"));
    clock.advance(1999ms);
    QCOMPARE(text(script.current()), QStringLiteral("M0"));
    clock.advance(1ms);
    QCOMPARE(text(script.current()), QStringLiteral("E0"));
    clock.advance(1999ms);
    QCOMPARE(text(script.current()), QStringLiteral("E0"));
    // 5 s after the start: the script, which ran on underneath, is at "W" 8.
    clock.advance(1ms);
    QVERIFY(!script.runningOnce());
    QCOMPARE(text(script.current()), QStringLiteral("W8"));
    // N0 -> M0 -> E0 -> W8.
    QCOMPARE(script.changes(), quint64(3));
  }

  void bitCountsOnlyRealChanges() {
    ManualClock clock;
    // A detector already in "M" 0 (say from a scenario) starting a BIT: no
    // change at the start, one to "E" 0, one back.
    StatusScript script({step('M', 0, 1h)}, clock.clock());
    script.runOnce(Bit);
    QCOMPARE(script.changes(), quint64(0));
    clock.advance(4s);
    QCOMPARE(text(script.current()), QStringLiteral("M0"));
    QCOMPARE(script.changes(), quint64(2));
  }

  void secondBitStartsOver() {
    ManualClock clock;
    StatusScript script({}, clock.clock());
    script.runOnce(Bit);
    clock.advance(3s);
    QCOMPARE(text(script.current()), QStringLiteral("E0"));
    script.runOnce(Bit);
    QCOMPARE(text(script.current()), QStringLiteral("M0"));
    clock.advance(3999ms);
    QCOMPARE(text(script.current()), QStringLiteral("E0"));
    clock.advance(1ms);
    QCOMPARE(text(script.current()), QStringLiteral("N0"));
    // N0 -> M0 -> E0 -> M0 -> E0 -> N0.
    QCOMPARE(script.changes(), quint64(5));
  }

  void longQuietRunAfterABit() {
    ManualClock clock;
    StatusScript script(NormalWarningAlarm, clock.clock());
    script.runOnce(Bit);
    // 4 s of BIT (N0 -> M0 -> E0 -> N0: the script is still in N0 at 4 s),
    // then up to one hour: from 4 s on the script's own changes.
    clock.advance(1h);
    QCOMPARE(script.changes(), quint64(3 + 981));
  }

  void emptyScriptAndZeroStepsMeanNormal() {
    ManualClock clock;
    StatusScript empty({}, clock.clock());
    QCOMPARE(text(empty.current()), QStringLiteral("N0"));
    StatusScript zero({step('A', 7, 0ms), step('W', 9, 1s)}, clock.clock());
    QCOMPARE(zero.steps().size(), 1);
    QCOMPARE(text(zero.current()), QStringLiteral("W9"));
    clock.advance(1h);
    QCOMPARE(empty.changes(), quint64(0));
  }
};

QTEST_GUILESS_MAIN(TestStatusScript)
#include "tst_statusscript.moc"
