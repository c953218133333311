#pragma once

#include "commands/SetupCodec.h"
#include "commands/SetupWindowView.h"

// The setup window without a window: it holds a setup as the window would
// show it (read from the detector or loaded from a file) and hands the
// setup write the choices its controls would then hold. The operator
// changes nothing in between; the file says what to write.
class HeadlessSetupWindow : public SetupWindowView {
 public:
  explicit HeadlessSetupWindow(const SetupWindowState& state, bool readBack = true)
      : state_(state), readBack_(readBack) {}

  // What the setup window's controls hold right after it was filled with
  // state: each list shows its entry of that text or, an editable list
  // only, the text itself; a list without the text holds nothing; the
  // lists not on show hold what they held at load (nothing, cmbUVIR its own
  // name).
  static SetupChoices choicesShown(const SetupWindowState& state);

  SetupChoices choices() const override { return choicesShown(state_); }
  void showBurning(bool visible) override { burning_ = burning_ || visible; }
  bool readBackWanted() const override { return readBack_; }

  bool wasBurning() const { return burning_; }

 private:
  SetupWindowState state_;
  bool readBack_;
  bool burning_ = false;
};
