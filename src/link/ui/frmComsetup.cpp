#include "frmComsetup.h"

#include "link/PortDirectory.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

frmComsetup::frmComsetup(const QString& portFile, const QString& lineNote, EndProgram endProgram, QWidget* parent)
    : QDialog(parent), setting_(portFile), lineNote_(lineNote), endProgram_(std::move(endProgram)) {
  setObjectName(QStringLiteral("frmComsetup"));
  setWindowTitle(QStringLiteral("COM setup"));
  setFixedSize(320, 140);

  Label1 = new QLabel(QStringLiteral("COM Port"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(16, 18, 80, 26);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  cmbComNumber = new QComboBox(this);
  cmbComNumber->setObjectName(QStringLiteral("cmbComNumber"));
  cmbComNumber->setEditable(true);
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

  Form_Load();

  // Connected only after the load so that filling the list (which selects
  // its first item) does not count as the operator's choice.
  connect(cmbComNumber, &QComboBox::editTextChanged, this, &frmComsetup::cmbComNumber_Change);
  connect(cmbComNumber, &QComboBox::activated, this, &frmComsetup::cmbComNumber_Click);
  connect(OKButton, &QPushButton::clicked, this, &frmComsetup::OKButton_Click);
  connect(CancelButton, &QPushButton::clicked, this, &frmComsetup::CancelButton_Click);
}

void frmComsetup::Form_Load() {
  {
    const QSignalBlocker block(cmbComNumber);
    for (int n = 1; n <= 16; ++n) cmbComNumber->addItem(QString::number(n));
    cmbComNumber->setEditText(setting_.load());
  }
  // Setting the text counts as a change: the file is rewritten with the
  // number just read (or created), whatever it held before.
  cmbComNumber_Change(cmbComNumber->currentText());
  OKButton->setFocus();
}

void frmComsetup::cmbComNumber_Change(const QString& text) {
  const QString shown = setting_.textChanged(text);
  if (shown != cmbComNumber->currentText()) cmbComNumber->setEditText(shown);
  showDevice();
}

void frmComsetup::cmbComNumber_Click(int index) {
  setting_.itemClicked(cmbComNumber->itemText(index));
  showDevice();
}

void frmComsetup::OKButton_Click() {
  hide();
  emit connectRequested();
}

void frmComsetup::CancelButton_Click() {
  hide();
  if (endProgram_) endProgram_();
}

void frmComsetup::reject() { CancelButton_Click(); }

void frmComsetup::showDevice() {
  if (!lineNote_.isEmpty()) {
    lblDevice->setText(lineNote_);
    return;
  }
  const int n = PortNo();
  lblDevice->setText(n == 0 ? QStringLiteral("COM0: no port has this number")
                            : QStringLiteral("COM%1: %2").arg(n).arg(PortDirectory::describeNumber(n)));
}
