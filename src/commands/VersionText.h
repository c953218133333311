#pragma once

#include <QString>
#include <cstdint>

// The firmware version texts carried in a version reply: one character per
// reply byte (Latin-1 for bytes above 127), from byte 9 on, or byte 11 in
// the long reply layout.
namespace VersionText {

inline constexpr int ShortStart = 9;
inline constexpr int LongStart = 11;
// The primary text stops 16 bytes before the end of its reply.
inline constexpr int PrimaryTrailer = 16;
// The secondary text never goes past this byte.
inline constexpr int SecondaryLastByte = 28;

// Shown for three seconds when the command got no valid reply.
inline constexpr const char* NoReply = "No reply";

int startIndex(bool longLayout);

// Bytes start..count-17 of a reply of count bytes; empty when that range is
// empty.
QString primary(const uint8_t* reply, int count, bool longLayout);

// Bytes start..28, cut short before the CRC of a shorter reply: 20
// characters (18 long) from a reply of at least 31 bytes.
QString secondary(const uint8_t* reply, int count, bool longLayout);

// The characters of bytes first..last (both included); empty when last <
// first.
QString fromBytes(const uint8_t* reply, int first, int last);

}  // namespace VersionText
