// The setup window and the new-address dialog on the offscreen platform:
// every control where its table puts it, what each family shows and what
// Set then writes on the wire, every way out, printing, and that windows
// opened and closed over and over while polling leave nothing behind. On
// the virtual clock: the exchanges behind the windows cost no real time.

#include "CommandRig.h"
#include "commands/AddressChange.h"
#include "commands/SetupTable.h"
#include "commands/ui/CommandMessageBox.h"
#include "commands/ui/CommandWindows.h"
#include "commands/ui/frmNewAddr.h"
#include "commands/ui/frmSetup.h"
#include "common/ClockTimer.h"
#include "link/CommTuning.h"
#include "monitoring/StatusPoller.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/VirtualTime.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The members are built in declaration order. change and table must exist before windows, which is
// constructed from them. The plain widget acts as the main window that the commands hide and show
// again.
struct Rig : CommandRig {
  QWidget main;
  AddressChange change{params, comm, view};
  SetupTable table{params, comm, view};
  CommandWindows windows{change, table};

  Rig() {
    main.setObjectName("frmMain");
    main.resize(200, 100);
    main.show();
    // The command code hides and shows the main window through view, so this widget is the one the
    // tests check for visibility.
    view.window = &main;
  }
  ~Rig() {
    // What a failed check left open; deleting a window takes its list
    // pop-ups (top-level widgets too) with it.
    QList<QPointer<QWidget>> left;
    // The windows are collected first, and through QPointer, because deleting one can delete other
    // top-level widgets. A pointer already cleared then makes delete a no-op.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<frmSetup*>(w) || qobject_cast<frmNewAddr*>(w)) left << w;
    for (const auto& w : left) delete w.data();
  }

  // The detector, the shared values and the main window's labels for one
  // model.
  void model(int family, int variant, double serialNo, uint8_t flags) {
    // setup byte 0 takes the flags. The acknowledgement shape follows the family: function 6 for
    // 144 to 152, function 16 otherwise. The model code packs the variant in the high byte, so
    // family 144, variant 3 gives 144 + 768 = 912.
    detector.family = uint8_t(family);
    detector.variant = uint8_t(variant);
    detector.setup = {flags, 0, 0, 0, 0, 0, 0, 0};
    detector.setupAck =
        family >= 144 && family <= 152 ? TestDetector::SetupAck::Function6 : TestDetector::SetupAck::Function16;
    params.g_ModelCode = family + 256 * variant;
    params.g_SerialNo = serialNo;
    view.model = "model";
    view.serial = QString::number(serialNo);
  }

  // Opens the setup window the way the operator does.
  frmSetup* openSetup() {
    pollInFlight();
    // Goes through the detector read, so the window shows what detector.setup holds.
    table.cmdSetio_Click();
    return setupWindow();
  }
  // Opens the setup window straight from a record, as the read would.
  frmSetup* showSetup(const SetupRecord& record = {}) {
    // Skips the detector: the record is turned into window state and shown directly. The default
    // record is used when none is given.
    windows.openSetup(SetupCodec::FillSetupWindow(record, params.g_ModelCode, params.g_SerialNo, view.address,
                                                  view.model, view.serial));
    return setupWindow();
  }
  static frmSetup* setupWindow() {
    // Only a visible window counts, so one that is closed and waiting for deletion is not
    // returned. Returns null when none is up.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<frmSetup*>(w); s && s->isVisible()) return s;
    return nullptr;
  }
  frmNewAddr* openNewAddr() {
    change.cmdChangeAddr_Click();
    return newAddrDialog();
  }
  static frmNewAddr* newAddrDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<frmNewAddr*>(w); d && d->isVisible()) return d;
    return nullptr;
  }
};

// Runs the deferred deletions of closed windows and counts what is left.
int liveTopLevels() {
  // Closed windows are removed with deferred deletion, so they would still be counted unless the
  // posted deletions are run first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return QApplication::topLevelWidgets().size();
}

// Keeps list order, so the joined names can be compared to the space-separated strings in the
// per-family table. Lambdas without captures convert to this function pointer.
QStringList names(const QList<QCheckBox*>& boxes, bool (*pick)(QCheckBox*)) {
  QStringList out;
  for (QCheckBox* b : boxes)
    if (pick(b)) out << b->objectName();
  return out;
}

QList<QCheckBox*> checkBoxes(frmSetup* w) {
  // This order is the order of the names in the "visible" and "checked" columns.
  return {w->chkAlarmL, w->chkAccOnWarn, w->chkAutoBit, w->chkAlarmBit, w->chkAccBit, w->chkEOL};
}

QStringList items(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

// close() sends the same close event the title-bar box does.
void closeByCloseBox(QWidget* w) { w->close(); }

// Answers every print dialog the moment it is shown, as ModalAnswer does
// for message boxes: no timer looks for it, so no time passes meanwhile.
class PrintDialogAnswer : public QObject {
 public:
  explicit PrintDialogAnswer(bool accept) : accept_(accept) { qApp->installEventFilter(this); }
  ~PrintDialogAnswer() override { qApp->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Accepting or rejecting is queued so that it runs once the dialog's own loop is running. The
    // guard stops the call if the dialog is gone before then.
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<QPrintDialog*>(watched)) {
        ++shown;
        const QPointer<QPrintDialog> guard(dialog);
        const bool accept = accept_;
        QMetaObject::invokeMethod(
            this,
            [guard, accept] {
              if (!guard) return;
              if (accept)
                guard->accept();
              else
                guard->reject();
            },
            Qt::QueuedConnection);
      }
    }
    // The Show event is passed on, so the dialog still appears.
    return QObject::eventFilter(watched, event);
  }

 private:
  bool accept_;
};

int pdfPages(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  // Reading as Latin-1 maps each file byte to one character, so the marker search sees the raw
  // bytes.
  const QString pdf = QString::fromLatin1(f.readAll());
  // The lookahead leaves out "/Pages", the page tree, and longer names, so each page object is
  // counted once. Returns -1 if the file cannot be opened.
  return int(pdf.count(QRegularExpression("/Type\\s*/Page(?![s\\w])")));
}

}  // namespace

class CommandWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void setupWindowLayout_data();
  void setupWindowLayout();
  void setupWindowListsInOrder();
  void setupWindowPerFamily_data();
  void setupWindowPerFamily();
  void setupDelayAndHeat_data();
  void setupDelayAndHeat();
  void setupWaysOut_data();
  void setupWaysOut();
  void setupUnconfirmedKeepsTheWindow();
  void setupStaysWhileWriting();

  void newAddressDialogControls();
  void newAddressFilterWhileTyping_data();
  void newAddressFilterWhileTyping();
  void newAddressWaysOut_data();
  void newAddressWaysOut();
  void closingAWindowDoesNotEndTheProgram();
  void oneWindowOfEachKindAtATime();

  void openAndCloseHundredTimesWhilePolling();

  void messageBoxStyles_data();
  void messageBoxStyles();

  void printOnePagePerCopy_data();
  void printOnePagePerCopy();
  void printCancelledPrintsNothing();
};

// Positions are in twips and are divided by 15 to give pixels. For example, cmdExit at 240, 5160,
// sized 1575 by 735, should sit at 16, 344 and be 105 by 49. The six sensitivity lists share one
// place because only one is visible for any family.
void CommandWindowsTest::setupWindowLayout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QRect>("twips");
  auto row = [](const char* name, const char* text, int l, int t, int w, int h) {
    QTest::newRow(name) << QString(name) << QString(text) << QRect(l, t, w, h);
  };
  row("lblAddr", "Address", 120, 120, 1215, 375);
  row("lblType", "Model ", 2280, 120, 1215, 375);
  row("lblSerial", "Serial No.", 4920, 120, 1215, 375);
  row("lblAddress", "1", 240, 480, 975, 495);
  row("lblDetType", "QF VA-4", 1440, 480, 3015, 495);
  row("lblSerNum", "12345", 4680, 480, 1935, 495);
  row("lblSens", "Sensitivity", 240, 1320, 1215, 375);
  for (const char* list : {"cmbSens", "cmbSensVN", "cmbSensSingle", "cmbVJ", "cmbVK", "cmbUVIR"})
    row(list, "", 1680, 1200, 1215, 360);
  row("lblHM", "Heat Mode", 3720, 1320, 1335, 375);
  row("cmbHeatMode", "", 5280, 1200, 1215, 360);
  row("lblDelay", "Delay", 240, 1920, 1215, 375);
  row("cmbDelay", "", 1680, 1800, 1215, 360);
  row("lblHO", "Heat ON", 3720, 1920, 1335, 375);
  row("cmbHeatOn", "", 5280, 1800, 1215, 360);
  row("Label1", "Burning..", 4920, 2520, 1575, 495);
  // The check boxes' width is not given; those beside Label1 stop before it.
  row("chkAlarmL", "Enable Alarm Latch", 240, 2520, -1, 255);
  row("chkAccOnWarn", "Activate Accessory Relay on Warning", 240, 2880, -1, 255);
  row("chkAutoBit", "Enable Automatic BIT", 240, 3240, -1, 255);
  row("chkAlarmBit", "Activate Alarm on successfull manual BIT", 240, 3600, -1, 255);
  row("chkAccBit", "Activate Accessory Relay on successful manual BIT", 240, 3960, -1, 255);
  row("chkEOL", "Accessory Relay as EOL", 240, 4320, -1, 255);
  row("cmdExit", "Cancel - Esc", 240, 5160, 1575, 735);
  row("cmdOK", "Set - F3", 2040, 5160, 1455, 735);
  row("cmdPrint", "Print", 3720, 5160, 1455, 735);
}

void CommandWindowsTest::setupWindowLayout() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  QFETCH(QRect, twips);
  Rig r;
  r.model(144, 3, 12345, 0x45);
  r.view.model = "QF VA-4";
  frmSetup* w = r.showSetup();
  QVERIFY(w);
  QCOMPARE(w->windowTitle(), QString("Setup Table"));
  // 6795 by 6030 twips is 453 by 402 pixels.
  QCOMPARE(w->size(), QSize(6795 / 15, 6030 / 15));
  QCOMPARE(w->palette().color(QPalette::Window), QColor(192, 192, 192));
  auto* control = w->findChild<QWidget*>(name);
  QVERIFY(control);
  QCOMPARE(control->parentWidget(), w);
  const QRect at = control->geometry();
  QCOMPARE(at.left(), twips.left() / 15);
  QCOMPARE(at.top(), twips.top() / 15);
  QCOMPARE(at.height(), twips.height() / 15);
  // With no width given, a check box whose top is above Label1's bottom, (2520 + 495) / 15 = 201
  // pixels, must end before Label1's left edge at 328. chkAlarmL (168) and chkAccOnWarn (192) fall
  // in that range. The others only have to end inside the window.
  if (twips.width() > 0)
    QCOMPARE(at.width(), twips.width() / 15);
  else if (at.top() < (2520 + 495) / 15)
    QVERIFY(at.right() < 4920 / 15);  // beside Label1
  else
    QVERIFY(at.right() < w->width());
  // Every caption fits its control.
  if (auto* b = qobject_cast<QAbstractButton*>(control))
    QVERIFY2(b->sizeHint().width() <= at.width(), qPrintable(QString::number(b->sizeHint().width())));
  if (auto* l = qobject_cast<QLabel*>(control)) QCOMPARE(l->text(), text);
  if (auto* b = qobject_cast<QAbstractButton*>(control)) QCOMPARE(b->text(), text);
  // "lblAddr" does not start with "lblAddress", so only the three value labels need a white
  // background.
  if (name.startsWith("lblAddress") || name == "lblDetType" || name == "lblSerNum")
    QCOMPARE(control->palette().color(QPalette::Window), QColor(255, 255, 255));
  if (name == "Label1") {
    QVERIFY(!control->isVisible());
    QCOMPARE(control->palette().color(QPalette::Window), QColor(255, 255, 0));
  }
}

void CommandWindowsTest::setupWindowListsInOrder() {
  Rig r;
  r.model(200, 3, 12345, 0);  // another family: cmbUVIR shows "20"
  frmSetup* w = r.showSetup();
  QVERIFY(w);
  QCOMPARE(items(w->cmbSens), (QStringList{"15", "30", "45", "65"}));
  QCOMPARE(items(w->cmbSensVN), (QStringList{"20", "40", "60", "90"}));
  QCOMPARE(items(w->cmbSensSingle), (QStringList{"5", "15"}));
  QCOMPARE(items(w->cmbVJ), QStringList{"28"});
  QCOMPARE(items(w->cmbVK), QStringList{"20"});
  QCOMPARE(items(w->cmbDelay), (QStringList{"0", "A", "3", "5", "10", "15", "20", "30"}));
  QCOMPARE(items(w->cmbHeatMode), (QStringList{"OFF", "AUTO", "ON"}));
  QCOMPARE(items(w->cmbHeatOn), (QStringList{"0", "5", "10", "15", "20", "25", "30"}));
  // The UVIR list has no items yet shows "20" as edited text, which is why it must be editable.
  QCOMPARE(w->cmbUVIR->count(), 0);
  QVERIFY(w->cmbUVIR->isEditable());
  QVERIFY(w->cmbSensSingle->isEditable());
  for (QComboBox* pick : {w->cmbSens, w->cmbSensVN, w->cmbVJ, w->cmbVK, w->cmbDelay, w->cmbHeatMode, w->cmbHeatOn})
    QVERIFY(!pick->isEditable());
  // Lists not on show keep their design state: no choice.
  QCOMPARE(w->cmbSens->currentIndex(), -1);
  QCOMPARE(w->cmbSensSingle->currentText(), QString());
  QCOMPARE(w->cmbUVIR->currentText(), QString("20"));
}

// "written" is data byte 0 after Set. A sensitivity field that does not match what the detector
// reported is dropped or replaced. VB-4 0x41 shows "5" and writes 0x01, losing bit 6. VN-4 0x58
// shows "60", index 2 of its list, and writes 0x40, so the hidden bits 3 and 4 are gone. VD-4
// keeps its hidden bit 3 (0x08) and adds 0x20 for "15", giving 0x28. VJ-4 0x7F keeps bits 0 to 4
// (0x1F), and "28" adds nothing.
void CommandWindowsTest::setupWindowPerFamily_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<int>("variant");
  QTest::addColumn<double>("serialNo");
  QTest::addColumn<int>("flags");
  QTest::addColumn<QString>("list");
  QTest::addColumn<QString>("shows");
  QTest::addColumn<QString>("visible");
  QTest::addColumn<QString>("checked");
  QTest::addColumn<QString>("typed");  // into the list on show before Set
  QTest::addColumn<int>("written");
  const QString all = "chkAlarmL chkAccOnWarn chkAutoBit chkAlarmBit chkAccBit chkEOL";
  QTest::newRow("VA-4 0x45") << 144 << 3 << 12345.0 << 0x45 << "cmbSens"
                             << "45" << all << "chkAlarmL chkAutoBit"
                             << "" << 0x45;
  QTest::newRow("VB-4 bit 6 set, bit 5 clear") << 145 << 3 << 12345.0 << 0x41 << "cmbSensSingle"
                                               << "5" << all << "chkAlarmL"
                                               << "" << 0x01;
  QTest::newRow("VB-4 bit 5 set") << 145 << 3 << 12345.0 << 0x20 << "cmbSensSingle"
                                  << "15" << all << ""
                                  << "" << 0x20;
  QTest::newRow("VC-4 code 0") << 146 << 3 << 12345.0 << 0x00 << "cmbUVIR"
                               << "15" << all << ""
                               << "" << 0x20;
  QTest::newRow("VC-4 typed 5") << 146 << 3 << 12345.0 << 0x00 << "cmbUVIR"
                                << "15" << all << ""
                                << "5" << 0x00;
  QTest::newRow("VH-4 serial 39999") << 151 << 3 << 39999.0 << 0x61 << "cmbUVIR"
                                     << "20"
                                     << "chkAlarmL chkAccOnWarn chkEOL"
                                     << "chkAlarmL"
                                     << "" << 0x01;
  QTest::newRow("VH-4 serial 39999 typed 15") << 151 << 3 << 39999.0 << 0x61 << "cmbUVIR"
                                              << "20"
                                              << "chkAlarmL chkAccOnWarn chkEOL"
                                              << "chkAlarmL"
                                              << "15" << 0x21;
  QTest::newRow("VH-4 serial 40000") << 151 << 3 << 40000.0 << 0x61 << "cmbVJ"
                                     << "28"
                                     << "chkAlarmL chkAccOnWarn chkEOL"
                                     << "chkAlarmL"
                                     << "" << 0x01;
  QTest::newRow("VJ-4 serial 40000") << 152 << 3 << 40000.0 << 0x7F << "cmbVJ"
                                     << "28" << all << "chkAlarmL chkAccOnWarn chkAutoBit chkAlarmBit chkAccBit"
                                     << "" << 0x1F;
  QTest::newRow("VN-4 bits 3 and 4") << 96 << 3 << 12345.0 << 0x58 << "cmbSensVN"
                                     << "60"
                                     << "chkAlarmL chkAccOnWarn chkAutoBit chkEOL"
                                     << ""
                                     << "" << 0x40;
  QTest::newRow("VK-4 bits 3 and 4") << 153 << 3 << 12345.0 << 0x18 << "cmbVK"
                                     << "20"
                                     << "chkAlarmL chkAccOnWarn chkAutoBit chkEOL"
                                     << ""
                                     << "" << 0x00;
  QTest::newRow("VD-4 bit 3 hidden but kept") << 147 << 3 << 12345.0 << 0x08 << "cmbUVIR"
                                              << "15"
                                              << "chkAlarmL chkAccOnWarn chkEOL"
                                              << "chkAlarmBit"
                                              << "" << 0x28;
  QTest::newRow("VA-2 bits 1, 4, 7") << 144 << 1 << 12345.0 << 0x92 << "cmbSens"
                                     << "15"
                                     << "chkAlarmL chkAutoBit chkAlarmBit"
                                     << "chkAccOnWarn chkEOL"
                                     << "" << 0x82;
  QTest::newRow("VF-5 code 3") << 149 << 4 << 12345.0 << 0x60 << "cmbSens"
                               << "65" << all << ""
                               << "" << 0x60;
  QTest::newRow("QD WC code 3 is written as 0") << 113 << 0 << 12345.0 << 0x65 << "cmbUVIR"
                                                << "20"
                                                << "chkAlarmL chkAutoBit chkAlarmBit"
                                                << "chkAlarmL chkAutoBit"
                                                << "" << 0x05;
  QTest::newRow("unknown family 200") << 200 << 3 << 12345.0 << 0x7F << "cmbUVIR"
                                      << "20" << all << "chkAlarmL chkAccOnWarn chkAutoBit chkAlarmBit chkAccBit"
                                      << "" << 0x1F;
}

void CommandWindowsTest::setupWindowPerFamily() {
  QFETCH(int, family);
  QFETCH(int, variant);
  QFETCH(double, serialNo);
  QFETCH(int, flags);
  QFETCH(QString, list);
  QFETCH(QString, shows);
  QFETCH(QString, visible);
  QFETCH(QString, checked);
  QFETCH(QString, typed);
  QFETCH(int, written);
  Rig r;
  r.model(family, variant, serialNo, uint8_t(flags));
  frmSetup* w = r.openSetup();
  QVERIFY(w);
  QVERIFY(!r.main.isVisible());

  QStringList listsShown;
  for (QComboBox* c : {w->cmbSens, w->cmbSensVN, w->cmbSensSingle, w->cmbVJ, w->cmbVK, w->cmbUVIR})
    if (c->isVisible()) listsShown << c->objectName();
  QCOMPARE(listsShown, QStringList{list});
  auto* shown = w->findChild<QComboBox*>(list);
  QCOMPARE(shown->currentText(), shows);
  const auto boxes = checkBoxes(w);
  QCOMPARE(names(boxes, [](QCheckBox* b) { return b->isVisible(); }).join(' '), visible);
  QCOMPARE(names(boxes, [](QCheckBox* b) { return b->isChecked(); }).join(' '), checked);

  // Selecting all first makes the typed keys replace the list's text instead of adding to it.
  if (!typed.isEmpty()) {
    shown->lineEdit()->selectAll();
    QTest::keyClicks(shown->lineEdit(), typed);
    QCOMPARE(shown->currentText(), typed);
  }
  // F3 goes to the window itself, not to a particular control.
  QTest::keyClick(w, Qt::Key_F3);
  const auto writes = r.detector.framesWithFunction(Frames::FunctionWriteMultiple);
  QCOMPARE(writes.size(), 1);
  // A write-multiple frame has 7 header bytes, so byte 7 is data byte 0. The detector stored the
  // same value.
  QCOMPARE(int(uint8_t(writes[0][7])), written);
  QCOMPARE(int(r.detector.setup[0]), written);
  // Confirmed: the window closed and the main window is back.
  QVERIFY(!Rig::setupWindow());
  QVERIFY(r.main.isVisible());
}

void CommandWindowsTest::setupDelayAndHeat_data() {
  QTest::addColumn<int>("delay");
  QTest::addColumn<int>("heatMode");
  QTest::addColumn<int>("heatOn");
  QTest::addColumn<QString>("delayShown");
  QTest::addColumn<QString>("heatModeShown");
  QTest::addColumn<QString>("heatOnShown");
  QTest::addColumn<QString>("pickDelay");
  QTest::addColumn<QByteArray>("written");  // data bytes 1, 5 and 7
  // Delay code 1 in the high nibble is "A", position 1. Picking "30" writes 0x70. With 0x7F the
  // low nibble neither changes what is shown nor gets written back: 0x70 is written. A heat mode
  // of 7 or a heat-on of 12 is in no list, so nothing is chosen and 0 is written.
  QTest::newRow("delay code 1 shows A, 30 picked") << 0x10 << 1 << 10 << "A"
                                                   << "AUTO"
                                                   << "10"
                                                   << "30" << QByteArray("\x70\x01\x0A", 3);
  QTest::newRow("code 7, ON, 30 kept") << 0x7F << 2 << 30 << "30"
                                       << "ON"
                                       << "30"
                                       << "" << QByteArray("\x70\x02\x1E", 3);
  QTest::newRow("values outside the lists: no choice, written 0") << 0x00 << 7 << 12 << "0"
                                                                  << ""
                                                                  << ""
                                                                  << "" << QByteArray("\x00\x00\x00", 3);
}

void CommandWindowsTest::setupDelayAndHeat() {
  QFETCH(int, delay);
  QFETCH(int, heatMode);
  QFETCH(int, heatOn);
  QFETCH(QString, delayShown);
  QFETCH(QString, heatModeShown);
  QFETCH(QString, heatOnShown);
  QFETCH(QString, pickDelay);
  QFETCH(QByteArray, written);
  Rig r;
  r.model(144, 3, 12345, 0);
  // The record bytes go in at positions 1, 5 and 7, the same places the write checks below read
  // from.
  r.detector.setup = {0, uint8_t(delay), 0, 0, 0, uint8_t(heatMode), 0, uint8_t(heatOn)};
  frmSetup* w = r.openSetup();
  QVERIFY(w);
  QCOMPARE(w->cmbDelay->currentText(), delayShown);
  QCOMPARE(w->cmbHeatMode->currentText(), heatModeShown);
  QCOMPARE(w->cmbHeatOn->currentText(), heatOnShown);
  if (!pickDelay.isEmpty()) w->cmbDelay->setCurrentIndex(w->cmbDelay->findText(pickDelay));
  QTest::mouseClick(w->cmdOK, Qt::LeftButton);
  QCOMPARE(int(r.detector.setup[1]), int(uint8_t(written[0])));
  QCOMPARE(int(r.detector.setup[5]), int(uint8_t(written[1])));
  QCOMPARE(int(r.detector.setup[7]), int(uint8_t(written[2])));
}

void CommandWindowsTest::setupWaysOut_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<int>("writes");
  QTest::newRow("Cancel - Esc button") << "cancel" << 0;
  QTest::newRow("Esc key") << "esc" << 0;
  QTest::newRow("close box") << "close" << 0;
  QTest::newRow("Set - F3 button, confirmed") << "set" << 1;
  QTest::newRow("F3 key, confirmed") << "f3" << 1;
}

void CommandWindowsTest::setupWaysOut() {
  QFETCH(QString, way);
  QFETCH(int, writes);
  Rig r;
  r.model(144, 3, 12345, 0x45);
  // Counted before opening, so an equal count afterwards together with the null pointer shows the
  // window was deleted, not only hidden.
  const int before = liveTopLevels();
  QPointer<frmSetup> w = r.openSetup();
  QVERIFY(w);
  QVERIFY(!r.main.isVisible());
  if (way == "cancel") QTest::mouseClick(w->cmdExit, Qt::LeftButton);
  if (way == "esc") QTest::keyClick(w, Qt::Key_Escape);
  if (way == "close") closeByCloseBox(w);
  if (way == "set") QTest::mouseClick(w->cmdOK, Qt::LeftButton);
  if (way == "f3") QTest::keyClick(w->cmbDelay, Qt::Key_F3);  // the focus does not matter
  QVERIFY(r.main.isVisible());
  // The main window is shown again exactly once, whichever way the window is left.
  QCOMPARE(r.view.shows, 1);
  QCOMPARE(r.detector.framesWithFunction(Frames::FunctionWriteMultiple).size(), writes);
  QCOMPARE(liveTopLevels(), before);
  QVERIFY(w.isNull());
}

void CommandWindowsTest::setupUnconfirmedKeepsTheWindow() {
  Rig r;
  r.model(144, 3, 12345, 0x45);
  // A VA that answers the write the standard way is not believed.
  r.detector.setupAck = TestDetector::SetupAck::Function16;
  frmSetup* w = r.openSetup();
  QVERIFY(w);
  w->chkEOL->setChecked(true);
  w->cmbSens->setCurrentIndex(w->cmbSens->findText("65"));
  QTest::keyClick(w, Qt::Key_F3);
  // An answer in the wrong shape is not taken as confirmation. In this case four write frames are
  // sent before a single message with style 16.
  QCOMPARE(r.detector.framesWithFunction(Frames::FunctionWriteMultiple).size(), 4);
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].title, QString("Setup Table"));
  QCOMPARE(r.view.messages[0].style, 16);
  // The window, its choices and the hidden main window are all kept, so the operator can retry or
  // leave.
  QCOMPARE(Rig::setupWindow(), w);
  QVERIFY(!w->Label1->isVisible());
  QVERIFY(w->chkEOL->isChecked());
  QCOMPARE(w->cmbSens->currentText(), QString("65"));
  QVERIFY(!r.main.isVisible());
  QCOMPARE(r.view.shows, 0);
  // The operator gives up.
  QTest::keyClick(w, Qt::Key_Escape);
  QVERIFY(r.main.isVisible());
  QVERIFY(!Rig::setupWindow());
}

void CommandWindowsTest::setupStaysWhileWriting() {
  Rig r;
  r.model(144, 3, 12345, 0x45);
  QPointer<frmSetup> w = r.openSetup();
  QVERIFY(w);
  bool burningSeen = false;
  // After the first receive's 0.9 s and the first request, inside its 500 ms.
  ClockTimer::singleShot(1100, &r.table, [&] {
    // The pointer is checked because the window may already be gone. Esc and the close box pressed
    // during the write must not close it early.
    burningSeen = w && w->Label1->isVisible();
    // Esc and the close box while the write is under way.
    if (w) QTest::keyClick(w, Qt::Key_Escape);
    if (w) w->close();
  });
  QTest::keyClick(w, Qt::Key_F3);
  QVERIFY(burningSeen);
  // The write still finishes with one frame. The window is closed only after confirmation.
  QCOMPARE(r.detector.framesWithFunction(Frames::FunctionWriteMultiple).size(), 1);
  QVERIFY(r.main.isVisible());
  QCOMPARE(r.view.shows, 1);
  // Runs the pending deletions so the pointer can turn null.
  liveTopLevels();
  QVERIFY(w.isNull());
}

void CommandWindowsTest::newAddressDialogControls() {
  Rig r;
  r.view.address = "17";
  frmNewAddr* d = r.openNewAddr();
  QVERIFY(d);
  QVERIFY(!r.main.isVisible());
  QVERIFY(!d->isModal());
  QCOMPARE(d->windowTitle(), QString("Set New Address"));
  QCOMPARE(d->lblHeadAddr->text(), QString("Select from 1 to 247:"));
  // The entry starts with the current address. A maximum length of 3 holds any address up to 247.
  QCOMPARE(d->txtNewAddr->text(), QString("17"));
  QCOMPARE(d->txtNewAddr->maxLength(), 3);
  QCOMPARE(d->cmdSend->text(), QString("Set"));
  // As the default button, Set is triggered by Enter, which the Enter row of the ways-out test
  // relies on.
  QVERIFY(d->cmdSend->isDefault());
  QCOMPARE(d->Command1->text(), QString("Cancel"));
  // Every control inside the window, none on top of another.
  const QList<QWidget*> controls{d->lblHeadAddr, d->txtNewAddr, d->cmdSend, d->Command1};
  for (QWidget* c : controls) QVERIFY2(d->rect().contains(c->geometry()), qPrintable(c->objectName()));
  // Each pair is compared once, because j starts after i.
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j) QVERIFY(!controls[i]->geometry().intersects(controls[j]->geometry()));
  QTest::mouseClick(d->Command1, Qt::LeftButton);
}

void CommandWindowsTest::newAddressFilterWhileTyping_data() {
  QTest::addColumn<QString>("keys");
  QTest::addColumn<QString>("text");
  QTest::newRow("12") << "12"
                      << "12";
  // "2489": typing the 8 makes 248 and empties the field, then the 9 starts a new entry. "1234":
  // the length limit ignores the fourth digit.
  QTest::newRow("248 is emptied on its last digit") << "248"
                                                    << "";
  QTest::newRow("2489: emptied, then 9") << "2489"
                                         << "9";
  QTest::newRow("letters") << "ab"
                           << "";
  QTest::newRow("four digits stop at three") << "1234"
                                             << "123";
  QTest::newRow("0") << "0"
                     << "0";
}

void CommandWindowsTest::newAddressFilterWhileTyping() {
  QFETCH(QString, keys);
  QFETCH(QString, text);
  Rig r;
  frmNewAddr* d = r.openNewAddr();
  QVERIFY(d);
  d->txtNewAddr->clear();
  QTest::keyClicks(d->txtNewAddr, keys);
  QCOMPARE(d->txtNewAddr->text(), text);
  QTest::keyClick(d, Qt::Key_Escape);
}

void CommandWindowsTest::newAddressWaysOut_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<QString>("entry");
  QTest::addColumn<int>("writes");
  QTest::addColumn<QString>("address");
  // The detector starts at address 5. Only Set or Enter with a valid 12 writes one single-register
  // frame and updates the shown address. "0" writes nothing and the address stays "5".
  QTest::newRow("Set button") << "set"
                              << "12" << 1 << "12";
  QTest::newRow("Enter") << "enter"
                         << "12" << 1 << "12";
  QTest::newRow("Set with 0") << "set"
                              << "0" << 0 << "5";
  QTest::newRow("Cancel") << "cancel"
                          << "12" << 0 << "5";
  QTest::newRow("Esc") << "esc"
                       << "12" << 0 << "5";
  QTest::newRow("close box") << "close"
                             << "12" << 0 << "5";
}

void CommandWindowsTest::newAddressWaysOut() {
  QFETCH(QString, way);
  QFETCH(QString, entry);
  QFETCH(int, writes);
  QFETCH(QString, address);
  Rig r;
  r.detector.address = 5;
  r.view.address = "5";
  const int before = liveTopLevels();
  QPointer<frmNewAddr> d = r.openNewAddr();
  QVERIFY(d);
  d->txtNewAddr->setText(entry);
  if (way == "set") QTest::mouseClick(d->cmdSend, Qt::LeftButton);
  if (way == "enter") QTest::keyClick(d->txtNewAddr, Qt::Key_Return);
  if (way == "cancel") QTest::mouseClick(d->Command1, Qt::LeftButton);
  if (way == "esc") QTest::keyClick(d->txtNewAddr, Qt::Key_Escape);
  if (way == "close") closeByCloseBox(d);
  QCOMPARE(r.detector.framesWithFunction(Frames::FunctionWriteSingle).size(), writes);
  QCOMPARE(r.view.address, address);
  QVERIFY(r.main.isVisible());
  QCOMPARE(r.view.shows, 1);
  QCOMPARE(liveTopLevels(), before);
  QVERIFY(d.isNull());
}

void CommandWindowsTest::closingAWindowDoesNotEndTheProgram() {
  Rig r;
  r.model(144, 3, 12345, 0);
  QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
  // Only the application's own loop ends the program on its last window.
  QTimer::singleShot(0, [&] {
    if (frmNewAddr* d = r.openNewAddr()) QTest::keyClick(d, Qt::Key_Escape);
    if (frmNewAddr* d = r.openNewAddr()) d->close();
    if (frmSetup* w = r.openSetup()) QTest::keyClick(w, Qt::Key_Escape);
    // The exit is scheduled on the clock timer, 100 ms after the three windows were handled.
    ClockTimer::singleShot(100, &r.table, [] { QCoreApplication::exit(0); });
  });
  QCoreApplication::exec();
  // Three windows were closed, so the main window was shown three times, and none of the closings
  // raised lastWindowClosed.
  QCOMPARE(r.view.shows, 3);
  QCOMPARE(lastClosed.count(), 0);
  QVERIFY(r.main.isVisible());
}

void CommandWindowsTest::oneWindowOfEachKindAtATime() {
  Rig r;
  const int before = liveTopLevels();
  // A second request while the first window is up (a handler connected
  // twice, a key repeated) brings the same window forward.
  frmNewAddr* d = r.openNewAddr();
  QVERIFY(d);
  emit r.change.newAddressDialogRequested();
  QCOMPARE(Rig::newAddrDialog(), d);
  // Only one new top-level widget: the second request did not create another dialog.
  QCOMPARE(liveTopLevels(), before + 1);
  frmSetup* w = r.showSetup();
  QVERIFY(w);
  r.showSetup();
  QCOMPARE(Rig::setupWindow(), w);
  QTest::keyClick(w, Qt::Key_Escape);
  QTest::keyClick(d, Qt::Key_Escape);
  QCOMPARE(liveTopLevels(), before);
  // Closed, the next request opens a fresh one, even before the old one's
  // deletion has run.
  frmNewAddr* first = r.openNewAddr();
  QTest::keyClick(first, Qt::Key_Escape);
  frmNewAddr* second = r.openNewAddr();
  QVERIFY(second && second->isVisible());
  QVERIFY(second != first);
  QTest::keyClick(second, Qt::Key_Escape);
  QCOMPARE(liveTopLevels(), before);
}

void CommandWindowsTest::openAndCloseHundredTimesWhilePolling() {
  Rig r;
  r.model(144, 3, 12345, 0x45);
  CommTuning tuning(r.params, r.comm);
  QTemporaryDir dir;
  r.params.dataDir = dir.path();
  r.params.IdentDone = true;
  // The poller runs on the same rig as the windows, so its exchanges take turns with theirs on one
  // link.
  StatusPoller poller(r.params, r.comm, tuning, r.view);
  QSignalSpy cycles(&poller, &StatusPoller::cycleFinished);
  // Each finished cycle wakes EventWait, so nextCycle returns as soon as the count goes up, or
  // fails after 2000 ms.
  QObject::connect(&poller, &StatusPoller::cycleFinished, &poller, [] { EventWait::wakeAll(); });
  const auto nextCycle = [&] {
    const auto before = cycles.count();
    return EventWait::forMs(2000, [&] { return cycles.count() > before; });
  };
  poller.PollDetector();
  QVERIFY(nextCycle());
  // Taken after the first cycle, once the poll's own objects exist.
  const int baseline = liveTopLevels();
  const int cyclesBefore = cycles.count();

  const auto closeOne = [](QWidget* w, int i) {
    // Goes through Esc, the close box and the Cancel button in turn. The button is found by name:
    // "cmdExit" in the setup window and "Command1" in the dialog.
    switch (i % 3) {
      case 0:
        QTest::keyClick(w, Qt::Key_Escape);
        break;
      case 1:
        w->close();
        break;
      default:
        QTest::mouseClick(w->findChild<QPushButton*>(w->objectName() == "frmSetup" ? "cmdExit" : "Command1"),
                          Qt::LeftButton);
    }
  };
  // A few through the whole read, the rest straight to the window.
  const SetupWindowState state = SetupCodec::FillSetupWindow({0x45, 0, 0, 0}, 144 + 3 * 256, 12345, "1", "", "");
  for (int i = 0; i < 100; ++i) {
    if (i < 3)
      QVERIFY(r.openSetup());
    else
      emit r.table.setupWindowRequested(state);
    frmSetup* w = Rig::setupWindow();
    QVERIFY(w);
    VirtualTime::run(20);  // the poll goes on behind it
    closeOne(w, i);
    QCOMPARE(liveTopLevels(), baseline);
  }
  for (int i = 0; i < 100; ++i) {
    frmNewAddr* d = r.openNewAddr();
    QVERIFY(d);
    VirtualTime::run(20);
    closeOne(d, i);
    QCOMPARE(liveTopLevels(), baseline);
  }
  QCOMPARE(r.view.shows, 200);
  QVERIFY(r.main.isVisible());
  // Polling went on all the while (200 x 20 ms at about 0.2 s a cycle) and
  // still finds the detector.
  QVERIFY2(cycles.count() - cyclesBefore >= 10, qPrintable(QString::number(cycles.count() - cyclesBefore)));
  QVERIFY(nextCycle());
  // The first argument of the last cycle's signal must be true.
  QVERIFY(cycles.last().at(0).toBool());
  QCOMPARE(r.view.disconnections, 0);
  QCOMPARE(r.view.lamp, Colors::Green);
}

void CommandWindowsTest::printOnePagePerCopy_data() {
  QTest::addColumn<int>("copies");
  QTest::newRow("1 copy") << 1;
  QTest::newRow("3 copies") << 3;
}

void CommandWindowsTest::printOnePagePerCopy() {
  QFETCH(int, copies);
  Rig r;
  r.model(144, 3, 12345, 0x45);
  frmSetup* w = r.showSetup();
  QVERIFY(w);
  QTemporaryDir dir;
  const QString pdf = dir.filePath("setup.pdf");
  // Writing to a PDF file lets the test count the pages instead of needing a printer.
  w->printer().setOutputFormat(QPrinter::PdfFormat);
  w->printer().setOutputFileName(pdf);
  w->printer().setCopyCount(copies);
  PrintDialogAnswer answer(true);
  QTest::mouseClick(w->cmdPrint, Qt::LeftButton);
  QCOMPARE(answer.shown, 1);
  QVERIFY(QFile::exists(pdf));
  // One page per copy: 3 copies give 3 page objects.
  QCOMPARE(pdfPages(pdf), copies);
  QCOMPARE(Rig::setupWindow(), w);  // printing leaves the window open
}

void CommandWindowsTest::printCancelledPrintsNothing() {
  Rig r;
  r.model(144, 3, 12345, 0x45);
  frmSetup* w = r.showSetup();
  QVERIFY(w);
  QTemporaryDir dir;
  const QString pdf = dir.filePath("setup.pdf");
  w->printer().setOutputFormat(QPrinter::PdfFormat);
  w->printer().setOutputFileName(pdf);
  PrintDialogAnswer answer(false);
  QTest::mouseClick(w->cmdPrint, Qt::LeftButton);
  QCOMPARE(answer.shown, 1);
  // Rejecting the dialog creates no file and raises no message.
  QVERIFY(!QFile::exists(pdf));
  QVERIFY(r.view.messages.isEmpty());
  QCOMPARE(Rig::setupWindow(), w);
}

void CommandWindowsTest::messageBoxStyles_data() {
  QTest::addColumn<int>("style");
  QTest::addColumn<QString>("title");
  QTest::addColumn<int>("icon");
  QTest::addColumn<bool>("yesNo");
  QTest::addColumn<bool>("clickYes");
  QTest::addColumn<int>("answer");
  // The style numbers: 0 is OK with no icon, 16 is critical, 64 is information, and 20 is 16 + 4,
  // critical with Yes and No. The return codes are 1 for OK, 6 for Yes and 7 for No.
  QTest::newRow("0: OK, no icon, own title") << 0 << "" << int(QMessageBox::NoIcon) << false << false << 1;
  QTest::newRow("16: OK, critical") << 16 << "Warning" << int(QMessageBox::Critical) << false << false << 1;
  QTest::newRow("64: OK, information") << 64 << "" << int(QMessageBox::Information) << false << false << 1;
  QTest::newRow("20: Yes") << 20 << "EXIT PROGRAM" << int(QMessageBox::Critical) << true << true << 6;
  QTest::newRow("20: No") << 20 << "EXIT PROGRAM" << int(QMessageBox::Critical) << true << false << 7;
}

void CommandWindowsTest::messageBoxStyles() {
  QFETCH(int, style);
  QFETCH(QString, title);
  QFETCH(int, icon);
  QFETCH(bool, yesNo);
  QFETCH(bool, clickYes);
  QFETCH(int, answer);
  // Fixed so that an empty title has a known value to fall back to.
  QCoreApplication::setApplicationName("FlameDesk");
  ModalAnswer boxes(yesNo ? (clickYes ? QMessageBox::Yes : QMessageBox::No) : QMessageBox::Ok);
  const int got = CommandMessageBox::show(nullptr, "Invalid Address.\rChange is not Saved!", title, style);
  QCOMPARE(got, answer);
  QCOMPARE(boxes.seen().size(), 1);
  const ModalAnswer::Seen& box = boxes.seen().first();
  // The "\r" in the text is shown as a line break.
  QCOMPARE(box.text, QString("Invalid Address.\nChange is not Saved!"));
  QCOMPARE(box.title, title.isEmpty() ? QString("FlameDesk") : title);
  QCOMPARE(int(box.icon), icon);
  QCOMPARE(box.buttons, yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.objectName, QString("CommandMessageBox"));
  // No main window is made here, so zero means the box itself was deleted.
  QCOMPARE(liveTopLevels(), 0);
}

FLAMEDESK_VIRTUAL_TEST_MAIN(CommandWindowsTest)
#include "tst_command_windows.moc"
