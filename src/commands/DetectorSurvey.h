#pragma once

#include "LineScan.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

class Communication;

// Everything a service report says of one detector that only the detector
// can tell: its status, both firmware versions and its setup registers,
// each with the time the detector said it. Window-free; the caller holds
// polling still (a CommandScope) while it asks. Each exchange gets the full
// 0.9 s for its first byte and ends on silence, as the line scan's do.
struct SurveyedDetector {
  uint8_t address = 0;
  bool answered = false;  // a status reply came from the address
  int32_t modelCode = 0;
  double serialNo = 0;
  bool longLayout = false;
  QString model, serial, status, description;
  std::array<uint8_t, 2> statusPair{};  // the status letter and number as received
  QString primaryVersion, secondaryVersion;
  std::optional<std::array<uint8_t, 8>> setup;  // nothing: the read got no valid reply
  QString setupTrouble;                         // why, as the status line says it
  // When the status reply came (or the status request went unanswered),
  // and when each of the other replies came or was given up on.
  QDateTime at, primaryAt, secondaryAt, setupAt;
  // What the line scan found at the address, when that is all there is to
  // tell: an address conflict or a refusal, which are not asked again, or
  // a detector that no longer answers.
  std::optional<ScanEntry> foundByScan;
};

class DetectorSurvey {
 public:
  explicit DetectorSurvey(Communication& comm) : comm_(comm) {}

  // Status, primary and secondary version, setup.
  SurveyedDetector survey(uint8_t address);
  // An address the scan listed. A detector is asked everything again: a
  // report made minutes after the scan tells the line as it is then, not
  // as the scan saw it.
  SurveyedDetector complete(const ScanEntry& found);

 private:
  bool ask(uint8_t address, uint8_t command);
  void readRest(SurveyedDetector& d);
  static QDateTime now();

  Communication& comm_;
};
