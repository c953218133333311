#include "Crc.h"

#include <array>

namespace Crc {

uint16_t CrcUpdate(uint16_t& crc, uint8_t b) {
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  return crc;
}

namespace {

// CrcUpdate's eight shifts, done once per byte value: every poll checks a
// reply and builds a request, and the shifts were a tenth of a poll's work.
constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    uint16_t crc = static_cast<uint16_t>(value);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    table[value] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> Table = makeTable();

}  // namespace

uint16_t crc16(const uint8_t* bytes, int count) {
  uint16_t crc = Initial;
  for (int i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ Table[(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

uint16_t crc16(QByteArrayView bytes) {
  return crc16(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

}  // namespace Crc
