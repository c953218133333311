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


  // How a BIT request ended. The refusals with a text have told the
  // operator through the view's message box.
  enum class Outcome {
    Confirmed,     // the detector carried the command code back
    NoBitModel,    // NoBitText: the family has no manual BIT
    InAlarm,       // AlarmText
    Busy,          // a version read is running
    LinkNotGood,   // the lamp is not green
    NoAddress,     // the current address is not a byte
    NoReply,       // no valid reply to the command
    NotConfirmed,  // a valid reply without the command code
  };

  ManualBit(Parameters& params, Communication& comm, CommandView& view);

  void cmdBIT_Click();

  // The request itself, without the three-second confirmation: the button
  // shows that, a tool without a window reports the outcome at once.
  Outcome requestBit();

 private:
  Parameters& params_;
  Communication& comm_;
  CommandView& view_;
};
