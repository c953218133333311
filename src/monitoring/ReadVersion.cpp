#include "ReadVersion.h"

#include "common/NumberRules.h"
#include "link/Communication.h"
#include "link/Frames.h"

void ReadVersion(Communication& comm, Parameters& params, const QString& addressText) {
  // A reply still on its way is taken out of the way first.
  comm.ReceiveReply();
  const auto address = NumberRules::addressByte(addressText);
  if (!address) return;
  for (int i = 0; i < 3; ++i) {
    comm.SendCommand(*address, Frames::CmdPrimaryVersion);
    comm.ReceiveReply();
  }
  if (comm.RxCount == 0) return;
  params.LongStatusReply = comm.RxCount >= 43;
}
