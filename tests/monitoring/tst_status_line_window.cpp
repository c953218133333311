// The status line's hints in the real main window over the simulated line,
// on the virtual clock: what the operator reads while polling goes on, and
// after typing another address.

#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "monitoring/LineStatus.h"
#include "shell/frmMain.h"
#include "sim/DetectorModel.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"
#include "tests/support/MainWindowRig.h"
#include "tests/support/VirtualTime.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

struct Rig : MainWindowRig {
  // The status line after each poll, from the start.
  QStringList shown;

  explicit Rig(const QString& scenario) : MainWindowRig(scenario.toUtf8()) {
    QObject::connect(&window->poller(), &StatusPoller::cycleFinished,
                     [this] { shown << window->statusLine->text().mid(10); });
  }
  QStringList shownSince(qsizetype from) const { return shown.mid(from); }
};

bool anyContains(const QStringList& texts, const QString& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); });
}

}  // namespace

class StatusLineWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void hintFitsWhatGoesWrong_data();
  void hintFitsWhatGoesWrong();
  void anotherAddressStartsAfresh();
  void anotherDetectorAtTheAddressIsTold();
};

void StatusLineWindowTest::hintFitsWhatGoesWrong_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("hint");
  QTest::addColumn<QString>("never");
  QTest::newRow("every fourth reply cut short: tuning may help")
      << R"({"type": "truncate", "every": 4, "keep": 6, "requests": ["status"]})"
      << "Replies lost now and then (5 of the last 20 polls): press F12 to tune the line"
      << "arrive whole";
  QTest::newRow("every fourth reply lost: tuning may help")
      << R"({"type": "noAnswer", "every": 4, "requests": ["status"]})"
      << "Replies lost now and then (5 of the last 20 polls): press F12 to tune the line"
      << "arrive whole";
  QTest::newRow("every fourth reply whole but spoilt: the line, not the hold")
      << R"({"type": "badCrc", "every": 4, "requests": ["status"]})"
      << "Replies from 1 arrive whole but fail their check: look for noise, wiring or termination"
      << "F12";
}

void StatusLineWindowTest::hintFitsWhatGoesWrong() {
  QFETCH(QString, fault);
  QFETCH(QString, hint);
  QFETCH(QString, never);
  Rig r(QStringLiteral(R"({"detectors": [{"address": 1, "family": 144}], "faults": [%1]})").arg(fault));
  frmMain& w = *r.window;
  QVERIFY(w.Form_Load());
  // Forty polls: the window of twenty is full of them.
  VTRY_VERIFY_WITH_TIMEOUT(r.shown.size() >= 40, 60000);
  QVERIFY2(r.shown.contains(hint), qPrintable(r.shown.join('\n')));
  QVERIFY2(!anyContains(r.shown, never), qPrintable(r.shown.join('\n')));
}

void StatusLineWindowTest::anotherAddressStartsAfresh() {
  // Two detectors left at 10 garble each other's every reply; 3 answers.
  Rig r(QStringLiteral(R"({"detectors": [
      {"address": 10, "family": 144, "serial": 1001},
      {"address": 10, "family": 144, "serial": 1002, "sharesAddress": true},
      {"address": 3, "family": 144, "serial": 303}]})"));
  frmMain& w = *r.window;
  w.txtChooseAddr->setText("10");
  QVERIFY(w.Form_Load());
  VTRY_VERIFY_WITH_TIMEOUT(r.shown.size() >= 25, 60000);
  QCOMPARE(r.shown.last(), QString("Replies from 10 fail their check (two detectors on one address?)"));

  // The operator types 3 over the address.
  const qsizetype typed = r.shown.size();
  w.txtChooseAddr->setFocus();
  w.txtChooseAddr->selectAll();
  QTest::keyClicks(w.txtChooseAddr, "3");
  VTRY_VERIFY_WITH_TIMEOUT(r.shown.size() >= typed + 40, 60000);
  VTRY_COMPARE(w.lblSerNum->text(), QString("303"));
  const QStringList after = r.shownSince(typed);
  // The poll in flight when the address changed still went to 10; from
  // the first good reply of 3 on, nothing of 10 is said.
  const qsizetype firstGood = after.indexOf(QString());
  QVERIFY2(firstGood >= 0 && firstGood <= 2, qPrintable(after.join('\n')));
  for (qsizetype i = firstGood; i < after.size(); ++i) QCOMPARE(after[i], QString());
}

// The detector at the polled address is taken away and another one is put
// there: after the disconnection the window shows the new one, and the
// status line says that it is another detector, not the old one back.
void StatusLineWindowTest::anotherDetectorAtTheAddressIsTold() {
  Rig r(QStringLiteral(R"({"detectors": [
      {"address": 1, "family": "VA", "variant": 3, "serial": 1201},
      {"address": 40, "family": "VB", "variant": 1, "serial": 4040}]})"));
  frmMain& w = *r.window;
  QVERIFY(w.Form_Load());
  VTRY_COMPARE(w.lblSerNum->text(), QString("1201"));
  r.bus->detectorAt(1)->setAddress(50);
  VTRY_COMPARE_WITH_TIMEOUT(w.lblCom->text(), QString("Bad"), 10000);
  r.bus->detectorAt(40)->setAddress(1);
  VTRY_COMPARE_WITH_TIMEOUT(w.lblSerNum->text(), QString("4040"), 10000);
  QCOMPARE(w.lblCom->text(), QString("Good"));
  QCOMPARE(w.statusLine->text().mid(10), QString("Another detector answers at 1: QF VB-2 4040 (was QF VA-4 1201)"));
  // It stays up its while, no F12 hint for the old detector's silence.
  VirtualTime::run(5000);
  QCOMPARE(w.statusLine->text().mid(10), QString("Another detector answers at 1: QF VB-2 4040 (was QF VA-4 1201)"));
  VirtualTime::run(LineStatus::NewsMs);
  QCOMPARE(w.statusLine->text(), QString());
}

FLAMEDESK_VIRTUAL_TEST_MAIN(StatusLineWindowTest)
#include "tst_status_line_window.moc"
