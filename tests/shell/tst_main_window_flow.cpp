// The whole main window over the simulated line, with its real handlers:
// polling fills it, the keys and buttons run their commands through it,
// master mode, the hover text, the log and the windows that take its place.

#include "MessageBoxAnswer.h"
#include "common/Colors.h"
#include "common/TextFile.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "shell/FilledShape.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

struct Rig {
  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus;
  std::unique_ptr<SimulatedLine> line;
  Communication comm;
  Parameters params;
  QList<int> endings;
  std::unique_ptr<frmMain> window;

  explicit Rig(std::unique_ptr<DetectorBus> b = Scenario::defaultBus()) : bus(std::move(b)) {
    params.dataDir = dir.path();
    line = std::make_unique<SimulatedLine>(bus.get());
    bus->serveOn(*line);
    comm.setLine(line.get());
    window = std::make_unique<frmMain>(params, comm, [this](int code) { endings << code; });
  }
  ~Rig() {
    window.reset();
    comm.setLine(nullptr);
  }
  int count(uint8_t command) const {
    int n = 0;
    for (const QByteArray& f : bus->receivedFrames())
      if (f.size() == Frames::CommandFrameLength && uint8_t(f[4]) == command) ++n;
    return n;
  }
};

// Answers the log period question with the given text.
void answerInputBox(const QString& text) {
  QTimer::singleShot(300, [text] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QInputDialog*>(w); dialog && dialog->isVisible()) {
        dialog->setTextValue(text);
        dialog->accept();
      }
  });
}

}  // namespace

class MainWindowFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void pollingFillsTheWindow();
  void versionKeyShowsTheFirmwareText();
  void bitButtonShowsTheConfirmation();
  void masterModeFollowsTheDetector();
  void hoverExplainsTheStatusLetter();
  void logRecordsStatusChanges();
  void setupWindowTakesThePlaceOfTheMainWindow();
};

void MainWindowFlowTest::pollingFillsTheWindow() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QTRY_COMPARE_WITH_TIMEOUT(w.lblCom->text(), QString("Good"), 5000);
  QTRY_COMPARE_WITH_TIMEOUT(w.lblDetType->text(), QString("QF VA-1"), 5000);
  QCOMPARE(w.Shape1->fillColor(), Colors::Green);
  QCOMPARE(w.lblDetStatus->text(), QString("N"));
  QCOMPARE(w.lblDetStatus2->text(), QString("0"));
  QCOMPARE(w.lblStatusDes->text(), QString("Normal"));
  QCOMPARE(w.lblSerNum->text(), QString("1001"));
  QVERIFY(w.windowTitle().startsWith("Vigilis QF Series - D58301Gb" + QString(22, ' ')));
  // Load: three version requests; first contact: three more.
  QTRY_COMPARE_WITH_TIMEOUT(rig.count(Frames::CmdPrimaryVersion), 6, 5000);
}

void MainWindowFlowTest::versionKeyShowsTheFirmwareText() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QTRY_COMPARE_WITH_TIMEOUT(w.lblDetType->text(), QString("QF VA-1"), 5000);
  QTest::keyClick(w.txtChooseAddr, 'v');  // runs the whole command, display included
  QCOMPARE(w.lblVer->text(), QString("P2.14 11-04-2019"));
  QVERIFY(!w.lblVer->isVisible());
  QCOMPARE(rig.params.g_CmdBusy, uint8_t(0));
  QTRY_COMPARE_WITH_TIMEOUT(w.lblCom->text(), QString("Good"), 3000);
}

void MainWindowFlowTest::bitButtonShowsTheConfirmation() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QTRY_COMPARE_WITH_TIMEOUT(w.lblDetType->text(), QString("QF VA-1"), 5000);
  bool seenVisible = false;
  QTimer probe;
  connect(&probe, &QTimer::timeout, [&] { seenVisible = seenVisible || w.lblBit->isVisible(); });
  probe.start(100);
  w.cmdBIT->click();
  QVERIFY(seenVisible);
  QCOMPARE(w.lblBit->text(), QString("BIT is performed!"));
  QVERIFY(!w.lblBit->isVisible());
  QCOMPARE(rig.count(Frames::CmdBit), 1);
  // The detector runs its test; polling shows it.
  QTRY_COMPARE_WITH_TIMEOUT(w.lblDetStatus->text(), QString("E"), 5000);
  QCOMPARE(w.lblStatusDes->text(), QString("END of manual BIT"));
}

void MainWindowFlowTest::masterModeFollowsTheDetector() {
  QString error;
  auto bus = Scenario::parse(R"({"detectors": [{"address": 17, "family": "VB"}]})", &error);
  QVERIFY2(bus, qPrintable(error));
  Rig rig(std::move(bus));
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QTest::keyClick(w.txtChooseAddr, 'r');
  QCOMPARE(w.cmdSearch->text(), QString("maste&R is ON"));
  QTRY_COMPARE_WITH_TIMEOUT(w.txtChooseAddr->text().right(2), QString("17"), 5000);
  QTRY_COMPARE_WITH_TIMEOUT(w.lblDetType->text(), QString("QF VB-1"), 5000);
  w.txtChooseAddr->setText("17");
  w.cmdSearch->click();
  QCOMPARE(w.cmdSearch->text(), QString("maste&R is OFF"));
  rig.bus->clearReceivedFrames();
  QTRY_VERIFY_WITH_TIMEOUT(rig.count(Frames::CmdStatus) >= 2, 5000);
  for (const QByteArray& f : rig.bus->receivedFrames())
    if (uint8_t(f[4]) == Frames::CmdStatus) QCOMPARE(int(uint8_t(f[0])), 17);
  QCOMPARE(w.lblCom->text(), QString("Good"));
}

void MainWindowFlowTest::hoverExplainsTheStatusLetter() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QTest::mouseMove(w.lblDetStatus, QPoint(5, 5));
  QCOMPARE(w.lblDetStatus->toolTip(), QString("Disconnection"));
  QTRY_COMPARE_WITH_TIMEOUT(w.lblDetStatus->text(), QString("N"), 5000);
  QTest::mouseMove(w.lblDetStatus, QPoint(6, 6));
  QCOMPARE(w.lblDetStatus->toolTip(), QString("Normal"));
}

void MainWindowFlowTest::logRecordsStatusChanges() {
  QString error;
  auto bus = Scenario::parse(R"({"detectors": [{"address": 1, "family": "VA",
      "status": [{"letter": "N", "number": 0, "ms": 1500}, {"letter": "W", "number": 8, "ms": 1500}]}]})",
                             &error);
  QVERIFY2(bus, qPrintable(error));
  Rig rig(std::move(bus));
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QTRY_COMPARE_WITH_TIMEOUT(w.lblCom->text(), QString("Good"), 5000);
  answerInputBox("1");
  w.cmdLog->click();
  QCOMPARE(w.cmdLog->text(), QString("stop &Loging"));
  QVERIFY(w.lblLogOn->isVisible());
  QTest::qWait(3500);
  w.cmdLog->click();
  QCOMPARE(w.cmdLog->text(), QString("start &Loging"));
  QFile log(rig.params.filePath(DataFiles::DetectorLog));
  QVERIFY(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  qInfo("%s", text.constData());
  // The header, then a record at each change the polling saw: N0 at the
  // start, W8 1.5 s later, N0 again at 3 s.
  QVERIFY2(text.count("\r\n") >= 4 && !text.contains("\n\n"), "CR LF line ends");
  const QList<QByteArray> lines = text.split('\n');
  int warnings = 0, normals = 0;
  for (const QByteArray& line : lines) {
    if (line.mid(29, 2) == "W8") ++warnings;
    if (line.mid(29, 2) == "N0") ++normals;
  }
  QCOMPARE(warnings, 1);
  QVERIFY2(normals >= 1, text.constData());
}

void MainWindowFlowTest::setupWindowTakesThePlaceOfTheMainWindow() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QTRY_COMPARE_WITH_TIMEOUT(w.lblDetType->text(), QString("QF VA-1"), 5000);
  w.cmdSetio->click();
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 3000);
  QWidget* setup = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "frmSetup" && top->isVisible()) setup = top;
  QVERIFY(setup);
  QTest::keyClick(setup, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 3000);
  // Shown again, the window restarts monitoring and the detector answers.
  QTRY_COMPARE_WITH_TIMEOUT(w.lblCom->text(), QString("Good"), 5000);
  QCOMPARE(rig.endings, QList<int>{});
}

QTEST_MAIN(MainWindowFlowTest)
#include "tst_main_window_flow.moc"
