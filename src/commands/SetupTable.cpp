#include "SetupTable.h"

#include "SetupCodec.h"

#include "common/Colors.h"
#include "common/NumberRules.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"

SetupTable::SetupTable(Parameters& params, Communication& comm, CommandView& view, QObject* parent)
    : QObject(parent), params_(params), comm_(comm), view_(view) {}

void SetupTable::cmdSetio_Click() {
  if (params_.g_CmdBusy != 0) return;
  CommandScope scope(comm_);
  // The status reply the polling loop has in flight, and anything behind it.
  comm_.ReceiveReply();
  comm_.ReceiveReply();
  if (view_.lampColor() != Colors::Green) return;
  const auto address = NumberRules::addressByte(view_.addressText());
  if (!address) return;
  comm_.SendReadRegisters(*address);
  comm_.waitRtsReleased();
  comm_.WaitMs(ReadWaitMs);
  if (comm_.ReceiveReply() != 1) {
    view_.reportTrouble(QStringLiteral("Setup read: ") + troubleText(comm_.lastExchange()));
    return;
  }
  // A late status reply would otherwise be read as a setup table and could
  // be written back into the detector.
  if (!SetupCodec::IsRegisterReadReply(comm_.RxBuf.data(), comm_.RxCount)) return;

  const SetupWindowState state =
      SetupCodec::FillSetupWindow(SetupRecord::fromReply(comm_.RxBuf.data()), params_.g_ModelCode, params_.g_SerialNo,
                                  view_.addressText(), view_.modelText(), view_.serialText());
  view_.hideMain();
  emit setupWindowRequested(state);
}

bool SetupTable::cmdOK_Click(SetupWindowView& window) {
  CommandScope scope(comm_);
  comm_.CmdCode = Frames::CmdSetup;
  comm_.ReceiveReply();
  window.showBurning(true);
  bool confirmed = false;
  for (int attempt = 0; attempt < Attempts && !confirmed; ++attempt) {
    const SetupChoices choices = window.choices();
    if (const auto frame = SetupCodec::SendSetupFrame(choices)) {
      // 17 bytes are 17.7 ms on the wire; a hold sized for the 14-byte
      // status request before (17 characters) would drop RTS under the
      // last byte, so the hold is sized for this frame.
      comm_.sendFrame(*frame, true, true);
    }
    comm_.WaitMs(AttemptWaitMs);
    confirmed = comm_.ReceiveReply() == 1 && SetupCodec::IsSetupAck(choices.family, comm_.RxBuf.data(), comm_.RxCount);
  }
  window.showBurning(false);
  if (!confirmed) {
    view_.reportTrouble(QStringLiteral("Setup write: not confirmed"));
    view_.message(QString::fromLatin1(NotConfirmedText), QString::fromLatin1(Title), CommandView::MsgCritical);
  }
  return confirmed;
}

void SetupTable::Form_Unload() { view_.showMain(); }
