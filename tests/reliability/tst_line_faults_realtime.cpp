// A line flooded by a babbling device, on the real clock: however many bytes
// pour in, the event loop gets round to a 10 ms timer in good time, so the
// window keeps answering its operator. The outcome of the flood itself (no
// status shown, the lamp, the recovery) is checked on the virtual clock in
// tst_line_faults.cpp; this measures only what a virtual clock cannot: the
// processor time the program spends on the flood.

#include "PollingRig.h"
#include "link/RTDelay.h"

#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>

namespace {

const QByteArray OneDetector = R"({"seed": 11, "detectors": [{"address": 1, "family": "QF VA", "variant": 2,
    "serial": 20417, "status": [{"letter": "N", "number": 0, "ms": 3000}]}]})";

}  // namespace

class LineFaultsRealtimeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void floodedLineLeavesTheLoopFree();
};

void LineFaultsRealtimeTest::floodedLineLeavesTheLoopFree() {
  PollingRig r(OneDetector, {{1, "QF VA-3"}});
  r.poller.PollDetector();
  QCOMPARE(r.run(2), (QList<bool>{true, true}));

  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QElapsedTimer sinceTick;
  qint64 worstLateMs = 0;
  int ticks = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (ticks++ > 0) worstLateMs = std::max(worstLateMs, sinceTick.elapsed() - 10);
    sinceTick.start();
  });

  // Every request sets off 1200 bytes (1.25 s of wire), a byte every
  // 1.04 ms for as long as the polls go on.
  FaultRule babble = FaultRule::of(FaultKind::Babble);
  babble.everyNth = 1;
  babble.byteCount = 1200;
  r.bus->faults().addRule(babble);
  tick.start();
  const QList<bool> flooded = r.run(8);
  tick.stop();

  qInfo("flooded line: %d cycles, worst lateness of a 10 ms timer tick %lld ms over %d ticks", int(flooded.size()),
        worstLateMs, ticks);
  QCOMPARE(flooded.size(), 8);
  QVERIFY2(flooded.count(true) <= 1, qPrintable(QString::number(flooded.count(true))));
  QVERIFY(ticks > 50);
  // A generous bound for a busy machine; the figure itself is printed above.
  QVERIFY2(worstLateMs < 1000, qPrintable(QString::number(worstLateMs)));
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
}

QTEST_GUILESS_MAIN(LineFaultsRealtimeTest)
#include "tst_line_faults_realtime.moc"
