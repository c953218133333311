#pragma once

#include "SetupCodec.h"

// What the setup write needs of the setup window: its controls as they
// stand, and the "Burning.." label.
class SetupWindowView {
 public:
  virtual ~SetupWindowView() = default;
  virtual SetupChoices choices() const = 0;
  virtual void showBurning(bool visible) = 0;
  // The window holds a setup loaded from a file: after the write the
  // registers are read back and compared.
  virtual bool readBackWanted() const { return false; }
};
