#pragma once

#include "CommandView.h"
#include "common/Parameters.h"

#include <QString>
#include <optional>

class Communication;

// The two firmware version buttons. Each reads its text from the detector
// and shows it in lblVer for three seconds; g_CmdBusy is held meanwhile so
// that BIT, setup and address change do not start in the middle.
class FirmwareVersions {
 public:
  static constexpr int DisplayMs = 3000;

  FirmwareVersions(Parameters& params, Communication& comm, CommandView& view);

  // Primary micro (command 20): only while the link is good.
  void cmdVer_Click();
  // Secondary micro (command 21): three exchanges, no link check.
  void cmdSecVer_Click();

  // The exchanges of the two buttons without their three-second display:
  // each first takes in the status reply in flight, then asks. The text,
  // or nothing when no valid reply came (the buttons then show "No
  // reply"). readPrimary does not look at the link; cmdVer_Click does,
  // with linkGood.
  bool linkGood() const;
  std::optional<QString> readPrimary();
  std::optional<QString> readSecondary();

 private:
  void show(const QString& text);

  Parameters& params_;
  Communication& comm_;
  CommandView& view_;
};
