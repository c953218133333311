// The virtual clock itself, with the timer and the wait built on it: the
// clock moves only when the thread would otherwise sit idle, timers fire in
// deadline order and then in arming order, a repeating timer keeps its
// cadence as a precise QTimer does, and a 3 s wait costs no real time.
//
// This test runs on the event dispatcher the program itself uses on this
// system (GLib where Qt has it); the idle checks run once more on Qt's own
// Unix dispatcher in a thread of their own.

#include "common/ClockTimer.h"
#include "common/EventWait.h"
#include "common/VirtualClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QtTest>
#include <chrono>
#include <functional>

using namespace std::chrono;
using TimePoint = TimeSource::TimePoint;

namespace {

TimePoint now() { return TimeSource::current().now(); }
qint64 nsBetween(TimePoint from, TimePoint to) { return duration_cast<nanoseconds>(to - from).count(); }

// What happened, and when, in milliseconds from the start of a scenario
// ("name@ms"); exact to the nanosecond, so 100 ms reads "@100".
class Log {
 public:
  Log() : start_(now()) {}
  void operator()(const QString& what) {
    const double ms = nsBetween(start_, now()) / 1e6;
    lines_ << what + "@" + QString::number(ms, 'g', 12);
  }
  const QStringList& lines() const { return lines_; }

 private:
  TimePoint start_;
  QStringList lines_;
};

// Scenarios of the idle rule, each run on its own fresh objects so that it
// can run on any thread. Each returns its log.
QStringList chainOfPostedEvents() {
  // A timer is due in 100 ms while the thread is busy with three posted
  // events, each posting the next: the clock stands still until the last
  // has run.
  Log log;
  QObject ctx;
  ClockTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &ClockTimer::timeout, &ctx, [&] { log("timer"); });
  timer.start(100);
  std::function<void(int)> post = [&](int n) {
    QMetaObject::invokeMethod(
        &ctx,
        [&, n] {
          log(QStringLiteral("posted %1").arg(n));
          if (n < 3) post(n + 1);
        },
        Qt::QueuedConnection);
  };
  post(1);
  EventWait::forMs(200, [&] { return !timer.isActive(); });
  return log.lines();
}

QStringList waitEndedByPostedEvent() {
  // A wait whose condition a posted event makes true returns at once; a
  // timer due 10 ms later has not fired when it does. (As waitRtsReleased
  // ends on the send event's RTS drop.)
  Log log;
  QObject ctx;
  ClockTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &ClockTimer::timeout, &ctx, [&] { log("timer"); });
  timer.start(10);
  bool flag = false;
  QMetaObject::invokeMethod(
      &ctx,
      [&] {
        flag = true;
        log("flag set");
        EventWait::wakeAll();
      },
      Qt::QueuedConnection);
  const bool met = EventWait::forMs(1000, [&] { return flag; });
  log(met ? "wait returned met" : "wait returned unmet");
  EventWait::forMs(20);
  return log.lines();
}

QStringList eventPostedByPostedEvent() {
  // A posted event (the poll's next cycle starting) writes a frame, whose
  // send event is posted in turn, and arms a timer 18 ms on (the far end's
  // judgement of the frame). The send event is handled at the write's own
  // time, before the clock moves to the timer.
  Log log;
  QObject ctx;
  ClockTimer judge;
  judge.setSingleShot(true);
  QObject::connect(&judge, &ClockTimer::timeout, &ctx, [&] { log("judge"); });
  QMetaObject::invokeMethod(
      &ctx,
      [&] {
        log("cycle start");
        judge.start(18);
        QMetaObject::invokeMethod(&ctx, [&] { log("send event"); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  EventWait::forMs(50);
  return log.lines();
}

QStringList runScenario(const QString& name) {
  if (name == "chain") return chainOfPostedEvents();
  if (name == "wait") return waitEndedByPostedEvent();
  return eventPostedByPostedEvent();
}

// Runs a scenario in a thread of its own on Qt's Unix dispatcher, with a
// virtual clock of that thread's; the test's clock is back afterwards.
class UnixDispatcherThread : public QThread {
 public:
  explicit UnixDispatcherThread(QString scenario) : scenario_(std::move(scenario)) {}
  QStringList log;
  QString dispatcher;

 protected:
  void run() override {
    dispatcher = QString::fromLatin1(QAbstractEventDispatcher::instance()->metaObject()->className());
    VirtualClock clock;
    log = runScenario(scenario_);
  }

 private:
  QString scenario_;
};

}  // namespace

class VirtualClockTest : public QObject {
  Q_OBJECT

 private slots:
  void movesOnlyWhenIdle_data();
  void movesOnlyWhenIdle();
  void postedEventsRunBeforeADueTimer_data();
  void postedEventsRunBeforeADueTimer();
  void equalDeadlinesFireInArmingOrder_data();
  void equalDeadlinesFireInArmingOrder();
  void repeatingTimerKeepsItsCadence_data();
  void repeatingTimerKeepsItsCadence();
  void stopAndRestart_data();
  void stopAndRestart();
  void sleepUntilMovesTheClock_data();
  void sleepUntilMovesTheClock();
  void nestedWaitsUnwindInOrder_data();
  void nestedWaitsUnwindInOrder();
  void waitEndsAtItsDeadlineExactly_data();
  void waitEndsAtItsDeadlineExactly();
  void waitEndsOnItsCondition_data();
  void waitEndsOnItsCondition();
  void eventsRunInsideAWait();
  void currentDateTimeFollowsTheClock_data();
  void currentDateTimeFollowsTheClock();
  void singleShotDiesWithItsContext_data();
  void singleShotDiesWithItsContext();
  void installingAndRemovingAClock();
  void threeSecondWaitCostsNoRealTime();
};

void VirtualClockTest::movesOnlyWhenIdle_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<bool>("ownThread");
  QTest::addColumn<QStringList>("expected");
  const QStringList chain{"posted 1@0", "posted 2@0", "posted 3@0", "timer@100"};
  const QStringList wait{"flag set@0", "wait returned met@0", "timer@10"};
  const QStringList posted{"cycle start@0", "send event@0", "judge@18"};
  const QString here = QStringLiteral(" (this thread's dispatcher)");
  const QString unix = QStringLiteral(" (Unix dispatcher, own thread)");
  QTest::newRow(qPrintable("three posted events, each posting the next" + here)) << "chain" << false << chain;
  QTest::newRow(qPrintable("a wait ended by a posted event" + here)) << "wait" << false << wait;
  QTest::newRow(qPrintable("an event posted by a posted event" + here)) << "posted" << false << posted;
  QTest::newRow(qPrintable("three posted events, each posting the next" + unix)) << "chain" << true << chain;
  QTest::newRow(qPrintable("a wait ended by a posted event" + unix)) << "wait" << true << wait;
  QTest::newRow(qPrintable("an event posted by a posted event" + unix)) << "posted" << true << posted;
}

void VirtualClockTest::movesOnlyWhenIdle() {
  QFETCH(QString, scenario);
  QFETCH(bool, ownThread);
  QFETCH(QStringList, expected);
  if (!ownThread) {
    qInfo("dispatcher: %s", QAbstractEventDispatcher::instance()->metaObject()->className());
    QCOMPARE(runScenario(scenario), expected);
    return;
  }
  TimeSource* before = &TimeSource::current();
  // The thread's dispatcher is chosen as it starts.
  const QByteArray noGlib = qgetenv("QT_NO_GLIB");
  qputenv("QT_NO_GLIB", "1");
  UnixDispatcherThread thread(scenario);
  thread.start();
  QVERIFY(thread.wait(10000));
  if (noGlib.isNull())
    qunsetenv("QT_NO_GLIB");
  else
    qputenv("QT_NO_GLIB", noGlib);
  QCOMPARE(&TimeSource::current(), before);
  QVERIFY2(!thread.dispatcher.contains("Glib"), qPrintable(thread.dispatcher));
  QCOMPARE(thread.log, expected);
}

void VirtualClockTest::postedEventsRunBeforeADueTimer_data() {
  QTest::addColumn<bool>("armFirst");
  QTest::addColumn<int>("timerMs");
  QTest::newRow("timer due now, armed before the event was posted") << true << 0;
  QTest::newRow("timer due now, armed after") << false << 0;
  QTest::newRow("timer due in 5 ms") << true << 5;
}

void VirtualClockTest::postedEventsRunBeforeADueTimer() {
  QFETCH(bool, armFirst);
  QFETCH(int, timerMs);
  Log log;
  QObject ctx;
  ClockTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &ClockTimer::timeout, &ctx, [&] { log("timer"); });
  if (armFirst) timer.start(timerMs);
  QTimer::singleShot(0, &ctx, [&] { log("posted"); });
  if (!armFirst) timer.start(timerMs);
  // Arming alone does not fire: only the loop going idle does.
  QVERIFY(log.lines().isEmpty());
  EventWait::forMs(10);
  QCOMPARE(log.lines(), (QStringList{"posted@0", QStringLiteral("timer@%1").arg(timerMs)}));
}

void VirtualClockTest::equalDeadlinesFireInArmingOrder_data() {
  QTest::addColumn<QStringList>("arming");
  QTest::addColumn<QStringList>("fired");
  // Each entry arms the named timer for 50 ms from the same moment; "x+"
  // arms x for 60 ms instead.
  QTest::newRow("a b c") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
  QTest::newRow("c a b") << QStringList{"c", "a", "b"} << QStringList{"c", "a", "b"};
  QTest::newRow("a armed again goes behind the others") << QStringList{"a", "b", "c", "a"}
                                                        << QStringList{"b", "c", "a"};
  QTest::newRow("a later deadline waits whatever its order") << QStringList{"a+", "b", "c"}
                                                             << QStringList{"b", "c", "a"};
}

void VirtualClockTest::equalDeadlinesFireInArmingOrder() {
  QFETCH(QStringList, arming);
  QFETCH(QStringList, fired);
  QObject ctx;
  QMap<QString, ClockTimer*> timers;
  QStringList order;
  QList<TimePoint> at;
  const TimePoint start = now();
  for (const QString& name : {"a", "b", "c"}) {
    auto* t = new ClockTimer(&ctx);
    t->setSingleShot(true);
    QObject::connect(t, &ClockTimer::timeout, &ctx, [&, name] {
      order << name;
      at << now();
    });
    timers[name] = t;
  }
  for (const QString& entry : arming) {
    const bool later = entry.endsWith('+');
    timers[entry.left(1)]->startAt(start + milliseconds(later ? 60 : 50));
  }
  EventWait::forMs(100);
  QCOMPARE(order, fired);
  for (int i = 0; i < order.size(); ++i)
    QCOMPARE(nsBetween(start, at[i]), qint64(arming.contains(order[i] + "+") ? 60000000 : 50000000));
}

void VirtualClockTest::repeatingTimerKeepsItsCadence_data() {
  QTest::addColumn<int>("intervalMs");
  QTest::addColumn<int>("blockingTick");  // in which tick a blocking step runs (0: none)
  QTest::addColumn<int>("blockingMs");
  QTest::addColumn<QList<int>>("ticksMs");
  QTest::newRow("100 ms, undisturbed") << 100 << 0 << 0 << QList<int>{100, 200, 300, 400};
  // The next tick follows the one before, not the end of a slow slot.
  QTest::newRow("100 ms, a 30 ms blocking step in the first tick") << 100 << 1 << 30 << QList<int>{100, 200, 300, 400};
  QTest::newRow("100 ms, a blocking step that ends on the next tick") << 100 << 1 << 100
                                                                      << QList<int>{100, 200, 300, 400};
  // Fallen behind: the missed tick comes late, once, and the cadence starts
  // again from it rather than catching up.
  QTest::newRow("100 ms, a 250 ms blocking step in the first tick") << 100 << 1 << 250
                                                                    << QList<int>{100, 350, 450, 550};
  QTest::newRow("100 ms, a 250 ms blocking step in the second tick") << 100 << 2 << 250
                                                                     << QList<int>{100, 200, 450, 550};
  QTest::newRow("0 ms repeats every millisecond") << 0 << 0 << 0 << QList<int>{0, 1, 2, 3};
}

void VirtualClockTest::repeatingTimerKeepsItsCadence() {
  QFETCH(int, intervalMs);
  QFETCH(int, blockingTick);
  QFETCH(int, blockingMs);
  QFETCH(QList<int>, ticksMs);
  QObject ctx;
  ClockTimer timer;
  QList<qint64> ticks;
  const TimePoint start = now();
  QObject::connect(&timer, &ClockTimer::timeout, &ctx, [&] {
    ticks << nsBetween(start, now());
    if (ticks.size() == blockingTick) TimeSource::current().sleepUntil(now() + milliseconds(blockingMs));
    if (ticks.size() == ticksMs.size()) timer.stop();
  });
  timer.start(intervalMs);
  QVERIFY(timer.isActive());
  QVERIFY(!timer.isSingleShot());
  EventWait::forMs(1000, [&] { return !timer.isActive(); });
  QList<qint64> expected;
  for (int ms : ticksMs) expected << qint64(ms) * 1000000;
  QCOMPARE(ticks, expected);
}

void VirtualClockTest::stopAndRestart_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("firedAtMs");  // -1: never
  // Each row arms a single-shot timer for 100 ms, lets 40 ms pass, then acts.
  QTest::newRow("left alone") << "none" << 100;
  QTest::newRow("stopped") << "stop" << -1;
  QTest::newRow("stopped, started again for 100 ms") << "stop start" << 140;
  QTest::newRow("started again while running") << "start" << 140;
  QTest::newRow("moved to an earlier time") << "startAt 60" << 60;
  QTest::newRow("moved to a time already past") << "startAt 10" << 40;
}

void VirtualClockTest::stopAndRestart() {
  QFETCH(QString, action);
  QFETCH(int, firedAtMs);
  auto& clock = dynamic_cast<VirtualClock&>(TimeSource::current());
  const int armedBefore = clock.armedTimers();
  QObject ctx;
  ClockTimer timer;
  timer.setSingleShot(true);
  QList<qint64> fired;
  const TimePoint start = now();
  QObject::connect(&timer, &ClockTimer::timeout, &ctx, [&] { fired << nsBetween(start, now()); });
  timer.start(100);
  QCOMPARE(timer.deadline(), start + milliseconds(100));
  QCOMPARE(clock.armedTimers(), armedBefore + 1);
  EventWait::forMs(40);
  if (action.startsWith("stop")) {
    timer.stop();
    QVERIFY(!timer.isActive());
    QCOMPARE(clock.armedTimers(), armedBefore);
  }
  if (action.endsWith("start")) timer.start(100);
  if (action.startsWith("startAt")) timer.startAt(start + milliseconds(action.section(' ', 1).toInt()));
  // Re-arming never leaves a second entry behind.
  QCOMPARE(clock.armedTimers(), armedBefore + (timer.isActive() ? 1 : 0));
  EventWait::forMs(500);
  QCOMPARE(fired, firedAtMs < 0 ? QList<qint64>{} : QList<qint64>{qint64(firedAtMs) * 1000000});
  QVERIFY(!timer.isActive());
  QCOMPARE(clock.armedTimers(), armedBefore);
}

void VirtualClockTest::sleepUntilMovesTheClock_data() {
  QTest::addColumn<int>("sleepUs");
  QTest::addColumn<int>("timerUs");
  QTest::addColumn<qint64>("timerFiredAtNs");
  QTest::newRow("5 ms on, nothing due") << 5000 << 10000 << qint64(10000000);
  // A sleep processes no events: a timer due within it fires afterwards,
  // late, as after a real blocking step.
  QTest::newRow("17 ms on, a timer due at 2 ms") << 17000 << 2000 << qint64(17000000);
  QTest::newRow("to a moment already past: the clock stays") << -3000 << 1000 << qint64(1000000);
  QTest::newRow("to now: the clock stays") << 0 << 1000 << qint64(1000000);
}

void VirtualClockTest::sleepUntilMovesTheClock() {
  QFETCH(int, sleepUs);
  QFETCH(int, timerUs);
  QFETCH(qint64, timerFiredAtNs);
  QObject ctx;
  ClockTimer timer;
  timer.setSingleShot(true);
  qint64 firedAt = -1;
  const TimePoint start = now();
  QObject::connect(&timer, &ClockTimer::timeout, &ctx, [&] { firedAt = nsBetween(start, now()); });
  timer.startAt(start + microseconds(timerUs));
  TimeSource::current().sleepUntil(start + microseconds(sleepUs));
  QCOMPARE(nsBetween(start, now()), qint64(std::max(0, sleepUs)) * 1000);
  QCOMPARE(firedAt, qint64(-1));
  EventWait::forMs(50, [&] { return firedAt >= 0; });
  QCOMPARE(firedAt, timerFiredAtNs);
}

void VirtualClockTest::nestedWaitsUnwindInOrder_data() {
  QTest::addColumn<bool>("outerConditionMet");
  QTest::addColumn<qint64>("outerEndsAtNs");
  // The outer wait (50 ms, or 5 s when its condition comes) is interrupted
  // at 10 ms by an inner 300 ms wait, which ends at 310 ms.
  QTest::newRow("outer deadline passes during the inner wait") << false << qint64(310000000);
  QTest::newRow("outer condition met during the inner wait") << true << qint64(310000000);
}

void VirtualClockTest::nestedWaitsUnwindInOrder() {
  QFETCH(bool, outerConditionMet);
  QFETCH(qint64, outerEndsAtNs);
  QObject ctx;
  bool outerFlag = false;
  int depthBeforeInner = -1;
  int depthDuringInner = -1;
  bool innerMet = true;
  TimePoint innerStart{}, innerEnd{};
  const TimePoint start = now();

  // Like an operator command started from inside the poll's wait.
  ClockTimer::singleShot(10, &ctx, [&] {
    depthBeforeInner = EventWait::depth();
    ClockTimer::singleShot(100, &ctx, [&] {
      depthDuringInner = EventWait::depth();
      if (outerConditionMet) {
        outerFlag = true;
        EventWait::wakeAll();
      }
    });
    innerStart = now();
    innerMet = EventWait::forMs(300);
    innerEnd = now();
  });

  const bool outerMet = EventWait::forMs(outerConditionMet ? 5000 : 50, [&] { return outerFlag; });
  const TimePoint outerEnd = now();

  QCOMPARE(depthBeforeInner, 1);
  QCOMPARE(depthDuringInner, 2);
  QCOMPARE(EventWait::depth(), 0);
  QVERIFY(!innerMet);
  // The outer wait's end does not cut the inner one short ...
  QCOMPARE(nsBetween(start, innerStart), qint64(10000000));
  QCOMPARE(nsBetween(innerStart, innerEnd), qint64(300000000));
  // ... and the outer one returns right as the inner one does, not at its
  // own (possibly much later) deadline.
  QCOMPARE(outerMet, outerConditionMet);
  QCOMPARE(outerEnd, innerEnd);
  QCOMPARE(nsBetween(start, outerEnd), outerEndsAtNs);
}

void VirtualClockTest::waitEndsAtItsDeadlineExactly_data() {
  QTest::addColumn<double>("ms");
  QTest::addColumn<qint64>("lastsNs");
  // forMs rounds up to the microsecond, so it is never early.
  QTest::newRow("0 ms") << 0.0 << qint64(0);
  QTest::newRow("0.4 ms") << 0.4 << qint64(400000);
  QTest::newRow("1.0417 ms, one byte") << 1.0417 << qint64(1042000);
  QTest::newRow("a third of a millisecond") << 1.0 / 3 << qint64(334000);
  QTest::newRow("150 ms, the settle") << 150.0 << qint64(150000000);
  QTest::newRow("900.001 ms, the time-out") << 900.001 << qint64(900001000);
}

void VirtualClockTest::waitEndsAtItsDeadlineExactly() {
  QFETCH(double, ms);
  QFETCH(qint64, lastsNs);
  const TimePoint start = now();
  QVERIFY(!EventWait::forMs(ms));
  QCOMPARE(nsBetween(start, now()), lastsNs);
  // A deadline already past returns at once, whatever the condition says.
  QVERIFY(!EventWait::until(now() - milliseconds(5)));
  QVERIFY(EventWait::until(now() - milliseconds(5), [] { return true; }));
  QCOMPARE(nsBetween(start, now()), lastsNs);
}

void VirtualClockTest::waitEndsOnItsCondition_data() {
  QTest::addColumn<int>("setAtMs");  // when a timer makes the condition true; -1: never, 0: true already
  QTest::addColumn<bool>("wake");    // and calls wakeAll()
  QTest::addColumn<bool>("met");
  QTest::addColumn<int>("endsAtMs");
  // A 120 ms wait, or 3 s for the woken one.
  QTest::newRow("woken at 50 ms: returns then, not at its 3 s deadline") << 50 << true << true << 50;
  // The clock wakes every wait after each timer it fires, as the real
  // program's notifications would.
  QTest::newRow("condition changed by a timer at 20 ms, no wake of its own: seen then") << 20 << false << true << 20;
  QTest::newRow("condition never met") << -1 << false << false << 120;
  QTest::newRow("condition already true: no event runs, no time passes") << 0 << false << true << 0;
}

void VirtualClockTest::waitEndsOnItsCondition() {
  QFETCH(int, setAtMs);
  QFETCH(bool, wake);
  QFETCH(bool, met);
  QFETCH(int, endsAtMs);
  QObject ctx;
  bool flag = setAtMs == 0;
  bool postedRan = false;
  QTimer::singleShot(0, &ctx, [&] { postedRan = true; });
  if (setAtMs > 0)
    ClockTimer::singleShot(setAtMs, &ctx, [&] {
      flag = true;
      if (wake) EventWait::wakeAll();
    });
  const TimePoint start = now();
  QCOMPARE(EventWait::forMs(wake ? 3000 : 120, [&] { return flag; }), met);
  QCOMPARE(nsBetween(start, now()), qint64(endsAtMs) * 1000000);
  // A condition that already holds is answered before any event runs.
  QCOMPARE(postedRan, setAtMs != 0);
  QCOMPARE(EventWait::depth(), 0);
  EventWait::forMs(0.001);
}

void VirtualClockTest::eventsRunInsideAWait() {
  QObject ctx;
  qint64 timerAt = -1;
  bool queuedRan = false;
  int depthInTimer = -1;
  const TimePoint start = now();
  ClockTimer::singleShot(20, &ctx, [&] {
    timerAt = nsBetween(start, now());
    depthInTimer = EventWait::depth();
  });
  QMetaObject::invokeMethod(&ctx, [&] { queuedRan = true; }, Qt::QueuedConnection);
  EventWait::forMs(150);
  QCOMPARE(timerAt, qint64(20000000));
  QVERIFY(queuedRan);
  QCOMPARE(depthInTimer, 1);
  QCOMPARE(EventWait::depth(), 0);
  QCOMPARE(nsBetween(start, now()), qint64(150000000));
}

void VirtualClockTest::currentDateTimeFollowsTheClock_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<qint64>("ns");
  QTest::addColumn<qint64>("dateTimeMs");
  QTest::newRow("a 3 s wait") << "wait" << qint64(3000000000) << qint64(3000);
  QTest::newRow("a blocking hour") << "sleep" << qint64(3600000000000) << qint64(3600000);
  QTest::newRow("a day moved on") << "advance" << qint64(86400000000000) << qint64(86400000);
  // Calendar time has millisecond steps: 0.4 ms does not show.
  QTest::newRow("0.4 ms") << "wait" << qint64(400000) << qint64(0);
}

void VirtualClockTest::currentDateTimeFollowsTheClock() {
  QFETCH(QString, how);
  QFETCH(qint64, ns);
  QFETCH(qint64, dateTimeMs);
  auto& clock = dynamic_cast<VirtualClock&>(TimeSource::current());
  // Whole milliseconds of virtual time so far, so that the row's own step
  // shows alone.
  clock.advance(nanoseconds(1000000 - clock.elapsed().count() % 1000000));
  const QDateTime before = clock.currentDateTime();
  const TimePoint start = now();
  if (how == "wait")
    EventWait::forMs(ns / 1e6);
  else if (how == "sleep")
    clock.sleepUntil(start + nanoseconds(ns));
  else
    clock.advance(nanoseconds(ns));
  QCOMPARE(nsBetween(start, now()), ns);
  QCOMPARE(before.msecsTo(clock.currentDateTime()), dateTimeMs);
}

void VirtualClockTest::singleShotDiesWithItsContext_data() {
  QTest::addColumn<bool>("deleteContext");
  QTest::addColumn<bool>("atTime");
  QTest::addColumn<int>("calls");
  QTest::newRow("context alive: called once, on time") << false << false << 1;
  QTest::newRow("context gone first: never called") << true << false << 0;
  QTest::newRow("singleShotAt, context alive") << false << true << 1;
  QTest::newRow("singleShotAt, context gone first") << true << true << 0;
}

void VirtualClockTest::singleShotDiesWithItsContext() {
  QFETCH(bool, deleteContext);
  QFETCH(bool, atTime);
  QFETCH(int, calls);
  auto& clock = dynamic_cast<VirtualClock&>(TimeSource::current());
  const int armedBefore = clock.armedTimers();
  auto* ctx = new QObject;
  QPointer<QObject> guard(ctx);
  int called = 0;
  qint64 calledAt = -1;
  const TimePoint start = now();
  if (atTime)
    ClockTimer::singleShotAt(start + milliseconds(30), ctx, [&] {
      ++called;
      calledAt = nsBetween(start, now());
    });
  else
    ClockTimer::singleShot(30, ctx, [&] {
      ++called;
      calledAt = nsBetween(start, now());
    });
  QCOMPARE(clock.armedTimers(), armedBefore + 1);
  EventWait::forMs(10);
  if (deleteContext) {
    delete ctx;
    // Its timer went with it.
    QCOMPARE(clock.armedTimers(), armedBefore);
  }
  EventWait::forMs(100);
  QCOMPARE(called, calls);
  if (calls) QCOMPARE(calledAt, qint64(30000000));
  QCOMPARE(clock.armedTimers(), armedBefore);
  // The fired timer deletes itself; the context is left with no child.
  if (guard) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(guard->findChildren<ClockTimer*>().size(), 0);
    delete ctx;
  }
}

void VirtualClockTest::installingAndRemovingAClock() {
  TimeSource* outer = &TimeSource::current();
  QVERIFY(dynamic_cast<VirtualClock*>(outer));
  ClockTimer kept;
  kept.setSingleShot(true);
  {
    VirtualClock inner;
    QCOMPARE(&TimeSource::current(), static_cast<TimeSource*>(&inner));
    QCOMPARE(qint64(inner.elapsed().count()), qint64(0));
    // A timer armed on the inner clock stays with it ...
    kept.start(50);
    QVERIFY(kept.isActive());
    QCOMPARE(inner.armedTimers(), 1);
    inner.sleepUntil(inner.now() + milliseconds(5));
    QCOMPARE(qint64(inner.elapsed().count()), qint64(5000000));
  }
  // ... and is left inactive when the clock goes; the clock before it is
  // the current one again.
  QVERIFY(!kept.isActive());
  QCOMPARE(&TimeSource::current(), outer);
  // Without any clock installed the program's steady source is current.
  TimeSource* previous = TimeSource::install(nullptr);
  QCOMPARE(previous, outer);
  QVERIFY(dynamic_cast<SteadyTimeSource*>(&TimeSource::current()));
  QCOMPARE(TimeSource::install(outer), static_cast<TimeSource*>(nullptr));
  QCOMPARE(&TimeSource::current(), outer);
}

void VirtualClockTest::threeSecondWaitCostsNoRealTime() {
  // The one comparison with real time here, and a bound in the other
  // direction: the virtual 3 s must not be spent for real.
  QElapsedTimer real;
  real.start();
  const TimePoint start = now();
  QVERIFY(!EventWait::forMs(3000));
  QCOMPARE(nsBetween(start, now()), qint64(3000000000));
  QVERIFY2(real.elapsed() < 50, qPrintable(QStringLiteral("%1 ms of real time").arg(real.elapsed())));
}

// On the dispatcher the program uses, with the virtual clock installed
// before the test object exists.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  VirtualClock clock;
  VirtualClockTest tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_virtual_clock.moc"
