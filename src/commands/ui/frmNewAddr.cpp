/*
 * Builds the Set New Address dialog and hands its work to an AddressChange. The constructor lays
 * out a fixed-size grey window, wires the text filter and the two buttons, then fills the entry
 * with the current address. Set passes the typed text to AddressChange::cmdSend_Click and accepts;
 * Cancel rejects. Accept, reject, Esc and the close box all end in done, which refuses to close
 * while sending_ is set and otherwise calls Form_Unload, whose unloaded_ flag lets
 * AddressChange::Form_Unload run at most once per window.
 */
#include "frmNewAddr.h"

#include "commands/AddressChange.h"
#include "commands/AddressEntry.h"
#include "common/Colors.h"
#include "common/ColorsQt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

frmNewAddr::frmNewAddr(AddressChange& addressChange, QWidget* parent) : QDialog(parent), addressChange_(addressChange) {
  setObjectName(QStringLiteral("frmNewAddr"));
  setWindowTitle(QStringLiteral("Set New Address"));
  setAttribute(Qt::WA_DeleteOnClose);
  // It stands in for the hidden main window; closing it must not end the
  // program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(264, 128);
  setAutoFillBackground(true);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, Colors::toQColor(Colors::MainGrey));
  setPalette(grey);

  lblHeadAddr = new QLabel(QStringLiteral("Select from 1 to 247:"), this);
  lblHeadAddr->setObjectName(QStringLiteral("lblHeadAddr"));
  lblHeadAddr->setGeometry(16, 10, 232, 24);
  QFont headFont = lblHeadAddr->font();
  headFont.setPointSizeF(headFont.pointSizeF() * 1.2);
  lblHeadAddr->setFont(headFont);

  txtNewAddr = new QLineEdit(this);
  txtNewAddr->setObjectName(QStringLiteral("txtNewAddr"));
  txtNewAddr->setGeometry(84, 40, 96, 32);
  txtNewAddr->setMaxLength(AddressEntry::NewAddressMaxLength);
  txtNewAddr->setAlignment(Qt::AlignCenter);
  QFont entryFont = txtNewAddr->font();
  entryFont.setPointSizeF(entryFont.pointSizeF() * 1.5);
  entryFont.setBold(true);
  txtNewAddr->setFont(entryFont);

  cmdSend = new QPushButton(QStringLiteral("Set"), this);
  cmdSend->setObjectName(QStringLiteral("cmdSend"));
  cmdSend->setGeometry(24, 84, 96, 30);
  // As the default button, Set is pressed by Enter in the entry.
  cmdSend->setDefault(true);

  Command1 = new QPushButton(QStringLiteral("Cancel"), this);
  Command1->setObjectName(QStringLiteral("Command1"));
  Command1->setGeometry(144, 84, 96, 30);
  Command1->setAutoDefault(false);

  // Connected first: the text Form_Load puts in passes the filter too.
  connect(txtNewAddr, &QLineEdit::textChanged, this, &frmNewAddr::txtNewAddr_Change);
  connect(cmdSend, &QPushButton::clicked, this, &frmNewAddr::cmdSend_Click);
  connect(Command1, &QPushButton::clicked, this, &frmNewAddr::Command1_Click);

  Form_Load();
}

void frmNewAddr::Form_Load() {
  txtNewAddr->setText(addressChange_.currentAddressText());
  // Selected, the current address is replaced by the first key typed.
  txtNewAddr->selectAll();
  txtNewAddr->setFocus();
}

void frmNewAddr::txtNewAddr_Change(const QString& text) {
  const QString kept = AddressEntry::filterNewAddress(text);
  // setText emits textChanged again, so this slot runs a second time with kept; the comparison
  // keeps unchanged text from being set again.
  if (kept != text) txtNewAddr->setText(kept);
}

void frmNewAddr::cmdSend_Click() {
  // A second Set that comes while AddressChange::cmdSend_Click is still running is ignored.
  if (sending_) return;
  sending_ = true;
  addressChange_.cmdSend_Click(txtNewAddr->text());
  sending_ = false;
  // sending_ is cleared first, or done would refuse the accept.
  accept();
}

void frmNewAddr::Command1_Click() { reject(); }

void frmNewAddr::done(int result) {
  // While the new address is on its way the dialog stays; it closes when
  // the exchange is over.
  if (sending_) return;
  QDialog::done(result);
  // Runs after the dialog has closed, whichever way out was taken.
  Form_Unload();
}

void frmNewAddr::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  addressChange_.Form_Unload();
}
