#include "Crc.h"

namespace Crc {

uint16_t CrcUpdate(uint16_t& crc, uint8_t b) {
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  return crc;
}

uint16_t crc16(const uint8_t* bytes, int count) {
  uint16_t crc = Initial;
  for (int i = 0; i < count; ++i) CrcUpdate(crc, bytes[i]);
  return crc;
}

uint16_t crc16(QByteArrayView bytes) {
  return crc16(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

}  // namespace Crc
