// Faults found by using the main window as a new operator would, each
// reproduced through real key presses, clicks and focus changes on the real
// window over the simulated line (virtual clock).

#include "common/Colors.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "shell/ProgramFonts.h"
#include "shell/frmMain.h"
#include "sim/Scenario.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// Unlike the shared rig of the main window tests, each test builds its own, so a scenario bus can
// be passed in. The parts are wired in the body: the line on the bus, comm on the line, and the
// window last, with a callback that ignores ending codes.
struct Rig {
  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus;
  std::unique_ptr<SimulatedLine> line;
  Communication comm;
  Parameters params;
  std::unique_ptr<frmMain> window;

  explicit Rig(std::unique_ptr<DetectorBus> b = Scenario::defaultBus()) : bus(std::move(b)) {
    params.dataDir = dir.path();
    line = std::make_unique<SimulatedLine>(bus.get());
    bus->serveOn(*line);
    comm.setLine(line.get());
    window = std::make_unique<frmMain>(params, comm, [](int) {});
  }
  // The window is released first, and only then is the line taken from comm.
  ~Rig() {
    window.reset();
    comm.setLine(nullptr);
  }
  // The address of the status requests the detectors received from index
  // `from` on.
  QList<int> statusAddressesSince(int from) const {
    QList<int> out;
    const auto& frames = bus->receivedFrames();
    for (int i = from; i < frames.size(); ++i)
      if (frames[i].size() == Frames::CommandFrameLength && uint8_t(frames[i][4]) == Frames::CmdStatus)
        out << uint8_t(frames[i][0]);
    return out;
  }
};

// A scenario that does not parse stops the whole run with the parser's message.
std::unique_ptr<DetectorBus> busOf(const char* json) {
  QString error;
  auto bus = Scenario::parse(json, &error);
  if (!bus) qFatal("%s", qPrintable(error));
  return bus;
}

}  // namespace

// Each test builds and loads its own window, so no state passes from one test to the next.
class MainWindowFixesTest : public QObject {
  Q_OBJECT

 private slots:
  void typedAddressIsNeverTaken_data();
  void typedAddressIsNeverTaken();
  void pickedEntryIsTaken();
  void refusalBoxesCarryTheProgramsName_data();
  void refusalBoxesCarryTheProgramsName();
  void emptiedThenRetypedAddressPollsAgain();
  void steppedAddressClearsTheOldDetector();
  void disconnectionAfterAnAlarmIsReadable();
  void statusLineSaysWhy_data();
  void statusLineSaysWhy();
  void busyCursorWhileACommandWaits();
  void dialogsShareTheWindowsTypeface();
};

void MainWindowFixesTest::typedAddressIsNeverTaken_data() {
  QTest::addColumn<QString>("leaveBy");
  QTest::newRow("Tab") << "tab";
  QTest::newRow("a click elsewhere") << "click";
  QTest::newRow("Enter") << "enter";
}

// Types "5" into the combo's editor and leaves it by the row's route. The text box must still say
// "1", and every status request made in the next virtual second must go to address 1.
void MainWindowFixesTest::typedAddressIsNeverTaken() {
  QFETCH(QString, leaveBy);
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // The link must report Good before the address box is touched.
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));

  // "5" is an entry of the list, so the combo box itself would activate it.
  w.cmbChangeAddr->setFocus();
  // Focus may land on the combo box or on its line edit.
  QVERIFY(w.cmbChangeAddr->hasFocus() || w.cmbChangeAddr->lineEdit()->hasFocus());
  w.cmbChangeAddr->lineEdit()->selectAll();
  QTest::keyClicks(w.cmbChangeAddr->lineEdit(), "5");
  QCOMPARE(w.cmbChangeAddr->currentText(), QString("5"));
  if (leaveBy == "tab") {
    QTest::keyClick(w.cmbChangeAddr->lineEdit(), Qt::Key_Tab);
  } else if (leaveBy == "click") {
    QTest::mouseClick(w.txtChooseAddr, Qt::LeftButton);
    // The mouse click is followed by an explicit focus change with the mouse reason.
    w.txtChooseAddr->setFocus(Qt::MouseFocusReason);
  } else {
    QTest::keyClick(w.cmbChangeAddr->lineEdit(), Qt::Key_Return);
  }
  // Enter leaves focus in the editor; the other two routes must take it away.
  QVERIFY(!w.cmbChangeAddr->lineEdit()->hasFocus() || leaveBy == "enter");
  // Only frames sent after leaving the editor count.
  const int before = rig.bus->receivedFrames().size();
  VirtualTime::run(1000);

  QCOMPARE(w.txtChooseAddr->text(), QString("1"));
  const QList<int> addresses = rig.statusAddressesSince(before);
  QVERIFY(!addresses.isEmpty());
  for (int a : addresses) QCOMPARE(a, 1);
  QCOMPARE(w.lblCom->text(), QString("Good"));
}

// Index 4 of the list holds "5". The detector at 5 has serial 77, so its serial appearing shows
// that the pick was polled.
void MainWindowFixesTest::pickedEntryIsTaken() {
  Rig rig(busOf(R"({"detectors": [{"address": 1, "family": 144}, {"address": 5, "family": 145, "serial": 77}]})"));
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));

  // A pick from the drop-down list is the operator's choice of address.
  w.cmbChangeAddr->showPopup();
  QAbstractItemView* view = w.cmbChangeAddr->view();
  QVERIFY(QTest::qWaitForWindowExposed(view->window()));
  const QModelIndex five = view->model()->index(4, 0);
  QCOMPARE(five.data().toString(), QString("5"));
  // The row is scrolled into view first, so its visual rectangle lies inside the viewport where
  // the click lands.
  view->scrollTo(five);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(five).center());
  QCOMPARE(w.txtChooseAddr->text(), QString("5"));

  // Frames counted from here on belong to the new address.
  const int before = rig.bus->receivedFrames().size();
  VTRY_COMPARE(w.lblSerNum->text(), QString("77"));
  const QList<int> addresses = rig.statusAddressesSince(before);
  QVERIFY(!addresses.isEmpty());
  QCOMPARE(addresses.last(), 5);
}

void MainWindowFixesTest::refusalBoxesCarryTheProgramsName_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("text");
  QTest::newRow("model without a manual BIT")
      << R"({"detectors": [{"address": 1, "family": "VD"}]})" << "No BIT command for this detector model!";
  QTest::newRow("BIT within an alarm")
      << R"({"detectors": [{"address": 1, "family": 144, "status": [{"letter": "A", "number": 3, "ms": 100000}]}]})"
      << "BIT not allowed within ALARM level!";
}

// Clicks BIT on a detector that refuses it. The box must carry the row's text and the title
// "FlameDesk".
void MainWindowFixesTest::refusalBoxesCarryTheProgramsName() {
  QFETCH(QString, scenario);
  QFETCH(QString, text);
  Rig rig(busOf(qPrintable(scenario)));
  frmMain& w = *rig.window;
  ModalAnswer answer;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));
  // The model must be known before BIT is clicked.
  VTRY_VERIFY(!w.lblDetType->text().isEmpty());

  QTest::mouseClick(w.cmdBIT, Qt::LeftButton);
  VTRY_VERIFY(!answer.seen().isEmpty());
  QCOMPARE(answer.seen().first().text, text);
  QCOMPARE(answer.seen().first().title, QString("FlameDesk"));
}

// Empties the address box, checks that polling stops, and then types 5. The old data must go at
// once, and polling must restart with a moving title.
void MainWindowFixesTest::emptiedThenRetypedAddressPollsAgain() {
  Rig rig(busOf(R"({"detectors": [{"address": 1, "family": 144, "serial": 12345},
                                  {"address": 5, "family": 145, "serial": 77}]})"));
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  VTRY_COMPARE(w.lblSerNum->text(), QString("12345"));

  // Emptied: polling ends, as it always has.
  w.txtChooseAddr->setFocus();
  w.txtChooseAddr->selectAll();
  QTest::keyClick(w.txtChooseAddr, Qt::Key_Backspace);
  QCOMPARE(w.txtChooseAddr->text(), QString());
  // The first 2000 virtual ms let any exchange already under way finish before frames are counted.
  VirtualTime::run(2000);
  const int framesWhileEmpty = rig.bus->receivedFrames().size();
  // The title is captured while polling is stopped; it must differ two virtual seconds after
  // polling resumes.
  const QString frozenTitle = w.windowTitle();
  VirtualTime::run(3000);
  QCOMPARE(rig.bus->receivedFrames().size(), framesWhileEmpty);

  // Typed again: the old detector's data goes at once...
  QTest::keyClicks(w.txtChooseAddr, "5");
  QCOMPARE(w.txtChooseAddr->text(), QString("5"));
  // Checked straight after typing, before any virtual time passes.
  for (QLabel* label : {w.lblSerNum, w.lblDetType, w.lblDetStatus, w.lblDetStatus2, w.lblStatusDes})
    QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName() + ": " + label->text()));
  // ...and polling starts again, at the new address, with a live clock.
  VTRY_COMPARE(w.lblSerNum->text(), QString("77"));
  const QList<int> addresses = rig.statusAddressesSince(framesWhileEmpty);
  QVERIFY(!addresses.isEmpty());
  QCOMPARE(addresses.last(), 5);
  VirtualTime::run(2000);
  QVERIFY(w.windowTitle() != frozenTitle);
}

// Steps from 1 to 2 with cmdUp and waits until a status request has gone to 2. By then the labels
// from address 1 must be empty.
void MainWindowFixesTest::steppedAddressClearsTheOldDetector() {
  // Nobody at address 2: the labels must not keep showing the detector at
  // 1 while the new address is polled.
  Rig rig(busOf(R"({"detectors": [{"address": 1, "family": 144, "serial": 12345}]})"));
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  VTRY_COMPARE(w.lblSerNum->text(), QString("12345"));
  QTest::mouseClick(w.cmdUp, Qt::LeftButton);
  QCOMPARE(w.txtChooseAddr->text(), QString("2"));
  VTRY_COMPARE(rig.statusAddressesSince(0).last(), 2);
  for (QLabel* label : {w.lblSerNum, w.lblDetType, w.lblDetStatus, w.lblDetStatus2, w.lblStatusDes})
    QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName() + ": " + label->text()));
}

// Starts with an alarm shown white on red, unplugs the line, and expects both status boxes to
// return to "D", black on white, once the lamp says Bad.
void MainWindowFixesTest::disconnectionAfterAnAlarmIsReadable() {
  Rig rig(busOf(R"({"detectors": [{"address": 1, "family": 144,
                                  "status": [{"letter": "A", "number": 3, "ms": 100000}]}]})"));
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  VTRY_COMPARE(w.lblDetStatus->text(), QString("A"));
  QCOMPARE(w.lblDetStatus->palette().color(QPalette::WindowText), QColor(Qt::white));
  QCOMPARE(w.lblDetStatus->palette().color(QPalette::Window), QColor(Qt::red));

  rig.line->unplug();
  VTRY_COMPARE(w.lblCom->text(), QString("Bad"));
  for (QLabel* box : {w.lblDetStatus, w.lblDetStatus2}) {
    QCOMPARE(box->text(), QString("D"));
    QCOMPARE(box->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(box->palette().color(QPalette::WindowText), QColor(Qt::black));
  }
}

// Each row gives a scenario, an action and the text the status line must end with. The fault
// entries make the simulated detectors misbehave as described.
void MainWindowFixesTest::statusLineSaysWhy_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("expected");
  const QString one = R"({"detectors": [{"address": 1, "family": 144}]})";
  QTest::newRow("nobody at the address") << one << "up" << "No reply from 2 (time-out)";
  QTest::newRow("replies spoiled again and again")
      << R"({"detectors": [{"address": 1, "family": 144}], "faults": [{"type": "badCrc", "every": 1}]})"
      << "none" << "Replies from 1 fail their check (two detectors on one address?)";
  QTest::newRow("port lost") << one << "unplug" << "Port simulated detector line lost, reopening...";
  QTest::newRow("port back") << one << "replug" << "Port back after 3.0 s";
  QTest::newRow("tuning found a value") << one << "F12" << "Line tuned: 1000 µs per character, saved";
  QTest::newRow("tuning gave up")
      << R"({"detectors": [{"address": 1, "family": 144}], "faults": [{"type": "noAnswer", "every": 1}]})"
      << "F12" << "Tuning gave up after 23 polls";
  QTest::newRow("setup read without reply")
      << R"({"detectors": [{"address": 1, "family": 144}],
             "faults": [{"type": "noAnswer", "every": 1, "requests": ["readRegisters"]}]})"
      << "setup" << "Setup read: no reply";
}

// The status line is a time stamp followed by a message. mid(10) drops the ten characters before
// the message.
void MainWindowFixesTest::statusLineSaysWhy() {
  QFETCH(QString, scenario);
  QFETCH(QString, action);
  QFETCH(QString, expected);
  Rig rig(busOf(qPrintable(scenario)));
  frmMain& w = *rig.window;
  ModalAnswer answer;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QCOMPARE(w.statusLine->text(), QString());
  // Commands need the green lamp; a detector that never answers never gives it.
  if (action != "none" && !expected.contains("gave up")) VTRY_COMPARE(w.lblCom->text(), QString("Good"));

  if (action == "up") QTest::mouseClick(w.cmdUp, Qt::LeftButton);
  if (action == "unplug" || action == "replug") rig.line->unplug();
  if (action == "replug") {
    // Back 2.1 s after the loss; the port is retried once a second, so the
    // program has it again 3.0 s after the loss.
    QVERIFY(w.statusLine->text().contains("lost"));
    // The line comes back 2100 virtual ms after it was unplugged.
    ClockTimer::singleShot(2100, &w, [&] { rig.line->plugIn(); });
  }
  if (action == "F12") QTest::keyClick(&w, Qt::Key_F12);
  if (action == "setup") QTest::mouseClick(w.cmdSetio, Qt::LeftButton);

  // Waits up to 60 virtual seconds for the message, then compares it exactly.
  EventWait::forMs(60000, [&] { return w.statusLine->text().endsWith(expected); });
  QCOMPARE(w.statusLine->text().mid(10), expected);
  const QString time = TimeSource::current().currentDateTime().time().toString("HH:mm:ss");
  // time.left(6) is "HH:mm:", so only hours and minutes are compared and a change of second in
  // between passes.
  QVERIFY2(w.statusLine->text().startsWith(time.left(6)), qPrintable(w.statusLine->text()));
  QVERIFY(w.statusLine->isVisible());
  // Reasons go to the status line, not to message boxes.
  QVERIFY(answer.seen().isEmpty());
}

// A timer 200 ms into the version read samples the override cursor while the command waits. It
// must be the wait cursor then, and none once the click returns.
void MainWindowFixesTest::busyCursorWhileACommandWaits() {
  Rig rig;
  frmMain& w = *rig.window;
  QVERIFY(w.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  VTRY_COMPARE(w.lblCom->text(), QString("Good"));
  QCOMPARE(QApplication::overrideCursor(), nullptr);

  // Looked at in the middle of the version read: 200 ms after the press the
  // command waits for the detector's reply.
  Qt::CursorShape during = Qt::ArrowCursor;
  ClockTimer::singleShot(200, &w, [&] {
    if (const QCursor* c = QApplication::overrideCursor()) during = c->shape();
  });
  QTest::mouseClick(w.cmdVer, Qt::LeftButton);
  QCOMPARE(during, Qt::WaitCursor);
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// Applies the program fonts before building the window, and compares the families actually
// resolved. That way, a system without Arial still matches the same substitute in all three fonts.
void MainWindowFixesTest::dialogsShareTheWindowsTypeface() {
  const QFont before = QApplication::font();
  ProgramFonts::apply();
  Rig rig;
  QMessageBox box(QMessageBox::Information, "FlameDesk", "text");
  const QString boxFamily = QFontInfo(box.font()).family();
  QFont arial("Arial");
  QCOMPARE(boxFamily, QFontInfo(arial).family());
  QCOMPARE(QFontInfo(rig.window->lblCom->font()).family(), boxFamily);
  // The application font is restored so that it leaks into nothing else.
  QApplication::setFont(before);
}

FLAMEDESK_VIRTUAL_TEST_MAIN(MainWindowFixesTest)
#include "tst_main_window_fixes.moc"
