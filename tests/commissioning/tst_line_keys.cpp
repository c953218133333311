// The line-level keys of the real main window over the shipped
// commissioning line, on the virtual clock: F5 opens the line scan, which
// takes the main window's place, and a chosen row is polled next.

#include "commands/ui/LineScanWindow.h"
#include "commands/ui/frmNewAddr.h"
#include "common/Colors.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "report/ServiceReport.h"
#include "shell/FilledShape.h"
#include "shell/LineWork.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// Members are built in declaration order: the bus and line before comm is attached to them, and
// the window last, over params and comm.
struct Rig {
  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus;
  std::unique_ptr<SimulatedLine> line;
  Communication comm;
  Parameters params;
  std::unique_ptr<frmMain> window;

  Rig() {
    QString error;
    // A null bus means the scenario did not load; qFatal stops the run with the message in error.
    bus = Scenario::load(QStringLiteral(SIM_DIR "/scenarios/commissioning-line.json"), &error);
    if (!bus) qFatal("%s", qPrintable(error));
    // The temporary folder is deleted with the Rig; f7ReportsTheDetectorShownWithItsBit expects
    // the report to be offered inside it.
    params.dataDir = dir.path();
    line = std::make_unique<SimulatedLine>(bus.get());
    bus->serveOn(*line);
    comm.setLine(line.get());
    // The integer callback is given a lambda that does nothing with it.
    window = std::make_unique<frmMain>(params, comm, [](int) {});
    QObject::connect(&window->poller(), &StatusPoller::cycleFinished, [] { EventWait::wakeAll(); });
  }
  ~Rig() {
    // The window goes first, while comm and the line it talks over still exist; only then is comm
    // detached from the line.
    window.reset();
    comm.setLine(nullptr);
  }
  // The status lamp counts as good only when its shape is filled green.
  bool good() const { return window->Shape1->fillColor() == Colors::Green; }

  // F5 on the main window, and the scan window it brings.
  LineScanWindow* pressF5() {
    // Focus is put in the address box first, so the key press reaches a widget of the main window.
    window->txtChooseAddr->setFocus();
    QTest::keyClick(window->txtChooseAddr, Qt::Key_F5);
    return window->lineWork().scanWindow();
  }
  // The new-address dialog by its button: the address typed over the one
  // it offers, then Enter (Set).
  void changeAddressTo(const QString& address) {
    window->cmdChangeAddr->click();
    frmNewAddr* dialog = nullptr;
    // Scans every top-level widget; when more than one frmNewAddr is visible, the last one found
    // is used.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<frmNewAddr*>(top); d && d->isVisible()) dialog = d;
    // A failing QVERIFY returns only from this helper, so the calling test carries on.
    QVERIFY(dialog);
    QTest::keyClicks(dialog->txtNewAddr, address);
    QTest::keyClick(dialog->txtNewAddr, Qt::Key_Return);
  }
  // The key goes where the keyboard's focus is in the window.
  static void press(QWidget* w, Qt::Key key) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, key); }
  // Rows are read top to bottom from the address column, so the list keeps the table's order.
  QStringList addressesListed(LineScanWindow* scan) const {
    QStringList out;
    for (int row = 0; row < scan->foundTable->rowCount(); ++row)
      out << scan->foundTable->item(row, LineScanWindow::AddressColumn)->text();
    return out;
  }
};

// Every frame the program sends from now on.
struct Sent {
  QList<QByteArray> frames;
  // The connection's context: destroying a Sent breaks the connection, so comm never writes into a
  // list that is gone.
  QObject context;
  explicit Sent(Communication& comm) {
    QObject::connect(&comm, &Communication::frameSent, &context, [this](const QByteArray& f) { frames << f; });
  }
};

QString describe(const ModalAnswer::Seen& s) {
  // Any icon other than Critical or Information comes out as "?", which no expected string
  // contains.
  const QString icon = s.icon == QMessageBox::Critical      ? "Critical"
                       : s.icon == QMessageBox::Information ? "Information"
                                                            : "?";
  return s.title + "|" + icon + "|" + s.text;
}

}  // namespace

class LineKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void f5ScansTheLineAndTheChosenRowIsPolled();
  void newAddressIsCheckedBeforeAndAfter_data();
  void newAddressIsCheckedBeforeAndAfter();
  void f7ReportsTheDetectorShownWithItsBit();
  void f5AgainShowsTheListAndChecksTheChangedAddresses();
  void aSharedAddressIsNotChanged();
};

void LineKeysTest::f5ScansTheLineAndTheChosenRowIsPolled() {
  Rig r;
  frmMain& w = *r.window;
  // Set before Form_Load, so the first poll goes to address 3.
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");

  // Whatever has the focus, like F12.
  w.txtChooseAddr->setFocus();
  QTest::keyClick(w.txtChooseAddr, Qt::Key_F5);
  LineScanWindow* scan = w.lineWork().scanWindow();
  QVERIFY(scan);
  QVERIFY(scan->isVisible());
  QVERIFY(!w.isVisible());
  // Scanning the whole line takes long on the virtual clock, hence the 60000 ms limit; the scan is
  // over when its button is enabled again.
  VTRY_VERIFY_WITH_TIMEOUT(scan->scanButton->isEnabled() && scan->foundTable->rowCount() == 7, 60000);
  QStringList addresses, descriptions;
  for (int row = 0; row < scan->foundTable->rowCount(); ++row) {
    addresses << scan->foundTable->item(row, LineScanWindow::AddressColumn)->text();
    descriptions << scan->foundTable->item(row, LineScanWindow::DescriptionColumn)->text();
  }
  // Address 9 holds two detectors yet is listed once, described as a conflict.
  QCOMPARE(addresses, (QStringList{"3", "9", "17", "18", "40", "64", "200"}));
  QCOMPARE(descriptions[1], QString("address conflict"));
  // The lamp and the labels are the poll's, untouched by the scan.
  QCOMPARE(w.lblCom->text(), QString("Good"));
  QCOMPARE(w.lblSerNum->text(), QString("1203"));

  // Asked again while it is open: the same window comes forward.
  w.lineWork().openLineScan();
  QCOMPARE(w.lineWork().scanWindow(), scan);
  int windows = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<LineScanWindow*>(top) && top->isVisible()) ++windows;
  QCOMPARE(windows, 1);

  // The scan window's button: the report of the line as found.
  const QString pdf = r.dir.filePath("line.pdf");
  // Both questions are answered by these callbacks, so no dialog opens and the report goes to
  // line.pdf.
  w.lineWork().setAskTechnician([] { return std::optional<ServiceReport::Technician>({"Jane Roe", "Plant 4"}); });
  w.lineWork().setChooseReportFile([&](const QString&) { return pdf; });
  {
    // Answers No to the print question; exactly one message box comes.
    ModalAnswer noPrint(QMessageBox::No);
    QTest::mouseClick(scan->reportButton, Qt::LeftButton);
    QCOMPARE(noPrint.seen().size(), 1);
  }
  QProcess text;
  // pdftotext must be on the path; "-" sends the text to standard output, and simplified() folds
  // the layout's spacing so each line is matched as one run of text.
  text.start("pdftotext", {"-layout", pdf, "-"});
  QVERIFY(text.waitForFinished(30000));
  const QString all = QString::fromUtf8(text.readAllStandardOutput()).simplified();
  for (const char* line : {"Address 3: QF VA-3, serial number 1203", "Address 9: address conflict",
                           "Address 18: QF VC-1, serial number 1818", "Address 40: QF VD-1, serial number 40040",
                           "Address 200: QF VK-1, serial number 200"})
    QVERIFY2(all.contains(QLatin1String(line)), line);
  // Writing the report leaves the scan window open.
  QVERIFY(scan->isVisible());

  scan->foundTable->setFocus();
  // Row 2 is address 17, the third in the list.
  scan->foundTable->setCurrentCell(2, 0);
  QTest::keyClick(scan->foundTable, Qt::Key_Return);
  VTRY_VERIFY(w.isVisible());
  QCOMPARE(w.txtChooseAddr->text(), QString("17"));
  QCOMPARE(w.cmbChangeAddr->currentText(), QString("17"));
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "67305985");
  QCOMPARE(w.lblDetType->text(), QString("QF VB-4"));
  // The last frame the bus received is a status request to 17, so polling moved to the chosen row.
  QCOMPARE(r.bus->receivedFrames().last(), Frames::commandFrame(17, Frames::CmdStatus));
}

void LineKeysTest::newAddressIsCheckedBeforeAndAfter_data() {
  QTest::addColumn<QString>("entry");
  // NoButton for the free address, where no question comes and only the result box appears.
  QTest::addColumn<int>("answer");  // to the question, if one comes
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<QString>("addressAfter");

  // A taken address brings a Critical Yes/No box; answering No keeps the detector at 3.
  QTest::newRow("occupied, No") << "17" << int(QMessageBox::No)
                                << QStringList{"Critical|Yes,No|Address 17 is taken: QF VB-4, serial number 67305985, "
                                               "answers there.\nGive this detector address 17 all the same?"}
                                << "3";
  QTest::newRow("free") << "33" << int(QMessageBox::NoButton)
                        << QStringList{"Information|OK|The detector now answers at its new address 33: QF VA-3, "
                                       "serial number 1203."}
                        << "33";
}

void LineKeysTest::newAddressIsCheckedBeforeAndAfter() {
  QFETCH(QString, entry);
  QFETCH(int, answer);
  QFETCH(QStringList, boxes);
  QFETCH(QString, addressAfter);
  Rig r;
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");

  ModalAnswer answers(static_cast<QMessageBox::StandardButton>(answer));
  w.cmdChangeAddr->click();
  frmNewAddr* dialog = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<frmNewAddr*>(top); d && d->isVisible()) dialog = d;
  QVERIFY(dialog);
  // The text is set directly rather than typed.
  dialog->txtNewAddr->setText(entry);
  // Frames counted before the click, so only frames caused by Send are checked.
  const auto before = r.bus->receivedFrames().size();
  QTest::mouseClick(dialog->cmdSend, Qt::LeftButton);

  QStringList seen;
  for (const ModalAnswer::Seen& s : answers.seen()) {
    QCOMPARE(s.title, QString("Set New Address"));
    const QString icon = s.icon == QMessageBox::Critical      ? "Critical"
                         : s.icon == QMessageBox::Information ? "Information"
                                                              : "?";
    // Any other button set comes out as "?", which no expected string contains.
    const QString buttons = s.buttons == (QMessageBox::Yes | QMessageBox::No) ? "Yes,No"
                            : s.buttons == QMessageBox::Ok                    ? "OK"
                                                                              : "?";
    seen << icon + "|" + buttons + "|" + s.text;
  }
  QCOMPARE(seen, boxes);
  const auto frames = r.bus->receivedFrames().mid(before);
  // The first frame after Send is always a status request to the entered address.
  QCOMPARE(frames.first(), Frames::commandFrame(entry.toInt(), Frames::CmdStatus));
  // With No, the status request to 17 is the only frame sent.
  if (addressAfter == "3") QCOMPARE(frames.size(), 1);  // No sends nothing more
  VTRY_VERIFY(w.isVisible());
  QCOMPARE(w.txtChooseAddr->text(), addressAfter);
  // Either way the detector is still polled and shows serial 1203, at its old or its new address.
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");
}

void LineKeysTest::f7ReportsTheDetectorShownWithItsBit() {
  Rig r;
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");
  const QString pdf = r.dir.filePath("f7.pdf");
  int asked = 0;
  // Counts the calls, so the test can show the technician is asked only once.
  w.lineWork().setAskTechnician([&] {
    ++asked;
    return std::optional<ServiceReport::Technician>({"Jane Roe", "Plant 4"});
  });
  // Only a suggestion in the temporary data folder gets the test's file name back; any other gets
  // an empty string.
  w.lineWork().setChooseReportFile([&](const QString& suggested) {
    // Offered in the data folder, named after the time.
    if (!suggested.startsWith(r.dir.path() + "/service-report-")) return QString();
    return pdf;
  });

  // A BIT the detector confirms shows "BIT is performed!" for three
  // seconds (the click returns after them); the report says when, and how
  // far the test had got.
  const QDateTime before = TimeSource::current().currentDateTime();
  w.cmdBIT->click();
  // The click returns only after the three-second display, so the label is hidden again by then.
  QVERIFY(!w.lblBit->isVisible());
  QCOMPARE(w.lblBit->text(), QString("BIT is performed!"));
  // Keyed by address: 3 is the detector shown.
  const QDateTime bit = w.lineWork().bitTimes().value(3);
  QVERIFY(bit.isValid());
  // secsTo(before) is negative when the BIT came later; e.g. 3 s after before it is -3, which
  // passes, while 5 s or more fails.
  QVERIFY(bit >= before && bit.secsTo(before) > -5);

  ModalAnswer answers(QMessageBox::No);
  w.txtChooseAddr->setFocus();
  // F7 is pressed in the address box, as F5 is.
  QTest::keyClick(w.txtChooseAddr, Qt::Key_F7);
  QCOMPARE(asked, 1);
  QVERIFY(QFile::exists(pdf));
  QCOMPARE(answers.seen().size(), 1);
  QCOMPARE(answers.seen()[0].title, QString("Service Report"));
  QCOMPARE(answers.seen()[0].icon, QMessageBox::Question);
  QCOMPARE(answers.seen()[0].buttons, QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(answers.seen()[0].text, "The report is saved in " + pdf + ".\nPrint it now?");
  QProcess text;
  text.start("pdftotext", {"-layout", pdf, "-"});
  QVERIFY(text.waitForFinished(30000));
  const QString all = QString::fromUtf8(text.readAllStandardOutput()).simplified();
  QVERIFY2(all.contains("Address 3: QF VA-3, serial number 1203"), qPrintable(all));
  // Three seconds after the confirmation the detector is at "E": the test
  // has not ended yet.
  QVERIFY(all.contains("BIT started at " + bit.toString("yyyy-MM-dd HH:mm:ss") + ", result running"));
  QVERIFY(all.contains("Port: simulated detector line"));
  // Polling goes on afterwards.
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");
}

void LineKeysTest::f5AgainShowsTheListAndChecksTheChangedAddresses() {
  Rig r;
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");

  LineScanWindow* scan = r.pressF5();
  VTRY_VERIFY_WITH_TIMEOUT(scan->scanButton->isEnabled() && scan->foundTable->rowCount() == 7, 60000);
  // The scan is over: Enter takes the first detector.
  Rig::press(scan, Qt::Key_Return);
  VTRY_VERIFY(w.isVisible());
  QCOMPARE(w.txtChooseAddr->text(), QString("3"));

  {
    ModalAnswer answers;
    r.changeAddressTo("33");
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(describe(answers.seen()[0]),
             QString("Set New Address|Information|The detector now answers at its new address 33: QF VA-3, serial "
                     "number 1203."));
  }
  VTRY_VERIFY(w.isVisible());
  QCOMPARE(w.txtChooseAddr->text(), QString("33"));
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");

  // F5 again: the last list, with only the two changed addresses asked.
  Sent sent(r.comm);
  scan = r.pressF5();
  QVERIFY(scan);
  VTRY_VERIFY(scan->progressText->text().startsWith("Address 3:"));
  // Exactly three frames: a status request to the old address 3, which finds nobody, then status
  // and primary version requests to 33.
  QCOMPARE(sent.frames,
           (QList<QByteArray>{Frames::commandFrame(3, Frames::CmdStatus), Frames::commandFrame(33, Frames::CmdStatus),
                              Frames::commandFrame(33, Frames::CmdPrimaryVersion)}));
  QCOMPARE(scan->progressText->text(), QString("Address 3: nobody answers. Address 33: QF VA-3, serial number 1203."));
  // 3 is dropped and 33 takes its place in address order, between 18 and 40.
  QCOMPARE(r.addressesListed(scan), (QStringList{"9", "17", "18", "33", "40", "64", "200"}));
  QCOMPARE(scan->foundTable->item(3, LineScanWindow::SerialColumn)->text(), QString("1203"));
  QCOMPARE(scan->scanButton->text(), QString("Rescan"));
  // Nothing more is asked while it stays open.
  VirtualTime::run(3000);
  QCOMPARE(sent.frames.size(), 3);

  // Opened once more with nothing changed: nothing is asked at all.
  Rig::press(scan, Qt::Key_Escape);
  VTRY_VERIFY(w.isVisible());
  VTRY_VERIFY(r.good());
  Sent quiet(r.comm);
  scan = r.pressF5();
  VirtualTime::run(3000);
  // Nothing changed since the last visit, so nothing is sent and the last list is shown.
  QVERIFY(quiet.frames.isEmpty());
  QCOMPARE(r.addressesListed(scan), (QStringList{"9", "17", "18", "33", "40", "64", "200"}));
}

void LineKeysTest::aSharedAddressIsNotChanged() {
  Rig r;
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good());
  LineScanWindow* scan = r.pressF5();
  VTRY_VERIFY_WITH_TIMEOUT(scan->scanButton->isEnabled() && scan->foundTable->rowCount() == 7, 60000);
  // Down to the conflict at 9, Enter: the main window polls 9.
  Rig::press(scan, Qt::Key_Down);
  Rig::press(scan, Qt::Key_Return);
  VTRY_VERIFY(w.isVisible());
  QCOMPARE(w.txtChooseAddr->text(), QString("9"));

  ModalAnswer answers;
  Sent sent(r.comm);
  r.changeAddressTo("12");
  VTRY_VERIFY(w.isVisible());
  // Asked again (three garbled answers), refused, nothing written.
  QCOMPARE(answers.seen().size(), 1);
  QCOMPARE(describe(answers.seen()[0]),
           QString("Set New Address|Critical|Address 9 is shared: 2 or more detectors answer there, and a new address "
                   "would move them all together.\nTo change it: switch off all but one detector, then give it its "
                   "own address."));
  // Only status requests to 9 go out, three in all, and no set-address frame among them.
  for (const QByteArray& f : sent.frames) QCOMPARE(f, Frames::commandFrame(9, Frames::CmdStatus));
  QCOMPARE(sent.frames.size(), 3);
  QCOMPARE(w.txtChooseAddr->text(), QString("9"));

  // The advice followed: the one left at 9 gets its own address.
  for (const auto& d : r.bus->detectors())
    if (d->settings().serialNumber == 2002) d->setAddress(248);
  // Both the boxes seen and the frames are cleared, so the second try is checked on its own.
  answers.clear();
  sent.frames.clear();
  r.changeAddressTo("12");
  VTRY_VERIFY(w.isVisible());
  QCOMPARE(answers.seen().size(), 1);
  QCOMPARE(describe(answers.seen()[0]),
           QString("Set New Address|Information|The detector now answers at its new address 12: QF VA-1, serial "
                   "number 2001."));
  // This time the set-address frame from 9 to 12 is among the frames sent.
  QVERIFY(sent.frames.contains(Frames::setAddressFrame(9, 12)));
  QCOMPARE(w.txtChooseAddr->text(), QString("12"));
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "2001");
}

FLAMEDESK_VIRTUAL_TEST_MAIN(LineKeysTest)
#include "tst_line_keys.moc"
