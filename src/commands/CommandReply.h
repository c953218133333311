#pragma once

#include <array>
#include <cstdint>

// The reply to a function-200 command frame echoes the frame's layout: the
// command code stands where the request carried it.
namespace CommandReply {

// True when the reply carries command back at offset 4: the detector's
// confirmation of a BIT.
inline bool confirms(const std::array<uint8_t, 257>& rx, uint8_t command) { return rx[4] == command; }

}  // namespace CommandReply
