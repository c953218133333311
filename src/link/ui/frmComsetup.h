#pragma once

#include "common/Platform.h"
#include "link/ComPortSetting.h"
#include "link/LineSettings.h"
#include "link/PortDirectory.h"

#include <QDialog>
#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

// "COM setup": the operator picks the port number before the main window
// exists. Connect (or Enter) hides the dialog and asks for the main window;
// Cancel (or Esc, or the close control) ends the program at once. The
// dialog stays loaded while the program runs, so PortNo() stays readable.
// When this user may not open the numbered port, the dialog says so below
// the buttons and names what fixes it on this system.
class frmComsetup : public QDialog {
  Q_OBJECT

 public:
  using EndProgram = std::function<void()>;

  // What the dialog asks of the system: its serial ports and who may open
  // a device. A test gives its own.
  struct System {
    std::function<QList<PortDirectory::Port>()> ports = PortDirectory::ports;
    std::function<Platform::DeviceAccess(const QString& device)> access = Platform::deviceAccess;
  };

  static constexpr int Width = 320;
  // Without the access advice; with it the dialog grows to fit the advice
  // below the buttons.
  static constexpr int Height = 140;

  // portFile: CommPortNo.txt. lineNote: when the number does not decide the
  // line (a simulated line, a device given by path), what is used instead;
  // empty to show the device each number opens on this system.
  frmComsetup(const QString& portFile, const QString& lineNote, EndProgram endProgram, QWidget* parent = nullptr);

  uint8_t PortNo() const { return setting_.PortNo(); }
  // Why CommPortNo.txt could not be written last time; empty when it was.
  QString portFileError() const { return setting_.writeError(); }

  void reject() override;

  // Replaces the system the dialog asks and shows the number again.
  void setSystem(System system);

  // What the "Line..." button's dialog starts from; the data folder's
  // LineSettings.ini until one is given.
  void setLineSettings(const LineSettings& settings) { lineSettings_ = settings; }
  const LineSettings& lineSettings() const { return lineSettings_; }
  // Opens the "Line Settings" dialog (the "Line..." button).
  void cmdLine_Click();

 signals:
  // Connect: the main window is to be loaded now.
  void connectRequested();
  // The operator saved new line settings.
  void lineSettingsSaved(const LineSettings& settings);

 private:
  void Form_Load();
  void cmbComNumber_Change(const QString& text);
  void cmbComNumber_Click(int index);
  void OKButton_Click();
  void CancelButton_Click();
  void showDevice();
  void showAdvice(const QString& advice);

  System system_;
  ComPortSetting setting_;
  QString lineNote_;
  EndProgram endProgram_;
  QComboBox* cmbComNumber;
  QPushButton* OKButton;
  QPushButton* CancelButton;
  QPushButton* lineButton;
  LineSettings lineSettings_;
  QLabel* Label1;
  QLabel* lblDevice;
  QLabel* lblAccess;
};
