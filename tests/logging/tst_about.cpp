// The About box: its controls as designed, one copy at most, the three ways
// to close it, and the polling going on behind it. On the virtual clock: the
// polling behind the box costs no real time.

#include "common/ColorsQt.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "monitoring/MonitorView.h"
#include "monitoring/StatusPoller.h"
#include "shell/frmAbout.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"
#include "sim/ManualClock.h"
#include "tests/support/VirtualTime.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The status letter and number as the main window would show them.
class StatusView : public MonitorView {
 public:
  QString address = "1";
  // Only the status text is kept, as the letter followed by the number (for example "N0"), so a
  // test can compare it with a plain string; the other view calls are accepted and ignored.
  QString status;
  QString addressText() const override { return address; }
  void setAddressText(const QString& text) override { address = text; }
  void showStatus(const DecodedStatus& s) override { status = s.letter + s.number; }
  void showLinkGood() override {}
  void showDisconnection() override {}
  void clearStatusLabels() override {}
  void setTitle(const QString&) override {}
  void setTuningLabelVisible(bool) override {}
};

// Counts the frmAbout windows among all top-level widgets, hidden ones included, so a test can
// check that at most one box exists and that closing it really destroyed it.
int aboutBoxes() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) count += qobject_cast<frmAbout*>(w) ? 1 : 0;
  return count;
}

// The three ways of closing the box that closes() runs through, one data row each.
enum class Closer { OkButton, Enter, Esc };

}  // namespace

// Registered so that a QTest data column can hold a Closer.
Q_DECLARE_METATYPE(Closer)

class AboutTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup();
  void window();
  void labels_data();
  void labels();
  void etchedLine();
  void okButton();
  void closes_data();
  void closes();
  void secondClickShowsTheSameWindow();
  void mainWindowFollowsStatusBehindIt();

 private:
  // frmAbout::Show fills and reuses this guarded pointer; it drops to null by itself once the box
  // is deleted, which cleanup() and closes() rely on.
  QPointer<frmAbout> about_;
  // Parent passed to every Show call; it lives as long as the test object and is shown only by
  // mainWindowFollowsStatusBehindIt.
  QWidget mainWindow_;
};

// Runs after every test function: deleting through an already null QPointer does nothing, and the
// retrying compare then checks that no box is left behind for the next test.
void AboutTest::cleanup() {
  delete about_;
  VTRY_COMPARE(aboutBoxes(), 0);
}

void AboutTest::window() {
  frmAbout* about = frmAbout::Show(about_, &mainWindow_);
  QVERIFY(about->isVisible());
  QVERIFY(!about->isModal());
  QCOMPARE(about->objectName(), QString("frmAbout"));
  // 6690 / 15 = 446 and 3630 / 15 = 242, the same twips-to-pixels scale as in labels_data.
  QCOMPARE(about->size(), QSize(446, 242));  // 6690 x 3630 twips
  QVERIFY(about->windowTitle().trimmed().isEmpty());
  QCOMPARE(about->palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
  QVERIFY(about->testAttribute(Qt::WA_DeleteOnClose));
  const QImage image = about->grab().toImage();
  // A pixel inside the window but clear of every label and the button, so it shows the grey
  // actually painted, not only the colour set in the palette.
  QCOMPARE(QColor(image.pixel(20, 20)), QColor(0xE0, 0xE0, 0xE0));
}

void AboutTest::labels_data() {
  // Each row names a label by object name; labels() finds it with findChild, so a renamed widget
  // fails only its own row.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<double>("points");
  QTest::addColumn<bool>("bold");
  // Positions in twips / 15.
  QTest::newRow("lblTitle") << "lblTitle"
                            << "FlameDesk for Vigilis Flame Detectors - QF Series" << QRect(70, 8, 371, 22) << 9.0
                            << true;
  QTest::newRow("lblVersion") << "lblVersion"
                              << "Part: D58301 " << QRect(72, 48, 315, 22) << 9.75 << false;
  // The expected text keeps its trailing spaces, and QCOMPARE on text() compares them exactly.
  QTest::newRow("lblDescription") << "lblDescription"
                                  << "Version: Gb  " << QRect(70, 72, 315, 22) << 9.75 << false;
  QTest::newRow("Label1") << "Label1"
                          << "Release: 27/8/2018" << QRect(72, 96, 315, 22) << 9.75 << false;
  QTest::newRow("Label2") << "Label2"
                          << "Copyright \u00A9 Vigilis. All rights reserved." << QRect(72, 120, 315, 22) << 9.75
                          << false;
}

void AboutTest::labels() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  QFETCH(QRect, geometry);
  QFETCH(double, points);
  QFETCH(bool, bold);
  frmAbout* about = frmAbout::Show(about_, &mainWindow_);
  // findChild searches recursively by object name, so the label need not be a direct child of the
  // box.
  auto* label = about->findChild<QLabel*>(name);
  QVERIFY(label);
  QCOMPARE(label->text(), text);
  QCOMPARE(label->geometry(), geometry);
  QCOMPARE(label->font().family(), QString("Arial"));
  QCOMPARE(label->font().pointSizeF(), points);
  QCOMPARE(label->font().bold(), bold);
  QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
  // Pale yellow where the text leaves the label's background free.
  const QImage image = label->grab().toImage();
  // Two pixels in from the bottom-right corner, where no glyph is expected, so the sample shows
  // the label's own background.
  QCOMPARE(QColor(image.pixel(image.width() - 2, image.height() - 2)), QColor(0xFF, 0xFF, 0xC0));
}

void AboutTest::etchedLine() {
  frmAbout* about = frmAbout::Show(about_, &mainWindow_);
  // Looked up as a plain QWidget: only its position and the way it is painted are checked, not its
  // type.
  QWidget* line = about->findChild<QWidget*>("Line1");
  QVERIFY(line);
  QCOMPARE(line->geometry().topLeft(), QPoint(8, 160));  // (120, 2400) twips
  // QRect::right() is left + width - 1, so a line ending at 6480 / 15 = 432 has right() 431.
  QCOMPARE(line->geometry().right(), 431);               // to x = 6480 twips
  const QImage image = about->grab().toImage();
  // The etched line is a dark grey row at y 160 over a white row at 161, with the window grey back
  // at 162, checked at both ends and in the middle.
  for (int x : {8, 200, 431}) {
    QCOMPARE(QColor(image.pixel(x, 160)), QColor(0x80, 0x80, 0x80));
    QCOMPARE(QColor(image.pixel(x, 161)), QColor(Qt::white));
    QCOMPARE(QColor(image.pixel(x, 162)), QColor(0xE0, 0xE0, 0xE0));
  }
}

void AboutTest::okButton() {
  frmAbout* about = frmAbout::Show(about_, &mainWindow_);
  auto* ok = about->findChild<QPushButton*>("cmdOK");
  QVERIFY(ok);
  QCOMPARE(ok->text(), QString("OK"));
  QCOMPARE(ok->geometry(), QRect(320, 192, 108, 39));  // 4800, 2880, 1620, 585 twips
  // As the default button it takes Return, which is one of the closers in closes().
  QVERIFY(ok->isDefault());
}

void AboutTest::closes_data() {
  QTest::addColumn<Closer>("closer");
  QTest::newRow("OK") << Closer::OkButton;
  QTest::newRow("Enter") << Closer::Enter;
  QTest::newRow("Esc") << Closer::Esc;
}

void AboutTest::closes() {
  QFETCH(Closer, closer);
  frmAbout* about = frmAbout::Show(about_, &mainWindow_);
  // The spy is attached before closing, since the close itself leads to the box's deletion.
  QSignalSpy destroyed(about, &QObject::destroyed);
  switch (closer) {
    case Closer::OkButton:
      QTest::mouseClick(about->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
      break;
    case Closer::Enter:
      QTest::keyClick(about, Qt::Key_Return);
      break;
    case Closer::Esc:
      QTest::keyClick(about, Qt::Key_Escape);
      break;
  }
  // Unloaded: gone, not merely hidden (once the event loop has deleted it).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCOMPARE(destroyed.count(), 1);
  // The QPointer cleared itself, so the next Show has nothing to reuse.
  QVERIFY(!about_);
  QCOMPARE(aboutBoxes(), 0);
  // The next click builds it afresh.
  QVERIFY(frmAbout::Show(about_, &mainWindow_)->isVisible());
  // The fresh box is left open; cleanup() deletes it and waits for the count to fall to zero.
  QCOMPARE(aboutBoxes(), 1);
}

void AboutTest::secondClickShowsTheSameWindow() {
  frmAbout* first = frmAbout::Show(about_, &mainWindow_);
  first->hide();  // behind other windows, or hidden: the click brings it back
  frmAbout* second = frmAbout::Show(about_, &mainWindow_);
  // While about_ still points at a box, Show raises and returns that box instead of building a
  // second one.
  QCOMPARE(second, first);
  QVERIFY(second->isVisible());
  QCOMPARE(aboutBoxes(), 1);
}

void AboutTest::mainWindowFollowsStatusBehindIt() {
  QTemporaryDir dir;
  ManualClock clock;
  DetectorBus bus;
  DetectorModel::Settings s = DetectorModel::defaultsFor(144);
  using std::chrono::hours;
  // Each status is held for one hour of the model's clock, so each clock.advance(hours(1)) below
  // moves the detector on: N0, then A3, then W5.
  s.statusScript = {{{'N', 0}, hours(1)}, {{'A', 3}, hours(1)}, {{'W', 5}, hours(1)}};
  // The model reads its time from the ManualClock, so its status changes only when the test
  // advances that clock.
  bus.addDetector(std::make_shared<DetectorModel>(s, clock.clock()));
  SimulatedLine line;
  bus.serveOn(line);
  line.open();
  Communication comm(&line);
  Parameters params;
  params.dataDir = dir.path();
  params.IdentDone = true;
  CommTuning tuning(params, comm);
  StatusView view;
  StatusPoller poller(params, comm, tuning, view);
  // A waiting test looks again as soon as a cycle has shown its status.
  connect(&poller, &StatusPoller::cycleFinished, this, [] { EventWait::wakeAll(); });
  poller.PollDetector();
  // The first cycle has to show the script's first status before the box is opened.
  VTRY_COMPARE_WITH_TIMEOUT(view.status, QString("N0"), 3000);

  mainWindow_.show();
  frmAbout* about = frmAbout::Show(about_, &mainWindow_);
  QVERIFY(about->isVisible());
  QCOMPARE(comm.activeCommands(), 0);  // the box holds nothing up
  // Only the model's clock moves; the poller keeps cycling through the event loop while the
  // non-modal box stays up.
  clock.advance(hours(1));
  VTRY_COMPARE_WITH_TIMEOUT(view.status, QString("A3"), 3000);
  clock.advance(hours(1));
  VTRY_COMPARE_WITH_TIMEOUT(view.status, QString("W5"), 3000);
  // Neither the box nor the main window was hidden or closed by the polling behind them.
  QVERIFY(about->isVisible());
  QVERIFY(mainWindow_.isVisible());
}

FLAMEDESK_VIRTUAL_TEST_MAIN(AboutTest)
#include "tst_about.moc"
