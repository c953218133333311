#pragma once

#include "common/MessageStyle.h"
#include "link/ExchangeOutcome.h"

#include <QString>
#include <cstdint>

// What the operator commands need of the main window. The window implements
// it; tests use a recording fake. Everything here is a control of the main
// window or one of its small services; the commands keep no widget.
// "no reply" for a time-out, else the link's reason ("bad CRC", ...): how a
// command's trouble reads in the status line.
inline QString troubleText(const ExchangeResult& result) {
  return result.outcome == ExchangeOutcome::TimeOut ? QStringLiteral("no reply") : result.text();
}

class CommandView {
 public:
  // Style codes of message() (MessageStyle): a button set plus an icon.
  static constexpr int MsgOk = MessageStyle::Ok;
  static constexpr int MsgCritical = MessageStyle::Ok | MessageStyle::Critical;
  static constexpr int MsgYesNoCritical = MessageStyle::YesNo | MessageStyle::Critical;
  static constexpr int MsgInformation = MessageStyle::Ok | MessageStyle::Information;
  // What message() returns for Yes (OK gives AnswerOk, No AnswerNo).
  static constexpr int AnswerYes = MessageStyle::AnswerYes;

  virtual ~CommandView() = default;

  // txtChooseAddr: the current address as the operator sees it.
  virtual QString addressText() const = 0;
  virtual void setAddressText(const QString& text) = 0;

  // The text of the address list cmbChangeAddr (its edit field).
  virtual QString changeAddrText() const = 0;
  virtual void setChangeAddrText(const QString& text) = 0;

  // Caption of lblDetStatus: the detector's status letter.
  virtual QString statusLetter() const = 0;
  // Caption of lblCom ("Good" while the detector answers) and the fill of
  // Shape1 as 0x00BBGGRR (Colors::Green while the link is good).
  virtual QString linkText() const = 0;
  virtual uint32_t lampColor() const = 0;

  // Captions of lblDetType and lblSerNum, and emptying both.
  virtual QString modelText() const = 0;
  virtual QString serialText() const = 0;
  virtual void clearModelAndSerial() = 0;

  // lblBit: shown with "BIT is performed!" or hidden (it keeps its caption).
  virtual void showBitConfirmation(bool visible) = 0;
  // lblVer: shown with text, or hidden keeping the text.
  virtual void showVersion(const QString& text, bool visible) = 0;

  // Master mode was switched off (Parameters::MasterMode is already false):
  // cmdSearch reads "maste&R is OFF" and Timer3 stops.
  virtual void setMasterModeOff() = 0;

  // A modal message box; returns the answer code (6 for Yes). An empty
  // title means the application's own title. A carriage return (character
  // 13) in text starts a new line.
  virtual int message(const QString& text, const QString& title, int style) = 0;
  virtual void beep() = 0;

  // The setup table and the new-address dialog take the main window's
  // place while they are open.
  // A command could not do its work ("Setup read: no reply"). Told in the
  // main window's status line, never in a message box.
  virtual void reportTrouble(const QString& sentence) { (void)sentence; }

  virtual void hideMain() = 0;
  virtual void showMain() = 0;
};
