#pragma once

#include "SetupCodec.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class Communication;

// The exchanges of the detector commands, each one request and its reply,
// without a window: the window's handlers and the line's requests both run
// them, so a command's frames and its reading of the reply exist once.
// Callers decide what comes before (a reply in flight taken in, a
// refusal) and what the operator is told.
namespace CommandExchanges {

// What a reply that came to a command said.
struct Answer {
  bool valid = false;      // a reply passed its check (ReceiveReply gave 1)
  bool confirmed = false;  // and it is the answer this command wants
};

// The BIT command (code 17) to address, after RTS has dropped the reply:
// confirmed when the reply carries the command code back.
Answer bit(Communication& comm, uint8_t address);

// One version request (primary or secondary command code); the text of a
// valid reply, cut as that micro's text is cut.
std::optional<QString> version(Communication& comm, uint8_t address, uint8_t command, bool longLayout);

// Registers 1..4: the read request, RTS, the detector's 500 ms, the reply.
// The eight data bytes when a register read reply came; nothing else.
std::optional<std::array<uint8_t, 8>> readSetup(Communication& comm, uint8_t address);

// Up to four setup writes until one is acknowledged; choices is asked
// before each attempt (a window may change meanwhile). True when the
// detector acknowledged.
bool writeSetup(Communication& comm, const std::function<SetupChoices()>& choices);

// After an acknowledged write: the registers read again and compared with
// what was written. Empty when they match; otherwise the operator's
// sentence (what differs, or why it could not be read back).
QString setupReadBack(Communication& comm, const SetupChoices& written);

// The address write, up to four times until the detector echoes it, from
// the current address as typed to the new one as typed.
bool writeAddress(Communication& comm, const QString& currentText, const QString& newText);

// The detector answering a status request at address, decoded aside (the
// caller's own values belong to another detector); nothing when no status
// reply came from there.
struct Occupant {
  QString model, serial;
};
std::optional<Occupant> occupantAt(Communication& comm, uint8_t address);

// Bytes came, but no reply passed its check or it was an exception: two
// detectors answering at once, or a bad line.
bool somethingAnswered(Communication& comm);

// Before an address change: the sentence naming what answers at the new
// address ("Address 5 is taken: ..."), empty when nothing does.
QString occupiedSentence(Communication& comm, uint8_t address);

// After an address change: what answers at the new address, in the
// operator's words, and whether it is the detector that was changed
// (changedSerial; empty: any detector will do).
struct Verdict {
  QString text;
  bool confirmed = false;
};
Verdict addressVerdict(Communication& comm, uint8_t address, const QString& changedSerial);

}  // namespace CommandExchanges
