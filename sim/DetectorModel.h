#pragma once

#include "DetectorStatus.h"
#include "Request.h"
#include "SimClock.h"
#include "StatusScript.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

// Where a detector puts the fields of its status and version replies.
enum class ReplyLayout { Short, Long };

// How a detector acknowledges the setup write (function 16):
//  - Function6: address, 6, register high, register low, first value high,
//    first value low, CRC (for registers 1..4: address 6 00 01 d0 d1);
//  - Function16: address, 16, register high, register low, count high, count
//    low, CRC (address 10 00 01 00 04), the standard Modbus reply.
enum class SetupAckShape { Function6, Function16 };

// One simulated detector: its identity, its reply layout and lengths, its
// firmware texts, its setup registers, its status over time, its BIT, and
// the answer it gives to each request.
//
// Register map as the Modbus functions see it: register 0 holds the
// detector's address, registers 1..4 the eight setup data bytes, high byte
// first.
class DetectorModel {
 public:
  // Long enough that the answer starts after the program has dropped RTS:
  // the longest hold is g_CharTime x (FrameLen + 3) = 4000 x 17 us = 68 ms
  // after the send event, and the 8-byte address write has been on the
  // wire for only 8.3 ms of it, so an answer must come at least 60 ms after
  // a request's last byte to get back whole; 80 ms leaves 20 ms for a
  // late send event on a busy machine.
  static constexpr int DefaultAnswerDelayUs = 80000;
  static constexpr int LongVersionThreshold = 43;
  static constexpr int MinShortStatusLength = 13;       // status letter at 10, CRC at 11..12
  static constexpr int MinLongStatusLength = 15;        // status letter at 12, CRC at 13..14
  static constexpr int MinSecondaryVersionLength = 31;  // text up to byte 28, CRC at 29..30
  static constexpr int MaxReplyLength = 255;

  struct Settings {
    uint8_t address = 1;
    uint8_t family = 144;
    uint8_t variant = 0;
    uint32_t serialNumber = 1001;
    ReplyLayout layout = ReplyLayout::Short;
    // 0: the default length for the layout (see statusLength() etc.).
    int statusLength = 0;
    int primaryVersionLength = 0;
    int secondaryVersionLength = 0;
    QByteArray primaryVersion = "P2.14 11-04-2019";
    QByteArray secondaryVersion = "S1.07 02-03-2019";
    std::array<uint8_t, 8> setup{};
    QList<StatusStep> statusScript;  // empty: "N" 0 for ever
    bool bitSupported = true;
    // Run once in place of the status script after a BIT command.
    QList<StatusStep> bitSteps{{DetectorStatus{'M', 0}, std::chrono::milliseconds(2000)},
                               {DetectorStatus{'E', 0}, std::chrono::milliseconds(2000)}};
    SetupAckShape setupAck = SetupAckShape::Function6;
    // A request kind listed here is always answered with an exception reply
    // carrying this code.
    std::map<RequestKind, uint8_t> exceptions;
    int answerDelayUs = DefaultAnswerDelayUs;
  };

  // The settings of a detector of this family as it leaves the factory:
  // BIT only where the family has one (not 147, 148, 151), the setup
  // acknowledgement the family uses (function 6 shape for 144..152), "M" 0
  // then "E" 0 for two seconds each on a BIT.
  static Settings defaultsFor(uint8_t family, uint8_t variant = 0);

  // The status reply length from which the program reads the long layout.
  static int longStatusThreshold(uint8_t family);

  // Empty when the settings describe a detector the program can read as
  // intended; otherwise the first problem, naming the setting.
  static QString validate(const Settings& settings);

  explicit DetectorModel(const Settings& settings, SimClock clock = steadySimClock());

  const Settings& settings() const { return settings_; }
  uint8_t address() const { return address_; }
  void setAddress(uint8_t address) { address_ = address; }
  int modelCode() const { return settings_.family + 256 * settings_.variant; }
  std::array<uint8_t, 8> setupBytes() const { return setup_; }
  void setSetupBytes(const std::array<uint8_t, 8>& bytes) { setup_ = bytes; }

  int statusLength() const;
  int primaryVersionLength() const;
  int secondaryVersionLength() const;

  DetectorStatus currentStatus() { return script_.current(); }
  StatusScript& script() { return script_; }

  // The reply to a request, or nothing when this detector stays silent. A
  // request to another address is ignored; one to address 0 is answered by
  // the command frame (with this detector's own address in byte 0), while
  // the Modbus writes are carried out without a reply and the read is
  // ignored, as Modbus broadcasts are.
  std::optional<QByteArray> answer(const Request& request);

  QByteArray statusReply(const DetectorStatus& status) const;
  QByteArray versionReply(uint8_t command) const;
  QByteArray exceptionReply(uint8_t function, uint8_t code) const;

  // Requests addressed to this detector (broadcasts included), per kind.
  quint64 requestCount(RequestKind kind) const;
  int bitRuns() const { return bitRuns_; }
  // Changes of the status over time, whether anybody asked or not.
  quint64 statusChanges() { return script_.changes(); }
  // Status replies whose status differs from the previous status reply (the
  // first one counts): what a program logging every change could log.
  quint64 answeredStatusChanges() const { return answeredChanges_; }

 private:
  std::optional<QByteArray> readRegisters(const Request& request) const;
  std::optional<QByteArray> writeSingle(const Request& request, bool broadcast);
  std::optional<QByteArray> writeMultiple(const Request& request, bool broadcast);
  void putIdentity(QByteArray& reply, uint8_t command) const;
  uint16_t registerValue(int reg) const;
  QByteArray finish(QByteArray reply) const;

  Settings settings_;
  uint8_t address_;
  std::array<uint8_t, 8> setup_;
  StatusScript script_;
  std::map<RequestKind, quint64> requests_;
  int bitRuns_ = 0;
  std::optional<DetectorStatus> lastAnswered_;
  quint64 answeredChanges_ = 0;
};
