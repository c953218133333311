#pragma once

#include "DetectorState.h"
#include "commands/CommandView.h"


// What BIT and the version reads see of "the main window" when the gateway
// runs them for one detector: its address, its last status letter and its
// link. Their exchanges run without the three-second displays of the
// buttons (nobody looks at a label here, and the line would stand still
// meanwhile); what a message box or the status line would have said is
// kept as the result text. Nobody is asked a question.
class GatewayCommandView : public CommandView {
 public:
  explicit GatewayCommandView(const DetectorState& state);

  // The first refusal or trouble told, empty when none.
  const QString& said() const { return said_; }

  QString addressText() const override { return QString::number(state_.address); }
  void setAddressText(const QString&) override {}
  QString changeAddrText() const override { return addressText(); }
  void setChangeAddrText(const QString&) override {}
  QString statusLetter() const override;
  QString linkText() const override;
  uint32_t lampColor() const override;
  QString modelText() const override { return state_.model; }
  QString serialText() const override { return state_.serial; }
  void clearModelAndSerial() override {}
  // The exchanges used here show nothing themselves; the worker reports
  // the confirmation and the version text.
  void showBitConfirmation(bool) override {}
  void showVersion(const QString&, bool) override {}
  void setMasterModeOff() override {}
  int message(const QString& text, const QString& title, int style) override;
  void beep() override {}
  void reportTrouble(const QString& sentence) override;
  void hideMain() override {}
  void showMain() override {}

 private:
  void tell(const QString& text);

  DetectorState state_;
  QString said_;
};
