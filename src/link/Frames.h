#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>

// Layouts of the frames exchanged with a detector. Plain values built and
// checked by free functions; the CRC goes in the last two bytes, low first.
//
// Deviations from standard Modbus live here by name:
//  - function 200 is the vendor's 14-byte command frame;
//  - an exception reply (function 128..255 other than 200) counts as no reply.
namespace Frames {

inline constexpr uint8_t FunctionReadHolding = 3;
inline constexpr uint8_t FunctionWriteSingle = 6;
inline constexpr uint8_t FunctionWriteMultiple = 16;
inline constexpr uint8_t FunctionCommand = 200;

inline constexpr int CommandFrameLength = 14;
inline constexpr int ReadFrameLength = 8;
inline constexpr int SetAddressFrameLength = 8;
inline constexpr int SetupWriteFrameLength = 17;

// Command codes carried at offset 4 of the command frame.
inline constexpr uint8_t CmdBit = 0x11;
inline constexpr uint8_t CmdSetup = 0x12;
inline constexpr uint8_t CmdPrimaryVersion = 0x14;
inline constexpr uint8_t CmdSecondaryVersion = 0x15;
inline constexpr uint8_t CmdStatus = 0x20;

// One character on the wire at 9600 baud 8N1 (10 bits), and the silence of
// 3.5 characters that ends an RTU frame.
inline constexpr std::chrono::nanoseconds CharTime{1041667};
inline constexpr std::chrono::nanoseconds FrameEndSilence = CharTime * 7 / 2;

// Reply lengths the program knows for certain.
inline constexpr int ExceptionReplyLength = 5;  // address, function | 0x80, code, CRC
inline constexpr int WriteEchoLength = 8;       // functions 5, 6, 15, 16
// A status reply is only used from this length on; other command replies
// (versions, BIT) are longer.
inline constexpr int MinCommandReplyLength = 12;

// Whether count bytes starting with this address and function byte can be
// a whole reply, by what its function code says about its length:
//  - read replies (functions 1..4): 3 + the byte count in byte 2 + CRC;
//  - write echoes (5, 6, 15, 16): 8 bytes;
//  - exception replies (function 128..255 other than 200): 5 bytes;
//  - the vendor's function 200: 5 bytes (its refusal, which carries the
//    exception bit already) or at least the 12 of a status reply; its
//    length is otherwise not fixed.
// Unknown functions are never plausible, so their reply ends on silence.
bool plausibleReplyLength(const uint8_t* bytes, int count);

// A plausible length with a valid CRC: the reply may end here.
bool isCompleteReply(const uint8_t* bytes, int count);
bool isCompleteReply(const QByteArray& bytes);

// Writes the CRC of bytes 0..last-2 into last-1 (low) and last (high).
void appendCrc(QByteArray& frame, int last);

// True when count >= 2 and the last two of the count bytes are the CRC of
// the ones before them.
bool hasValidCrc(const uint8_t* bytes, int count);
bool hasValidCrc(const QByteArray& frame);

// A reply function the program accepts: 200, or a normal Modbus function
// (below 128). Everything else is an exception reply.
constexpr bool isAcceptedFunction(uint8_t function) { return function == FunctionCommand || function < 128; }

// 14 bytes: address, 200, 9, 0, command, D1 5B 05 06 04 07 0E, CRC.
QByteArray commandFrame(uint8_t address, uint8_t command);

// 8 bytes: read holding registers 1..4.
QByteArray readRegistersFrame(uint8_t address);

// 8 bytes: write single register 0 with the new address.
QByteArray setAddressFrame(uint8_t currentAddress, uint8_t newAddress);

// 17 bytes: write multiple registers 1..4 with the eight setup data bytes.
QByteArray setupWriteFrame(uint8_t address, const QByteArray& eightDataBytes);

QString toHex(const QByteArray& bytes);

}  // namespace Frames
