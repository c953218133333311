// The "Line Scan" window over a polling main window, on the simulated line
// and the virtual clock: what it lists, what it does to polling, and the
// keys and buttons of the operator.

#include "ScanLine.h"
#include "commands/LineScan.h"
#include "commands/ui/LineScanWindow.h"
#include "common/ClockTimer.h"
#include "link/CommTuning.h"
#include "monitoring/StatusPoller.h"
#include "tests/commands/FakeMainWindow.h"
#include "tests/support/VirtualTime.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Rig {
  ScanLine line;
  Parameters params;
  FakeMainWindow view;
  QWidget main;
  CommTuning tuning{params, line.comm};
  StatusPoller poller{params, line.comm, tuning, view};
  QSignalSpy cycles{&poller, &StatusPoller::cycleFinished};
  LineScan scan{line.comm};
  QPointer<LineScanWindow> window;

  // What is on the line: the commissioning line, or four factory-fresh
  // detectors all left at address 1 and one at 5 that has its address.
  enum class Detectors { Commissioning, FactoryFresh };

  // Without polling, the scan starts with no poll's reply on its way and
  // its times are exact from the opening.
  explicit Rig(bool polling = true, Detectors detectors = Detectors::Commissioning) {
    if (detectors == Detectors::Commissioning) {
      line.commissioningLine();
    } else {
      for (uint32_t serial : {10001u, 10002u, 10003u, 10004u}) line.add(1, 144, serial);
      line.add(5, 144, 10005);
      scan.setRange(1, 10);
    }
    main.show();
    view.window = &main;
    view.address = "3";
    QObject::connect(&poller, &StatusPoller::cycleFinished, &poller, [] { EventWait::wakeAll(); });
    if (!polling) return;
    poller.PollDetector();
    VirtualTime::run(500);
  }
  ~Rig() { delete window.data(); }

  // As F5 opens it: the main window gives way, the scan starts at once.
  LineScanWindow* open() {
    view.hideMain();
    window = new LineScanWindow(scan, params, line.comm, view);
    window->show();
    return window;
  }
  void scanToTheEnd() { VTRY_VERIFY_WITH_TIMEOUT(window && !scan.isRunning() && scan.found().size() == 6, 60000); }

  QString cell(int row, int column) const {
    const QTableWidgetItem* item = window->foundTable->item(row, column);
    return item ? item->text() : QStringLiteral("(none)");
  }
  QStringList rowTexts(int row) const {
    QStringList out;
    for (int c = 0; c < LineScanWindow::TimeColumn; ++c) out << cell(row, c).trimmed();
    return out;
  }
  int row(const QString& address) const {
    for (int r = 0; r < window->foundTable->rowCount(); ++r)
      if (cell(r, LineScanWindow::AddressColumn) == address) return r;
    return -1;
  }
  qsizetype framesNow() const { return line.bus.receivedFrames().size(); }
  QList<QByteArray> framesSince(qsizetype from) const { return line.bus.receivedFrames().mid(from); }
  // Switched off: the detector answers nowhere the scan asks.
  void switchOff(uint32_t serial) {
    for (const auto& d : line.bus.detectors())
      if (d->settings().serialNumber == serial) d->setAddress(248);
  }
  // The key goes where the keyboard's focus is in the window.
  void press(Qt::Key key) {
    QWidget* target = window->focusWidget() ? window->focusWidget() : window.data();
    QTest::keyClick(target, key);
  }
  // Closed, whether or not its deferred deletion has run yet.
  bool closed() const { return !window || !window->isVisible(); }
};

}  // namespace

class LineScanWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void listsTheLineAndHoldsPollingWhileOpen();
  void showsTheAddressAndTheTimeLeft();
  void aChosenRowIsPolledNext_data();
  void aChosenRowIsPolledNext();
  void escStopsAtOnceAndASecondEscCloses();
  void closingWhileScanningStopsTheScanFirst();
  void scanAgainWithAnotherRangeAndWait();
  void savesTheListAsCsv();
  void afterTheScanEnterPollsTheFirstDetector_data();
  void afterTheScanEnterPollsTheFirstDetector();
  void factoryFreshDetectorsShowAConflictAndWhatToDo();
  void reopenedItShowsTheLastListUntilRescan();
  void checkAgainAsksTheChosenRowAlone_data();
  void checkAgainAsksTheChosenRowAlone();
};

void LineScanWindowTest::listsTheLineAndHoldsPollingWhileOpen() {
  Rig r;
  LineScanWindow* w = r.open();
  QCOMPARE(w->windowTitle(), QString("Line Scan"));
  QCOMPARE(r.view.hides, 1);
  QVERIFY(!r.main.isVisible());
  QCOMPARE(w->waitMs->value(), 80);
  QCOMPARE(w->waitMs->text(), QString("80 ms"));
  r.scanToTheEnd();

  QCOMPARE(w->foundTable->rowCount(), 6);
  QCOMPARE(r.rowTexts(0), (QStringList{"3", "QF VA-3", "1203", "N0", "Normal", "VA 2.14 11/2019"}));
  QCOMPARE(r.rowTexts(1), (QStringList{"9", "", "", "", "address conflict", ""}));
  QCOMPARE(r.rowTexts(2), (QStringList{"17", "QF VB-4", "67305985", "N0", "Normal", "VB 3.02 05/2020 R2"}));
  QCOMPARE(r.rowTexts(3), (QStringList{"40", "QF VD-1", "40040", "N0", "Normal", "P2.14 11-04-2019"}));
  QCOMPARE(r.rowTexts(5), (QStringList{"200", "QF VK-1", "200", "N0", "Normal", "P2.14 11-04-2019"}));
  QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(r.cell(0, LineScanWindow::TimeColumn)).hasMatch());
  // The conflict stands out; the detectors do not.
  for (int c = 0; c <= LineScanWindow::TimeColumn; ++c) {
    QCOMPARE(w->foundTable->item(1, c)->background().color(), QColor(255, 192, 192));
    QCOMPARE(w->foundTable->item(0, c)->background().style(), Qt::NoBrush);
  }
  QVERIFY2(w->progressText->text().startsWith("Scanned 1 to 247 in "), qPrintable(w->progressText->text()));
  QVERIFY2(w->progressText->text().endsWith(" s: 5 detectors, 1 address conflict."),
           qPrintable(w->progressText->text()));
  QCOMPARE(w->progress->value(), 247);
  QVERIFY(w->scanButton->isEnabled());
  QVERIFY(!w->stopButton->isEnabled());

  // The scan neither showed anything on the main window nor counted
  // against the polled address beyond the one poll it interrupted.
  QCOMPARE(r.view.lettersShown.count(), r.cycles.count(QList<QVariant>{true}));
  QCOMPARE(r.view.disconnections, 0);
  QCOMPARE(r.view.link, QString("Good"));

  // Polling holds still while the window stays open.
  const auto frames = r.framesNow();
  const auto cycles = r.cycles.count();
  VirtualTime::run(5000);
  QCOMPARE(r.framesNow(), frames);
  QCOMPARE(r.cycles.count(), cycles);

  // Closed: the main window comes back and polling goes on at its address.
  QTest::keyClick(w, Qt::Key_Escape);
  VTRY_VERIFY(r.closed());
  QCOMPARE(r.view.shows, 1);
  QVERIFY(r.main.isVisible());
  VTRY_VERIFY(r.cycles.count() >= cycles + 3);
  QCOMPARE(r.line.bus.receivedFrames().last(), ScanLine::status(3));
  QCOMPARE(r.view.serial, QString("1203"));
}

void LineScanWindowTest::showsTheAddressAndTheTimeLeft() {
  Rig r(false);
  r.scan.setRange(100, 120);
  LineScanWindow* w = r.open();
  QCOMPARE(w->firstAddress->value(), 100);
  QCOMPARE(w->lastAddress->value(), 120);
  // 97 ms for a reply on its way, then 102 ms an address: 350 ms in,
  // address 102 is asked and 19 addresses of 102 ms are left.
  QString text;
  int value = 0;
  bool stopEnabled = false;
  ClockTimer::singleShot(350, w, [&] {
    text = w->progressText->text();
    value = w->progress->value();
    stopEnabled = w->stopButton->isEnabled() && !w->scanButton->isEnabled();
  });
  VTRY_VERIFY(!text.isEmpty());
  QCOMPARE(text, QString("Asking address 102 of 100 to 120, about 2 s left"));
  QCOMPARE(value, 102);
  QVERIFY(stopEnabled);
  VTRY_VERIFY(!r.scan.isRunning());
  QCOMPARE(w->progressText->text(), QString("Scanned 100 to 120 in 2.2 s: 0 detectors."));
}

void LineScanWindowTest::aChosenRowIsPolledNext_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Enter") << "enter";
  QTest::newRow("double click") << "double click";
  QTest::newRow("Enter while still scanning") << "enter early";
}

void LineScanWindowTest::aChosenRowIsPolledNext() {
  QFETCH(QString, how);
  Rig r;
  r.params.MasterMode = true;
  LineScanWindow* w = r.open();
  if (how == "enter early") {
    // 17 has been listed after about 3.3 s (the replies before it are
    // read 150 ms after their first byte); the operator takes it while the
    // scan waits at address 21.
    ClockTimer::singleShot(3640, w, [&] {
      w->foundTable->setFocus();
      w->foundTable->setCurrentCell(r.row("17"), 0);
      QTest::keyClick(w->foundTable, Qt::Key_Return);
    });
  } else {
    r.scanToTheEnd();
    const int row = r.row("17");
    QVERIFY(row >= 0);
    w->foundTable->setFocus();
    w->foundTable->setCurrentCell(row, 0);
    if (how == "enter") {
      QTest::keyClick(w->foundTable, Qt::Key_Return);
    } else {
      const QRect cell = w->foundTable->visualItemRect(w->foundTable->item(row, 1));
      // As a mouse does it: a click, then the second press that the system
      // reports as the double click.
      QTest::mouseClick(w->foundTable->viewport(), Qt::LeftButton, {}, cell.center());
      QTest::mouseDClick(w->foundTable->viewport(), Qt::LeftButton, {}, cell.center());
    }
  }
  VTRY_VERIFY_WITH_TIMEOUT(r.closed(), 60000);
  QCOMPARE(r.view.address, QString("17"));
  QCOMPARE(r.view.changeAddr, QString("17"));
  QVERIFY(!r.params.MasterMode);
  QVERIFY(r.view.masterModeOffShown);
  QCOMPARE(r.view.shows, 1);
  if (how == "enter early") QVERIFY(r.scan.wasStopped());

  // Polling goes on there.
  const auto frames = r.framesNow();
  const auto cycles = r.cycles.count();
  VTRY_VERIFY(r.cycles.count() >= cycles + 3);
  const auto received = r.line.bus.receivedFrames();
  for (qsizetype i = frames; i < received.size(); ++i) QCOMPARE(received[i], ScanLine::status(17));
  QCOMPARE(r.view.serial, QString("67305985"));
  QCOMPARE(r.view.model, QString("QF VB-4"));
}

void LineScanWindowTest::escStopsAtOnceAndASecondEscCloses() {
  Rig r(false);
  LineScanWindow* w = r.open();
  // 3 is listed after 97 + 2 x 102 + 501.2 ms (its reply and its
  // version, each read 150 ms after its first byte) and the conflict at 9
  // after its three attempts (2064.2 ms); at 2230 ms address 11 waits.
  TimeSource::TimePoint pressedAt{};
  ClockTimer::singleShot(2230, w, [&] {
    pressedAt = TimeSource::current().now();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  VTRY_VERIFY(pressedAt != TimeSource::TimePoint{} && !r.scan.isRunning());
  QVERIFY(r.scan.wasStopped());
  QVERIFY(r.window && w->isVisible());
  // What was found before stays: 3 and the conflict at 9.
  QCOMPARE(w->foundTable->rowCount(), 2);
  QCOMPARE(r.cell(0, 0), QString("3"));
  QCOMPARE(r.cell(1, 4), QString("address conflict"));
  QCOMPARE(w->progressText->text(), QString("Stopped after 2.2 s: 1 detector, 1 address conflict."));
  QCOMPARE(r.line.bus.receivedFrames().last(), ScanLine::status(11));
  // Nothing went out after the key.
  const auto frames = r.framesNow();
  VirtualTime::run(3000);
  QCOMPARE(r.framesNow(), frames);
  QCOMPARE(r.view.shows, 0);

  QTest::keyClick(w, Qt::Key_Escape);
  VTRY_VERIFY(r.closed());
  QCOMPARE(r.view.shows, 1);
}

void LineScanWindowTest::closingWhileScanningStopsTheScanFirst() {
  Rig r;
  LineScanWindow* w = r.open();
  ClockTimer::singleShot(800, w, [w] { w->close(); });
  VTRY_VERIFY(r.closed());
  QVERIFY(r.scan.wasStopped());
  QCOMPARE(r.view.shows, 1);
  const auto cycles = r.cycles.count();
  VTRY_VERIFY(r.cycles.count() >= cycles + 2);
}

void LineScanWindowTest::scanAgainWithAnotherRangeAndWait() {
  Rig r;
  LineScanWindow* w = r.open();
  r.scanToTheEnd();
  w->firstAddress->setValue(10);
  w->lastAddress->setValue(20);
  w->waitMs->setValue(200);
  QList<TimeSource::TimePoint> sentAt;
  QList<QByteArray> sent;
  QObject listening;
  QObject::connect(&r.line.comm, &Communication::frameSent, &listening, [&](const QByteArray& f) {
    sent << f;
    sentAt << TimeSource::current().now();
  });
  QTest::mouseClick(w->scanButton, Qt::LeftButton);
  VTRY_VERIFY(!r.scan.isRunning());

  QList<QByteArray> expected;
  for (int a = 10; a <= 20; ++a) {
    expected << ScanLine::status(a);
    if (a == 17) expected << ScanLine::version(17);
  }
  QCOMPARE(sent, expected);
  // An empty address now costs 5 + 17 + 200 ms.
  QCOMPARE(VirtualTime::msBetween(sentAt[0], sentAt[1]), 222.0);
  QCOMPARE(w->foundTable->rowCount(), 1);
  QCOMPARE(r.cell(0, 0), QString("17"));
}

void LineScanWindowTest::savesTheListAsCsv() {
  Rig r;
  QTemporaryDir dir;
  const QString path = dir.filePath("line.csv");
  LineScanWindow* w = r.open();
  QString suggested;
  w->setFileChooser([&](const QString& s) {
    suggested = s;
    return path;
  });
  r.scanToTheEnd();
  QTest::mouseClick(w->saveCsvButton, Qt::LeftButton);
  QCOMPARE(suggested, QString("line-scan.csv"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QCOMPARE(bytes, LineScan::toCsv(r.scan.found()).toUtf8());
  const QList<QByteArray> lines = bytes.split('\n');
  QCOMPARE(lines[0], QByteArray("address,model,serial,status,description,version,time\r"));
  QVERIFY2(lines[1].startsWith("3,QF VA-3,1203,N0,Normal,VA 2.14 11/2019,"), lines[1].constData());
  QVERIFY2(lines[2].startsWith("9,,,,address conflict,,"), lines[2].constData());
  QCOMPARE(lines.size(), 8);  // a title, six rows, the empty rest after the last CR LF

  // Cancelled: nothing written.
  QFile::remove(path);
  w->setFileChooser([](const QString&) { return QString(); });
  QTest::mouseClick(w->saveCsvButton, Qt::LeftButton);
  QVERIFY(!QFile::exists(path));
  QVERIFY(r.view.messages.isEmpty());

  // A folder that is not there: the operator is told.
  w->setFileChooser([&](const QString&) { return dir.filePath("missing/line.csv"); });
  QTest::mouseClick(w->saveCsvButton, Qt::LeftButton);
  QCOMPARE(r.view.messages.size(), 1);
  QVERIFY(r.view.messages[0].text.startsWith("The list could not be saved in " + dir.filePath("missing/line.csv")));
  QCOMPARE(r.view.messages[0].title, QString("Line Scan"));
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgCritical));
}

void LineScanWindowTest::afterTheScanEnterPollsTheFirstDetector_data() {
  QTest::addColumn<int>("detectors");
  QTest::addColumn<QString>("first");
  QTest::newRow("commissioning line") << int(Rig::Detectors::Commissioning) << "3";
  // A conflict is no detector to poll: the first one that answered clean.
  QTest::newRow("a conflict before the first detector") << int(Rig::Detectors::FactoryFresh) << "5";
}

void LineScanWindowTest::afterTheScanEnterPollsTheFirstDetector() {
  QFETCH(int, detectors);
  QFETCH(QString, first);
  Rig r(true, Rig::Detectors(detectors));
  LineScanWindow* w = r.open();
  VTRY_VERIFY_WITH_TIMEOUT(!r.scan.isRunning() && r.scan.hasRun(), 60000);
  QCOMPARE(w->focusWidget(), w->foundTable);
  QCOMPARE(w->foundTable->currentRow(), r.row(first));
  QVERIFY(w->foundTable->selectionModel()->isRowSelected(r.row(first), {}));

  // Nothing but Enter.
  r.press(Qt::Key_Return);
  VTRY_VERIFY(r.closed());
  QCOMPARE(r.view.address, first);
  QCOMPARE(r.view.changeAddr, first);
  const auto frames = r.framesNow();
  const auto cycles = r.cycles.count();
  VTRY_VERIFY(r.cycles.count() >= cycles + 2);
  QCOMPARE(r.framesSince(frames).first(), ScanLine::status(first.toInt()));
}

void LineScanWindowTest::factoryFreshDetectorsShowAConflictAndWhatToDo() {
  Rig r(false, Rig::Detectors::FactoryFresh);
  LineScanWindow* w = r.open();
  VTRY_VERIFY_WITH_TIMEOUT(!r.scan.isRunning() && r.scan.hasRun(), 60000);

  QCOMPARE(w->foundTable->rowCount(), 2);
  QCOMPARE(r.rowTexts(0), (QStringList{"1", "", "", "", "address conflict", ""}));
  const QString note = "2 or more detectors answer here: switch off all but one detector, then give it its own address";
  QCOMPARE(r.cell(0, LineScanWindow::NoteColumn), note);
  QCOMPARE(w->foundTable->horizontalHeaderItem(LineScanWindow::NoteColumn)->text(), QString("Note"));
  QCOMPARE(w->foundTable->item(0, LineScanWindow::NoteColumn)->background().color(), QColor(255, 192, 192));
  QCOMPARE(r.cell(1, LineScanWindow::NoteColumn), QString());
  QVERIFY2(w->progressText->text().endsWith(" s: 1 detector, 1 address conflict."),
           qPrintable(w->progressText->text()));

  // On screen, whole: the column lies inside the list and the row is tall
  // enough for the wrapped text.
  QHeaderView* header = w->foundTable->horizontalHeader();
  const int x = header->sectionViewportPosition(LineScanWindow::NoteColumn);
  const int width = header->sectionSize(LineScanWindow::NoteColumn);
  QVERIFY2(x >= 0 && x + width <= w->foundTable->viewport()->width() && width >= 150,
           qPrintable(QStringLiteral("%1 + %2 of %3").arg(x).arg(width).arg(w->foundTable->viewport()->width())));
  const QRect needed =
      QFontMetrics(w->foundTable->font()).boundingRect(QRect(0, 0, width - 8, 10000), Qt::TextWordWrap, note);
  QVERIFY2(w->foundTable->rowHeight(0) >= needed.height(),
           qPrintable(QStringLiteral("%1 < %2").arg(w->foundTable->rowHeight(0)).arg(needed.height())));
}

void LineScanWindowTest::reopenedItShowsTheLastListUntilRescan() {
  Rig r(false);
  LineScanWindow* w = r.open();
  r.scanToTheEnd();
  QStringList rows;
  for (int i = 0; i < w->foundTable->rowCount(); ++i) rows << r.rowTexts(i).join('|');
  const QString summary = w->progressText->text();
  QCOMPARE(w->scanButton->text(), QString("Rescan"));
  r.press(Qt::Key_Escape);
  VTRY_VERIFY(r.closed());

  // Opened again: the same list at once, nothing asked on the line.
  const auto frames = r.framesNow();
  w = r.open();
  VirtualTime::run(3000);
  QCOMPARE(r.framesNow(), frames);
  QVERIFY(!r.scan.isRunning());
  QStringList again;
  for (int i = 0; i < w->foundTable->rowCount(); ++i) again << r.rowTexts(i).join('|');
  QCOMPARE(again, rows);
  QCOMPARE(w->progressText->text(), summary);
  QCOMPARE(w->scanButton->text(), QString("Rescan"));
  QCOMPARE(w->focusWidget(), w->foundTable);
  QCOMPARE(w->foundTable->currentRow(), r.row("3"));

  // Rescan: the whole line from the start.
  r.line.bus.detectors().first()->setAddress(4);
  QTest::mouseClick(w->scanButton, Qt::LeftButton);
  VTRY_VERIFY_WITH_TIMEOUT(!r.scan.isRunning(), 60000);
  const auto sent = r.framesSince(frames);
  QCOMPARE(sent.first(), ScanLine::status(1));
  QCOMPARE(sent.count(ScanLine::status(247)), 1);
  QCOMPARE(r.cell(0, LineScanWindow::AddressColumn), QString("4"));
  QCOMPARE(r.row("3"), -1);
}

void LineScanWindowTest::checkAgainAsksTheChosenRowAlone_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("downs");  // Down presses from the first detector to the row
  QTest::addColumn<uint32_t>("switchedOff");
  QTest::addColumn<QString>("address");
  QTest::addColumn<QStringList>("row");  // empty: the row is gone
  QTest::addColumn<QString>("said");
  // One of the two at 9 switched off: the one left answers clean.
  QTest::newRow("a conflict resolved, by the button")
      << "button" << 1 << 2002u << "9" << QStringList{"9", "QF VA-1", "2001", "N0", "Normal", "P2.14 11-04-2019"}
      << "Address 9: QF VA-1, serial number 2001.";
  QTest::newRow("a conflict resolved, by the list's menu")
      << "menu" << 1 << 2002u << "9" << QStringList{"9", "QF VA-1", "2001", "N0", "Normal", "P2.14 11-04-2019"}
      << "Address 9: QF VA-1, serial number 2001.";
  QTest::newRow("still a conflict")
      << "button" << 1 << 0u << "9" << QStringList{"9", "", "", "", "address conflict", ""}
      << "Address 9: 2 or more detectors answer here: switch off all but one detector, then give it its own "
         "address.";
  QTest::newRow("a detector gone") << "button" << 5 << 200u << "200" << QStringList{} << "Address 200: nobody answers.";
}

void LineScanWindowTest::checkAgainAsksTheChosenRowAlone() {
  QFETCH(QString, how);
  QFETCH(int, downs);
  QFETCH(uint32_t, switchedOff);
  QFETCH(QString, address);
  QFETCH(QStringList, row);
  QFETCH(QString, said);
  Rig r(false);
  LineScanWindow* w = r.open();
  r.scanToTheEnd();
  QStringList before;
  for (int i = 0; i < w->foundTable->rowCount(); ++i) before << r.rowTexts(i).join('|');
  if (switchedOff) r.switchOff(switchedOff);

  for (int i = 0; i < downs; ++i) r.press(Qt::Key_Down);
  QCOMPARE(r.cell(w->foundTable->currentRow(), LineScanWindow::AddressColumn), address);
  QVERIFY(w->checkAgainButton->isEnabled());
  QCOMPARE(w->checkAgainButton->objectName(), QString("checkAgainButton"));
  const auto frames = r.framesNow();
  if (how == "button") {
    QTest::mouseClick(w->checkAgainButton, Qt::LeftButton);
  } else {
    auto* action = w->foundTable->findChild<QAction*>("checkAgainAction");
    QVERIFY(action);
    QCOMPARE(w->foundTable->contextMenuPolicy(), Qt::ActionsContextMenu);
    QVERIFY(w->foundTable->actions().contains(action));
    action->trigger();
  }
  VTRY_VERIFY(!r.scan.isRunning());

  // Only that address was asked: three times at a conflict, once and its
  // version for a detector, once where nobody answers.
  const int a = address.toInt();
  const auto sent = r.framesSince(frames);
  for (const QByteArray& f : sent)
    QVERIFY2(f == ScanLine::status(a) || f == ScanLine::version(a), qPrintable(f.toHex(' ')));
  QCOMPARE(sent.count(ScanLine::status(a)), row.contains("address conflict") ? 3 : 1);
  QCOMPARE(sent.count(ScanLine::version(a)), row.size() > 1 && !row[1].isEmpty() ? 1 : 0);

  QCOMPARE(w->progressText->text(), said);
  QStringList after = before;
  const int at =
      int(std::find_if(before.begin(), before.end(), [&](const QString& t) { return t.startsWith(address + "|"); }) -
          before.begin());
  if (row.isEmpty())
    after.removeAt(at);
  else
    after[at] = row.join('|');
  QStringList now;
  for (int i = 0; i < w->foundTable->rowCount(); ++i) now << r.rowTexts(i).join('|');
  QCOMPARE(now, after);
  const QColor background = w->foundTable->item(r.row(row.isEmpty() ? "3" : address), 0)->background().color();
  QCOMPARE(background == QColor(255, 192, 192), row.contains("address conflict"));
  // The list keeps the focus, on the row checked while it is there.
  QCOMPARE(w->focusWidget(), w->foundTable);
  if (!row.isEmpty()) QCOMPARE(w->foundTable->currentRow(), r.row(address));
}

FLAMEDESK_VIRTUAL_TEST_MAIN(LineScanWindowTest)
#include "tst_line_scan_window.moc"
