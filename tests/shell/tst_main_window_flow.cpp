// The whole main window over the simulated line, with its real handlers:
// polling fills it, the keys and buttons run their commands through it,
// master mode, the hover text, the log and the windows that take its place.
// On the virtual clock: the polling, the three-second displays and the log's
// seconds cost no real time and last exactly as long as the program says.

#include "common/ClockTimer.h"
#include "common/Colors.h"
#include "common/TextFile.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "shell/FilledShape.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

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

using TimePoint = TimeSource::TimePoint;

qint64 usBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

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
    // A waiting test looks at the window again as soon as a cycle has
    // filled it, not only when the next byte arrives.
    QObject::connect(&window->poller(), &StatusPoller::cycleFinished, [] { EventWait::wakeAll(); });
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

// Answers the log period question with the given text the moment it is
// shown, and remembers what it asked.
class InputAnswer : public QObject {
 public:
  explicit InputAnswer(QString text) : text_(std::move(text)) { qApp->installEventFilter(this); }
  ~InputAnswer() override { qApp->removeEventFilter(this); }
  QStringList labels;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* dialog = qobject_cast<QInputDialog*>(watched)) {
        labels << dialog->labelText();
        const QPointer<QInputDialog> guard(dialog);
        QMetaObject::invokeMethod(
            this,
            [guard, text = text_] {
              if (!guard) return;
              guard->setTextValue(text);
              guard->accept();
            },
            Qt::QueuedConnection);
      }
    return QObject::eventFilter(watched, event);
  }

 private:
  QString text_;
};

// When a label was shown and hidden, on the clock the program runs on.
class ShownTimes : public QObject {
 public:
  explicit ShownTimes(QWidget* widget) { widget->installEventFilter(this); }
  QList<TimePoint> shown;
  QList<TimePoint> hidden;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) shown << TimeSource::current().now();
    if (event->type() == QEvent::Hide) hidden << TimeSource::current().now();
    return QObject::eventFilter(watched, event);
  }
};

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
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));
  VTRY_COMPARE(w.lblDetType->text(), QString("QF VA-1"));
  QCOMPARE(w.Shape1->fillColor(), Colors::Green);
  QCOMPARE(w.lblDetStatus->text(), QString("N"));
  QCOMPARE(w.lblDetStatus2->text(), QString("0"));
  QCOMPARE(w.lblStatusDes->text(), QString("Normal"));
  QCOMPARE(w.lblSerNum->text(), QString("1001"));
  QVERIFY(w.windowTitle().startsWith("Vigilis QF Series - D58301Gb" + QString(22, ' ')));
  // Load: three version requests; first contact: three more.
  VTRY_COMPARE(rig.count(Frames::CmdPrimaryVersion), 6);
}

void MainWindowFlowTest::versionKeyShowsTheFirmwareText() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  VTRY_COMPARE(w.lblDetType->text(), QString("QF VA-1"));
  ShownTimes times(w.lblVer);
  QTest::keyClick(w.txtChooseAddr, 'v');  // runs the whole command, display included
  QCOMPARE(w.lblVer->text(), QString("P2.14 11-04-2019"));
  QVERIFY(!w.lblVer->isVisible());
  QCOMPARE(times.shown.size(), 1);
  QCOMPARE(times.hidden.size(), 1);
  QCOMPARE(usBetween(times.shown[0], times.hidden[0]), qint64(3000000));
  QCOMPARE(rig.params.g_CmdBusy, uint8_t(0));
  VTRY_COMPARE_WITH_TIMEOUT(w.lblCom->text(), QString("Good"), 3000);
}

void MainWindowFlowTest::bitButtonShowsTheConfirmation() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  VTRY_COMPARE(w.lblDetType->text(), QString("QF VA-1"));
  ShownTimes times(w.lblBit);
  // Halfway through the display the label is up with its text.
  bool seenVisible = false;
  QString seenText;
  ClockTimer probe;
  connect(&probe, &ClockTimer::timeout, [&] {
    if (w.lblBit->isVisible()) {
      seenVisible = true;
      seenText = w.lblBit->text();
    }
  });
  probe.start(100);
  w.cmdBIT->click();
  probe.stop();
  QVERIFY(seenVisible);
  QCOMPARE(seenText, QString("BIT is performed!"));
  QCOMPARE(w.lblBit->text(), QString("BIT is performed!"));
  QVERIFY(!w.lblBit->isVisible());
  QCOMPARE(times.shown.size(), 1);
  QCOMPARE(times.hidden.size(), 1);
  QCOMPARE(usBetween(times.shown[0], times.hidden[0]), qint64(3000000));
  QCOMPARE(rig.count(Frames::CmdBit), 1);
  // The detector runs its test; polling shows it.
  VTRY_COMPARE(w.lblDetStatus->text(), QString("E"));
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
  VTRY_COMPARE(w.txtChooseAddr->text().right(2), QString("17"));
  VTRY_COMPARE(w.lblDetType->text(), QString("QF VB-1"));
  w.txtChooseAddr->setText("17");
  w.cmdSearch->click();
  QCOMPARE(w.cmdSearch->text(), QString("maste&R is OFF"));
  rig.bus->clearReceivedFrames();
  VTRY_VERIFY(rig.count(Frames::CmdStatus) >= 2);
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
  VTRY_COMPARE(w.lblDetStatus->text(), QString("N"));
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
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));
  InputAnswer answer("1");
  w.cmdLog->click();
  QCOMPARE(answer.labels, QStringList{"Enter LogFile Period in minutes(1..255)"});
  QCOMPARE(w.cmdLog->text(), QString("stop &Loging"));
  QVERIFY(w.lblLogOn->isVisible());
  VirtualTime::run(3500);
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
  QList<QByteArray> statuses;
  for (const QByteArray& line : lines)
    if (line.size() > 31 && (line.mid(29, 2) == "W8" || line.mid(29, 2) == "N0")) statuses << line.mid(29, 2);
  QCOMPARE(statuses, (QList<QByteArray>{"N0", "W8", "N0"}));
}

void MainWindowFlowTest::setupWindowTakesThePlaceOfTheMainWindow() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  VTRY_COMPARE(w.lblDetType->text(), QString("QF VA-1"));
  w.cmdSetio->click();
  VTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 3000);
  QWidget* setup = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "frmSetup" && top->isVisible()) setup = top;
  QVERIFY(setup);
  QTest::keyClick(setup, Qt::Key_Escape);
  VTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 3000);
  // Shown again, the window restarts monitoring and the detector answers.
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));
  QCOMPARE(rig.endings, QList<int>{});
}

FLAMEDESK_VIRTUAL_TEST_MAIN(MainWindowFlowTest)
#include "tst_main_window_flow.moc"
