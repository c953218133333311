#pragma once

#include "commands/SetupCodec.h"
#include "commands/SetupWindowView.h"

#include <QDialog>
#include <QPrinter>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class SetupTable;

// "Setup Table": the detector's setup registers shown with the controls of
// its model family. Opened non-modal while the main window is hidden;
// deletes itself when it closes, and every way out brings the main window
// back.
class frmSetup : public QDialog, public SetupWindowView {
  Q_OBJECT

 public:
  frmSetup(SetupTable& table, const SetupWindowState& state, QWidget* parent = nullptr);

  SetupChoices choices() const override;
  void showBurning(bool visible) override;
  bool readBackWanted() const override { return loadedFromFile_; }

  // Asked for the file to save to (save) or load from; an empty answer
  // cancels. Tests answer without a dialog.
  using FileChooser = std::function<QString(bool save, const QString& suggested)>;
  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

  // Remembered for the life of the window; tests point it at a PDF file.
  QPrinter& printer() { return printer_; }

  QLabel *lblAddr, *lblType, *lblSerial, *lblAddress, *lblDetType, *lblSerNum;
  QLabel *lblSens, *lblHM, *lblDelay, *lblHO, *Label1;
  QComboBox *cmbSens, *cmbSensVN, *cmbSensSingle, *cmbVJ, *cmbVK, *cmbUVIR;
  QComboBox *cmbHeatMode, *cmbDelay, *cmbHeatOn;
  QCheckBox *chkAlarmL, *chkAccOnWarn, *chkAutoBit, *chkAlarmBit, *chkAccBit, *chkEOL;
  QPushButton *cmdExit, *cmdOK, *cmdPrint;
  // Added to the design: the setup copy.
  QPushButton *saveButton, *loadButton;

 public slots:
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Form_Load();
  void FillSetupWindow();
  void cmdOK_Click();
  void cmdExit_Click();
  void cmdPrint_Click();
  void saveButton_Click();
  void loadButton_Click();
  void Form_Unload();

  QComboBox* sensitivityList(SensitivityList which) const;

  SetupTable& table_;
  SetupWindowState state_;
  QPrinter printer_;
  FileChooser chooseFile_;
  bool loadedFromFile_ = false;
  bool writing_ = false;
  bool unloaded_ = false;
};
