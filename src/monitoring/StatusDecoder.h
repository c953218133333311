#pragma once

#include "common/Parameters.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// What one status reply puts on the main window. The decoders fill it from
// RxBuf; the window applies it.
struct DecodedStatus {
  std::optional<QString> addressText;  // master mode: the detector that answered
  QString letter;                      // caption of the status letter, G/J shown as "T"
  QString number;                      // status number in decimal
  // Looked up with the letter as received, so "G7" finds its description
  // while the label shows "T".
  QString eventCode;
  std::optional<QString> description;  // nothing: no table entry
  std::optional<uint32_t> letterBackground;
  std::optional<uint32_t> letterForeground;  // unchanged when nothing (a warning keeps the alarm's white text)
  double serialNo = 0;
  QString serialText;
  int32_t modelCode = 0;
  QString modelName;
};

namespace StatusDecoder {

using RxBuffer = std::array<uint8_t, 257>;

// A status reply is only used when it holds at least 12 bytes.
bool ReplyLongEnough(int rxCount);

// Long layout when the reply is at least 42 bytes for family 145, 44 for
// 146..148 and 150..153, 49 for any other family.
bool isLongLayout(uint8_t familyByte, int rxCount);

// Long layout: serial in bytes 7..10 little-endian, number 11, letter 12.
// Short layout: serial in bytes 7..8 big-endian, number 9, letter 10.
// Also records the model code, serial number, name and event code in params.
DecodedStatus DecodeStatusLong(const RxBuffer& rx, Parameters& params);
DecodedStatus DecodeStatusShort(const RxBuffer& rx, Parameters& params);

// Byte 0 of any reply: the address of the detector that answered, its own
// also when it was asked at address 0. The traffic monitor names it.
inline uint8_t replyAddress(const RxBuffer& rx) { return rx[0]; }

// Byte 6 of a status reply: the model family (the low byte of the model
// code) in both layouts. The BIT refusal reads it from the last reply.
uint8_t familyByte(const RxBuffer& rx);

// Decodes the status reply in the buffer by the layout its family and
// length select, into a scratch set of values: the scan and the service
// report look at detectors the main window is not polling, whose values
// must stay as they are. longLayout, when given, says which layout it was.
DecodedStatus decodeDetached(const RxBuffer& rx, int rxCount, bool* longLayout = nullptr);

// The colours of the status letter for the letter byte as received: "W"
// on yellow with the text colour left as it was (a warning after an alarm
// keeps its white text), "X" and "A" white on red, anything else black on
// white.
struct LetterColours {
  std::optional<uint32_t> background;
  std::optional<uint32_t> foreground;
};
LetterColours letterColours(uint8_t letterByte);

// The (letter byte, number byte) pair of the layout in use.
std::array<uint8_t, 2> statusPair(const RxBuffer& rx, bool longLayout);

}  // namespace StatusDecoder

// Sets params.LongStatusReply from the reply in the buffer.
void DetectReplyFormat(const StatusDecoder::RxBuffer& rx, int rxCount, Parameters& params);
