#pragma once

#include "CommandView.h"
#include "common/Parameters.h"

#include <QObject>
#include <QString>
#include <optional>

class Communication;
class LineScan;

// The current address by hand (address list, step buttons) and a new
// network address for the connected detector (the new-address dialog).
class AddressChange : public QObject {
  Q_OBJECT

 public:
  static constexpr int Attempts = 4;
  static constexpr int AttemptWaitMs = 500;
  static constexpr int StepPolls = 3;
  static constexpr const char* InvalidText = "Invalid Address.\rChange is not Saved!";
  static constexpr const char* InvalidTitle = "Warning";

  static constexpr const char* DialogTitle = "Set New Address";

  AddressChange(Parameters& params, Communication& comm, CommandView& view, QObject* parent = nullptr);

  // The safe change: before the write, the new address is asked for its
  // status, and a detector found there is named in a Yes/No question (No
  // sends nothing); after the write, the new address is asked again and
  // the serial number compared with the detector that was changed, and
  // the operator is told what answered. Off, the change is the described
  // one, frame for frame.
  void setSafeChange(bool on) { safeChange_ = on; }
  bool safeChange() const { return safeChange_; }

  // The line's last scan. An old address it showed as a conflict is asked
  // again at Set; while two or more still answer there the change is
  // refused, since the write would reach every one of them and they would
  // all move together.
  void setLineScan(LineScan* scan) { lineScan_ = scan; }

  // Main window.
  // An entry of cmbChangeAddr was picked: it becomes the current address.
  void cmbChangeAddr_Click(const QString& text);
  // The operator typed in cmbChangeAddr: a text that is not a number up to
  // 65535 is replaced by the current address. Typing never changes the
  // current address.
  void cmbChangeAddr_Change();
  void cmdDown_Click();
  void cmdUp_Click();
  // Hides the main window and asks for the new-address dialog (signal),
  // unless a version read is running.
  void cmdChangeAddr_Click();

  // New-address dialog.
  // Form_Load: the entry box opens with the current address.
  QString currentAddressText() const;
  // Set: refuses a value outside 1..247 with a message and a beep;
  // otherwise up to four writes until one is echoed, and the new address
  // becomes the current address whether or not the detector answered. The
  // dialog closes after it in either case.
  void cmdSend_Click(const QString& newAddressText);
  // Every way out of the dialog ends here: the main window comes back.
  void Form_Unload();

 signals:
  void newAddressDialogRequested();
  // The set-address request went to the detector at from (acknowledged or
  // not); the current address is now to.
  void newAddressSent(int from, int to);

 private:
  void step(bool up);
  // One status request to the address and its reply; true when the
  // operator may go on.
  bool newAddressIsFree(uint8_t address);
  // True when the last scan and a new look at it find two or more
  // detectors at address; the operator has been told.
  bool sharedAddressRefused(uint8_t address);
  void readBack(uint8_t address, const QString& changedSerial);

  Parameters& params_;
  Communication& comm_;
  CommandView& view_;
  bool safeChange_ = false;
  LineScan* lineScan_ = nullptr;
};
