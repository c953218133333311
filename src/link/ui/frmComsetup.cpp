/*
 * Builds the fixed-geometry COM setup dialog and loads the saved port number through
 * ComPortSetting. Each edit or list pick lets ComPortSetting interpret the text; the dialog then
 * shows which device the number opens and, where access is lacking, advice in a red label that
 * grows the dialog. Connect hides the dialog and emits connectRequested; Cancel, Esc and the close
 * control all go through CancelButton_Click, which hides it and calls the end-program callback.
 * The Line... button opens LineSettingsDialog on the port file's folder and keeps what it saves.
 */
#include "frmComsetup.h"

#include "LineSettingsDialog.h"
#include "common/ColorsQt.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

// The advice sits below the buttons, as wide as the device line above them.
constexpr int AdviceLeft = 16;
// The button row ends at 128 (100 + 28); the advice starts 10 pixels lower.
constexpr int AdviceTop = 138;
constexpr int AdviceWidth = 288;
// With advice the height is AdviceTop + label height + this margin: a 48-pixel label gives 138 +
// 48 + 12 = 198.
constexpr int BottomMargin = 12;

}  // namespace

frmComsetup::frmComsetup(const QString& portFile, const QString& lineNote, EndProgram endProgram, QWidget* parent)
    : QDialog(parent), setting_(portFile), lineNote_(lineNote), endProgram_(std::move(endProgram)) {
  setObjectName(QStringLiteral("frmComsetup"));
  setWindowTitle(QStringLiteral("COM setup"));
  // Only the base size; showAdvice resizes the dialog again when advice appears or goes away.
  setFixedSize(Width, Height);

  Label1 = new QLabel(QStringLiteral("COM Port"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(16, 18, 80, 26);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  cmbComNumber = new QComboBox(this);
  cmbComNumber->setObjectName(QStringLiteral("cmbComNumber"));
  cmbComNumber->setEditable(true);
  // Editable without insertion: typed text never adds an item to the list.
  cmbComNumber->setInsertPolicy(QComboBox::NoInsert);
  // The number is taken as typed: no completion from the list.
  cmbComNumber->setCompleter(nullptr);
  cmbComNumber->setGeometry(104, 18, 88, 26);

  lblDevice = new QLabel(this);
  lblDevice->setObjectName(QStringLiteral("lblDevice"));
  lblDevice->setGeometry(16, 52, 288, 40);
  lblDevice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblDevice->setWordWrap(true);

  OKButton = new QPushButton(QStringLiteral("Connect"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(120, 100, 88, 28);
  OKButton->setDefault(true);
  OKButton->setAutoDefault(true);

  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setGeometry(216, 100, 88, 28);
  CancelButton->setAutoDefault(false);

  lineButton = new QPushButton(QStringLiteral("Line..."), this);
  lineButton->setObjectName(QStringLiteral("lineSettingsButton"));
  lineButton->setGeometry(16, 100, 88, 28);
  lineButton->setAutoDefault(false);
  // Read from the folder that holds the port file, the same folder cmdLine_Click later saves to.
  lineSettings_ = LineSettings::load(QFileInfo(portFile).absolutePath()).settings;

  lblAccess = new QLabel(this);
  lblAccess->setObjectName(QStringLiteral("lblAccess"));
  lblAccess->move(AdviceLeft, AdviceTop);
  lblAccess->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblAccess->setWordWrap(true);
  // The command in the advice can be copied.
  lblAccess->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette warning = lblAccess->palette();
  warning.setColor(QPalette::WindowText, Colors::toQColor(Colors::Red));
  lblAccess->setPalette(warning);
  lblAccess->hide();

  Form_Load();

  // Connected only after the load so that filling the list (which selects
  // its first item) does not count as the operator's choice.
  connect(cmbComNumber, &QComboBox::editTextChanged, this, &frmComsetup::cmbComNumber_Change);
  connect(cmbComNumber, &QComboBox::activated, this, &frmComsetup::cmbComNumber_Click);
  connect(OKButton, &QPushButton::clicked, this, &frmComsetup::OKButton_Click);
  connect(CancelButton, &QPushButton::clicked, this, &frmComsetup::CancelButton_Click);
  connect(lineButton, &QPushButton::clicked, this, &frmComsetup::cmdLine_Click);
}

void frmComsetup::cmdLine_Click() {
  LineSettingsDialog dialog(QFileInfo(setting_.filePath()).absolutePath(), lineSettings_, this);
  // Kept here as well, so the next opening of the dialog starts from what was just saved; exec()
  // blocks until that dialog closes.
  connect(&dialog, &LineSettingsDialog::saved, this, [this](const LineSettings& saved) {
    lineSettings_ = saved;
    emit lineSettingsSaved(saved);
  });
  dialog.exec();
}

void frmComsetup::Form_Load() {
  {
    const QSignalBlocker block(cmbComNumber);
    // Items 1 to 16, added with signals blocked, so neither the list's own selection nor the
    // loaded text triggers anything before the explicit call below.
    for (int n = 1; n <= 16; ++n) cmbComNumber->addItem(QString::number(n));
    cmbComNumber->setEditText(setting_.load());
  }
  // Setting the text counts as a change: the file is rewritten with the
  // number just read (or created), whatever it held before.
  cmbComNumber_Change(cmbComNumber->currentText());
  OKButton->setFocus();
}

void frmComsetup::cmbComNumber_Change(const QString& text) {
  // setEditText emits editTextChanged, so this handler runs again with the corrected text; the
  // comparison stops the repetition once the text needs no change.
  const QString shown = setting_.textChanged(text);
  if (shown != cmbComNumber->currentText()) cmbComNumber->setEditText(shown);
  showDevice();
}

void frmComsetup::cmbComNumber_Click(int index) {
  // activated also fires when the item already shown is picked again.
  setting_.itemClicked(cmbComNumber->itemText(index));
  showDevice();
}

void frmComsetup::OKButton_Click() {
  // Hidden, not destroyed, so PortNo() can still be read afterwards.
  hide();
  emit connectRequested();
}

void frmComsetup::CancelButton_Click() {
  hide();
  // An empty callback only hides the dialog.
  if (endProgram_) endProgram_();
}

// Esc and the close control end up here, so they end the program exactly as Cancel does.
void frmComsetup::reject() { CancelButton_Click(); }

void frmComsetup::setSystem(System system) {
  system_ = std::move(system);
  showDevice();
}

void frmComsetup::showDevice() {
  // A line note replaces the per-number device text, and no access advice is shown.
  if (!lineNote_.isEmpty()) {
    lblDevice->setText(lineNote_);
    showAdvice({});
    return;
  }
  const int n = PortNo();
  if (n == 0) {
    lblDevice->setText(QStringLiteral("COM0: no port has this number"));
    showAdvice({});
    return;
  }
  const QList<PortDirectory::Port> ports = system_.ports();
  lblDevice->setText(QStringLiteral("COM%1: %2").arg(n).arg(PortDirectory::describeNumber(n, ports)));
  QString advice;
  // If several listed ports share the number, the advice of the last one wins.
  for (const PortDirectory::Port& port : ports)
    if (port.number == n) advice = PortDirectory::accessAdvice(port.device, system_.access(port.device));
  showAdvice(advice);
}

void frmComsetup::showAdvice(const QString& advice) {
  lblAccess->setText(advice);
  lblAccess->setVisible(!advice.isEmpty());
  // With no advice the dialog returns to its base height of 140.
  if (advice.isEmpty()) {
    setFixedSize(Width, Height);
    return;
  }
  // The word-wrapped label is measured at the fixed width, so its height follows the length of the
  // advice.
  lblAccess->resize(AdviceWidth, lblAccess->heightForWidth(AdviceWidth));
  setFixedSize(Width, AdviceTop + lblAccess->height() + BottomMargin);
}
