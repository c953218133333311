#pragma once

#include "CommandView.h"
#include "SetupCodec.h"
#include "SetupWindowView.h"
#include "common/Parameters.h"

#include <QObject>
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
