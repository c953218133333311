#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// The kinds of request a detector tells apart. The command frame (function
// 200) carries its kind in the command code; the Modbus functions 3, 6 and
// 16 are the register read, the address write and the setup write.
enum class RequestKind {
  Status,
  Bit,
  PrimaryVersion,
  SecondaryVersion,
  OtherCommand,
  ReadRegisters,
  SetupWrite,
  AddressWrite,
  OtherFunction,
};

// A frame that arrived whole (at least four bytes and a correct CRC), with
// what the detectors need to know about it.
struct Request {
  RequestKind kind = RequestKind::OtherFunction;
  uint8_t address = 0;
  uint8_t function = 0;
  uint8_t command = 0;  // command frames only
  QByteArray frame;

  // Nothing for a frame that is too short to be one or fails its CRC.
  static std::optional<Request> parse(const QByteArray& frame);

  uint8_t byte(int i) const { return i < frame.size() ? static_cast<uint8_t>(frame[i]) : 0; }
  uint16_t word(int i) const { return static_cast<uint16_t>(byte(i) << 8 | byte(i + 1)); }
};

// Names used by scenario files: "status", "bit", "primaryVersion",
// "secondaryVersion", "readRegisters", "setupWrite", "addressWrite".
QString requestKindName(RequestKind kind);
std::optional<RequestKind> requestKindFromName(const QString& name);
