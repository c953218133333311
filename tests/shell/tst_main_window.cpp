// The main window as the operator meets it: every control of its design,
// the keyboard shortcuts, and the two ways out. On the virtual clock: the
// polling behind the window and the waits of a handler cost no real time.

#include "common/ClockTimer.h"
#include "common/Colors.h"
#include "common/EventWait.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "shell/CaptionButton.h"
#include "shell/FilledShape.h"
#include "shell/LineControl.h"
#include "shell/frmMain.h"
#include "sim/Scenario.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// The spies in clicks_ are created in this order, so index i here and index i in clicks_ name the
// same button; the shortcut and wait tests look counts up by this position.
const QStringList ButtonNames = {"cmdUp",         "cmdDown",  "cmdSearch", "cmdAboutSoftware", "cmdLog", "cmdViewLog",
                                 "cmdChangeAddr", "cmdSetio", "cmdVer",    "cmdSecVer",        "cmdBIT", "cmdE"};

// Divides each design coordinate by 15 with integer division, so px(120, 120, 495, 615) gives the
// rectangle at 8,8 sized 33x41, and px(2040, 120, 1335, 375) gives 136,8 sized 89x25.
QRect px(int l, int t, int w, int h) { return {l / 15, t / 15, w / 15, h / 15}; }

// Members are built in declaration order, and each one uses those above it: the line wraps the
// bus, comm wraps the line, and the window takes params and comm. dataDir is set in the body after
// the window exists, but before initTestCase calls Form_Load.
struct Rig {
  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus = Scenario::defaultBus();
  SimulatedLine line{bus.get()};
  Communication comm{&line};
  Parameters params;
  QList<int> endings;
  // Each code the window ends with is appended here, so tests check endings instead of seeing the
  // process exit.
  frmMain window{params, comm, [this](int code) { endings << code; }};

  Rig() {
    params.dataDir = dir.path();
    bus->serveOn(line);
  }
};

}  // namespace

// One Rig and one window serve every test function in turn. init resets the state that tests
// change, and QtTest runs the slots in the order they are declared here.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once, before any test, and leaves the shared window loaded, shown and with its buttons
  // watched.
  void initTestCase();
  void cleanupTestCase();
  // Runs before every test, including each data row.
  void init();

  void controls_data();
  void controls();
  void windowAndTimers();
  void addressList();
  void drawnColours();

  void shortcuts_data();
  void shortcuts();
  void functionKeyStartsTuning_data();
  void functionKeyStartsTuning();
  void pressDuringAHandlersWaitActsOnce();

  void exitAnsweredNoKeepsRunning();
  void exitAnsweredYesEnds();
  void closingEndsWithoutAsking();

 private:
  // The window and the simulated line shared by all tests, built once in initTestCase.
  std::unique_ptr<Rig> rig_;
  // Answers every message box the window raises and records it; it answers No unless a test
  // changes that, so the exit question leaves the window running.
  std::unique_ptr<ModalAnswer> answer_;
  // One spy per entry of ButtonNames, in the same order, each counting clicks of that button.
  QList<QSignalSpy*> clicks_;
};

void MainWindowTest::initTestCase() {
  rig_ = std::make_unique<Rig>();
  // The answerer is installed before Form_Load, so any box raised while loading is answered too.
  answer_ = std::make_unique<ModalAnswer>(QMessageBox::No);
  // Form_Load must succeed before the window is waited on and its buttons are looked up.
  QVERIFY(rig_->window.Form_Load());
  QVERIFY(QTest::qWaitForWindowExposed(&rig_->window));
  for (const QString& name : ButtonNames) {
    auto* button = rig_->window.findChild<QToolButton*>(name);
    // The name is printed if a button is missing, so a renamed control is reported by name.
    QVERIFY2(button, qPrintable(name));
    // These tests are about which button a key reaches; the handlers behind
    // the buttons (dialogs, exchanges, three-second displays) are tested
    // with their commands. The exit question stays: it is this window's own.
    if (name != "cmdE") QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
    // Each spy is connected after the handlers are removed, so it still counts every click. Spies
    // are freed in cleanupTestCase.
    clicks_ << new QSignalSpy(button, &QAbstractButton::clicked);
  }
}

// The spies are deleted before the rig, because they watch buttons that the window owns.
void MainWindowTest::cleanupTestCase() {
  qDeleteAll(clicks_);
  clicks_.clear();
  answer_.reset();
  rig_.reset();
}

void MainWindowTest::init() {
  // Counts start at zero, so a test can demand exactly one click.
  for (QSignalSpy* spy : clicks_) spy->clear();
  rig_->endings.clear();
  // functionKeyStartsTuning shows lblF12 and sets TuneActive. Both are undone here so the next
  // test starts with tuning off.
  rig_->window.lblF12->hide();
  rig_->params.TuneActive = false;
  // 144 is the family that the shortcut table assumes unless a row sets another.
  rig_->comm.RxBuf[6] = 144;
  rig_->window.activateWindow();
}

// One row per control of the design. background is -1 and align is 0 for anything that is not a
// label; visible is false only for lblF12, lblBit, lblVer and lblLogOn.
void MainWindowTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("tooltip");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("family");
  QTest::addColumn<double>("points");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<int>("background");  // -1: not a label
  QTest::addColumn<int>("align");       // horizontal alignment of labels
  QTest::addColumn<bool>("visible");

  const QString tnr = "Times New Roman";
  const QString arial = "Arial";
  const int white = int(Colors::White);
  const int grey = int(Colors::MainGrey);
  const int centre = int(Qt::AlignHCenter);
  const int left = int(Qt::AlignLeft);
  // Starts a row named after the control and puts that name in the first column, so each name is
  // written once.
  const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name) << QString(name); };

  row("cmdUp") << "CaptionButton"
               << ""
               << "Increment address" << px(120, 120, 495, 615) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdDown") << "CaptionButton"
                 << ""
                 << "Decrement address" << px(120, 720, 495, 615) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdSearch") << "CaptionButton"
                   << "maste&R is OFF"
                   << "Searching for an active detector" << px(600, 120, 1215, 1215) << tnr << 11.25 << false << -1 << 0
                   << true;
  row("Label1") << "QLabel"
                << "Address"
                << "" << px(2040, 120, 1335, 375) << tnr << 14.25 << false << grey << centre << true;
  row("txtChooseAddr") << "QLineEdit"
                       << "1"
                       << "" << px(2160, 480, 1095, 510) << tnr << 20.25 << true << -1 << 0 << true;
  row("lblSerial") << "QLabel"
                   << "Serial No."
                   << "" << px(3960, 120, 1455, 375) << tnr << 14.25 << false << grey << left << true;
  row("lblSerNum") << "QLabel"
                   << ""
                   << "" << px(3480, 480, 2295, 495) << tnr << 21.75 << true << white << centre << true;
  row("lblType") << "QLabel"
                 << "Model"
                 << "" << px(7320, 120, 1215, 375) << tnr << 14.25 << false << grey << centre << true;
  row("lblDetType") << "QLabel"
                    << ""
                    << "" << px(6000, 480, 4095, 495) << tnr << 21.75 << true << white << centre << true;
  row("lblSta") << "QLabel"
                << "Status"
                << "" << px(8160, 1320, 1335, 375) << tnr << 14.25 << false << grey << centre << true;
  row("lblDetStatus") << "QLabel"
                      << "D"
                      << "" << px(7920, 1680, 975, 855) << tnr << 36.0 << true << white << centre << true;
  row("lblDetStatus2") << "QLabel"
                       << "D"
                       << "" << px(9120, 1680, 975, 855) << tnr << 36.0 << true << white << centre << true;
  row("lblF12") << "QLabel"
                << "Testing.."
                << "" << px(2160, 1680, 2415, 495) << tnr << 15.75 << false << white << centre << false;
  row("Label2") << "QLabel"
                << "Change Address"
                << "" << px(120, 1800, 1695, 375) << tnr << 12.0 << false << grey << centre << true;
  row("cmbChangeAddr") << "QComboBox"
                       << "1"
                       << "" << px(120, 2160, 1695, 405) << tnr << 12.0 << false << -1 << 0 << true;
  row("cmdAboutSoftware") << "CaptionButton"
                          << "About"
                          << "" << px(120, 2760, 1695, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("lblBit") << "QLabel"
                << ""
                << "" << px(2160, 2640, 3015, 495) << tnr << 15.75 << false << white << centre << false;
  row("lblStatusDes") << "QLabel"
                      << ""
                      << "" << px(5640, 2640, 4455, 375) << tnr << 12.0 << true << white << left << true;
  row("lblVer") << "QLabel"
                << ""
                << "" << px(2160, 3480, 4335, 495) << tnr << 15.75 << true << white << centre << false;
  row("lblLogOn") << "QLabel"
                  << ""
                  << "" << px(2160, 4200, 6735, 375) << arial << 11.25 << false << white << left << false;
  row("cmdLog") << "CaptionButton"
                << "start &Log"
                << "Log to file" << px(840, 4920, 975, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdViewLog") << "CaptionButton"
                    << "v&Iew log"
                    << "View log file" << px(2040, 4920, 975, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdChangeAddr") << "CaptionButton"
                       << "new &Address"
                       << "Set new address" << px(3240, 4920, 975, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdSetio") << "CaptionButton"
                  << "&Setup"
                  << "Setup table" << px(4440, 4920, 975, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdVer") << "CaptionButton"
                << "&Version"
                << "Primary micro firmware " << px(5640, 4920, 975, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdSecVer") << "CaptionButton"
                   << "se&C ver"
                   << "Secondry micro firmware " << px(6840, 4920, 975, 855) << arial << 9.75 << false << -1 << 0
                   << true;
  row("cmdBIT") << "CaptionButton"
                << "&B.I.T"
                << "Perform manual BIT" << px(8040, 4920, 975, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("cmdE") << "CaptionButton"
              << ""
              << "Exit program" << px(9240, 4920, 855, 855) << arial << 9.75 << false << -1 << 0 << true;
  row("lblCom") << "QLabel"
                << ""
                << "Communication Status" << px(0, 5040, 735, 375) << arial << 9.75 << false << grey << centre << true;
  // An empty family makes controls() skip the font checks for the shape.
  row("Shape1") << "FilledShape"
                << ""
                << "" << px(120, 5400, 495, 375) << "" << 0.0 << false << -1 << 0 << true;
}

// Looks each control up by name and compares its exact class name, direct parent, geometry,
// tooltip, visibility and, where a family is given, its font. It then checks what belongs to that
// kind of control.
void MainWindowTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QString, caption);
  QFETCH(QString, tooltip);
  QFETCH(QRect, geometry);
  QFETCH(QString, family);
  QFETCH(double, points);
  QFETCH(bool, bold);
  QFETCH(int, background);
  QFETCH(int, align);
  QFETCH(bool, visible);

  auto* w = rig_->window.findChild<QWidget*>(name);
  QVERIFY2(w, qPrintable(name));
  // className is the most-derived class, so a plain QLabel standing where a CaptionButton is
  // expected fails here.
  QCOMPARE(QString(w->metaObject()->className()), kind);
  QCOMPARE(w->parentWidget(), &rig_->window);
  QCOMPARE(w->geometry(), geometry);
  QCOMPARE(w->toolTip(), tooltip);
  // isVisible is true only if the window is shown too, which initTestCase ensured.
  QCOMPARE(w->isVisible(), visible);
  // Only Shape1 has an empty family.
  if (!family.isEmpty()) {
    QCOMPARE(w->font().family(), family);
    QCOMPARE(w->font().pointSizeF(), points);
    QCOMPARE(w->font().bold(), bold);
  }

  // Every button row expects CaptionButton, which must also cast to QToolButton for this branch to
  // run.
  if (auto* button = qobject_cast<QToolButton*>(w)) {
    QCOMPARE(button->text(), caption);
    QVERIFY(!button->icon().isNull());
    // Buttons with no caption (cmdUp, cmdDown, cmdE) show only their picture; captioned ones put
    // the text below it.
    QCOMPARE(button->toolButtonStyle(), caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
    // Picture and caption both fit the button, one above the other; a
    // caption wider than its button is wrapped, not cut short.
    auto* captioned = qobject_cast<CaptionButton*>(button);
    QVERIFY(captioned);
    const CaptionButton::Layout layout = captioned->layout();
    QVERIFY(button->rect().contains(layout.icon));
    QVERIFY(layout.icon.width() >= CaptionButton::SmallestIcon);
    if (!caption.isEmpty()) {
      QVERIFY2(button->rect().contains(layout.text), qPrintable(QString("caption %1,%2 %3x%4")
                                                                    .arg(layout.text.x())
                                                                    .arg(layout.text.y())
                                                                    .arg(layout.text.width())
                                                                    .arg(layout.text.height())));
      // Strictly less than, so the picture's last row lies above the caption's first row and the
      // two never overlap.
      QVERIFY(layout.icon.bottom() < layout.text.top());
    }
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    QCOMPARE(label->text(), caption);
    QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), align);
    // Only the low 24 bits are compared, so alpha is ignored. Colors::red, green and blue split
    // the integer colour from the table into its components.
    QCOMPARE(uint32_t(label->palette().color(label->backgroundRole()).rgb() & 0xFFFFFF),
             uint32_t(QColor(Colors::red(background), Colors::green(background), Colors::blue(background)).rgb() &
                      0xFFFFFF));
    // A white label paints its own background; a grey one shows the window.
    QCOMPARE(label->autoFillBackground(), uint32_t(background) == Colors::White);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    QCOMPARE(edit->text(), caption);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->currentText(), caption);
  } else if (auto* shape = qobject_cast<FilledShape*>(w)) {
    QCOMPARE(shape->fillColor(), Colors::White);
  }
}

// Checks the window's own name, title, size and grey background, its one drawn line, and its three
// timers.
void MainWindowTest::windowAndTimers() {
  frmMain& w = rig_->window;
  QCOMPARE(w.objectName(), QString("frmMain"));
  QCOMPARE(w.windowTitle(), QString("Vigilis QF Series - D58301Gb"));
  QCOMPARE(w.size(), QSize(683, 393));
  QCOMPARE(w.palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));

  auto* line = w.findChild<LineControl*>("Line1");
  QVERIFY(line);
  QCOMPARE(line->from(), QPoint(8, 320));
  QCOMPARE(line->to(), QPoint(672, 320));
  // A QRect built from two corner points includes both, so the line's rectangle is 665 pixels wide
  // (672 - 8 + 1) and 1 high.
  QCOMPARE(line->geometry(), QRect(QPoint(8, 320), QPoint(672, 320)));

  // The log's minute and blink timers and the window's own, all on the
  // program's clock.
  const QList<QPair<QString, int>> timers = {{"Timer1", 60000}, {"Timer2", 1000}, {"Timer3", 1000}};
  for (const auto& [name, interval] : timers) {
    auto* timer = w.findChild<ClockTimer*>(name);
    QVERIFY2(timer, qPrintable(name));
    QCOMPARE(timer->interval(), interval);
    // No timer is running yet, even after Form_Load.
    QVERIFY(!timer->isActive());
  }
}

// Entry i shows i + 1, so the list runs from "1" to "247", and index 4 is "5".
void MainWindowTest::addressList() {
  QComboBox* combo = rig_->window.cmbChangeAddr;
  QCOMPARE(combo->count(), 247);
  for (int i = 0; i < 247; ++i) QCOMPARE(combo->itemText(i), QString::number(i + 1));
  QCOMPARE(combo->currentText(), QString("1"));
}

// Renders the window into an image and samples single pixels: the fill and border of the shape,
// bare window, the insides of two value labels, and the line.
void MainWindowTest::drawnColours() {
  frmMain& w = rig_->window;
  w.Shape1->setFillColor(Colors::Green);
  // Colors::Green is the integer 0x0000FF00, which appears as pure green on screen.
  QCOMPARE(w.Shape1->fillColor(), uint32_t(0x0000FF00));
  const QImage image = w.grab().toImage();
  const QRect shape = w.Shape1->geometry();
  QCOMPARE(QColor(image.pixel(shape.center())), QColor(0, 255, 0));
  // The border is drawn, the inside filled.
  QCOMPARE(QColor(image.pixel(shape.topLeft())), QColor(Qt::black));
  // Window grey where no control stands; value labels white.
  QCOMPARE(QColor(image.pixel(400, 100)), QColor(0xC0, 0xC0, 0xC0));
  // The sample is taken 3 pixels inside the corner, clear of any frame edge.
  QCOMPARE(QColor(image.pixel(w.lblSerNum->geometry().topLeft() + QPoint(3, 3))), QColor(Qt::white));
  QCOMPARE(QColor(image.pixel(w.lblDetType->geometry().topLeft() + QPoint(3, 3))), QColor(Qt::white));
  // Line1 is drawn in black along its whole length.
  QCOMPARE(QColor(image.pixel(8, 320)), QColor(Qt::black));
  // 340 lies between the line's two ends at 8 and 672.
  QCOMPARE(QColor(image.pixel(340, 320)), QColor(Qt::black));
  QCOMPARE(QColor(image.pixel(672, 320)), QColor(Qt::black));
  // The fill is set back to white, because later tests use the same window.
  w.Shape1->setFillColor(Colors::White);
}

// Each of the ten entries gives two letters, and each letter goes to three targets, making 60 rows
// that expect one click. These are followed by the Esc rows and the family, B and other-key cases.
void MainWindowTest::shortcuts_data() {
  QTest::addColumn<QString>("text");     // what is typed ("\x1b" for Esc)
  QTest::addColumn<QString>("target");   // where the key goes: txt (focused), button (focused), window
  QTest::addColumn<int>("family");       // RxBuf[6]
  QTest::addColumn<QString>("clicked");  // the one button clicked, empty for none

  const struct {
    const char* keys;
    const char* button;
  } table[] = {{"Bb", "cmdBIT"},   {"Ll", "cmdLog"},   {"Ii", "cmdViewLog"}, {"Aa", "cmdChangeAddr"},
               {"Ss", "cmdSetio"}, {"Ee", "cmdE"},     {"Hh", "cmdSearch"},  {"Rr", "cmdSearch"},
               {"Vv", "cmdVer"},   {"Cc", "cmdSecVer"}};
  for (const auto& entry : table) {
    for (QChar c : QString(entry.keys)) {
      for (const char* target : {"txt", "button", "window"}) {
        QTest::addRow("%c in %s", c.toLatin1(), target) << QString(c) << target << 144 << entry.button;
      }
    }
  }
  QTest::newRow("Esc in txt") << "\x1b"
                              << "txt" << 144 << "cmdE";
  QTest::newRow("Esc on a button") << "\x1b"
                                   << "button" << 144 << "cmdE";
  QTest::newRow("Esc to the window") << "\x1b"
                                     << "window" << 144 << "cmdE";
  // For families 147, 148 and 151, B must click nothing, whether the key goes to the text box or
  // to the window.
  for (int family : {147, 148, 151}) {
    QTest::addRow("B refused for family %d", family) << "B"
                                                     << "txt" << family << "";
    QTest::addRow("b refused for family %d", family) << "b"
                                                     << "window" << family << "";
  }
  // Other families, including 0, still let B through to cmdBIT.
  for (int family : {0, 146, 149, 150, 152})
    QTest::addRow("B for family %d", family) << "B"
                                             << "txt" << family << "cmdBIT";
  // Keys outside the table click nothing. "\r" is sent as Return.
  for (const char* other : {"x", "Z", "1", "0", " ", "d", "U", "+", "\r"})
    QTest::addRow("other key '%s'", other) << other << "txt" << 144 << "";
}

// Sends one key to the chosen target with the chosen family in RxBuf[6]. It then checks that at
// most the expected button was clicked, that the window is still running, and what the text box
// holds.
void MainWindowTest::shortcuts() {
  QFETCH(QString, text);
  QFETCH(QString, target);
  QFETCH(int, family);
  QFETCH(QString, clicked);

  frmMain& w = rig_->window;
  rig_->comm.RxBuf[6] = uint8_t(family);
  // The text is reset for every row, because earlier rows type into the same box.
  w.txtChooseAddr->setText("1");

  QWidget* receiver = &w;
  if (target == "txt") {
    w.txtChooseAddr->setFocus();
    // The cursor is placed after "1", so a typed character is appended: the row "b in txt" leaves
    // "1b".
    w.txtChooseAddr->setCursorPosition(1);
    receiver = w.txtChooseAddr;
  } else if (target == "button") {
    // A button takes no letters: the key goes on to the window as well.
    w.cmdUp->setFocus();
    receiver = w.cmdUp;
  }

  const QChar c = text.front();
  // Esc and Return are sent as key codes; every other character is sent as itself.
  if (c.unicode() == 27)
    QTest::keyClick(receiver, Qt::Key_Escape);
  else if (c.unicode() == 13)
    QTest::keyClick(receiver, Qt::Key_Return);
  else
    QTest::keyClick(receiver, c.toLatin1());

  for (int i = 0; i < ButtonNames.size(); ++i) {
    const int expected = ButtonNames[i] == clicked ? 1 : 0;
    // The message names the button and its count, for example "cmdLog clicked 2 times".
    QVERIFY2(clicks_[i]->count() == expected,
             qPrintable(QString("%1 clicked %2 times").arg(ButtonNames[i]).arg(clicks_[i]->count())));
  }
  // The Esc and E rows reach cmdE, whose handler stayed connected. Its question is answered No.
  QVERIFY(rig_->endings.isEmpty());  // the exit question was answered No
  QVERIFY(w.isVisible());

  // The key still reached the text box.
  if (target == "txt") {
    // Letters, digits, space and '+' end up in the box; Esc and Return leave "1" as it was.
    if (c.isLetterOrNumber() || c == ' ' || c == '+')
      QCOMPARE(w.txtChooseAddr->text(), QString("1") + c);
    else
      QCOMPARE(w.txtChooseAddr->text(), QString("1"));
  }
}

// Every modifier combination is expected to start tuning, from each of the three targets.
void MainWindowTest::functionKeyStartsTuning_data() {
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("target");
  QTest::newRow("F12") << int(Qt::NoModifier) << "txt";
  QTest::newRow("Shift+F12") << int(Qt::ShiftModifier) << "txt";
  QTest::newRow("Ctrl+F12") << int(Qt::ControlModifier) << "button";
  QTest::newRow("Alt+F12") << int(Qt::AltModifier) << "window";
  QTest::newRow("Ctrl+Alt+Shift+F12") << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier) << "txt";
}

void MainWindowTest::functionKeyStartsTuning() {
  QFETCH(int, modifiers);
  QFETCH(QString, target);
  frmMain& w = rig_->window;
  // A non-zero step count shows that F12 starts tuning from step 0.
  rig_->params.TuneSteps = 7;
  QWidget* receiver = target == "txt"      ? static_cast<QWidget*>(w.txtChooseAddr)
                      : target == "button" ? static_cast<QWidget*>(w.cmdLog)
                                           : &w;
  receiver->setFocus();
  QVERIFY(w.lblF12->isHidden());
  QTest::keyClick(receiver, Qt::Key_F12, Qt::KeyboardModifiers(modifiers));
  QVERIFY(w.lblF12->isVisible());
  QVERIFY(rig_->params.TuneActive);
  QCOMPARE(int(rig_->params.TuneSteps), 0);
  // F12 clicks no button, not even through a focused one.
  for (QSignalSpy* spy : clicks_) QCOMPARE(spy->count(), 0);

  // Other function keys do nothing.
  w.lblF12->hide();
  rig_->params.TuneActive = false;
  for (Qt::Key key : {Qt::Key_F1, Qt::Key_F11, Qt::Key_F10}) QTest::keyClick(receiver, key);
  QVERIFY(w.lblF12->isHidden());
  QVERIFY(!rig_->params.TuneActive);
}

// cmdVer's own handler was removed in initTestCase. The handler connected here stands in for a
// command that waits: 50 ms into a 300 ms wait it presses 'l'. The nested press must reach cmdLog
// once, and the second 'v' must not replay it.
void MainWindowTest::pressDuringAHandlersWaitActsOnce() {
  // A command that waits for its detector lets other keys through; each
  // press still acts exactly once, the waiting one included, although a
  // focused button passes both keys on to the window.
  frmMain& w = rig_->window;
  w.cmdSetio->setFocus();
  // The three instants are filled in by the handler and its timer, and compared once the click
  // returns.
  TimeSource::TimePoint waitStart{}, pressedAt{}, waitedUntil{};
  const auto connection = connect(w.cmdVer, &QToolButton::clicked, this, [&] {
    // Like every command, it holds the polling while it runs.
    const CommandScope scope(rig_->comm);
    // The timer fires inside the wait, because EventWait keeps processing events on the virtual
    // clock.
    ClockTimer::singleShot(50, this, [&] {
      pressedAt = TimeSource::current().now();
      QTest::keyClick(w.cmdSetio, 'l');
    });
    waitStart = TimeSource::current().now();
    EventWait::forMs(300);
    waitedUntil = TimeSource::current().now();
  });
  QTest::keyClick(w.cmdSetio, 'v');
  // Once disconnected, the second 'v' only reaches the spy and no longer waits.
  disconnect(connection);
  // The other key came in the middle of the wait, which still lasted its
  // whole time.
  QCOMPARE(VirtualTime::msBetween(waitStart, pressedAt), 50.0);
  QCOMPARE(VirtualTime::msBetween(waitStart, waitedUntil), 300.0);
  QCOMPARE(clicks_[ButtonNames.indexOf("cmdVer")]->count(), 1);
  QCOMPARE(clicks_[ButtonNames.indexOf("cmdLog")]->count(), 1);
  // If the 'l' had been queued, it would show up here as a second cmdLog click.
  QTest::keyClick(w.cmdSetio, 'v');
  QCOMPARE(clicks_[ButtonNames.indexOf("cmdVer")]->count(), 2);
  QCOMPARE(clicks_[ButtonNames.indexOf("cmdLog")]->count(), 1);
}

// Counts are taken relative to before, because boxes from earlier tests, such as the Esc rows, are
// still in the record.
void MainWindowTest::exitAnsweredNoKeepsRunning() {
  const int before = answer_->seen().size();
  rig_->window.cmdE->click();
  QCOMPARE(answer_->seen().size(), before + 1);
  const auto& box = answer_->seen().last();
  QCOMPARE(box.title, QString("EXIT PROGRAM"));
  QCOMPARE(box.text, QString("Are you sure to exit program?"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
  QVERIFY(rig_->endings.isEmpty());
  QVERIFY(rig_->window.isVisible());
  // No command is left marked as running once the question is gone.
  QCOMPARE(rig_->comm.activeCommands(), 0);
}

void MainWindowTest::exitAnsweredYesEnds() {
  // The answer is set back to No right after the click, so later exit questions leave the window
  // running. The window ends with code 0.
  answer_->setAnswer(QMessageBox::Yes);
  rig_->window.cmdE->click();
  answer_->setAnswer(QMessageBox::No);
  QCOMPARE(rig_->endings, QList<int>{0});
}

// This is the last slot, so closing the shared window affects no other test.
void MainWindowTest::closingEndsWithoutAsking() {
  const int before = answer_->seen().size();
  rig_->window.close();
  // Gives 100 virtual ms for an ending that is made after close returns.
  VirtualTime::run(100);
  QCOMPARE(rig_->endings, QList<int>{0});
  QCOMPARE(answer_->seen().size(), before);
}

FLAMEDESK_VIRTUAL_TEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
