// The main window's load step on real files and a simulated line: what it
// creates, reads and sends, in which order, and how it stops when the port
// cannot be opened. Also the line going away afterwards. On the virtual
// clock: the load's version reads, the polling and the line's return take
// exactly the times the program gives them and no real time.

#include "common/Colors.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LineKeeper.h"
#include "link/QtSerialLine.h"
#include "link/SimulatedLine.h"
#include "monitoring/NetFile.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"
#include "sim/Scenario.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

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

using namespace std::chrono_literals;
using TimePoint = TimeSource::TimePoint;

qint64 nsBetween(TimePoint from, TimePoint to) { return std::chrono::nanoseconds(to - from).count(); }
qint64 ns(std::chrono::nanoseconds d) { return d.count(); }
TimePoint now() { return TimeSource::current().now(); }

// A receive that finds nothing ends just past its 0.9 s.
constexpr auto NoReply = std::chrono::milliseconds(Communication::FirstByteTimeoutMs) + 1us;
constexpr auto Lead = std::chrono::microseconds(Communication::LeadUs);
constexpr auto Settle = std::chrono::milliseconds(Communication::SettleMs);
// The simulated detector answers this long after a request's last byte.
constexpr auto AnswerDelay = std::chrono::microseconds(DetectorModel::DefaultAnswerDelayUs);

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
    // A waiting test looks at the window again as soon as a cycle has
    // filled it, not only when the next byte arrives.
    QObject::connect(&window->poller(), &StatusPoller::cycleFinished, [] { EventWait::wakeAll(); });
    return *window;
  }
  QString file(const char* name) const { return params.filePath(name); }
  int count(uint8_t command) const {
    int n = 0;
    for (const QByteArray& f : bus->receivedFrames())
      if (f.size() == Frames::CommandFrameLength && uint8_t(f[4]) == command) ++n;
    return n;
  }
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
  frmMain& w = rig.make();
  const TimePoint loadStart = now();
  QVERIFY(w.Form_Load());
  const TimePoint loadEnd = now();
  const QByteArray request = Frames::commandFrame(1, Frames::CmdPrimaryVersion);
  QCOMPARE(rig.bus->receivedFrames(), (QList<QByteArray>{request, request, request}));
  const auto& sent = rig.line.transmissions();
  QCOMPARE(int(sent.size()), 3);
  for (const auto& t : sent) QCOMPARE(t.delivered, request);
  // The detector answered each of them.
  QVERIFY(rig.comm.RxCount > 0);
  QCOMPARE(rig.comm.RxBuf[0], uint8_t(1));

  // When: a reply that might still have been on its way is waited for
  // first (nothing was, so the full 0.9 s), then each request after its
  // 5 ms lead; each reply is read 150 ms after its first byte, and the next
  // request follows that read.
  const auto firstByte = [&](int i) { return sent[i].lastEnd + AnswerDelay + SimulatedLine::ByteTime; };
  QCOMPARE(nsBetween(loadStart, sent[0].written), ns(NoReply + Lead));
  for (int i = 1; i < 3; ++i) QCOMPARE(nsBetween(firstByte(i - 1), sent[i].written), ns(Settle + Lead));
  QCOMPARE(nsBetween(firstByte(2), loadEnd), ns(Settle));
  // 0.9 s, then three exchanges of 14 + 1 bytes on the wire, the
  // detector's 80 ms, the settle and the lead.
  QCOMPARE(nsBetween(loadStart, loadEnd),
           ns(NoReply + 3 * (Lead + 15 * SimulatedLine::ByteTime + AnswerDelay + Settle)));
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
  VirtualTime::run(200);
  QWidget other;
  other.show();
  other.activateWindow();
  VirtualTime::run(100);
  w.activateWindow();
  VirtualTime::run(300);
  QCOMPARE(activations.count(), 1);
  // ... the window shown again after a window took its place is.
  w.hide();
  w.show();
  VTRY_COMPARE_WITH_TIMEOUT(activations.count(), 2, 2000);
}

void LoadStepTest::portThatCannotBeOpened() {
  Rig rig;
  QtSerialLine missing("/nonexistent/flamedesk-no-such-port");
  rig.comm.setLine(&missing);
  ModalAnswer answer(QMessageBox::Ok);
  frmMain& w = rig.make();
  QSignalSpy activations(&w, &frmMain::activated);
  QVERIFY(!w.Form_Load());

  QCOMPARE(answer.seen().size(), 1);
  const auto& box = answer.seen().first();
  QCOMPARE(box.title, QString("FlameDesk"));
  QCOMPARE(box.text, QString("Check the connection with the COM - terminated program! "));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.objectName, QString("msgPortFailure"));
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
  // Polling under way, past the first contact's version reads.
  VTRY_COMPARE(rig.count(Frames::CmdPrimaryVersion), 6);
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));
  ModalAnswer answer(QMessageBox::No);
  QSignalSpy lost(&rig.line, &SerialLine::lineLost);
  QSignalSpy versionClicks(w.cmdVer, &QToolButton::clicked);
  QList<TimePoint> cycleEnds;
  QList<bool> cycleResults;
  connect(&w.poller(), &StatusPoller::cycleFinished, this, [&](bool success) {
    cycleEnds << now();
    cycleResults << success;
  });
  const TimePoint unplugged = now();
  rig.line.unplug();
  QCOMPARE(lost.count(), 1);

  // Requests on a lost line go nowhere and find no reply, just past the
  // 0.9 s; nobody is told in a message box.
  const TimePoint asked = now();
  rig.comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(rig.comm.ReceiveReply()), 0);
  QCOMPARE(nsBetween(asked, now()), ns(NoReply));
  QCOMPARE(int(rig.comm.lastExchange().outcome), int(ExchangeOutcome::LineClosed));
  VirtualTime::run(100);
  QVERIFY(answer.seen().isEmpty());
  QVERIFY(rig.endings.isEmpty());
  QVERIFY(w.isVisible());

  // The polling goes on meanwhile: each cycle's request is lost and the
  // cycle ends just past its 0.9 s; the third failure in a row shows the
  // disconnection.
  VTRY_COMPARE(w.lblCom->text(), QString("Bad"));
  QCOMPARE(cycleResults, (QList<bool>{false, false, false}));
  for (int i = 1; i < cycleEnds.size(); ++i) QCOMPARE(nsBetween(cycleEnds[i - 1], cycleEnds[i]), ns(NoReply));
  QCOMPARE(w.lampColor(), Colors::Red);
  QVERIFY(answer.seen().isEmpty());

  // A key still reaches its button; the version read refuses quietly on a
  // lamp that is not green, at once.
  const TimePoint keyed = now();
  QTest::keyClick(w.txtChooseAddr, 'v');
  QCOMPARE(versionClicks.count(), 1);
  QCOMPARE(nsBetween(keyed, now()), qint64(0));
  QVERIFY(!w.lblVer->isVisible());

  // Back again, the line is reopened at the next of its once-a-second
  // tries; the cycle waiting on the lost request ends right then, and the
  // next one finds the detector.
  const TimePoint pluggedIn = now();
  rig.line.plugIn();
  QSignalSpy opened(&rig.line, &SerialLine::opened);
  VTRY_COMPARE(w.lampColor(), Colors::Green);
  QCOMPARE(w.lblCom->text(), QString("Good"));
  QCOMPARE(opened.count(), 1);
  const auto retry = std::chrono::milliseconds(LineKeeper::RetryMs);
  const auto tries = (pluggedIn - unplugged) / retry + 1;
  const TimePoint reopened = unplugged + tries * retry;
  const int back = cycleResults.indexOf(true);
  QVERIFY(back >= 3);
  QCOMPARE(nsBetween(cycleEnds[back - 1], reopened), qint64(0));
  QVERIFY(nsBetween(cycleEnds[back - 2], cycleEnds[back - 1]) < ns(NoReply));
}

FLAMEDESK_VIRTUAL_TEST_MAIN(LoadStepTest)
#include "tst_load_step.moc"
