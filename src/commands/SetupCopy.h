#pragma once

#include "SetupCodec.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// A detector's setup table kept in a small JSON file, to be loaded onto
// another detector of the same family. The four registers are what gets
// written; the words beside them say what they mean as the setup window
// shows it, for the technician who opens the file and for the headless
// tool, which reads and writes the same file:
//
//   {
//     "format": "flamedesk-setup", "version": 1,
//     "family": 144, "familyName": "QF VA",
//     "model": "QF VA-3", "modelCode": 656, "serial": "1203", "address": "3",
//     "saved": "2024-05-17T14:03:07",
//     "registers": [17696, 1, 1, 10],
//     "setup": { "sensitivity": "45", "delay": "3", "heatMode": "AUTO",
//                "heatOn": "10", "alarmLatch": true, ... }
//   }
namespace SetupCopy {

inline constexpr const char* Format = "flamedesk-setup";
inline constexpr int Version = 1;

struct File {
  uint8_t family = 0;
  int32_t modelCode = 0;
  QString model, serial, address;
  QDateTime saved;
  // Registers 1..4, high byte first: the eight setup data bytes.
  std::array<uint8_t, 8> data{};
};

// "QF VA" for 144, "QD WC" for 113, "family 99" for a byte no family has.
QString familyName(uint8_t family);

// The setup in words for the data bytes of a detector of this model code
// (and serial number, which picks the VH and VJ lists).
struct Words {
  QString sensitivity, delay, heatMode, heatOn;
  bool alarmLatch = false, accessoryRelayOnWarning = false, automaticBit = false, alarmOnManualBit = false,
       accessoryRelayOnManualBit = false, accessoryRelayAsEol = false;
  bool operator==(const Words&) const = default;
};
Words words(const std::array<uint8_t, 8>& data, int32_t modelCode, double serialNo);

QByteArray toJson(const File& file, double serialNo);

// The file, or why it is not one: "not a setup file (...)", "damaged: ...".
struct Read {
  std::optional<File> file;
  QString error;
};
Read fromJson(const QByteArray& json);

// Why a file of one family is not loaded onto a detector of another: names
// both.
QString familyRefusal(uint8_t fileFamily, uint8_t detectorFamily);

std::array<uint8_t, 8> toData(const QByteArray& eightBytes);
SetupRecord record(const std::array<uint8_t, 8>& data);

}  // namespace SetupCopy
