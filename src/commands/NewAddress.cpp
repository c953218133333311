/*
 * Builds the set-address write from the current and new address texts and sends it, then
 * recognises the detector's echo by its length, function code and register.
 */
#include "NewAddress.h"

#include "common/NumberRules.h"
#include "link/Communication.h"
#include "link/Frames.h"

namespace NewAddress {

bool SendNewAddress(Communication& comm, const QString& currentText, const QString& newText) {
  const auto current = NumberRules::addressByte(currentText);
  const auto target = NumberRules::toByte(NumberRules::leadingNumber(newText.trimmed()));
  // An address that does not parse as a byte means nothing is sent.
  if (!current || !target) return false;
  comm.sendFrame(Frames::setAddressFrame(*current, *target), false);
  return true;
}

bool IsNewAddressAck(const uint8_t* reply, int count) {
  return count == Frames::SetAddressFrameLength && reply[1] == Frames::FunctionWriteSingle && reply[2] == 0 &&
         reply[3] == 0;
}

}  // namespace NewAddress
