#pragma once

#include <QString>
#include <cstdint>

class Communication;

// The set-address exchange: a Modbus write of register 0, answered by the
// standard echo of the request.
namespace NewAddress {

// Puts the 8-byte write of the new address (the value of newText, blanks
// removed, rounded half to even) to the detector at the current address on
// the line. Unlike the command frame it has no 5 ms lead, and FrameLen and
// CmdCode stay as they were, so the RTS hold after it follows the frame
// before. Sends nothing and returns false when either address is not a
// byte.
bool SendNewAddress(Communication& comm, const QString& currentText, const QString& newText);

// The reply is the echo: 8 bytes, function 6, register 0x0000. The address
// and the value are not looked at.
bool IsNewAddressAck(const uint8_t* reply, int count);

}  // namespace NewAddress
