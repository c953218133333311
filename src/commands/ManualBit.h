#pragma once

#include "CommandView.h"
#include "common/Parameters.h"

#include <cstdint>

class Communication;

// The manual built-in test: asks the detector to run its BIT and shows
// "BIT is performed!" for three seconds when the detector confirms the
// command. The test itself, and its outcome, show in the detector's status.
class ManualBit {
 public:
  static constexpr int DisplayMs = 3000;
  static constexpr const char* NoBitText = "No BIT command for this detector model!";
  static constexpr const char* AlarmText = "BIT not allowed within ALARM level!";


  ManualBit(Parameters& params, Communication& comm, CommandView& view);

  void cmdBIT_Click();

 private:
  Parameters& params_;
  Communication& comm_;
  CommandView& view_;
};
