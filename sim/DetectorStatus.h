#pragma once

#include <chrono>
#include <cstdint>

// What a detector reports in its status reply: a letter ("N", "W", "A", ...)
// and a number; together they form the event code ("N0", "A7").
struct DetectorStatus {
  char letter = 'N';
  uint8_t number = 0;

  friend bool operator==(const DetectorStatus&, const DetectorStatus&) = default;
};

// One step of a status script: the status held for a while.
struct StatusStep {
  DetectorStatus status;
  std::chrono::milliseconds duration{1000};

  friend bool operator==(const StatusStep&, const StatusStep&) = default;
};
