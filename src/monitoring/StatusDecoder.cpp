/*
 * Turns a status reply buffer into the fields the main window shows, and records the event code,
 * serial number and model code in Parameters as it goes. One decode routine serves both layouts,
 * which differ only in where the serial, number and letter bytes sit and in the serial's width and
 * byte order. isLongLayout picks the layout from the family byte and the reply length.
 * decodeDetached does the same into a throwaway Parameters.
 */
#include "StatusDecoder.h"

#include "EventTable.h"
#include "ModelTable.h"
#include "common/Colors.h"

namespace StatusDecoder {

uint8_t familyByte(const RxBuffer& rx) { return rx[6]; }

namespace {

struct Layout {
  int serialFirst;
  bool serialLittleEndian32;
  int numberIndex;
  int letterIndex;
};

constexpr Layout LongLayout{7, true, 11, 12};
constexpr Layout ShortLayout{7, false, 9, 10};

DecodedStatus decode(const RxBuffer& rx, Parameters& params, const Layout& layout) {
  DecodedStatus d;
  if (params.MasterMode) d.addressText = QString::number(rx[0]);

  const uint8_t c = rx[layout.letterIndex];
  const uint8_t n = rx[layout.numberIndex];
  const QChar received = QChar::fromLatin1(static_cast<char>(c));
  d.letter = (received == 'G' || received == 'J') ? QStringLiteral("T") : QString(received);
  d.number = QString::number(n);
  d.eventCode = QString(received) + d.number;
  params.g_EventCode = d.eventCode;
  d.description = EventTable::description(d.eventCode);

  const LetterColours colours = letterColours(c);
  d.letterBackground = colours.background;
  d.letterForeground = colours.foreground;

  const int s = layout.serialFirst;
  // Computed in double, so four bytes cannot overflow. Bytes 16, 39, 0, 0 at 7..10 give 39·256+16
  // = 10000 in the long layout, and 39, 16 at 7..8 give the same in the short one.
  if (layout.serialLittleEndian32)
    d.serialNo = ((static_cast<double>(rx[s + 3]) * 256 + rx[s + 2]) * 256 + rx[s + 1]) * 256 + rx[s];
  else
    d.serialNo = static_cast<double>(rx[s]) * 256 + rx[s + 1];
  params.g_SerialNo = d.serialNo;
  d.serialText = QString::number(static_cast<qulonglong>(d.serialNo));

  // Byte 5 is high and byte 6 low in both layouts, which is why familyByte reads byte 6: 1 and 145
  // give 401.
  d.modelCode = rx[5] * 256 + rx[6];
  params.g_ModelCode = d.modelCode;
  d.modelName = ModelName(params, d.modelCode);
  return d;
}

}  // namespace

LetterColours letterColours(uint8_t letterByte) {
  if (letterByte == 'W') return {Colors::Yellow, std::nullopt};
  if (letterByte == 'X' || letterByte == 'A') return {Colors::Red, Colors::White};
  return {Colors::White, Colors::Black};
}

bool ReplyLongEnough(int rxCount) { return rxCount >= 12; }

bool isLongLayout(uint8_t family, int rxCount) {
  if (family == 145) return rxCount >= 42;
  // Family 149 and any family outside these ranges needs 49 bytes, so a 44-byte reply of family
  // 149 is taken as short.
  if ((family >= 146 && family <= 148) || (family >= 150 && family <= 153)) return rxCount >= 44;
  return rxCount >= 49;
}

DecodedStatus DecodeStatusLong(const RxBuffer& rx, Parameters& params) { return decode(rx, params, LongLayout); }
DecodedStatus DecodeStatusShort(const RxBuffer& rx, Parameters& params) { return decode(rx, params, ShortLayout); }

std::array<uint8_t, 2> statusPair(const RxBuffer& rx, bool longLayout) {
  const Layout& l = longLayout ? LongLayout : ShortLayout;
  return {rx[l.letterIndex], rx[l.numberIndex]};
}

DecodedStatus decodeDetached(const RxBuffer& rx, int rxCount, bool* longLayout) {
  // The decoders write event code, serial and model into this copy, which is dropped on return.
  Parameters scratch;
  const bool isLong = isLongLayout(familyByte(rx), rxCount);
  if (longLayout) *longLayout = isLong;
  return isLong ? DecodeStatusLong(rx, scratch) : DecodeStatusShort(rx, scratch);
}

}  // namespace StatusDecoder

void DetectReplyFormat(const StatusDecoder::RxBuffer& rx, int rxCount, Parameters& params) {
  params.LongStatusReply = StatusDecoder::isLongLayout(rx[6], rxCount);
}
