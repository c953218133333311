// The operator's commands on a line without faults, through the keys of the
// real main window on the virtual clock: the Traffic window's figures count
// what the line did, so a command that takes the poll's reply, a look for a
// reply nobody asked for and the service report's own exchanges leave no
// time-out and no bad check behind; and the report reads both versions
// whenever F7 is pressed, whatever the poll was doing at that moment.

#include "common/Colors.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"
#include "commands/ui/frmSetup.h"
#include "report/ServiceReport.h"
#include "shell/FilledShape.h"
#include "shell/LineWork.h"
#include "shell/frmMain.h"
#include "sim/Scenario.h"
#include "tests/support/MainWindowRig.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"
#include "traffic/TrafficRecorder.h"
#include "traffic/ui/TrafficWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// One detector that answers everything, and nothing else on the line.
const QByteArray CleanLine = R"({ "detectors": [
  { "address": 3, "family": "VA", "variant": 2, "serial": 1203, "layout": "short",
    "primaryVersion": "VA 2.14 11/2019", "secondaryVersion": "DSP 1.07 03/2019",
    "setup": [69, 32, 0, 0, 0, 1, 0, 10] } ] })";

struct Rig : MainWindowRig {
  Rig() : MainWindowRig(CleanLine) {
    window->txtChooseAddr->setText("3");
    window->Form_Load();
    window->lineWork().setAskTechnician(
        [] { return std::optional<ServiceReport::Technician>({"Jane Roe", "Plant 4"}); });
  }
  bool good() const { return window->Shape1->fillColor() == Colors::Green && window->lblSerNum->text() == "1203"; }
  // A key as the technician types it, with the focus on the address box.
  void type(Qt::Key key) {
    window->txtChooseAddr->setFocus();
    QTest::keyClick(window->txtChooseAddr, key);
  }
  QString report(const QString& pdf) {
    window->lineWork().setChooseReportFile([pdf](const QString&) { return pdf; });
    ModalAnswer answers(QMessageBox::No);
    type(Qt::Key_F7);
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    text.waitForFinished(30000);
    return QString::fromUtf8(text.readAllStandardOutput()).simplified();
  }
};

frmSetup* visibleSetupWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = qobject_cast<frmSetup*>(w); s && s->isVisible()) return s;
  return nullptr;
}

}  // namespace

class CommandsOnACleanLineTest : public QObject {
  Q_OBJECT

 private slots:
  void everyCommandLeavesTheFiguresClean();
  void f7ReadsBothVersionsEveryTime();
};

void CommandsOnACleanLineTest::everyCommandLeavesTheFiguresClean() {
  Rig r;
  VTRY_VERIFY(r.good());
  r.type(Qt::Key_F6);
  TrafficWindow* traffic = TrafficWindow::find(r.comm);
  QVERIFY(traffic);
  ModalAnswer answers(QMessageBox::No);

  // V and C: both versions, three seconds each; B: the BIT; S: the setup
  // table, closed again; F7: the service report.
  for (Qt::Key key : {Qt::Key_V, Qt::Key_C, Qt::Key_B}) {
    VirtualTime::run(137);
    r.type(key);
    VTRY_VERIFY(r.good());
  }
  VirtualTime::run(61);
  r.type(Qt::Key_S);
  frmSetup* setup = visibleSetupWindow();
  QVERIFY(setup);
  setup->close();
  VTRY_VERIFY(r.good());
  const QString all = r.report(r.dir.filePath("report.pdf"));
  QVERIFY2(all.contains("VA 2.14 11/2019"), qPrintable(all));
  VirtualTime::run(3000);
  QVERIFY(r.good());

  const AddressStatistics s = traffic->recorder().statistics().of(3, TimeSource::current().now());
  QVERIFY2(s.requests > 20, qPrintable(QString::number(s.requests)));
  QCOMPARE(s.timeOuts, 0u);
  QCOMPARE(s.badCrc, 0u);
  QCOMPARE(s.exceptions, 0u);
  QVERIFY2(s.good <= s.requests, qPrintable(QStringLiteral("%1 good of %2").arg(s.good).arg(s.requests)));
  // The link's own record agrees.
  QCOMPARE(r.comm.exchangeCounts().count(3, ExchangeOutcome::TimeOut), 0u);
  QCOMPARE(r.comm.exchangeCounts().count(3, ExchangeOutcome::BadCheck), 0u);
}

void CommandsOnACleanLineTest::f7ReadsBothVersionsEveryTime() {
  Rig r;
  VTRY_VERIFY(r.good());
  // F7 at twenty moments spread over the poll's cycle: while a request is
  // on its way, while the reply arrives, while it settles.
  for (int run = 0; run < 20; ++run) {
    VirtualTime::run(13 + run * 17);
    const QString all = r.report(r.dir.filePath(QStringLiteral("report-%1.pdf").arg(run)));
    QVERIFY2(all.contains("VA 2.14 11/2019") && all.contains("DSP 1.07 03/2019") && !all.contains("No reply"),
             qPrintable(QStringLiteral("run %1: %2").arg(run).arg(all)));
    VTRY_VERIFY(r.good());
  }
}

FLAMEDESK_VIRTUAL_TEST_MAIN(CommandsOnACleanLineTest)
#include "tst_commands_on_a_clean_line.moc"
