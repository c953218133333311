// The splash: its texts and how long it stays. On the virtual clock its
// second and its three-second wait cost no real time and last exactly as
// long as they say; tst_splash_realtime.cpp shows the same on the real clock.

#include "common/ClockTimer.h"
#include "shell/frmOpening.h"
#include "tests/support/VirtualTime.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Shows a splash and measures, from its showing, when it finished and when
// Enter was pressed (at enterAtMs; never when negative).
struct Run {
  double finishedMs = -1;
  double enterMs = -1;
  bool closed = false;
};

Run runSplash(Parameters& params, int enterAtMs) {
  Run run;
  frmOpening splash(params);
  QSignalSpy finished(&splash, &frmOpening::finished);
  splash.show();
  const auto shown = TimeSource::current().now();
  QObject::connect(&splash, &frmOpening::finished, [&] {
    run.finishedMs = VirtualTime::msBetween(shown, TimeSource::current().now());
    EventWait::wakeAll();
  });
  if (enterAtMs >= 0) {
    ClockTimer::singleShot(enterAtMs, &splash, [&] {
      run.enterMs = VirtualTime::msBetween(shown, TimeSource::current().now());
      QTest::keyClick(&splash, Qt::Key_Return);
    });
  }
  EventWait::forMs(8000, [&] { return finished.count() > 0; });
  run.closed = finished.count() == 1 && !splash.isVisible();
  return run;
}

}  // namespace

class SplashTest : public QObject {
  Q_OBJECT

 private slots:
  void texts();
  void enterBeforeTheFirstTickWaitsForTheTick_data();
  void enterBeforeTheFirstTickWaitsForTheTick();
  void enterDuringTheWaitEndsIt_data();
  void enterDuringTheWaitEndsIt();
  void otherKeysDoNotSkip();
  void noKeyStaysFourSeconds();
};

void SplashTest::texts() {
  Parameters params;
  frmOpening splash(params);
  const auto text = [&](const char* name) {
    auto* label = splash.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
  };
  QCOMPARE(text("lblHead_4"), QString("FlameDesk for Vigilis Flame Detectors - QF Series "));
  QCOMPARE(text("lblHead_2"), QString("D58301Gb 27.8.2018"));
  QCOMPARE(text("Label1"), QString("QFVA, QFVF, QFVB, QFVC, QFVD, QFVH, QFVJ, QFVE, QFVG, QFVK, QFVN"));
  QVERIFY(text("lblHead_1").startsWith("Email: "));
  QVERIFY(text("lblHead_1").endsWith("@example.com"));
  QVERIFY(!text("lblHead_0").isEmpty() && !text("lblHead_0").startsWith("<no"));
  QVERIFY(text("lblHead_6").contains("example.com"));
  for (const char* unused : {"lblHead_3", "lblHead_5"}) QVERIFY(!splash.findChild<QLabel*>(unused));

  auto* picture = splash.findChild<QLabel*>("Picture1");
  QVERIFY(picture);
  const QImage image = picture->pixmap().toImage();
  QVERIFY(!image.isNull());
  // Drawn, not blank: more than a handful of distinct colours.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  QVERIFY(colours.size() > 20);

  auto* timer = splash.findChild<ClockTimer*>("Timer3");
  QVERIFY(timer);
  QCOMPARE(timer->interval(), 1000);
  QVERIFY(timer->isActive());
}

void SplashTest::enterBeforeTheFirstTickWaitsForTheTick_data() {
  QTest::addColumn<int>("enterAtMs");
  QTest::newRow("at once") << 0;
  QTest::newRow("200 ms") << 200;
  QTest::newRow("just before the tick") << 999;
}

void SplashTest::enterBeforeTheFirstTickWaitsForTheTick() {
  QFETCH(int, enterAtMs);
  Parameters params;
  const Run run = runSplash(params, enterAtMs);
  QVERIFY(run.closed);
  QVERIFY(params.g_SplashSkip);
  QCOMPARE(run.enterMs, double(enterAtMs));
  // The splash stays its full second, then goes without waiting.
  QCOMPARE(run.finishedMs, 1000.0);
}

void SplashTest::enterDuringTheWaitEndsIt_data() {
  QTest::addColumn<int>("enterAtMs");
  QTest::newRow("at the tick") << 1000;
  QTest::newRow("2 s") << 2000;
  QTest::newRow("just before the end") << 3999;
}

void SplashTest::enterDuringTheWaitEndsIt() {
  QFETCH(int, enterAtMs);
  Parameters params;
  const Run run = runSplash(params, enterAtMs);
  QVERIFY(run.closed);
  QVERIFY(params.g_SplashSkip);
  // Pressed inside the wait, which would have lasted until 4 s: it ends
  // there and then.
  QCOMPARE(run.enterMs, double(enterAtMs));
  QCOMPARE(run.finishedMs, double(enterAtMs));
}

void SplashTest::otherKeysDoNotSkip() {
  Parameters params;
  frmOpening splash(params);
  splash.show();
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Escape, Qt::Key_A, Qt::Key_F12}) QTest::keyClick(&splash, key);
  QVERIFY(!params.g_SplashSkip);
  QTest::keyClick(&splash, Qt::Key_Enter);  // the keypad's Enter
  QVERIFY(params.g_SplashSkip);
}

void SplashTest::noKeyStaysFourSeconds() {
  Parameters params;
  const Run run = runSplash(params, -1);
  QVERIFY(run.closed);
  QVERIFY(!params.g_SplashSkip);
  // One second up, then the three-second wait.
  QCOMPARE(run.finishedMs, 4000.0);
}

FLAMEDESK_VIRTUAL_TEST_MAIN(SplashTest)
#include "tst_splash.moc"
