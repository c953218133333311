// The log viewer's second view: the log it shows, as a status timeline.
// The viewer reads its file on a thread; nothing here is timed.

#include "common/Parameters.h"
#include "link/Communication.h"
#include "logging/LogLayout.h"
#include "logging/ui/LogTextView.h"
#include "logging/ui/LogViewer.h"
#include "logging/ui/TimelineView.h"
#include "logging/ui/frmCusLog.h"
#include "tests/logging/FakeLogView.h"

#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every record shares one date and serial, so the timeline differs only by address, time and
// status.
QString record(const QString& address, const QTime& time, const QString& status) {
  return LogLayout::recordLine(
      {address, LogLayout::dateText(QDate(2024, 5, 17)), LogLayout::timeText(time), status, "1001"});
}

}  // namespace

class LogViewerTimelineTest : public QObject {
  Q_OBJECT

 private slots:
  void theTimelineIsASecondViewOfTheShownLog();
};

void LogViewerTimelineTest::theTimelineIsASecondViewOfTheShownLog() {
  QTemporaryDir dir;
  Parameters params;
  params.dataDir = dir.path();
  Communication comm;
  FakeLogView view(&comm);
  QWidget main;
  // The fake view's main-window switch drives a real widget, so the viewer can hide and show it as
  // it would the main window.
  view.mainShown = [&main](bool shown) { main.setVisible(shown); };
  main.show();
  {
    QFile f(params.filePath(DataFiles::DetectorLog));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Detector 17 goes N0, W9, N0, giving three segments with the warning in the middle; detector
    // 5 ends on A7, its last segment an alarm.
    const QString log = LogLayout::headerBlock() + record("17", QTime(10, 0, 0), "N0") +
                        record("5", QTime(10, 5, 0), "N0") + record("17", QTime(10, 12, 0), "W9") +
                        record("17", QTime(10, 20, 0), "N0") + record("5", QTime(11, 0, 0), "A7");
    f.write(log.toUtf8());
  }
  LogViewer viewer(params, comm, view);
  viewer.cmdViewLog_Click();
  frmCusLog* w = viewer.viewer();
  QVERIFY(w);
  // The file is read on a thread; the spy waits only while it is still loading, since textLoaded
  // may already have been emitted.
  if (w->isLoading()) {
    QSignalSpy loaded(w, &frmCusLog::textLoaded);
    QVERIFY(loaded.wait(20000));
  }
  auto* views = w->findChild<QStackedWidget*>();
  auto* text = w->findChild<LogTextView*>("txtLog");
  QVERIFY(views && text);
  // The text view is shown first; the timeline appears only after the button is pressed.
  QCOMPARE(views->currentWidget(), static_cast<QWidget*>(text));
  QCOMPARE(w->timelineButton->text(), QString("&Timeline"));
  QVERIFY(w->timelineButton->isCheckable());

  QTest::mouseClick(w->timelineButton, Qt::LeftButton);
  QCOMPARE(views->currentWidget(), static_cast<QWidget*>(w->timeline()));
  const StatusTimeline::Timeline& t = w->timeline()->timeline();
  // Band 5 comes before 17 although 17 was logged first, so bands follow neither log order nor
  // text order.
  QCOMPARE(t.bands.size(), 2);
  QCOMPARE(t.bands[0].address, QString("5"));
  QCOMPARE(t.bands[1].address, QString("17"));
  QCOMPARE(t.bands[1].segments.size(), 3);
  QCOMPARE(t.bands[1].segments[1].kind, StatusTimeline::Kind::Warning);
  QCOMPARE(t.bands[0].segments.last().kind, StatusTimeline::Kind::Alarm);
  // The span runs from the first record, 10:00, to the last, 11:00.
  QCOMPARE(t.from, QDateTime(QDate(2024, 5, 17), QTime(10, 0, 0)));
  QCOMPARE(t.to, QDateTime(QDate(2024, 5, 17), QTime(11, 0, 0)));
  // Drawn: the warning's yellow is on screen below the legend.
  const QImage shot = w->timeline()->grab().toImage();
  const QColor yellow = TimelinePainter::colorOf(StatusTimeline::Kind::Warning);
  bool seen = false;
  for (int y = 30; y < shot.height() && !seen; ++y)
    for (int x = 0; x < shot.width() && !seen; ++x) seen = shot.pixelColor(x, y) == yellow;
  QVERIFY(seen);

  // A second click on the checkable button returns to the text view.
  QTest::mouseClick(w->timelineButton, Qt::LeftButton);
  QCOMPARE(views->currentWidget(), static_cast<QWidget*>(text));
  w->close();
}

QTEST_MAIN(LogViewerTimelineTest)
#include "tst_log_viewer_timeline.moc"
