#include "common/EventWait.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <ctime>

using namespace std::chrono;
using Clock = EventWait::Clock;

namespace {

double msSince(Clock::time_point t) { return duration<double, std::milli>(Clock::now() - t).count(); }
double msBetween(Clock::time_point a, Clock::time_point b) { return duration<double, std::milli>(b - a).count(); }

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

// The nested-event-loop wait every reply, settle and RTS wait is built on,
// on the steady clock the program runs on: never early, prompt when woken,
// and idling costs no processor time. Its logic (events inside a wait,
// nesting, a condition seen at the deadline) is checked exactly, and
// without spending real time, on the virtual clock in tst_virtual_clock.
class EventWaitTest : public QObject {
  Q_OBJECT

 private slots:
  void neverReturnsBeforeDeadline_data();
  void neverReturnsBeforeDeadline();
  void forMsNeverReturnsEarly_data();
  void forMsNeverReturnsEarly();
  void returnsPromptlyAfterWake();
  void pastDeadlineReturnsAtOnce();
  void nestedWaitsUnwindInOrder_data();
  void nestedWaitsUnwindInOrder();
  void idleWaitUsesLittleProcessorTime();
};

void EventWaitTest::neverReturnsBeforeDeadline_data() {
  QTest::addColumn<int>("us");
  QTest::addColumn<bool>("noisy");
  for (int us : {300, 1000, 2500, 5000, 17000, 50000, 150000}) {
    QTest::addRow("%d us, quiet", us) << us << false;
    // Other events and wake-ups keep arriving during the wait; none of them
    // may end it before its time.
    QTest::addRow("%d us, woken every millisecond", us) << us << true;
  }
}

void EventWaitTest::neverReturnsBeforeDeadline() {
  QFETCH(int, us);
  QFETCH(bool, noisy);
  QObject ctx;
  QTimer noise;
  noise.setInterval(1);
  QObject::connect(&noise, &QTimer::timeout, &ctx, [] { EventWait::wakeAll(); });
  if (noisy) noise.start();
  double worstLateMs = 0;
  // The long waits take the same path as the short ones (a precise timer
  // and the re-check of the deadline); fewer of them keep the test short.
  const int reps = us >= 50000 ? 2 : 5;
  for (int rep = 0; rep < reps; ++rep) {
    const auto deadline = Clock::now() + microseconds(us);
    const bool met = EventWait::until(deadline, [] { return false; });
    const auto end = Clock::now();
    QVERIFY(!met);
    QVERIFY2(
        end >= deadline,
        qPrintable(QStringLiteral("returned %1 us early").arg(duration_cast<microseconds>(deadline - end).count())));
    worstLateMs = std::max(worstLateMs, msBetween(deadline, end));
  }
  qInfo("worst lateness %.3f ms", worstLateMs);
}

void EventWaitTest::forMsNeverReturnsEarly_data() {
  QTest::addColumn<double>("ms");
  for (double ms : {0.0, 0.4, 1.0, 2.5, 11.0, 68.0}) QTest::addRow("%g ms", ms) << ms;
}

void EventWaitTest::forMsNeverReturnsEarly() {
  QFETCH(double, ms);
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = Clock::now();
    EventWait::forMs(ms);
    QVERIFY2(msSince(start) >= ms, qPrintable(QString::number(msSince(start))));
  }
}

void EventWaitTest::returnsPromptlyAfterWake() {
  QObject ctx;
  bool flag = false;
  Clock::time_point setAt{};
  QTimer::singleShot(50, &ctx, [&] {
    flag = true;
    setAt = Clock::now();
    EventWait::wakeAll();
  });
  const auto start = Clock::now();
  const bool met = EventWait::forMs(3000, [&] { return flag; });
  const auto end = Clock::now();
  QVERIFY(met);
  QVERIFY(flag);
  // The deadline was 3 s away; a wait that only noticed at its deadline, or
  // that polled coarsely, would show here.
  qInfo("returned %.3f ms after the wake-up (%.1f ms in all)", msBetween(setAt, end), msBetween(start, end));
  QVERIFY2(msBetween(setAt, end) < 200, "a woken wait returns at once");
  QVERIFY(msBetween(start, end) < 1000);
}

void EventWaitTest::pastDeadlineReturnsAtOnce() {
  const auto start = Clock::now();
  QVERIFY(!EventWait::until(start - milliseconds(5)));
  QVERIFY(EventWait::until(start - milliseconds(5), [] { return true; }));
  QVERIFY(msSince(start) < 50);
  QCOMPARE(EventWait::depth(), 0);
}

void EventWaitTest::nestedWaitsUnwindInOrder_data() {
  QTest::addColumn<bool>("outerConditionMet");
  QTest::newRow("outer deadline passes during the inner wait") << false;
  QTest::newRow("outer condition met during the inner wait") << true;
}

void EventWaitTest::nestedWaitsUnwindInOrder() {
  QFETCH(bool, outerConditionMet);
  QObject ctx;
  bool outerFlag = false;
  int depthBeforeInner = -1;
  int depthDuringInner = -1;
  bool innerMet = true;
  Clock::time_point innerStart{}, innerEnd{};

  // Like an operator command started from inside the poll's wait.
  QTimer::singleShot(10, &ctx, [&] {
    depthBeforeInner = EventWait::depth();
    QTimer::singleShot(50, &ctx, [&] {
      depthDuringInner = EventWait::depth();
      if (outerConditionMet) {
        outerFlag = true;
        EventWait::wakeAll();
      }
    });
    innerStart = Clock::now();
    innerMet = EventWait::forMs(150);
    innerEnd = Clock::now();
  });

  const double outerMs = outerConditionMet ? 5000 : 50;
  const auto outerStart = Clock::now();
  const bool outerMet = EventWait::forMs(outerMs, [&] { return outerFlag; });
  const auto outerEnd = Clock::now();

  QCOMPARE(depthBeforeInner, 1);
  QCOMPARE(depthDuringInner, 2);
  QCOMPARE(EventWait::depth(), 0);
  QVERIFY(!innerMet);
  // The outer wait's end does not cut the inner one short...
  QVERIFY2(msBetween(innerStart, innerEnd) >= 150, qPrintable(QString::number(msBetween(innerStart, innerEnd))));
  // ...and the outer one returns right after the inner one, not at its own
  // (possibly much later) deadline.
  QCOMPARE(outerMet, outerConditionMet);
  QVERIFY(outerEnd >= innerEnd);
  qInfo("outer returned %.3f ms after the inner wait", msBetween(innerEnd, outerEnd));
  QVERIFY2(msBetween(innerEnd, outerEnd) < 50, qPrintable(QString::number(msBetween(innerEnd, outerEnd))));
  QVERIFY(msBetween(outerStart, outerEnd) < 1000);
}

void EventWaitTest::idleWaitUsesLittleProcessorTime() {
  const double cpu0 = processCpuSeconds();
  const auto start = Clock::now();
  EventWait::forMs(300);
  const double wallS = msSince(start) / 1000.0;
  const double cpuS = processCpuSeconds() - cpu0;
  qInfo("idle 300 ms wait: %.2f ms of processor time over %.1f ms (%.2f %%)", cpuS * 1000, wallS * 1000,
        100.0 * cpuS / wallS);
  // A loose guard against a spinning loop, not a performance figure.
  QVERIFY2(cpuS < 0.5 * wallS, "the wait spins");
}

QTEST_GUILESS_MAIN(EventWaitTest)
#include "tst_event_wait.moc"
