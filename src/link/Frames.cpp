/*
 * Builds the request frames sent to a detector and judges whether received bytes form a whole
 * reply. Each builder fills a zeroed buffer of fixed length with its body, then calls appendCrc on
 * the last index, which writes the CRC-16 of everything before the final two bytes there, low byte
 * first. hasValidCrc checks that same layout, and isCompleteReply adds a length check keyed on the
 * function byte.
 */
#include "Frames.h"

#include "Crc.h"

#include <QString>

namespace Frames {

void appendCrc(QByteArray& frame, int last) {
  // last must name the high CRC byte and leave room for the low one before it; otherwise the frame
  // is left unchanged.
  if (last < 1 || last >= frame.size()) return;
  // For a 14-byte command frame last is 13, so bytes 0..11 are summed and the CRC lands in bytes
  // 12 and 13.
  const uint16_t crc = Crc::crc16(QByteArrayView(frame.constData(), last - 1));
  frame[last - 1] = static_cast<char>(crc & 0xFF);
  frame[last] = static_cast<char>(crc >> 8);
}

bool hasValidCrc(const uint8_t* bytes, int count) {
  // Fewer than two bytes cannot hold a CRC.
  if (count < 2) return false;
  const uint16_t crc = Crc::crc16(bytes, count - 2);
  return bytes[count - 2] == (crc & 0xFF) && bytes[count - 1] == (crc >> 8);
}

bool hasValidCrc(const QByteArray& frame) {
  return hasValidCrc(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<int>(frame.size()));
}

bool plausibleReplyLength(const uint8_t* bytes, int count) {
  if (count < ExceptionReplyLength) return false;
  const uint8_t function = bytes[1];
  // For function 200, lengths 6 to 11 are not plausible, so a status reply still arriving is not
  // taken as ended.
  if (function == FunctionCommand) return count == ExceptionReplyLength || count >= MinCommandReplyLength;
  // This test comes after the test for 200, which also has the top bit set.
  if (function >= 0x80) return count == ExceptionReplyLength;
  switch (function) {
    case 1:
    case 2:
    case FunctionReadHolding:
    case 4:
      // Byte 2 is the data count. The read frame asks for four registers, so 8 data bytes come
      // back and the reply must be 3 + 8 + 2 = 13 bytes.
      return count == 3 + bytes[2] + 2;
    case 5:
    case FunctionWriteSingle:
    case 15:
    case FunctionWriteMultiple:
      return count == WriteEchoLength;
    default:
      return false;
  }
}

bool isCompleteReply(const uint8_t* bytes, int count) {
  return plausibleReplyLength(bytes, count) && hasValidCrc(bytes, count);
}

bool isCompleteReply(const QByteArray& bytes) {
  return isCompleteReply(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(bytes.size()));
}

QByteArray commandFrame(uint8_t address, uint8_t command) {
  QByteArray f(CommandFrameLength, '\0');
  // Bytes 5..11 are the same in every command frame; only the address and the command code vary.
  const uint8_t body[] = {address, FunctionCommand, 0x09, 0x00, command, 0xD1, 0x5B, 0x05, 0x06, 0x04, 0x07, 0x0E};
  for (int i = 0; i < 12; ++i) f[i] = static_cast<char>(body[i]);
  appendCrc(f, CommandFrameLength - 1);
  return f;
}

QByteArray readRegistersFrame(uint8_t address) {
  QByteArray f(ReadFrameLength, '\0');
  // Start register 1 and count 4, each sent high byte first.
  const uint8_t body[] = {address, FunctionReadHolding, 0x00, 0x01, 0x00, 0x04};
  for (int i = 0; i < 6; ++i) f[i] = static_cast<char>(body[i]);
  appendCrc(f, ReadFrameLength - 1);
  return f;
}

QByteArray setAddressFrame(uint8_t currentAddress, uint8_t newAddress) {
  QByteArray f(SetAddressFrameLength, '\0');
  // The frame goes to the current address and writes the new address into the low byte of register
  // 0.
  const uint8_t body[] = {currentAddress, FunctionWriteSingle, 0x00, 0x00, 0x00, newAddress};
  for (int i = 0; i < 6; ++i) f[i] = static_cast<char>(body[i]);
  appendCrc(f, SetAddressFrameLength - 1);
  return f;
}

QByteArray setupWriteFrame(uint8_t address, const QByteArray& data) {
  QByteArray f(SetupWriteFrameLength, '\0');
  const uint8_t head[] = {address, FunctionWriteMultiple, 0x00, 0x01, 0x00, 0x04, 0x08};
  for (int i = 0; i < 7; ++i) f[i] = static_cast<char>(head[i]);
  // Positions without data stay zero, and data past eight bytes is ignored.
  for (int i = 0; i < 8 && i < data.size(); ++i) f[7 + i] = data[i];
  appendCrc(f, SetupWriteFrameLength - 1);
  return f;
}

// Bytes 01 and C8 give "01 C8".
QString toHex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

}  // namespace Frames
