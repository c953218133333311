#pragma once

#include "commands/LineScan.h"
#include "detector/DetectorSnapshot.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The nightly check of flamedesk-cli: the detectors that should be on a
// line, as a small JSON file, compared with what a scan of the line and a
// status read of each detector found.
//
//   {
//     "first": 1, "last": 20,            optional: the addresses to scan
//     "detectors": [
//       { "address": 3, "model": "QF VA-3", "serial": "1203" },
//       { "address": 17, "comment": "model and serial number not compared" }
//     ]
//   }
//
// Without first and last the scan spans the listed addresses.
namespace LineCheck {

// A list file is a few kilobytes even for a full line.
inline constexpr qint64 MaxFileBytes = 256 * 1024;

struct Listed {
  int address = 0;
  QString model;   // empty: not compared
  QString serial;  // empty: not compared
};

struct LineList {
  QList<Listed> detectors;  // by address
  int first = 0, last = 0;  // the scanned range
};

// The list in a file's bytes; nothing and, in error, why.
std::optional<LineList> parse(const QByteArray& content, QString* error);

// How a status leaves the detector, by the rule the status timeline classes
// statuses with and the faults a BIT ends in (BitTest).
enum class Condition { Normal, Warning, Alarm, Fault, BitFault };
Condition conditionOf(const std::array<uint8_t, 2>& raw, const QString& status);

struct Difference {
  enum class Kind {
    Missing,      // listed; nobody answers
    Unexpected,   // a detector answers that is not listed
    OtherModel,   // another model answers than the one listed
    OtherSerial,  // another serial number answers than the one listed
    Conflict,     // two or more detectors answer at the address
    Refusal,      // the status request is refused with an exception
    NoStatus,     // answered the scan, not the status read after it
    Alarm,
    Warning,
    Fault,
    BitFault,
  };
  Kind kind = Kind::Missing;
  int address = 0;
  QString model, serial;              // what answered
  QString listedModel, listedSerial;  // what the list holds
  QString status, description;        // the status as the program words it
  QString text;                       // the difference in words, after "address N: "
};

QString kindName(Difference::Kind kind);  // "missing", "otherSerial", "bitFault", ...

// found: the scan's entries; statuses: the status read of each detector the
// scan found (an address without one did not answer it). By address, each
// address's identity before its status.
QList<Difference> compare(const LineList& list, const QList<ScanEntry>& found,
                          const QHash<int, std::optional<DetectorSnapshot>>& statuses);

QJsonObject toJson(const Difference& difference);

}  // namespace LineCheck
