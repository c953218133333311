/*
 * Builds the Setup Table window, fills it from a SetupWindowState and hands writes, file copies
 * and the close to a SetupTable. The constructor lays out every control from twips positions,
 * wires the buttons and a default file chooser, then Form_Load fills the lists from SetupCodec and
 * FillSetupWindow shows the state: one of six sensitivity lists stacked in one place, the heat and
 * delay lists and the six check boxes. Set, as a button or F3, passes the window to
 * SetupTable::cmdOK_Click and closes only on its confirmation. done refuses to close while
 * writing_ is set and then calls Form_Unload, which reaches the table once.
 */
#include "frmSetup.h"

#include "WindowPrinter.h"
#include "commands/SetupTable.h"
#include "common/Colors.h"
#include "common/ColorsQt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// Positions are kept in twips, as the window was drawn; 15 twips make one
// logical pixel.
QRect twips(int left, int top, int width, int height) { return {left / 15, top / 15, width / 15, height / 15}; }

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& at) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setGeometry(at);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// A white boxed field whose text stays empty until FillSetupWindow puts the state's address, model
// or serial in it.
QLabel* valueLabel(QWidget* parent, const char* name, const QRect& at) {
  auto* l = label(parent, name, QString(), at);
  l->setAlignment(Qt::AlignCenter);
  l->setAutoFillBackground(true);
  l->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, Colors::toQColor(Colors::White));
  l->setPalette(p);
  return l;
}

// An editable list neither adds what is typed as an item nor completes it, so the typed text stays
// only in the edit field.
QComboBox* list(QWidget* parent, const char* name, bool editable, const QRect& at) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QLatin1String(name));
  c->setEditable(editable);
  if (editable) {
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
  }
  c->setGeometry(at);
  return c;
}

// The width of the check boxes is free: the two beside the "Burning.."
// label stop short of it, the others may use the width of the window.
QCheckBox* check(QWidget* parent, const char* name, const QString& caption, int top, int width) {
  // Every check box has the same left edge and height; e.g. a width of 4590 twips becomes 306
  // pixels, 6315 becomes 421.
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(QLatin1String(name));
  c->setGeometry(twips(240, top, width, 255));
  return c;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, const QRect& at) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(at);
  // Enter sets nothing by accident: Set is F3 or a click.
  b->setAutoDefault(false);
  return b;
}

// Both whether the box is ticked and whether it is shown come from the state, so a detector can
// hide options it lacks.
void apply(QCheckBox* box, const SetupCheck& state) {
  box->setChecked(state.checked);
  box->setVisible(state.visible);
}

}  // namespace

frmSetup::frmSetup(SetupTable& table, const SetupWindowState& state, QWidget* parent)
    : QDialog(parent), table_(table), state_(state) {
  setObjectName(QStringLiteral("frmSetup"));
  setWindowTitle(QStringLiteral("Setup Table"));
  setAttribute(Qt::WA_DeleteOnClose);
  // It stands in for the hidden main window; closing it must not end the
  // program.
  setAttribute(Qt::WA_QuitOnClose, false);
  // 6795 and 6030 twips make a fixed 453 by 402 pixel window.
  setFixedSize(6795 / 15, 6030 / 15);
  setAutoFillBackground(true);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, Colors::toQColor(Colors::MainGrey));
  setPalette(grey);

  lblAddr = label(this, "lblAddr", "Address", twips(120, 120, 1215, 375));
  lblType = label(this, "lblType", "Model ", twips(2280, 120, 1215, 375));
  lblSerial = label(this, "lblSerial", "Serial No.", twips(4920, 120, 1215, 375));
  lblAddress = valueLabel(this, "lblAddress", twips(240, 480, 975, 495));
  lblDetType = valueLabel(this, "lblDetType", twips(1440, 480, 3015, 495));
  lblSerNum = valueLabel(this, "lblSerNum", twips(4680, 480, 1935, 495));

  lblSens = label(this, "lblSens", "Sensitivity", twips(240, 1320, 1215, 375));
  // All six sensitivity lists share this one rectangle; FillSetupWindow shows only the one the
  // state names.
  const QRect sensAt = twips(1680, 1200, 1215, 360);
  cmbSens = list(this, "cmbSens", false, sensAt);
  cmbSensVN = list(this, "cmbSensVN", false, sensAt);
  cmbSensSingle = list(this, "cmbSensSingle", true, sensAt);
  cmbVJ = list(this, "cmbVJ", false, sensAt);
  cmbVK = list(this, "cmbVK", false, sensAt);
  cmbUVIR = list(this, "cmbUVIR", true, sensAt);

  lblHM = label(this, "lblHM", "Heat Mode", twips(3720, 1320, 1335, 375));
  cmbHeatMode = list(this, "cmbHeatMode", false, twips(5280, 1200, 1215, 360));
  lblDelay = label(this, "lblDelay", "Delay", twips(240, 1920, 1215, 375));
  cmbDelay = list(this, "cmbDelay", false, twips(1680, 1800, 1215, 360));
  lblHO = label(this, "lblHO", "Heat ON", twips(3720, 1920, 1335, 375));
  cmbHeatOn = list(this, "cmbHeatOn", false, twips(5280, 1800, 1215, 360));

  // Hidden at first; showBurning shows or hides it.
  Label1 = label(this, "Label1", "Burning..", twips(4920, 2520, 1575, 495));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setAutoFillBackground(true);
  QPalette yellow = Label1->palette();
  yellow.setColor(QPalette::Window, Colors::toQColor(Colors::Yellow));
  Label1->setPalette(yellow);
  Label1->hide();

  // 240 + 4590 = 4830 twips, which ends before Label1 starts at 4920, so the top two boxes do not
  // cover it.
  const int besideLabel1 = 4590, fullWidth = 6315;
  chkAlarmL = check(this, "chkAlarmL", "Enable Alarm Latch", 2520, besideLabel1);
  chkAccOnWarn = check(this, "chkAccOnWarn", "Activate Accessory Relay on Warning", 2880, besideLabel1);
  chkAutoBit = check(this, "chkAutoBit", "Enable Automatic BIT", 3240, fullWidth);
  chkAlarmBit = check(this, "chkAlarmBit", "Activate Alarm on successfull manual BIT", 3600, fullWidth);
  chkAccBit = check(this, "chkAccBit", "Activate Accessory Relay on successful manual BIT", 3960, fullWidth);
  chkEOL = check(this, "chkEOL", "Accessory Relay as EOL", 4320, fullWidth);

  cmdExit = button(this, "cmdExit", "Cancel - Esc", twips(240, 5160, 1575, 735));
  cmdOK = button(this, "cmdOK", "Set - F3", twips(2040, 5160, 1455, 735));
  cmdPrint = button(this, "cmdPrint", "Print", twips(3720, 5160, 1455, 735));
  // Right of Print, where the design leaves room: the setup copy.
  saveButton = button(this, "saveButton", "Save...", twips(5340, 5160, 1275, 345));
  loadButton = button(this, "loadButton", "Load...", twips(5340, 5550, 1275, 345));

  connect(cmdOK, &QPushButton::clicked, this, &frmSetup::cmdOK_Click);
  connect(cmdExit, &QPushButton::clicked, this, &frmSetup::cmdExit_Click);
  connect(cmdPrint, &QPushButton::clicked, this, &frmSetup::cmdPrint_Click);
  connect(saveButton, &QPushButton::clicked, this, &frmSetup::saveButton_Click);
  connect(loadButton, &QPushButton::clicked, this, &frmSetup::loadButton_Click);
  // The default chooser asks with a file dialog; QFileDialog gives an empty string when the
  // operator cancels, and both callers then do nothing.
  chooseFile_ = [this](bool save, const QString& suggested) {
    const QString filter = QStringLiteral("Setup files (*.json)");
    return save ? QFileDialog::getSaveFileName(this, QStringLiteral("Save the setup"), suggested, filter)
                : QFileDialog::getOpenFileName(this, QStringLiteral("Load a setup"), suggested, filter);
  };

  Form_Load();
}

void frmSetup::Form_Load() {
  cmbSens->addItems(SetupCodec::sensItems());
  cmbSensVN->addItems(SetupCodec::sensVNItems());
  cmbSensSingle->addItems(SetupCodec::sensSingleItems());
  cmbVJ->addItems(SetupCodec::vjItems());
  cmbVK->addItems(SetupCodec::vkItems());
  cmbDelay->addItems(SetupCodec::delayItems());
  cmbHeatMode->addItems(SetupCodec::heatModeItems());
  cmbHeatOn->addItems(SetupCodec::heatOnItems());
  // With no current item, a list stays blank until the state chooses one, rather than showing its
  // first item.
  for (QComboBox* c : {cmbSens, cmbSensVN, cmbSensSingle, cmbVJ, cmbVK, cmbDelay, cmbHeatMode, cmbHeatOn})
    c->setCurrentIndex(-1);
  // cmbUVIR gets no items, only this starting edit text.
  cmbUVIR->setEditText(QString::fromLatin1(SetupCodec::UvirInitialText));
  FillSetupWindow();
}

// UVIR, and any value the switch does not name, gives cmbUVIR.
QComboBox* frmSetup::sensitivityList(SensitivityList which) const {
  switch (which) {
    case SensitivityList::Sens:
      return cmbSens;
    case SensitivityList::SensVN:
      return cmbSensVN;
    case SensitivityList::SensSingle:
      return cmbSensSingle;
    case SensitivityList::VJ:
      return cmbVJ;
    case SensitivityList::VK:
      return cmbVK;
    case SensitivityList::UVIR:
      break;
  }
  return cmbUVIR;
}

void frmSetup::FillSetupWindow() {
  lblAddress->setText(state_.address);
  lblDetType->setText(state_.model);
  lblSerNum->setText(state_.serial);

  // All six are hidden first, so a refill after Load leaves only the newly named list visible.
  for (QComboBox* c : {cmbSens, cmbSensVN, cmbSensSingle, cmbVJ, cmbVK, cmbUVIR}) c->hide();
  for (QWidget* w : std::initializer_list<QWidget*>{lblHM, lblHO, cmbHeatMode, cmbHeatOn, lblDelay, cmbDelay})
    w->show();

  // An absent value or a text not in the list both give index -1, a blank list.
  cmbHeatMode->setCurrentIndex(state_.heatMode ? cmbHeatMode->findText(*state_.heatMode) : -1);
  cmbHeatOn->setCurrentIndex(state_.heatOn ? cmbHeatOn->findText(*state_.heatOn) : -1);

  QComboBox* sens = sensitivityList(state_.sensitivityList);
  sens->show();
  // Text found in the list selects its item; otherwise the text goes into the edit field, which
  // only the editable cmbSensSingle and cmbUVIR have.
  const int item = sens->findText(state_.sensitivityText);
  if (item >= 0)
    sens->setCurrentIndex(item);
  else
    sens->setEditText(state_.sensitivityText);

  // A delay not in the list leaves it blank, since findText gives -1.
  cmbDelay->setCurrentIndex(cmbDelay->findText(state_.delay));

  apply(chkAlarmL, state_.alarmL);
  apply(chkAccOnWarn, state_.accOnWarn);
  apply(chkAutoBit, state_.autoBit);
  apply(chkAlarmBit, state_.alarmBit);
  apply(chkAccBit, state_.accBit);
  apply(chkEOL, state_.eol);
}

// Reads every sensitivity list, the hidden ones too, together with the family and the address
// shown.
SetupChoices frmSetup::choices() const {
  SetupChoices c;
  c.family = state_.family;
  c.address = lblAddress->text();
  c.sens = cmbSens->currentText();
  c.sensVN = cmbSensVN->currentText();
  c.sensSingle = cmbSensSingle->currentText();
  c.uvir = cmbUVIR->currentText();
  c.heatMode = cmbHeatMode->currentText();
  c.heatOn = cmbHeatOn->currentText();
  c.delay = cmbDelay->currentText();
  c.alarmL = chkAlarmL->isChecked();
  c.accOnWarn = chkAccOnWarn->isChecked();
  c.autoBit = chkAutoBit->isChecked();
  c.alarmBit = chkAlarmBit->isChecked();
  c.accBit = chkAccBit->isChecked();
  c.eol = chkEOL->isChecked();
  return c;
}

void frmSetup::showBurning(bool visible) { Label1->setVisible(visible); }

void frmSetup::cmdOK_Click() {
  if (writing_) return;
  writing_ = true;
  // The table gets the whole window, so that it can read the choices and show the Burning label
  // while it writes.
  const bool confirmed = table_.cmdOK_Click(*this);
  // Cleared before accept, or done would refuse to close.
  writing_ = false;
  // Unconfirmed, the window stays with the operator's choices to try again.
  if (confirmed) accept();
}

void frmSetup::cmdExit_Click() { reject(); }

void frmSetup::keyPressEvent(QKeyEvent* event) {
  // No control takes F3, so it reaches the window whichever has the focus;
  // Esc is the dialog's own, a press of cmdExit.
  if (event->key() == Qt::Key_F3) {
    cmdOK_Click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void frmSetup::saveButton_Click() {
  // The spaces of both parts become dashes; e.g. model "A 1" and serial "77" suggest
  // setup-A-1-77.json.
  const QString suggested = QStringLiteral("setup-%1-%2.json").arg(state_.model, state_.serial).replace(' ', '-');
  const QString path = chooseFile_(true, suggested);
  if (!path.isEmpty()) table_.saveCopy(path, state_, choices());
}

void frmSetup::loadButton_Click() {
  const QString path = chooseFile_(false, QString());
  if (path.isEmpty()) return;
  // A load that fails leaves the window and its state as they were.
  const auto loaded = table_.loadCopy(path, state_);
  if (!loaded) return;
  // The loaded state replaces the shown one, and the window is refilled from it with every list
  // and check box.
  state_ = *loaded;
  loadedFromFile_ = true;
  FillSetupWindow();
}

// Prints an image of the window as it looks now, on printer_, after the print dialog.
void frmSetup::cmdPrint_Click() { WindowPrinter::printWithDialog(*this, printer_, this); }

void frmSetup::done(int result) {
  // While a write is on its way the window stays; it closes after the
  // detector confirmed.
  if (writing_) return;
  QDialog::done(result);
  // Runs after the window has closed, whichever way out was taken; unloaded_ keeps
  // SetupTable::Form_Unload to one call.
  Form_Unload();
}

void frmSetup::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  table_.Form_Unload();
}
