#pragma once

#include "link/LinePeer.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstdint>

// One detector whose every answer the test controls: status, BIT, the two
// version replies, the register read, the setup write with either
// acknowledgement shape, and the address write. It records every frame that
// got across the wire.
class TestDetector : public LinePeer {
 public:
  enum class SetupAck { Function6, Function16, None };

  uint8_t address = 1;
  uint8_t family = 144;
  uint8_t variant = 0;
  uint16_t serial = 12345;
  char letter = 'N';
  uint8_t number = 0;
  int statusLength = 20;  // short layout
  int primaryLength = 40;
  int secondaryLength = 31;
  QByteArray primaryText = "P2.14 11-04-2019";
  QByteArray secondaryText = "S1.07 02-03-2019 rev";
  std::array<uint8_t, 8> setup{};
  SetupAck setupAck = SetupAck::Function6;
  bool answerStatus = true;
  bool answerBit = true;
  uint8_t bitEcho = 0x11;  // byte 4 of the BIT reply
  bool bitReplyBadCrc = false;
  bool answerVersions = true;
  bool answerRead = true;
  bool answerReadWithStatus = false;
  bool echoAddressWrite = true;
  bool silent = false;
  // Well after the RTS hold (17 characters of 1 ms after the send event),
  // so that no answer is cut by our own transmitter.
  int answerDelayUs = 25000;

  QList<QByteArray> frames;

  QList<Answer> onFrame(const QByteArray& frame) override;

  QByteArray statusReply() const;
  // Command code at 4, the text from byte 9 (textStart), '#' elsewhere.
  QByteArray versionReply(uint8_t command, int length, int textStart = 9) const;
  QByteArray readReply() const;

  int countCommands(uint8_t command) const;
  QList<QByteArray> framesWithFunction(uint8_t function) const;
};
