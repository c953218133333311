#pragma once

#include "DetectorState.h"
#include "commands/CommandView.h"

#include <functional>
#include <optional>

// What BIT and the version reads see of "the main window" when the gateway
// runs them for one detector: its address, its last status letter and its
// link, and a place for their outcome. Message boxes become the result
// text; nobody is asked a question.
class GatewayCommandView : public CommandView {
 public:
  using Outcome = std::function<void(bool ok, const QString& text)>;

  GatewayCommandView(const DetectorState& state, Outcome outcome);

  // True once an outcome has been reported.
  bool answered() const { return answered_; }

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
  void showBitConfirmation(bool visible) override;
  void showVersion(const QString& text, bool visible) override;
  void setMasterModeOff() override {}
  int message(const QString& text, const QString& title, int style) override;
  void beep() override {}
  void reportTrouble(const QString& sentence) override;
  void hideMain() override {}
  void showMain() override {}

 private:
  void report(bool ok, const QString& text);

  DetectorState state_;
  Outcome outcome_;
  bool answered_ = false;
};
