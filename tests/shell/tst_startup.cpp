// The road from the splash to the main window as the program takes it:
// splash, single-instance check, COM dialog, main window on the chosen line.
// On the virtual clock: the splash's second and the load step's exchanges
// cost no real time.

#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "link/ui/frmComsetup.h"
#include "app/LineSetup.h"
#include "shell/SingleInstance.h"
#include "shell/Startup.h"
#include "shell/frmMain.h"
#include "shell/frmOpening.h"
#include "sim/DetectorBus.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// A Startup over its own temporary data folder. Members are destroyed in reverse order of
// declaration, so startup goes first, before the instance, line setup and communication it holds
// references to.
struct Rig {
  QTemporaryDir dir;
  Parameters params;
  Communication comm;
  std::unique_ptr<LineSetup> lineSetup;
  std::unique_ptr<SingleInstance> instance;
  QList<int> endings;
  std::unique_ptr<Startup> startup;

  // The parameters, the command-line options and the single-instance lock all name the same
  // temporary folder, so the port file, the lock and the line all belong to one run.
  explicit Rig(CommandLine::Options options = simulated()) {
    params.dataDir = dir.path();
    options.dataDir = dir.path();
    QString error;
    lineSetup = LineSetup::fromOptions(options, &error);
    instance = std::make_unique<SingleInstance>(dir.path());
    // Each exit code goes into endings instead of ending the test process, so a test can check how
    // and whether startup ended.
    startup = std::make_unique<Startup>(params, comm, *lineSetup, *instance, [this](int code) { endings << code; });
  }

  // Default options with simulate set. Options{}, as used by chosenNumberOpensItsDevice, leaves it
  // unset, so the dialog offers a real port number.
  static CommandLine::Options simulated() {
    CommandLine::Options o;
    o.simulate = true;
    return o;
  }

  // Starts and skips the splash's wait with Enter; returns once the splash
  // has gone, which is its one second after it was shown.
  bool pastTheSplash() {
    // Taken before begin(), so splashMs counts from the very start of the splash.
    const auto begun = TimeSource::current().now();
    startup->begin();
    frmOpening* splash = startup->splash();
    if (!splash) return false;
    bool finished = false;
    // EventWait::wakeAll lets the wait below look at finished at once. It does not have to wait
    // for a later event.
    QObject::connect(splash, &frmOpening::finished, [&] {
      finished = true;
      splashMs = VirtualTime::msBetween(begun, TimeSource::current().now());
      EventWait::wakeAll();
    });
    // Enter pressed at once still leaves the splash its first one-second tick, so splashMs comes
    // out at 1000, not 0.
    QTest::keyClick(splash, Qt::Key_Return);
    // The splash gets up to three seconds on the virtual clock, which costs no real time.
    EventWait::forMs(3000, [&] { return finished; });
    return finished;
  }
  double splashMs = -1;
};

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void connectLoadsTheMainWindowOnTheChosenLine();
  void chosenNumberOpensItsDevice();
  void cancelEndsWithoutOpeningALine();
  void secondCopyIsRefusedBeforeTheDialog();
};

void StartupTest::connectLoadsTheMainWindowOnTheChosenLine() {
  Rig rig;
  qRegisterMetaType<frmMain*>();
  QSignalSpy loaded(rig.startup.get(), &Startup::mainWindowLoaded);
  QVERIFY(rig.pastTheSplash());
  // Enter came early, yet the splash stayed exactly its timer's interval.
  QCOMPARE(rig.splashMs, double(frmOpening::TimerIntervalMs));
  QVERIFY(rig.instance->held());
  frmComsetup* dialog = rig.startup->comSetup();
  QVERIFY(dialog && dialog->isVisible());
  QVERIFY(dialog->findChild<QLabel*>("lblDevice")->text().contains("Simulated"));
  // The dialog's load already wrote the port-number file; no line is opened until OK is pressed.
  QVERIFY(QFile::exists(rig.params.filePath(DataFiles::CommPortNo)));
  QVERIFY(!rig.startup->line());

  QTest::mouseClick(dialog->findChild<QPushButton*>("OKButton"), Qt::LeftButton);
  QCOMPARE(loaded.count(), 1);
  QVERIFY(dialog->isHidden());
  frmMain* main = rig.startup->mainWindow();
  QVERIFY(main && main->isVisible());
  auto* line = qobject_cast<SimulatedLine*>(rig.startup->line());
  QVERIFY(line && line->isOpen());
  QCOMPARE(rig.comm.line(), line);
  // The load step's version requests reached the simulated detector.
  QCOMPARE(rig.lineSetup->bus()->receivedFrames().size(), 3);
  QVERIFY(rig.endings.isEmpty());
}

void StartupTest::chosenNumberOpensItsDevice() {
  // COM number 0 names no port on any system: the load step reports it.
  Rig rig(CommandLine::Options{});
  ModalAnswer answer(QMessageBox::Ok);
  QVERIFY(rig.pastTheSplash());
  frmComsetup* dialog = rig.startup->comSetup();
  QVERIFY(dialog);
  // Default options leave the port number at 0, so OK tries to open a port that does not exist.
  QCOMPARE(int(dialog->PortNo()), 0);
  QTest::mouseClick(dialog->findChild<QPushButton*>("OKButton"), Qt::LeftButton);
  QCOMPARE(answer.seen().size(), 1);
  QCOMPARE(answer.seen().first().text, QString("Check the connection with the COM - terminated program! "));
  QCOMPARE(answer.seen().first().objectName, QString("msgPortFailure"));
  // After the port-failure box is answered, startup ends with 1. It keeps the line it made, which
  // stays closed.
  QCOMPARE(rig.endings, QList<int>{1});
  QVERIFY(rig.startup->line() && !rig.startup->line()->isOpen());
}

void StartupTest::cancelEndsWithoutOpeningALine() {
  Rig rig;
  QVERIFY(rig.pastTheSplash());
  frmComsetup* dialog = rig.startup->comSetup();
  QVERIFY(dialog);
  QTest::keyClick(dialog, Qt::Key_Escape);
  // Escape cancels the dialog: ending 0, no line set anywhere, no main window, and no frame ever
  // sent to the simulated detector.
  QCOMPARE(rig.endings, QList<int>{0});
  QVERIFY(!rig.startup->line());
  QVERIFY(!rig.comm.line());
  QVERIFY(!rig.startup->mainWindow());
  QVERIFY(rig.lineSetup->bus()->receivedFrames().isEmpty());
}

void StartupTest::secondCopyIsRefusedBeforeTheDialog() {
  Rig rig;
  // A lock taken in this process on the same folder before begin(), so the Startup's own instance
  // is refused.
  SingleInstance first(rig.dir.path());
  QVERIFY(first.tryAcquire());
  ModalAnswer answer(QMessageBox::Ok);
  QVERIFY(rig.pastTheSplash());
  QCOMPARE(answer.seen().size(), 1);
  const auto& box = answer.seen().first();
  QCOMPARE(box.title, QString("FlameDesk"));
  QCOMPARE(box.text, QString("Program running in background.."));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.objectName, QString("msgSecondCopy"));
  QCOMPARE(rig.endings, QList<int>{Startup::SecondCopyExitCode});
  // The refusal comes before the COM dialog, so no dialog exists and the instance holds no lock.
  QVERIFY(!rig.startup->comSetup());
  QVERIFY(!rig.instance->held());
  // The dialog's load never ran: no port file was made.
  QVERIFY(!QFile::exists(rig.params.filePath(DataFiles::CommPortNo)));
}

FLAMEDESK_VIRTUAL_TEST_MAIN(StartupTest)
#include "tst_startup.moc"
