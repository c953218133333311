// The splash on the real clock: its timer and its wait run on the steady
// clock the program uses, and the splash still stays its full second when
// Enter comes early. The rest of its timing is tested on the virtual clock
// (tst_splash.cpp).

#include "shell/frmOpening.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class SplashRealtimeTest : public QObject {
  Q_OBJECT

 private slots:
  void enterBeforeTheFirstTickWaitsForTheTick();
};

void SplashRealtimeTest::enterBeforeTheFirstTickWaitsForTheTick() {
  Parameters params;
  frmOpening splash(params);
  QSignalSpy finished(&splash, &frmOpening::finished);
  qint64 finishedMs = -1;
  QElapsedTimer clock;
  connect(&splash, &frmOpening::finished, this, [&] { finishedMs = clock.elapsed(); });
  splash.show();
  clock.start();
  QTimer::singleShot(200, Qt::PreciseTimer, &splash, [&] { QTest::keyClick(&splash, Qt::Key_Return); });
  QVERIFY(finished.wait(5000));
  QVERIFY(!splash.isVisible());
  QVERIFY(params.g_SplashSkip);
  // Never early; the bound above only tells one second from four.
  QVERIFY2(finishedMs >= 1000 && finishedMs < 2500, qPrintable(QString::number(finishedMs)));
}

QTEST_MAIN(SplashRealtimeTest)
#include "tst_splash_realtime.moc"
