// The Traffic window: opened by F6 from the real main window over the
// shipped commissioning line while polling runs, and its controls (the
// figures strip with its colours, the address filter, pause, clear, save,
// the list that follows new frames until the technician scrolls up), on
// the virtual clock.

#include "TrafficLine.h"
#include "common/Colors.h"
#include "common/ColorsQt.h"
#include "shell/FilledShape.h"
#include "shell/frmMain.h"
#include "sim/Scenario.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"
#include "traffic/ui/StatisticsModel.h"
#include "traffic/ui/TrafficTableModel.h"
#include "traffic/ui/TrafficWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Tests the Traffic window against two kinds of line: the full main window over the
// scenario-loaded commissioning bus (MainWindowRig), and a bare TrafficWindow over a TrafficLine
// whose asks the test fires by hand. Time only moves when VirtualTime::run is called, so each
// check first runs the clock past the batch or refresh interval, or calls flush, before reading
// the models. The small helpers read model cells as text, look up a strip row by address, pick a
// filter entry by keyboard and count visible traffic windows.
struct MainWindowRig {
  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus;
  std::unique_ptr<SimulatedLine> line;
  Communication comm;
  Parameters params;
  std::unique_ptr<frmMain> window;

  // Steps run in order: the bus must load before the line can wrap it, the data directory is set
  // before frmMain is built, and comm gets the line only after the bus is serving on it; a bad
  // scenario stops the run with its loader error.
  MainWindowRig() {
    QString error;
    bus = Scenario::load(QStringLiteral(SIM_DIR "/scenarios/commissioning-line.json"), &error);
    if (!bus) qFatal("%s", qPrintable(error));
    params.dataDir = dir.path();
    line = std::make_unique<SimulatedLine>(bus.get());
    bus->serveOn(*line);
    comm.setLine(line.get());
    window = std::make_unique<frmMain>(params, comm, [](int) {});
  }
  // The window is reset first so it, and any traffic window it owns, goes while comm still has its
  // line; comm is then detached so it no longer refers to the line once that is destroyed.
  ~MainWindowRig() {
    window.reset();
    comm.setLine(nullptr);
  }
};

// Counts every visible top-level TrafficWindow, so a second window opened by F6 would show as 2
// even if find returned the first.
int visibleTrafficWindows() {
  int n = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<TrafficWindow*>(top) && top->isVisible()) ++n;
  return n;
}

// Display text by default; other roles are read the same way through the variant's string form.
QString cell(QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole) {
  return model.data(model.index(row, column), role).toString();
}

// Rows are searched rather than assumed to be in address order; -1 means the address has no row.
int rowOf(StatisticsModel& model, uint8_t address) {
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.rows()[row].address == address) return row;
  return -1;
}

// Home goes to the first item, then Down steps until the text matches; the loop is bounded by
// count, so a text that is not listed stops on the last item instead of looping.
void chooseAddress(QComboBox* box, const QString& text) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Home);
  for (int i = 0; i < box->count() && box->currentText() != text; ++i) QTest::keyClick(box, Qt::Key_Down);
}

}  // namespace

class TrafficWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void f6OpensOneTrafficWindowWhilePollingGoesOn();
  void figuresStripShowsEachAddress();
  void filterPauseAndClear();
  void listFollowsNewFramesUntilScrolledUp();
  void saveWritesWhatIsShown();
};

void TrafficWindowTest::f6OpensOneTrafficWindowWhilePollingGoesOn() {
  MainWindowRig r;
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  // Waits on the virtual clock until address 3 has answered: green shape and its serial shown.
  VTRY_VERIFY(w.Shape1->fillColor() == Colors::Green && w.lblSerNum->text() == "1203");
  // No traffic window exists for this comm before F6.
  QVERIFY(!TrafficWindow::find(r.comm));

  // Whatever control has the focus, like F5 and F7.
  w.txtChooseAddr->setFocus();
  QTest::keyClick(w.txtChooseAddr, Qt::Key_F6);
  TrafficWindow* traffic = TrafficWindow::find(r.comm);
  QVERIFY(traffic);
  QVERIFY(traffic->isVisible());
  QVERIFY(!traffic->isModal());
  QCOMPARE(traffic->windowTitle(), QString("Traffic"));
  // The main window stays, and polling goes on into the new window.
  QVERIFY(w.isVisible());
  // One second of polling, then flush so frames still held for the next batch reach the list.
  VirtualTime::run(1000);
  traffic->frameModel().flush();
  TrafficTableModel& frames = traffic->frameModel();
  QVERIFY(frames.rowCount() >= 6);
  QCOMPARE(cell(frames, 0, TrafficTableModel::MeaningColumn), QString("status request to 3"));
  QCOMPARE(cell(frames, 1, TrafficTableModel::MeaningColumn),
           QString("status reply from 3: N0 Normal, QF VA-3, serial 1203"));
  QCOMPARE(cell(frames, 1, TrafficTableModel::DirectionColumn), QString("RX"));
  // The bytes column must equal the hex of the frame the encoder builds for a status command to 3.
  QCOMPARE(cell(frames, 0, TrafficTableModel::BytesColumn), Frames::toHex(Frames::commandFrame(3, Frames::CmdStatus)));
  QCOMPARE(w.lblCom->text(), QString("Good"));

  // F6 again: the same window comes forward, no second one.
  QTest::keyClick(w.txtChooseAddr, Qt::Key_F6);
  QCOMPARE(TrafficWindow::find(r.comm), traffic);
  QCOMPARE(visibleTrafficWindows(), 1);

  // Closed, it goes with its recorder; polling is untouched, and F6 opens
  // a fresh one.
  const QPointer<TrafficWindow> closed(traffic);
  traffic->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!closed);
  VirtualTime::run(600);
  QCOMPARE(w.lblCom->text(), QString("Good"));
  QTest::keyClick(w.txtChooseAddr, Qt::Key_F6);
  QVERIFY(TrafficWindow::find(r.comm));
  QCOMPARE(visibleTrafficWindows(), 1);
  // It goes with the main window.
  const QPointer<TrafficWindow> last(TrafficWindow::find(r.comm));
  // Destroying the main window must also destroy the traffic window it opened.
  r.window.reset();
  QVERIFY(!last);
}

void TrafficWindowTest::figuresStripShowsEachAddress() {
  TrafficLine l;
  // Address 5 is never added, so it times out; 9 is added twice with different serials, and the
  // strip counts both bad CRCs and conflicts for it.
  l.add(3, 144, 1203, 80, 2);
  l.add(9, 144, 2001);
  l.add(9, 144, 2002);
  TrafficWindow window(l.comm);
  window.show();
  for (int i = 0; i < 4; ++i) {
    l.ask(3);
    l.ask(5);
    l.ask(9);
  }
  // The strip catches up within its refresh time.
  VirtualTime::run(StatisticsModel::RefreshMs);
  StatisticsModel& strip = window.statisticsModel();
  QCOMPARE(window.statisticsView->model(), &strip);
  QCOMPARE(strip.rowCount(), 3);
  const int three = rowOf(strip, 3), five = rowOf(strip, 5), nine = rowOf(strip, 9);
  QCOMPARE(cell(strip, three, StatisticsModel::RequestsColumn), QString("4"));
  QCOMPARE(cell(strip, three, StatisticsModel::GoodColumn), QString("4"));
  QCOMPARE(cell(strip, three, StatisticsModel::LatencyP50Column), QString("95.6"));
  QCOMPARE(cell(strip, three, StatisticsModel::LatencyP99Column), QString("95.6"));
  QCOMPARE(cell(strip, five, StatisticsModel::TimeOutsColumn), QString("4"));
  QCOMPARE(cell(strip, five, StatisticsModel::LatencyP50Column), QString("-"));
  QCOMPARE(cell(strip, nine, StatisticsModel::BadCrcColumn), QString("4"));
  QCOMPARE(cell(strip, nine, StatisticsModel::ConflictsColumn), QString("4"));
  // Each address is asked once in a round of 5 ms lead, answer (or 0.9 s
  // time-out) and 150 ms settle.
  const double round = 3 * 5 + 2 * (TrafficLine::statusLatencyMs(80) + 150) + 900.001;
  QCOMPARE(cell(strip, three, StatisticsModel::PollsPerSecondColumn), QString::number(1000 / round, 'f', 2));
  // A conflict in the alarm's colours, time-outs in the warning's yellow.
  const auto colour = [&](int row, int column, int role) {
    return Colors::fromQColor(strip.data(strip.index(row, column), role).value<QBrush>().color());
  };
  QCOMPARE(colour(nine, StatisticsModel::ConflictsColumn, Qt::BackgroundRole), Colors::Red);
  QCOMPARE(colour(nine, StatisticsModel::ConflictsColumn, Qt::ForegroundRole), Colors::White);
  QCOMPARE(colour(five, StatisticsModel::TimeOutsColumn, Qt::BackgroundRole), Colors::Yellow);
  // A cell with nothing to flag has no background at all, leaving the view's default.
  QVERIFY(!strip.data(strip.index(three, StatisticsModel::ConflictsColumn), Qt::BackgroundRole).isValid());
  QCOMPARE(strip.headerData(StatisticsModel::LatencyP50Column, Qt::Horizontal).toString(), QString("p50 (ms)"));
}

void TrafficWindowTest::filterPauseAndClear() {
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficWindow window(l.comm);
  window.show();
  l.ask(3);
  l.ask(5);
  l.ask(3);
  VirtualTime::run(StatisticsModel::RefreshMs);
  TrafficTableModel& frames = window.frameModel();
  // Two asks to 3 give a request and a reply each; the ask to 5 gives a request and a time-out
  // row: 6.
  QCOMPARE(frames.rowCount(), 6);
  QCOMPARE(window.summaryLabel->text(), QString("6 frames shown, 6 kept of at most 100000"));

  QStringList items;
  for (int i = 0; i < window.addressFilter->count(); ++i) items << window.addressFilter->itemText(i);
  // The filter lists "All addresses" first, then each address that has appeared.
  QCOMPARE(items, (QStringList{"All addresses", "3", "5"}));
  chooseAddress(window.addressFilter, "5");
  QCOMPARE(frames.rowCount(), 2);
  QCOMPARE(cell(frames, 0, TrafficTableModel::MeaningColumn), QString("status request to 5"));
  QCOMPARE(cell(frames, 1, TrafficTableModel::MeaningColumn), QString("time-out: no reply to the status request to 5"));
  QCOMPARE(cell(frames, 1, TrafficTableModel::DirectionColumn), QString("--"));
  // New frames of other addresses stay out.
  l.ask(3);
  l.ask(5);
  frames.flush();
  // With 5 chosen, the new ask to 3 is left out: 2 old rows plus request and time-out for 5 make
  // 4.
  QCOMPARE(frames.rowCount(), 4);
  chooseAddress(window.addressFilter, "All addresses");
  // Back to all: 6 earlier rows plus the 4 from the last two asks.
  QCOMPARE(frames.rowCount(), 10);

  QTest::mouseClick(window.pauseButton, Qt::LeftButton);
  QCOMPARE(window.pauseButton->text(), QString("Resume"));
  l.ask(3);
  frames.flush();
  // While paused, the request and reply of that ask are dropped, not kept, and the summary counts
  // them as 2 not kept.
  QCOMPARE(frames.rowCount(), 10);
  QCOMPARE(window.summaryLabel->text(),
           QString("10 frames shown, 10 kept of at most 100000; paused, 2 frames not kept"));
  QTest::mouseClick(window.pauseButton, Qt::LeftButton);
  QCOMPARE(window.pauseButton->text(), QString("Pause"));
  l.ask(3);
  VirtualTime::run(TrafficTableModel::BatchMs);
  // After resume, waiting one batch interval is enough, without flush: 10 plus 2.
  QCOMPARE(frames.rowCount(), 12);

  QTest::mouseClick(window.clearButton, Qt::LeftButton);
  // Clear empties both the list and the figures strip.
  QCOMPARE(frames.rowCount(), 0);
  QCOMPARE(window.statisticsModel().rowCount(), 0);
  QCOMPARE(window.summaryLabel->text(), QString("0 frames shown, 0 kept of at most 100000"));
}

void TrafficWindowTest::listFollowsNewFramesUntilScrolledUp() {
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficWindow window(l.comm);
  // A fixed size and a real exposed window give the table a layout, so 80 rows overflow it and the
  // scroll bar gets a maximum.
  window.resize(800, 400);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QScrollBar* bar = window.framesView->verticalScrollBar();
  for (int i = 0; i < 40; ++i) l.ask(3);
  VirtualTime::run(TrafficTableModel::BatchMs);
  QCOMPARE(window.frameModel().rowCount(), 80);
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());
  QVERIFY(window.followsNewFrames());

  // Scrolled up, the list holds still while frames come.
  bar->setValue(3);
  QVERIFY(!window.followsNewFrames());
  for (int i = 0; i < 5; ++i) l.ask(3);
  VirtualTime::run(TrafficTableModel::BatchMs);
  QCOMPARE(window.frameModel().rowCount(), 90);
  // 90 rows now, yet the bar stays where the technician left it.
  QCOMPARE(bar->value(), 3);

  // Back at the bottom, it follows again.
  bar->setValue(bar->maximum());
  QVERIFY(window.followsNewFrames());
  const int before = bar->maximum();
  for (int i = 0; i < 5; ++i) l.ask(3);
  VirtualTime::run(TrafficTableModel::BatchMs);
  QVERIFY(bar->maximum() > before);
  QCOMPARE(bar->value(), bar->maximum());
}

void TrafficWindowTest::saveWritesWhatIsShown() {
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficWindow window(l.comm);
  window.show();
  l.ask(3);
  l.ask(5);
  VirtualTime::run(StatisticsModel::RefreshMs);
  QTemporaryDir dir;
  QString suggested;
  const QString path = dir.filePath("line.txt");
  // Stands in for the file dialog: records the suggested name and returns the chosen path.
  window.setChooseFile([&](const QString& s) {
    suggested = s;
    return path;
  });
  QSignalSpy saved(&window, &TrafficWindow::saved);
  chooseAddress(window.addressFilter, "5");
  QTest::mouseClick(window.saveButton, Qt::LeftButton);
  QCOMPARE(saved.size(), 1);
  QVERIFY(suggested.endsWith(".txt"));
  // Only the 2 frames of address 5 shown by the filter are counted and written.
  QCOMPARE(window.summaryLabel->text(), "Saved 2 frames in " + QDir::toNativeSeparators(path));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // Lines end in CRLF, so each piece split on '\n' keeps its trailing '\r'.
  const QList<QByteArray> lines = file.readAll().split('\n');
  QCOMPARE(lines.size(), 5);
  QCOMPARE(lines[0], "Traffic on simulated detector line, recorded from " +
                         window.recorder().startedAtDate().toString("yyyy-MM-dd HH:mm:ss").toLatin1() +
                         ", address 5 only\r");
  QCOMPARE(lines[2],
           QByteArray("     255.625  TX     5  05 C8 09 00 20 D1 5B 05 06 04 07 0E AE C1 | status request to 5\r"));
  // The time column is milliseconds since recording started: 1155.626 minus 255.625 is the 900.001
  // ms time-out.
  QCOMPARE(lines[3], QByteArray("    1155.626  --     5  | time-out: no reply to the status request to 5\r"));

  // A folder that is not there: the technician is told, nothing is written.
  const QString nowhere = dir.filePath("missing/line.txt");
  window.setChooseFile([&](const QString&) { return nowhere; });
  // Records each message box that comes up and answers it.
  ModalAnswer ok;
  QTest::mouseClick(window.saveButton, Qt::LeftButton);
  QCOMPARE(ok.seen().size(), 1);
  QCOMPARE(ok.seen()[0].icon, QMessageBox::Critical);
  QVERIFY(ok.seen()[0].text.startsWith("The traffic could not be saved in " + QDir::toNativeSeparators(nowhere)));
  // A failed save does not emit saved.
  QCOMPARE(saved.size(), 1);
  // No file chosen: nothing happens.
  window.setChooseFile([](const QString&) { return QString(); });
  QTest::mouseClick(window.saveButton, Qt::LeftButton);
  QCOMPARE(ok.seen().size(), 1);
  QCOMPARE(saved.size(), 1);
}

FLAMEDESK_VIRTUAL_TEST_MAIN(TrafficWindowTest)
#include "tst_traffic_window.moc"
