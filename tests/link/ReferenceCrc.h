#pragma once

#include <QByteArray>
#include <cstdint>

// A second, deliberately plain CRC-16/MODBUS for the tests, so that expected
// frames are not computed by the code they check: one bit at a time, least
// significant bit first, reflected polynomial 0xA001, start 0xFFFF.
namespace ReferenceCrc {

inline uint16_t of(const QByteArray& bytes) {
  uint16_t crc = 0xFFFF;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) {
      const bool feedback = ((crc ^ (byte >> bit)) & 1) != 0;
      crc >>= 1;
      if (feedback) crc ^= 0xA001;
    }
  }
  return crc;
}

// The body followed by its CRC, low byte first.
inline QByteArray framed(const QByteArray& body) {
  const uint16_t crc = of(body);
  return body + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

inline QByteArray framedHex(const char* hexBody) { return framed(QByteArray::fromHex(hexBody)); }

}  // namespace ReferenceCrc
