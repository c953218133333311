#pragma once

// Runs a Qt Test class on a virtual clock: protocol waits (0.9 s time-outs,
// 150 ms settles, 3 s displays, 500 ms between attempts) cost no real time
// and last exactly as long as they say. Waits in such a test go through
// EventWait (or the VTRY_ macros below), never QTest::qWait, which sleeps
// in real time while the virtual clock stands still.

#include "common/EventWait.h"
#include "common/VirtualClock.h"

#include <QCoreApplication>
#include <QTest>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif
#include <chrono>

namespace VirtualTime {

// Lets the program run for ms of virtual time.
inline void run(double ms) { EventWait::forMs(ms); }

// Milliseconds of virtual time between two points.
inline double msBetween(TimeSource::TimePoint from, TimeSource::TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The clock moves on at aboutToBlock. Qt's own Unix dispatcher announces it
// only when no posted event is waiting; the GLib one announces it at the
// start of every wait, before it has looked for pending work, so the clock
// would jump past a posted send event or past the quit of a wait that has
// just ended (tst_virtual_clock shows both). Call before the application
// object exists.
inline void useIdleAwareDispatcher() { qputenv("QT_NO_GLIB", "1"); }

inline double nowMs() {
  return std::chrono::duration<double, std::milli>(TimeSource::current().now().time_since_epoch()).count();
}

}  // namespace VirtualTime

// QTRY_VERIFY and QTRY_COMPARE poll with real sleeps; these let virtual time
// run until the condition holds or the (virtual) time-out has passed.
#define VTRY_VERIFY_WITH_TIMEOUT(expr, timeoutMs) \
  QVERIFY2(EventWait::forMs((timeoutMs), [&] { return bool(expr); }), "timed out (virtual): " #expr)
#define VTRY_VERIFY(expr) VTRY_VERIFY_WITH_TIMEOUT(expr, 5000)
#define VTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeoutMs)                  \
  do {                                                                           \
    EventWait::forMs((timeoutMs), [&] { return bool((actual) == (expected)); }); \
    QCOMPARE(actual, expected);                                                  \
  } while (false)
#define VTRY_COMPARE(actual, expected) VTRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)

// QTEST_MAIN with a VirtualClock installed before the test object exists.
#ifdef QT_WIDGETS_LIB
#define FLAMEDESK_VIRTUAL_TEST_MAIN(TestObject)               \
  int main(int argc, char** argv) {                           \
    VirtualTime::useIdleAwareDispatcher();                    \
    QApplication app(argc, argv);                             \
    app.setAttribute(Qt::AA_Use96Dpi, true);                  \
    VirtualClock clock;                                       \
    TestObject tc;                                            \
    QTEST_SET_MAIN_SOURCE_PATH                                \
    return QTest::qExec(&tc, argc, argv);                     \
  }
#endif

#define FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TestObject)       \
  int main(int argc, char** argv) {                           \
    VirtualTime::useIdleAwareDispatcher();                    \
    QCoreApplication app(argc, argv);                         \
    VirtualClock clock;                                       \
    TestObject tc;                                            \
    QTEST_SET_MAIN_SOURCE_PATH                                \
    return QTest::qExec(&tc, argc, argv);                     \
  }
