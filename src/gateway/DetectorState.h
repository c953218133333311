#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <cstdint>

// What the gateway knows of one detector: the last decoded status reply and
// the link by the three-failure rule. Made on the line's thread, published
// on the main one.
struct DetectorState {
  enum class Link { Unknown, Good, Bad };

  QString line;
  uint8_t address = 0;
  QString model;        // "QF VA-3"; empty before the first reply
  QString serial;       // as the main window shows it
  QString letter;       // received status letter ("N", "W", "G", ...); "D" while disconnected
  int number = 0;       // status number; below 0 while disconnected (no number)
  QString status;       // as the log records it: "T7" for a received "G7"; "D" while disconnected
  QString raw;          // as the detector sent it: "G7"; empty while disconnected
  QString description;  // event description, "Disconnection" while the link is bad
  Link link = Link::Unknown;
  QDateTime time;       // when this state was seen (UTC)
  // Another model or serial answered at this address than before (the line
  // reopened on other detectors, an address given twice): the one before
  // and when the change was seen. Kept for the run; null before any.
  QString previousModel;
  QString previousSerial;
  QDateTime identityChanged;

  // Equal apart from the time: nothing new to publish.
  bool sameAs(const DetectorState& o) const {
    return line == o.line && address == o.address && model == o.model && serial == o.serial &&
           letter == o.letter && number == o.number && status == o.status && raw == o.raw &&
           description == o.description && link == o.link && identityChanged == o.identityChanged;
  }
};

// A status change as the detector log records it: a new (letter, number)
// pair whose letter is an ASCII letter; or (kind Identity) another model or
// serial number answering at the address, in the same ordered stream.
struct StatusChange {
  enum class Kind { Status, Identity };
  Kind kind = Kind::Status;
  QString line;
  uint8_t address = 0;
  QString previous;  // as the log records it; empty at the first reply of the detector
  QString status;    // as the log records it: "T7"
  QString raw;       // as the detector sent it: "G7"
  QString description;
  quint64 sequence = 0;  // 1, 2, ... per detector since the gateway started
  QDateTime time;
  // Identity only: the model and serial now and before.
  QString model;
  QString serial;
  QString previousModel;
  QString previousSerial;
};

struct CommandRequest {
  enum class Kind { Bit, Version, SecondaryVersion };
  QString line;
  uint8_t address = 0;
  Kind kind = Kind::Bit;
  QString id;  // echoed in the result when the request carried one
  // What the sender wrote, echoed in the result as it came: the command
  // word (null when the payload held none) and the id with its JSON type
  // (undefined when there was none).
  QString word;
  QJsonValue idValue = QJsonValue(QJsonValue::Undefined);
  // False for a payload that was no command at all (unknown word, bad
  // JSON): its result names no command the gateway knows.
  bool understood = true;
  // When the sender says it sent the command ("time" in the JSON); null
  // when it did not say.
  QDateTime sentAt;
};

struct CommandResult {
  CommandRequest request;
  bool ok = false;
  QString text;  // the BIT's result, the version text, or why not
  // A BIT only: "passed", "failed" or "unknown" (not seen to end) once the
  // detector took the command; empty when it never ran.
  QString outcome;
  QDateTime time;
};

Q_DECLARE_METATYPE(DetectorState)
Q_DECLARE_METATYPE(StatusChange)
Q_DECLARE_METATYPE(CommandRequest)
Q_DECLARE_METATYPE(CommandResult)
