#pragma once

#include "DetectorSnapshot.h"
#include "commands/DetectorSurvey.h"
#include "commands/LineScan.h"
#include "commands/SetupCodec.h"
#include "link/ExchangeOutcome.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// What a front end asks of one detector on a line. A request runs between
// two polls as whole exchanges: its own request frames and their own
// replies, nothing taken from or left to the polling loop.
struct DetectorRequest {
  enum class Kind {
    Status,            // one status read; the snapshot follows it
    Bit,               // the BIT command, decided on the snapshot
    PrimaryVersion,    // the primary micro's firmware text
    SecondaryVersion,  // the secondary micro's firmware text
    SetupRead,         // registers 1..4
    SetupWrite,        // registers 1..4, confirmed, then read back
    AddressChange,     // a new network address, then asked there
    Scan,              // who answers at the addresses address..lastAddress
    Survey,            // status, both versions and setup, each with its time
  };

  Kind kind = Kind::Status;
  uint8_t address = 0;
  // SetupWrite: what the setup window's controls would hold; the frame is
  // built from them as Set builds it.
  SetupChoices setupChoices;
  // SetupWrite: read the registers back after the write and compare.
  bool readBack = true;
  // AddressChange: the new address (1..247).
  uint8_t newAddress = 0;
  // AddressChange: refuse when something answers at the new address.
  bool refuseOccupied = true;
  // Scan: the last address of the range (address is the first), and the
  // short wait for an empty address; 0 keeps the scan's own.
  uint8_t lastAddress = 0;
  int waitMs = 0;
  // Survey: what the scan listed at the address; a conflict or a refusal
  // is not asked again, a detector is asked everything again.
  std::optional<ScanEntry> scanned;
  // The caller's own tag, handed back in the result.
  QString id;

  static QString kindName(Kind kind);
};

// How a request ended, as a value: nothing was shown to anybody.
struct DetectorResult {
  enum class Outcome {
    Done,      // the detector did what was asked (text: its words)
    Refused,   // refused before anything was sent, or by the detector (text: why)
    NoAnswer,  // no valid reply (text: why; exchange: the link's record)
    Differs,   // done, but what was read back is not what was written
  };

  DetectorRequest request;
  Outcome outcome = Outcome::NoAnswer;
  QString text;
  // The last exchange of the request; for Refused before sending, an empty
  // record.
  ExchangeResult exchange;
  // The detector as known when the request ended.
  DetectorSnapshot snapshot;
  // SetupRead: the registers and the setup window's decoding of them.
  std::array<uint8_t, 8> setupData{};
  std::optional<SetupWindowState> setup;
  // Scan: what answered, sorted by address, and whether the scan ran to
  // its end (not stopped).
  QList<ScanEntry> found;
  bool complete = false;
  // Survey: the detector as it told it.
  std::optional<SurveyedDetector> survey;
  QDateTime time;

  bool ok() const { return outcome == Outcome::Done; }
};

Q_DECLARE_METATYPE(DetectorRequest)
Q_DECLARE_METATYPE(DetectorResult)
