#include "VersionText.h"

#include <algorithm>

namespace VersionText {

int startIndex(bool longLayout) { return longLayout ? LongStart : ShortStart; }

QString fromBytes(const uint8_t* reply, int first, int last) {
  QString text;
  for (int i = first; i <= last; ++i) text.append(QChar::fromLatin1(static_cast<char>(reply[i])));
  return text;
}

QString primary(const uint8_t* reply, int count, bool longLayout) {
  return fromBytes(reply, startIndex(longLayout), count - 1 - PrimaryTrailer);
}

QString secondary(const uint8_t* reply, int count, bool longLayout) {
  // The last two bytes of any reply are its CRC, never text.
  return fromBytes(reply, startIndex(longLayout), std::min(SecondaryLastByte, count - 3));
}

}  // namespace VersionText
