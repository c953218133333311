#pragma once

#include "common/Parameters.h"
#include "link/CommTuning.h"

#include <QWidget>
#include <functional>

class Communication;
class FilledShape;
class LineControl;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

// The main window: the detector's address, serial number, model and status,
// the link lamp and the command buttons. Its load step opens the line and
// prepares the program-wide state; from then on the monitoring drives it
// (activated()) and the command buttons carry their handlers.
//
// The window sees every key press of its controls first (shortcuts by
// letter, Esc, F12) and lets the key go on to the focused control.
class frmMain : public QWidget {
  Q_OBJECT

 public:
  // How the program ends at once; the exit code is 0 for the operator's
  // choice, 1 for a failure.
  using EndProgram = std::function<void(int exitCode)>;

  static constexpr const char* InitialTitle = "Vigilis QF Series - D58301Gb";
  static constexpr const char* MessageTitle = "FlameDesk";
  static constexpr const char* PortFailureText = "Check the connection with the COM - terminated program! ";
  static constexpr const char* ExitQuestion = "Are you sure to exit program?";
  static constexpr const char* ExitTitle = "EXIT PROGRAM";

  // Models without a manual BIT: the B key does nothing for them.
  static constexpr uint8_t NoBitFamilies[] = {147, 148, 151};

  frmMain(Parameters& params, Communication& comm, EndProgram endProgram, QWidget* parent = nullptr);

  // Opens the line given to Communication, resets the shared state, loads
  // CommTune.txt, asks the detector for its version, shows the window, fills
  // the address list and loads NetFile.txt. When the line cannot be opened
  // the operator is told, the program is ended and false returned; nothing
  // else of the load runs.
  bool Form_Load();

  CommTuning& tuning() { return tuning_; }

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
  QTimer* Timer1;
  QTimer* Timer2;
  QTimer* Timer3;

 signals:
  // The window became the active window, and once when the load step has
  // shown it: the monitoring starts (again) here.
  void activated();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void previewKey(QKeyEvent* event);
  void Form_KeyPress(QChar key);
  void Form_KeyDown(QKeyEvent* event);
  void cmdE_Click();

  Parameters& params_;
  Communication& comm_;
  CommTuning tuning_;
  EndProgram endProgram_;
  bool loaded_ = false;
  // The activation that follows the load step's show is the one already
  // reported at the end of the load.
  bool firstActivationPending_ = false;
};
