#pragma once

#include "CommandView.h"
#include "SetupCodec.h"
#include "SetupCopy.h"
#include "SetupWindowView.h"
#include "common/Parameters.h"

#include <QObject>
#include <array>
#include <cstdint>
#include <optional>

class Communication;

// Reading the detector's setup table into the setup window and writing it
// back. The window itself only holds the controls.
class SetupTable : public QObject {
  Q_OBJECT

 public:
  static constexpr int ReadWaitMs = 500;
  static constexpr int Attempts = 4;
  static constexpr int AttemptWaitMs = 500;
  static constexpr const char* Title = "Setup Table";
  static constexpr const char* NotConfirmedText = "The detector did not confirm the new setup.";
  static constexpr const char* CopyTitle = "Setup Copy";

  SetupTable(Parameters& params, Communication& comm, CommandView& view, QObject* parent = nullptr);

  // cmdSetio: reads registers 1..4; on a valid answer hides the main window
  // and asks for the setup window (signal) filled from it.
  void cmdSetio_Click();

  // What one register read gave: the window's contents and the eight data
  // bytes as the detector holds them.
  struct Read {
    SetupWindowState state;
    std::array<uint8_t, 8> data{};
  };
  // The read of cmdSetio_Click after it has taken in the replies in
  // flight: only while the link is good; nothing when no register read
  // reply came (the status line is told why).
  std::optional<Read> readSetup();

  // Set (cmdOK or F3): up to four writes until the detector confirms one.
  // True when it did: the window closes. False after the operator was told
  // that it did not: the window stays open with the operator's choices.
  bool cmdOK_Click(SetupWindowView& window);

  // Every way out of the setup window ends here: the main window comes
  // back.
  void Form_Unload();

  // Save...: the window's choices (what Set would write) as a setup file.
  // False after the operator was told why it could not be written.
  bool saveCopy(const QString& path, const SetupWindowState& shown, const SetupChoices& choices);
  // A setup file as Load... reads it, or why it cannot be used (the
  // system's reason, "not a setup file (...)", "damaged: ...").
  static SetupCopy::Read readCopy(const QString& path);
  // Load...: the file's setup for the window to show, or nothing after the
  // operator was told why not (not a setup file, damaged, another family).
  std::optional<SetupWindowState> loadCopy(const QString& path, const SetupWindowState& shown);

 signals:
  void setupWindowRequested(const SetupWindowState& state);

 private:
  void readBack(const SetupChoices& written);

  Parameters& params_;
  Communication& comm_;
  CommandView& view_;
};
