// The splash: its texts and how long it stays. The bounds are generous;
// they tell one second from four, not how fast the machine is.

#include "shell/frmOpening.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Shows a splash and measures, from its showing, when it finished and when
// Enter was pressed (at about enterAtMs; never when negative).
struct Run {
  qint64 finishedMs = -1;
  qint64 enterMs = -1;
  bool closed = false;
};

Run runSplash(Parameters& params, int enterAtMs) {
  Run run;
  frmOpening splash(params);
  QSignalSpy finished(&splash, &frmOpening::finished);
  QElapsedTimer clock;
  splash.show();
  clock.start();
  if (enterAtMs >= 0) {
    QTimer::singleShot(enterAtMs, Qt::PreciseTimer, &splash, [&] {
      run.enterMs = clock.elapsed();
      QTest::keyClick(&splash, Qt::Key_Return);
    });
  }
  finished.wait(8000);
  run.finishedMs = clock.elapsed();
  run.closed = finished.count() == 1 && !splash.isVisible();
  return run;
}

}  // namespace

class SplashTest : public QObject {
  Q_OBJECT

 private slots:
  void texts();
  void enterBeforeTheFirstTickWaitsForTheTick();
  void enterDuringTheWaitEndsIt();
  void otherKeysDoNotSkip();
  void noKeyStaysAboutFourSeconds();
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

  auto* timer = splash.findChild<QTimer*>("Timer3");
  QVERIFY(timer);
  QCOMPARE(timer->interval(), 1000);
  QVERIFY(timer->isActive());
}

void SplashTest::enterBeforeTheFirstTickWaitsForTheTick() {
  Parameters params;
  const Run run = runSplash(params, 200);
  QVERIFY(run.closed);
  QVERIFY(params.g_SplashSkip);
  QVERIFY(run.enterMs < 900);
  QVERIFY2(run.finishedMs >= 950 && run.finishedMs < 2000, qPrintable(QString::number(run.finishedMs)));
}

void SplashTest::enterDuringTheWaitEndsIt() {
  Parameters params;
  const Run run = runSplash(params, 2000);
  QVERIFY(run.closed);
  // Pressed inside the wait, which would have lasted until about 4 s.
  QVERIFY2(run.enterMs > 1100 && run.enterMs < 3500, qPrintable(QString::number(run.enterMs)));
  QVERIFY2(run.finishedMs >= run.enterMs && run.finishedMs < run.enterMs + 600,
           qPrintable(QString("%1 after Enter at %2").arg(run.finishedMs).arg(run.enterMs)));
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

void SplashTest::noKeyStaysAboutFourSeconds() {
  Parameters params;
  const Run run = runSplash(params, -1);
  QVERIFY(run.closed);
  QVERIFY(!params.g_SplashSkip);
  QVERIFY2(run.finishedMs >= 3900 && run.finishedMs < 5500, qPrintable(QString::number(run.finishedMs)));
}

QTEST_MAIN(SplashTest)
#include "tst_splash.moc"
