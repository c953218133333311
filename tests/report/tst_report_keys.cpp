// The service report as the technician makes it from the real main window
// over the simulated line, on the virtual clock: keys and clicks in, the
// PDF's text (poppler's pdftotext) out.

#include "commands/ui/LineScanWindow.h"
#include "common/Colors.h"
#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "report/ServiceReport.h"
#include "shell/FilledShape.h"
#include "shell/LineWork.h"
#include "shell/ReportDialog.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"
#include "tests/support/MainWindowRig.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// Answers the report dialog the moment it shows, with the keys a
// technician uses: notes what it offered, types over the fields given
// (a null string keeps what is offered) and presses Enter, or Esc when
// OK cannot be pressed.
class ReportDialogAnswer : public QObject {
 public:
  struct Offer {
    QString name, site;
    friend bool operator==(const Offer&, const Offer&) = default;
  };
  QString name = "Jane Roe", site = "Plant 4";
  QList<Offer> offered;
  QList<bool> okEnabled;  // after the typing

  ReportDialogAnswer() { qApp->installEventFilter(this); }
  ~ReportDialogAnswer() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<ReportDialog*>(watched);
    if (!dialog || event->type() != QEvent::Show) return QObject::eventFilter(watched, event);
    offered << Offer{dialog->txtTechnician->text(), dialog->txtSite->text()};
    const QPointer<ReportDialog> guard(dialog);
    QMetaObject::invokeMethod(
        this,
        [this, guard] {
          if (!guard) return;
          for (auto [edit, text] : {std::pair{guard->txtTechnician, name}, std::pair{guard->txtSite, site}}) {
            if (text.isNull()) continue;
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
          }
          const bool ok = guard->buttons->button(QDialogButtonBox::Ok)->isEnabled();
          okEnabled << ok;
          QTest::keyClick(guard->txtSite, ok ? Qt::Key_Return : Qt::Key_Escape);
        },
        Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }
};

struct Rig : MainWindowRig {
  QString pdf;
  ReportDialogAnswer dialog;
  int filesAsked = 0;

  explicit Rig(const QString& scenario) : MainWindowRig(scenario.toUtf8()) {
    pdf = dir.filePath("report.pdf");
    window->lineWork().setChooseReportFile([this](const QString&) {
      ++filesAsked;
      return pdf;
    });
  }
  bool good() const { return window->Shape1->fillColor() == Colors::Green; }

  // Lets the program run for ms, and then to the end of the poll in
  // flight, so that the report's requests do not meet a poll's reply on
  // the line.
  void runToPollEnd(int ms) {
    const auto until = TimeSource::current().now() + std::chrono::milliseconds(ms);
    bool ended = false;
    const auto c = QObject::connect(&window->poller(), &StatusPoller::cycleFinished, [&] {
      ended = TimeSource::current().now() >= until;
      EventWait::wakeAll();
    });
    EventWait::forMs(ms + 5000, [&] { return ended; });
    QObject::disconnect(c);
  }

  // F7 in the main window, No to printing; the PDF's text, blanks folded.
  QString pressF7() {
    ModalAnswer noPrint(QMessageBox::No);
    window->txtChooseAddr->setFocus();
    QTest::keyClick(window->txtChooseAddr, Qt::Key_F7);
    return pdfText();
  }

  // The scan window's report button, No to printing.
  QString clickReport(LineScanWindow* scan) {
    ModalAnswer noPrint(QMessageBox::No);
    QTest::mouseClick(scan->reportButton, Qt::LeftButton);
    return pdfText();
  }

  QString pdfText() const {
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    if (!text.waitForFinished(30000)) return {};
    return QString::fromUtf8(text.readAllStandardOutput()).simplified();
  }
};

// One detector at 3 whose manual BIT runs through the given steps.
QString withBitSteps(const QString& steps) {
  return QStringLiteral(R"({"detectors": [{"address": 3, "family": "VA", "serial": 1203, "layout": "short",
                                            "bit": {"steps": [%1]}}]})")
      .arg(steps);
}

QString step(const char* letter, int number, int ms) {
  return QStringLiteral(R"({"letter": "%1", "number": %2, "ms": %3})").arg(letter).arg(number).arg(ms);
}

// The clock time printed after prefix, "HH:mm:ss", as a time.
QTime timeAfter(const QString& text, const QString& prefix) {
  const QRegularExpression re(QRegularExpression::escape(prefix) + "(\\d\\d:\\d\\d:\\d\\d)");
  return QTime::fromString(re.match(text).captured(1), "HH:mm:ss");
}

}  // namespace

class ReportKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void technicianAndSiteAreAskedEachTime();
  void reportReadsTheLineWhenItIsMade_data();
  void reportReadsTheLineWhenItIsMade();
  void bitResultFollowsTheStatus_data();
  void bitResultFollowsTheStatus();
};

void ReportKeysTest::technicianAndSiteAreAskedEachTime() {
  Rig r(withBitSteps(step("M", 0, 2000)));
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");
  const QString kept = r.params.filePath("ServiceTechnician.txt");
  const auto keptText = [&] {
    QFile f(kept);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };

  // The first report: nothing to offer.
  r.dialog.name = "Jane Roe";
  r.dialog.site = "Plant 4, line B";
  r.runToPollEnd(0);
  QString all = r.pressF7();
  QCOMPARE(r.dialog.offered.size(), 1);
  QCOMPARE(r.dialog.offered[0], (ReportDialogAnswer::Offer{"", ""}));
  QVERIFY2(all.contains("Technician: Jane Roe Site: Plant 4, line B"), qPrintable(all));
  QCOMPARE(keptText(), QByteArray("Jane Roe\r\nPlant 4, line B\r\n"));

  // Asked again, offered as last given: another site.
  r.dialog.name = QString();
  r.dialog.site = "Plant 5";
  r.runToPollEnd(0);
  all = r.pressF7();
  QCOMPARE(r.dialog.offered.size(), 2);
  QCOMPARE(r.dialog.offered[1], (ReportDialogAnswer::Offer{"Jane Roe", "Plant 4, line B"}));
  QVERIFY2(all.contains("Technician: Jane Roe Site: Plant 5"), qPrintable(all));
  QCOMPARE(keptText(), QByteArray("Jane Roe\r\nPlant 5\r\n"));
  QCOMPARE(r.filesAsked, 2);

  // A report needs a name: without one OK cannot be pressed, Esc leaves,
  // and no report is made.
  r.dialog.name = "";
  r.runToPollEnd(0);
  QFile::remove(r.pdf);
  r.pressF7();
  QCOMPARE(r.dialog.offered.size(), 3);
  QCOMPARE(r.dialog.okEnabled, (QList<bool>{true, true, false}));
  QCOMPARE(r.filesAsked, 2);
  QVERIFY(!QFile::exists(r.pdf));
  QCOMPARE(keptText(), QByteArray("Jane Roe\r\nPlant 5\r\n"));
}

void ReportKeysTest::reportReadsTheLineWhenItIsMade_data() {
  QTest::addColumn<bool>("fromScan");
  QTest::newRow("F7 in the main window") << false;
  QTest::newRow("the scan window's report of the line") << true;
}

void ReportKeysTest::reportReadsTheLineWhenItIsMade() {
  QFETCH(bool, fromScan);
  // 3 goes into alarm a minute after the start; 5 is there for the scan
  // and gone (given another address) before the report.
  Rig r(QStringLiteral(R"({"detectors": [
      {"address": 3, "family": "VA", "serial": 1203, "layout": "short",
       "status": [{"letter": "N", "number": 0, "ms": 60000}, {"letter": "A", "number": 7, "ms": 3600000}]},
      {"address": 5, "family": "VA", "serial": 505, "layout": "short"}]})"));
  const auto start = TimeSource::current().now();
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");

  LineScanWindow* scan = nullptr;
  QTime scannedAt;
  if (fromScan) {
    w.txtChooseAddr->setFocus();
    QTest::keyClick(w.txtChooseAddr, Qt::Key_F5);
    scan = w.lineWork().scanWindow();
    QVERIFY(scan);
    VTRY_VERIFY_WITH_TIMEOUT(scan->scanButton->isEnabled() && scan->foundTable->rowCount() == 2, 40000);
    QCOMPARE(scan->foundTable->item(0, LineScanWindow::StatusColumn)->text(), QString("N0"));
    scannedAt = QTime::fromString(scan->foundTable->item(1, LineScanWindow::TimeColumn)->text(), "HH:mm:ss");
    QVERIFY(scannedAt.isValid());
    r.bus->detectors()[1]->setAddress(99);
  }
  // Well into the alarm: the scan window holds polling still; in the main
  // window the report starts between two polls.
  const int toAlarmMs = 75000 - int(VirtualTime::msBetween(start, TimeSource::current().now()));
  if (fromScan)
    VirtualTime::run(toAlarmMs);
  else
    r.runToPollEnd(toAlarmMs);

  const QDateTime before = TimeSource::current().currentDateTime();
  const QString all = fromScan ? r.clickReport(scan) : r.pressF7();
  // What 3 says now, and when it said it.
  const QTime read = timeAfter(all, "Status: A7 Alarm (read at ");
  QVERIFY2(read.isValid(), qPrintable(all));
  QVERIFY2(before.time().secsTo(read) >= 0 && before.time().secsTo(read) <= 2, qPrintable(read.toString()));
  QCOMPARE(timeAfter(all, "3 QF VA-1 1203 A7 Alarm "), read);
  QVERIFY(timeAfter(all, "Primary firmware: P2.14 11-04-2019 (read at ").isValid());
  QVERIFY(!all.contains("1203 N0"));
  QVERIFY(!all.contains("Status: N0"));
  if (fromScan) {
    // 5 is asked again and does not answer; what the scan saw is told with
    // the scan's time.
    const QTime asked = timeAfter(all, "Address 5: no answer at ");
    QVERIFY2(asked.isValid() && asked >= read, qPrintable(all));
    QVERIFY2(all.contains("The line scan found QF VA-1, serial number 505, status N0 Normal, at " +
                          scannedAt.toString("HH:mm:ss") + "."),
             qPrintable(all));
    QCOMPARE(timeAfter(all, "5 no answer "), asked);
  }
}

void ReportKeysTest::bitResultFollowsTheStatus_data() {
  QTest::addColumn<QString>("steps");
  // From the click's return (three seconds after the confirmation) to F7.
  QTest::addColumn<int>("waitMs");
  QTest::addColumn<QString>("result");
  // When the status that ended the test came, in seconds after the
  // confirmation (the result then names its time); -1 for a test not
  // ended.
  QTest::addColumn<int>("endedAfterS");
  QTest::addColumn<QString>("status");

  const QString me = step("M", 0, 2000) + "," + step("E", 0, 2000);
  QTest::newRow("passed: back to normal after M and E") << me << 5000 << "passed (N0 Normal" << 4 << "N0 Normal";
  QTest::newRow("failed: a BIT fault after M and E")
      << me + "," + step("N", 8, 60000) << 5000 << "failed (N8 BIT fault" << 4 << "N8 BIT fault";
  QTest::newRow("lamp failure after M and E")
      << me + "," + step("N", 9, 60000) << 5000 << "failed (N9 BIT lamp failure" << 4 << "N9 BIT lamp failure";
  QTest::newRow("still running when the report is made")
      << step("M", 0, 2000) + "," + step("E", 0, 60000) << 2000 << "running" << -1 << "E0";
  QTest::newRow("not over within its bound") << step("M", 0, 60000) << 30000 << "not seen to end" << -1 << "M0";
  QTest::newRow("its start not yet seen") << step("N", 0, 60000) << 1000 << "start not yet seen" << -1 << "N0 Normal";
  QTest::newRow("never shown by the detector")
      << step("N", 8, 60000) << 10000 << "not seen to start" << -1 << "N8 BIT fault";
}

void ReportKeysTest::bitResultFollowsTheStatus() {
  QFETCH(QString, steps);
  QFETCH(int, waitMs);
  QFETCH(QString, result);
  QFETCH(int, endedAfterS);
  QFETCH(QString, status);
  Rig r(withBitSteps(steps));
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("3");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY(r.good() && w.lblSerNum->text() == "1203");

  // "BIT is performed!" for three seconds (the click returns after them),
  // then polling goes on.
  QTest::mouseClick(w.cmdBIT, Qt::LeftButton);
  QCOMPARE(w.lblBit->text(), QString("BIT is performed!"));
  const QDateTime confirmed = w.lineWork().bitTimes().value(3);
  QVERIFY(confirmed.isValid());
  r.runToPollEnd(waitMs);

  const QString all = r.pressF7();
  QVERIFY2(all.contains("Address 3: QF VA-1, serial number 1203"), qPrintable(all));
  QVERIFY2(all.contains("Status: " + status), qPrintable(all));
  const QString started = "BIT started at " + confirmed.toString("yyyy-MM-dd HH:mm:ss") + ", result ";
  if (endedAfterS < 0) {
    QVERIFY2(all.contains(started + result), qPrintable(all));
  } else {
    // The first poll that showed the end, within a second of it.
    const QRegularExpression ended(QRegularExpression::escape(started + result) + " at (\\d\\d:\\d\\d:\\d\\d)\\)");
    const QRegularExpressionMatch m = ended.match(all);
    QVERIFY2(m.hasMatch(), qPrintable(all));
    const int after = confirmed.time().secsTo(QTime::fromString(m.captured(1), "HH:mm:ss"));
    QVERIFY2(after >= endedAfterS && after <= endedAfterS + 1, qPrintable(m.captured(0)));
  }
  QVERIFY(!all.contains("BIT: confirmed"));
}

FLAMEDESK_VIRTUAL_TEST_MAIN(ReportKeysTest)
#include "tst_report_keys.moc"
