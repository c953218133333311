#pragma once

#include <array>
#include <cstdint>

// When a status reply is news. Every front end that tells status changes
// (the log record, the gateway's events, the domain's signal) asks here,
// so that they never disagree about what counted as a change.
namespace StatusChangeRule {

using Pair = std::array<uint8_t, 2>;

// A (letter, number) pair other than the last one is a change.
inline bool isChange(const Pair& last, const Pair& next) { return last != next; }

// A change is recorded (and told) when its letter byte is an ASCII letter:
// a reply whose letter position holds anything else carries no status.
inline bool isRecorded(const Pair& pair) {
  const uint8_t c = pair[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace StatusChangeRule
