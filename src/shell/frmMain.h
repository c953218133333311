#pragma once

#include "commands/AddressChange.h"
#include "commands/CommandView.h"
#include "commands/FirmwareVersions.h"
#include "commands/ManualBit.h"
#include "commands/SetupTable.h"
#include "common/Parameters.h"
#include "common/ProgramName.h"
#include "detector/DetectorLine.h"
#include "link/CommTuning.h"
#include "logging/DetectorLog.h"
#include "logging/LogView.h"
#include "logging/ui/LogViewer.h"
#include "monitoring/LineStatus.h"
#include "monitoring/StatusPoller.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class CommandWindows;
class Communication;
class FilledShape;
class frmAbout;
class LineKeeper;
class LineWork;
class LineControl;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class ClockTimer;
class QToolButton;

// The main window: the detector's address, serial number, model and status,
// the link lamp and the command buttons. Its load step opens the line and
// prepares the program-wide state; from then on it observes the desktop's
// DetectorLine, drawing each snapshot the polling loop produces (through
// StatusPresenter), and each button runs its handler, whose logic lives in
// the command classes (reaching back through CommandView).
//
// The window sees every key press of its controls first (shortcuts by
// letter, Esc, F12) and lets the key go on to the focused control.
class frmMain : public QWidget, public CommandView, public LogView {
  Q_OBJECT

 public:
  // How the program ends at once; the exit code is 0 for the operator's
  // choice, 1 for a failure.
  using EndProgram = std::function<void(int exitCode)>;

  static constexpr const char* InitialTitle = "Vigilis QF Series - D58301Gb";
  static constexpr const char* MessageTitle = ProgramName::Display;
  static constexpr const char* PortFailureText = "Check the connection with the COM - terminated program! ";
  static constexpr const char* ExitQuestion = "Are you sure to exit program?";
  static constexpr const char* ExitTitle = "EXIT PROGRAM";

  // Models without a manual BIT: the B key does nothing for them.

  frmMain(Parameters& params, Communication& comm, EndProgram endProgram, QWidget* parent = nullptr);

  // Opens the line given to Communication, resets the shared state, loads
  // CommTune.txt, asks the detector for its version, shows the window, fills
  // the address list and loads NetFile.txt. When the line cannot be opened
  // the operator is told, the program is ended and false returned; nothing
  // else of the load runs.
  bool Form_Load();
  ~frmMain() override;

  DetectorLine& detectorLine() { return line_; }
  CommTuning& tuning() { return line_.tuning(); }
  StatusPoller& poller() { return line_.poller(); }
  LineWork& lineWork() { return *lineWork_; }

  // CommandView and LogView: the controls as the logic sees them; a method
  // the views share is one method here.
  QString addressText() const override;
  void setAddressText(const QString& text) override;
  QString changeAddrText() const override;
  void setChangeAddrText(const QString& text) override;
  QString statusLetter() const override;
  QString linkText() const override;
  uint32_t lampColor() const override;
  QString modelText() const override;
  QString serialText() const override;
  void clearModelAndSerial() override;
  void showBitConfirmation(bool visible) override;
  void showVersion(const QString& text, bool visible) override;
  void setMasterModeOff() override;
  int message(const QString& text, const QString& title, int style) override;
  void beep() override;
  void reportTrouble(const QString& sentence) override;
  void hideMain() override;
  void showMain() override;
  // LogView only
  QString statusNumber() const override;
  void setLogButtonCaption(const QString& caption) override;
  void setLogLabelText(const QString& text) override;
  void setLogLabelVisible(bool visible) override;
  void setLogLabelBackground(uint32_t bbggrr) override;
  std::optional<QString> inputBox(const QString& prompt, const QString& title, const QString& proposed) override;

  DetectorLog& detectorLog() { return log_; }
  LogViewer& logViewer() { return logViewer_; }

  // The controls, by their design names.
  QToolButton* cmdUp;
  QToolButton* cmdDown;
  QToolButton* cmdSearch;
  QLabel* Label1;
  QLineEdit* txtChooseAddr;
  QLabel* lblSerial;
  QLabel* lblSerNum;
  QLabel* lblType;
  QLabel* lblDetType;
  QLabel* lblSta;
  QLabel* lblDetStatus;
  QLabel* lblDetStatus2;
  QLabel* lblF12;
  QLabel* Label2;
  QComboBox* cmbChangeAddr;
  QToolButton* cmdAboutSoftware;
  QLabel* lblBit;
  QLabel* lblStatusDes;
  QLabel* lblVer;
  QLabel* lblLogOn;
  // Added to the design: the last thing on the line that went wrong.
  QLabel* statusLine;
  LineControl* Line1;
  QToolButton* cmdLog;
  QToolButton* cmdViewLog;
  QToolButton* cmdChangeAddr;
  QToolButton* cmdSetio;
  QToolButton* cmdVer;
  QToolButton* cmdSecVer;
  QToolButton* cmdBIT;
  QToolButton* cmdE;
  QLabel* lblCom;
  FilledShape* Shape1;
  ClockTimer* Timer1;
  ClockTimer* Timer2;
  ClockTimer* Timer3;

 signals:
  // The window was shown by the load step, or shown again after a window
  // that took its place (setup table, new address, log viewer) has closed:
  // the monitoring starts (again) here.
  void activated();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void previewKey(QKeyEvent* event);
  void Form_KeyPress(QChar key);
  void Form_KeyDown(QKeyEvent* event);
  void cmdE_Click();
  void cmdSearch_Click();
  void lblDetStatus_MouseMove();
  void setLetterColours(std::optional<uint32_t> background, std::optional<uint32_t> foreground);
  void addressTextChanged(const QString& text);
  void showStatus(const DetectorSnapshot& snapshot);
  void showLinkGood();
  void showDisconnection();
  void clearStatusLabels();
  void pollFinished(bool success);
  void setBusy(bool busy);

  Parameters& params_;
  Communication& comm_;
  EndProgram endProgram_;
  DetectorLine line_;
  FirmwareVersions versions_;
  ManualBit bit_;
  AddressChange addressChange_;
  SetupTable setupTable_;
  CommandWindows* commandWindows_;
  DetectorLog log_;
  LogViewer logViewer_;
  QPointer<frmAbout> about_;
  LineKeeper* lineKeeper_ = nullptr;
  // The whole line: the scan (F5) and the service report (F7).
  LineWork* lineWork_ = nullptr;
  bool loaded_ = false;
  bool hiddenSinceShown_ = false;
  // Polling ended because the address box was found empty.
  bool stoppedForEmptyAddress_ = false;
  LineStatus lineStatus_;
  bool tuningWasActive_ = false;
  bool busy_ = false;
};
