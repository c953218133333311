#pragma once

#include <QByteArrayView>
#include <cstdint>

// CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF, no final XOR,
// sent low byte first. Written once here; frames, replies and the simulator
// all use it.
namespace Crc {

inline constexpr uint16_t Initial = 0xFFFF;

// Folds one byte into crc, stores the result back and returns it.
uint16_t CrcUpdate(uint16_t& crc, uint8_t b);

uint16_t crc16(QByteArrayView bytes);
uint16_t crc16(const uint8_t* bytes, int count);

}  // namespace Crc
