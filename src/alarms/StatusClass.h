#pragma once

#include "detector/DetectorSnapshot.h"

#include <cstdint>

// The class of a detector's state as the front ends that judge it (the
// register image, the conditions) see it: the status timeline's kind of
// the status, the detector's own test apart, the link's loss above all.
// The values are those of the register image's class register.
namespace StatusClass {

enum class Class : uint16_t {
  Unknown = 0,  // not answered yet
  Normal = 1,
  Warning = 2,
  Fault = 3,
  Alarm = 4,
  CommunicationLost = 5,  // three polls in a row unanswered
  Bit = 6,                // the detector runs its built-in test
};

Class of(const DetectorSnapshot& s);

}  // namespace StatusClass
