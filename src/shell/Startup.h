#pragma once

#include "common/Parameters.h"
#include "common/ProgramName.h"
#include "link/LineSettings.h"

#include <QObject>
#include <functional>
#include <memory>

class Communication;
class LineSetup;
class SerialLine;
class SingleInstance;
class frmComsetup;
class frmMain;
class frmOpening;

// The road from the splash to the main window: splash, refusal of a second
// copy, COM dialog, then the main window's load step on the chosen line.
class Startup : public QObject {
  Q_OBJECT

 public:
  using EndProgram = std::function<void(int exitCode)>;

  static constexpr const char* MessageTitle = ProgramName::Display;
  static constexpr const char* SecondCopyText = "Program running in background..";
  static constexpr int SecondCopyExitCode = 1;

  Startup(Parameters& params, Communication& comm, const LineSetup& lineSetup, SingleInstance& instance,
          EndProgram endProgram, QObject* parent = nullptr);
  ~Startup() override;

  // Shows the splash; the rest follows from its timer and the operator.
  void begin();

  frmOpening* splash() const { return splash_.get(); }
  frmComsetup* comSetup() const { return comSetup_.get(); }
  frmMain* mainWindow() const { return mainWindow_.get(); }
  SerialLine* line() const { return line_.get(); }
  // The line settings of this run: LineSettings.ini (as saved in the COM
  // dialog, if it was) under the command line's values.
  const LineSettings& lineSettings() const { return lineSettings_; }
  // What the operator is told once after the main window is up: a line
  // settings file that could not be used, a driver that could not take the
  // direction control. Empty when neither happened.
  QString lineNoticeText() const;

 signals:
  // The main window has been loaded and shown.
  void mainWindowLoaded(frmMain* window);

 private:
  void splashFinished();
  void refuseSecondCopy();
  void connectRequested();
  void reportLineNotices();

  Parameters& params_;
  Communication& comm_;
  const LineSetup& lineSetup_;
  SingleInstance& instance_;
  EndProgram endProgram_;
  std::unique_ptr<frmOpening> splash_;
  std::unique_ptr<frmComsetup> comSetup_;
  std::unique_ptr<SerialLine> line_;
  std::unique_ptr<frmMain> mainWindow_;
  LineSettings lineSettings_;
};
