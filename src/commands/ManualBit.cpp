#include "ManualBit.h"

#include "common/Colors.h"
#include "common/NumberRules.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "monitoring/ModelTable.h"
#include "monitoring/StatusDecoder.h"
#include "CommandExchanges.h"

ManualBit::ManualBit(Parameters& params, Communication& comm, CommandView& view)
    : params_(params), comm_(comm), view_(view) {}

void ManualBit::cmdBIT_Click() {
  CommandScope scope(comm_);
  if (requestBit() != Outcome::Confirmed) return;
  view_.showBitConfirmation(true);
  comm_.WaitMs(DisplayMs);
  view_.showBitConfirmation(false);
}

ManualBit::Outcome ManualBit::requestBit() {
  CommandScope scope(comm_);
  // Byte 6 of the last status reply is the model family. This is looked at
  // before anything is received, so a refusal leaves the status reply in
  // flight to the polling loop.
  if (!ModelTable::hasManualBit(StatusDecoder::familyByte(comm_.RxBuf))) {
    view_.message(QString::fromLatin1(NoBitText), QString(), CommandView::MsgInformation);
    return Outcome::NoBitModel;
  }
  // The status reply the polling loop is waiting for; without this the BIT
  // reply read below would be that status reply.
  comm_.ReceiveReply();
  if (view_.statusLetter() == QLatin1String("A")) {
    view_.message(QString::fromLatin1(AlarmText), QString(), CommandView::MsgOk);
    return Outcome::InAlarm;
  }
  if (params_.g_CmdBusy != 0) return Outcome::Busy;
  if (view_.lampColor() != Colors::Green) return Outcome::LinkNotGood;

  comm_.CmdCode = Frames::CmdBit;
  const auto address = NumberRules::addressByte(view_.addressText());
  if (!address) return Outcome::NoAddress;
  const CommandExchanges::Answer answer = CommandExchanges::bit(comm_, *address);
  if (!answer.confirmed) {
    view_.reportTrouble(QStringLiteral("BIT: ") +
                        (answer.valid ? QStringLiteral("not confirmed") : troubleText(comm_.lastExchange())));
    return answer.valid ? Outcome::NotConfirmed : Outcome::NoReply;
  }
  return Outcome::Confirmed;
}
