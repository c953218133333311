/*
 * Handles the current address the operator picks, types or steps in the main window, and the
 * writing of a new address from the new-address dialog. It works on the shared Parameters, the
 * Communication link and the CommandView. Stepping polls the new current address for its status.
 * Set checks the value and, when safe change is on, whether the new address is free; it writes
 * with retries through CommandExchanges, and in safe change it reads back the new address. It then
 * moves the current address and emits newAddressSent.
 */
#include "AddressChange.h"

#include "CommandExchanges.h"

#include "AddressEntry.h"
#include "LineScan.h"
#include "NewAddress.h"
#include "common/NumberRules.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "monitoring/StatusDecoder.h"

AddressChange::AddressChange(Parameters& params, Communication& comm, CommandView& view, QObject* parent)
    : QObject(parent), params_(params), comm_(comm), view_(view) {}

void AddressChange::cmbChangeAddr_Click(const QString& text) { view_.setAddressText(text); }

void AddressChange::cmbChangeAddr_Change() {
  const QString text = view_.changeAddrText();
  // Accepted text stays in the box without becoming the current address; other text, such as
  // "70000" or "abc", is replaced below.
  if (AddressEntry::listTextAccepted(text)) return;
  // Setting the text raises another change; the same text ends it.
  const QString current = view_.addressText();
  if (text != current) view_.setChangeAddrText(current);
}

void AddressChange::cmdDown_Click() { step(false); }

void AddressChange::cmdUp_Click() { step(true); }

// With no current address the buttons do nothing. Otherwise master mode is turned off in both the
// parameters and the view before polling.
void AddressChange::step(bool up) {
  if (view_.addressText().isEmpty()) return;
  CommandScope scope(comm_);
  params_.MasterMode = false;
  view_.setMasterModeOff();
  // The step stops at 1 and 247, so stepping up from 247 rewrites the same address.
  view_.setAddressText(NumberRules::plainNumber(AddressEntry::stepped(view_.addressText(), up)));

  // The status request goes out StepPolls times before one receive; when the text gives no address
  // byte nothing is sent, but the receive and format detection still run on whatever the buffer
  // holds.
  comm_.CmdCode = Frames::CmdStatus;
  const auto address = NumberRules::addressByte(view_.addressText());
  for (int i = 0; i < StepPolls && address; ++i) comm_.SendCommand(*address, comm_.CmdCode);
  view_.clearModelAndSerial();
  comm_.ReceiveReply();
  DetectReplyFormat(comm_.RxBuf, comm_.RxCount, params_);
}

void AddressChange::cmdChangeAddr_Click() {
  // While params_.g_CmdBusy is nonzero the click neither hides the main window nor asks for the
  // dialog.
  if (params_.g_CmdBusy != 0) return;
  view_.hideMain();
  emit newAddressDialogRequested();
}

QString AddressChange::currentAddressText() const { return view_.addressText(); }

void AddressChange::cmdSend_Click(const QString& newAddressText) {
  CommandScope scope(comm_);
  const double value = AddressEntry::newAddressValue(newAddressText);
  // A value outside 1..247 is refused before anything is sent or received.
  if (!AddressEntry::isValidNewAddress(value)) {
    view_.message(QString::fromLatin1(InvalidText), QString::fromLatin1(InvalidTitle), CommandView::MsgCritical);
    view_.beep();
    return;
  }
  // Whatever is still arriving for the poll sent just before.
  comm_.ReceiveReply();
  const auto current = NumberRules::addressByte(view_.addressText());
  const auto target = NumberRules::toByte(NumberRules::leadingNumber(newAddressText.trimmed()));
  // The detector being changed, as the main window shows it.
  const QString changedSerial = view_.serialText();
  // A shared old address is refused whatever the safe-change setting, when a line scan has been
  // set.
  if (current && sharedAddressRefused(*current)) return;
  // When the target equals the current address the free check is skipped, since the detector being
  // changed would be found there itself.
  if (safeChange_ && current && target && *current != *target && !newAddressIsFree(*target)) return;
  const bool acknowledged = CommandExchanges::writeAddress(comm_, view_.addressText(), newAddressText);
  if (!acknowledged)
    view_.reportTrouble(QStringLiteral("Address change: not acknowledged after %1 attempts").arg(Attempts));
  // The program follows the detector to its new address even unconfirmed:
  // polling there shows at once whether the detector took it.
  if (safeChange_ && target) readBack(*target, changedSerial);
  // The current address moves even when the write was not acknowledged; newAddressSent is emitted
  // only when both addresses convert to bytes.
  const QString newText = NumberRules::plainNumber(value);
  view_.setAddressText(newText);
  view_.setChangeAddrText(newText);
  if (current && target) emit newAddressSent(*current, *target);
}

bool AddressChange::sharedAddressRefused(uint8_t address) {
  // Without a scan, and for any address the scan did not show as a conflict, no recheck is made.
  if (!lineScan_) return false;
  const auto listed = lineScan_->entryAt(address);
  if (!listed || listed->kind != ScanEntry::Kind::Conflict) return false;
  // The advice may have been followed since the scan: one detector left
  // there may be given its own address.
  const auto now = lineScan_->checkAgain(address);
  // The recheck decides: a fresh entry that is no longer a conflict, or none at all, lets the
  // change go on.
  if (!now || now->kind != ScanEntry::Kind::Conflict) return false;
  view_.message(QStringLiteral("Address %1 is shared: %2 answer there, and a new address would move them all "
                               "together.\rTo change it: %3.")
                    .arg(address)
                    .arg(LineScan::answersText(*now), QString::fromLatin1(LineScan::ConflictAdvice)),
                QString::fromLatin1(DialogTitle), CommandView::MsgCritical);
  return true;
}

bool AddressChange::newAddressIsFree(uint8_t address) {
  QString question = CommandExchanges::occupiedSentence(comm_, address);
  // An empty sentence means nothing answered at the address; otherwise only a Yes lets the write
  // go out.
  if (question.isEmpty()) return true;
  question += QStringLiteral("\rGive this detector address %1 all the same?").arg(address);
  return view_.message(question, QString::fromLatin1(DialogTitle), CommandView::MsgYesNoCritical) ==
         CommandView::AnswerYes;
}

void AddressChange::readBack(uint8_t address, const QString& changedSerial) {
  const CommandExchanges::Verdict verdict = CommandExchanges::addressVerdict(comm_, address, changedSerial);
  // A confirmed verdict is shown as information, any other as a critical message.
  view_.message(verdict.text, QString::fromLatin1(DialogTitle),
                verdict.confirmed ? CommandView::MsgInformation : CommandView::MsgCritical);
}

void AddressChange::Form_Unload() { view_.showMain(); }
