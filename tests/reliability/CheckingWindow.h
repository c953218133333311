#pragma once

#include "commands/CommandView.h"
#include "commands/SetupCodec.h"
#include "common/Colors.h"
#include "logging/LogView.h"
#include "monitoring/MonitorView.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <array>

class Communication;
class WireWitness;

// What a detector on the test line really is, as the simulator was told.
struct DetectorTruth {
  int32_t modelCode = 0;  // family byte plus 256 times the variant
  double serialNo = 0;
  QString model;            // as lblDetType must show it
  bool longLayout = false;  // where the status letter and number stand
  QSet<QString> statuses;   // event codes its script can answer ("N0", "A7")
  QSet<QString> versions;   // version texts lblVer may show
  std::array<uint8_t, 8> setup{};
};

// The main window as the polling loop, the commands and the log see it,
// keeping its labels the way the real ones would. Every time something is
// put on a label it is checked against the simulator's truth: a status must
// come from a whole, valid frame a detector sent (the witness saw it), and
// serial number, model, status, version text and setup table must be that
// detector's own. Each breach is written to `wrong`; a test passes only with
// `wrong` empty.
class CheckingWindow : public MonitorView, public CommandView, public LogView {
 public:
  // Without a witness (detectors in another process) a status is checked
  // against the detector's truth only.
  CheckingWindow(const Communication& comm, const WireWitness* witness);

  void addDetector(uint8_t address, const DetectorTruth& truth) { truths_[address] = truth; }
  const DetectorTruth* truthFor(uint8_t address) const;

  // The end of a polling cycle: the lamp must follow the failure rule (red
  // from the third consecutive failure of this address, green after a
  // success, unchanged in between).
  void cycleEnded(bool success, uint8_t address);
  // The setup window was asked for with this content.
  void setupWindowOpened(const SetupWindowState& state);

  QStringList wrong;
  int statusesShown = 0;
  // Changes of the status (received letter and number) from one status
  // shown to the next, where the letter is an ASCII letter: the records the
  // log must have received.
  int changesShown = 0;
  QString lastShownCode;
  int setupWindows = 0;
  int cyclesChecked = 0;
  int redCycles = 0;
  QStringList messages;  // every message box, command and log alike

  // Labels as the real window would hold them.
  QString address = "1";
  QString changeAddr = "1";
  QString letter = "D", number = "D", description, serial, model, link;
  uint32_t lamp = Colors::White;
  QString title;
  bool versionVisible = false;
  QString versionText;
  bool bitVisible = false;
  bool mainVisible = true;
  QString logButton = "start &Log";
  QString logPeriodAnswer = "1";

  // MonitorView
  QString addressText() const override { return address; }
  void setAddressText(const QString& text) override { address = text; }
  void showStatus(const DecodedStatus& status) override;
  void showLinkGood() override;
  void showDisconnection() override;
  void clearStatusLabels() override;
  void setTitle(const QString& t) override { title = t; }
  void setTuningLabelVisible(bool) override {}

  // CommandView
  QString changeAddrText() const override { return changeAddr; }
  void setChangeAddrText(const QString& text) override { changeAddr = text; }
  QString statusLetter() const override { return letter; }
  QString linkText() const override { return link; }
  uint32_t lampColor() const override { return lamp; }
  QString modelText() const override { return model; }
  QString serialText() const override { return serial; }
  void clearModelAndSerial() override;
  void showBitConfirmation(bool visible) override;
  void showVersion(const QString& text, bool visible) override;
  void setMasterModeOff() override {}
  int message(const QString& text, const QString& title, int style) override;
  void beep() override {}
  void hideMain() override { mainVisible = false; }
  void showMain() override { mainVisible = true; }

  // LogView
  QString statusNumber() const override { return number; }
  void setLogButtonCaption(const QString& caption) override { logButton = caption; }
  void setLogLabelText(const QString&) override {}
  void setLogLabelVisible(bool) override {}
  void setLogLabelBackground(uint32_t) override {}
  std::optional<QString> inputBox(const QString&, const QString&, const QString&) override { return logPeriodAnswer; }

 private:
  QByteArray lastReply() const;

  const Communication& comm_;
  const WireWitness* witness_;
  QHash<uint8_t, DetectorTruth> truths_;
  QHash<uint8_t, int> failures_;
  uint32_t lampAfterLastCycle_ = Colors::White;
};
