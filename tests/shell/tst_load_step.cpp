// The main window's load step on real files and a simulated line: what it
// creates, reads and sends, in which order, and how it stops when the port
// cannot be opened. Also the line going away afterwards.

#include "MessageBoxAnswer.h"
#include "common/Colors.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/SimulatedLine.h"
#include "monitoring/NetFile.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

struct Rig {
  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus = Scenario::defaultBus();
  SimulatedLine line{bus.get()};
  Communication comm{&line};
  Parameters params;
  QList<int> endings;
  std::unique_ptr<frmMain> window;

  Rig() {
    params.dataDir = dir.path();
    bus->serveOn(line);
  }
  frmMain& make() {
    window = std::make_unique<frmMain>(params, comm, [this](int code) { endings << code; });
    return *window;
  }
  QString file(const char* name) const { return params.filePath(name); }
};

}  // namespace

class LoadStepTest : public QObject {
  Q_OBJECT

 private slots:
  void firstStartCreatesCommTune();
  void savedCharTimeIsUsed();
  void firstStartCreatesNetFile();
  void existingNetFileIsRead();
  void stateIsReset();
  void versionIsAskedThreeTimes();
  void activationFollowsTheWholeLoad();
  void portThatCannotBeOpened();
  void lostLineLeavesTheProgramRunning();
};

void LoadStepTest::firstStartCreatesCommTune() {
  Rig rig;
  QVERIFY(rig.make().Form_Load());
  QCOMPARE(readFile(rig.file(DataFiles::CommTune)), QByteArray("4000\r\n"));
  QCOMPARE(rig.comm.g_CharTime, 1000.0);
  QVERIFY(rig.endings.isEmpty());
}

void LoadStepTest::savedCharTimeIsUsed() {
  Rig rig;
  writeFile(rig.file(DataFiles::CommTune), "2500\r\n");
  QVERIFY(rig.make().Form_Load());
  QCOMPARE(rig.comm.g_CharTime, 2500.0);
  QCOMPARE(readFile(rig.file(DataFiles::CommTune)), QByteArray("2500\r\n"));
}

void LoadStepTest::firstStartCreatesNetFile() {
  Rig rig;
  QVERIFY(rig.make().Form_Load());
  QByteArray expected;
  for (int i = 0; i < 249; ++i) expected += "0\r\n";
  expected += "#FALSE#\r\n0\r\n";
  QCOMPARE(readFile(rig.file(DataFiles::NetFile)), expected);
  const auto content = NetFile::read(rig.file(DataFiles::NetFile));
  QVERIFY(content.has_value());
  QCOMPARE(int(content->netMode), 0);
  QCOMPARE(content->logPeriod, 0.0);
}

void LoadStepTest::existingNetFileIsRead() {
  Rig rig;
  QByteArray net = "1\r\n";
  for (int i = 0; i < 248; ++i) net += (i == 4 || i == 9) ? "1\r\n" : "0\r\n";
  net += "#TRUE#\r\n15\r\n";
  writeFile(rig.file(DataFiles::NetFile), net);
  QVERIFY(rig.make().Form_Load());
  QCOMPARE(int(rig.params.NetMode), 1);
  QCOMPARE(int(rig.params.NetSel[4]), 1);
  QCOMPARE(int(rig.params.NetSel[9]), 1);
  QCOMPARE(int(rig.params.NetSel[5]), 0);
  QCOMPARE(readFile(rig.file(DataFiles::NetFile)), net);
}

void LoadStepTest::stateIsReset() {
  Rig rig;
  rig.params.g_LogOn = true;
  rig.params.TuneActive = true;
  rig.params.TuneSteps = 9;
  rig.params.MasterMode = true;
  rig.params.IdentDone = true;
  rig.comm.g_CharTime = 7777;
  QVERIFY(rig.make().Form_Load());
  QVERIFY(!rig.params.g_LogOn);
  QVERIFY(!rig.params.TuneActive);
  QCOMPARE(int(rig.params.TuneSteps), 0);
  QVERIFY(!rig.params.MasterMode);
  QVERIFY(!rig.params.IdentDone);
  QCOMPARE(rig.comm.g_CharTime, 1000.0);
  QVERIFY(rig.window->isVisible());
  QVERIFY(rig.window->lblF12->isHidden());
}

void LoadStepTest::versionIsAskedThreeTimes() {
  Rig rig;
  QVERIFY(rig.make().Form_Load());
  const QByteArray request = Frames::commandFrame(1, Frames::CmdPrimaryVersion);
  QCOMPARE(rig.bus->receivedFrames(), (QList<QByteArray>{request, request, request}));
  QCOMPARE(int(rig.line.transmissions().size()), 3);
  for (const auto& t : rig.line.transmissions()) QCOMPARE(t.delivered, request);
  // The detector answered each of them.
  QVERIFY(rig.comm.RxCount > 0);
  QCOMPARE(rig.comm.RxBuf[0], uint8_t(1));
}

void LoadStepTest::activationFollowsTheWholeLoad() {
  Rig rig;
  frmMain& w = rig.make();
  bool shown = false;
  int items = 0;
  bool netFile = false;
  int frames = 0;
  connect(&w, &frmMain::activated, this, [&] {
    shown = w.isVisible();
    items = w.cmbChangeAddr->count();
    netFile = QFile::exists(rig.file(DataFiles::NetFile));
    frames = rig.bus->receivedFrames().size();
  });
  QSignalSpy activations(&w, &frmMain::activated);
  QVERIFY(w.Form_Load());
  QCOMPARE(activations.count(), 1);
  QVERIFY(shown);
  QCOMPARE(items, 247);
  QVERIFY(netFile);
  QCOMPARE(frames, 3);

  // The window manager's activation that follows the first show, or a
  // return from another window (a message box closing), is not a new
  // activation of the monitoring ...
  QTest::qWait(200);
  QWidget other;
  other.show();
  other.activateWindow();
  QTest::qWait(100);
  w.activateWindow();
  QTest::qWait(300);
  QCOMPARE(activations.count(), 1);
  // ... the window shown again after a window took its place is.
  w.hide();
  w.show();
  QTRY_COMPARE_WITH_TIMEOUT(activations.count(), 2, 2000);
}

void LoadStepTest::portThatCannotBeOpened() {
  Rig rig;
  QtSerialLine missing("/nonexistent/flamedesk-no-such-port");
  rig.comm.setLine(&missing);
  MessageBoxAnswer answer(QMessageBox::Ok);
  frmMain& w = rig.make();
  QSignalSpy activations(&w, &frmMain::activated);
  QVERIFY(!w.Form_Load());

  QCOMPARE(answer.seen().size(), 1);
  const auto& box = answer.seen().first();
  QCOMPARE(box.title, QString("FlameDesk"));
  QCOMPARE(box.text, QString("Check the connection with the COM - terminated program! "));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(rig.endings, QList<int>{1});

  // Nothing after the failed open ran.
  QVERIFY(!QFile::exists(rig.file(DataFiles::CommTune)));
  QVERIFY(!QFile::exists(rig.file(DataFiles::NetFile)));
  QVERIFY(!w.isVisible());
  QCOMPARE(w.cmbChangeAddr->count(), 0);
  QCOMPARE(activations.count(), 0);
  QVERIFY(rig.bus->receivedFrames().isEmpty());
}

void LoadStepTest::lostLineLeavesTheProgramRunning() {
  Rig rig;
  frmMain& w = rig.make();
  QVERIFY(w.Form_Load());
  MessageBoxAnswer answer(QMessageBox::No);
  QSignalSpy lost(&rig.line, &SerialLine::lineLost);
  QSignalSpy versionClicks(w.cmdVer, &QToolButton::clicked);
  rig.line.unplug();
  QCOMPARE(lost.count(), 1);

  // Requests on a lost line go nowhere and find no reply; nobody is told
  // in a message box.
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), 0);
  QTest::qWait(100);
  QVERIFY(answer.seen().isEmpty());
  QVERIFY(rig.endings.isEmpty());
  QVERIFY(w.isVisible());
  // A key still reaches its button (the version read refuses quietly on a
  // lamp that is not green).
  QTest::keyClick(w.txtChooseAddr, 'v');
  QCOMPARE(versionClicks.count(), 1);

  // Back again, the line is reopened and polling finds the detector.
  rig.line.plugIn();
  QTRY_COMPARE_WITH_TIMEOUT(w.lampColor(), Colors::Green, 3000);
  QCOMPARE(w.lblCom->text(), QString("Good"));
}

QTEST_MAIN(LoadStepTest)
#include "tst_load_step.moc"
