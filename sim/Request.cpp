/*
 * Turns a received frame into a Request: it checks the length and the CRC, sorts the frame by its
 * function byte and, for command frames, by its command byte. A name table lets scenario files
 * refer to the kinds in both directions.
 */
#include "Request.h"

#include "link/Frames.h"

#include <array>
#include <utility>

namespace {

// Only the kinds a scenario may name; the catch-alls stay internal.
constexpr std::array<std::pair<RequestKind, const char*>, 7> Names{{
    {RequestKind::Status, "status"},
    {RequestKind::Bit, "bit"},
    {RequestKind::PrimaryVersion, "primaryVersion"},
    {RequestKind::SecondaryVersion, "secondaryVersion"},
    {RequestKind::ReadRegisters, "readRegisters"},
    {RequestKind::SetupWrite, "setupWrite"},
    {RequestKind::AddressWrite, "addressWrite"},
}};

// Every command code not listed here becomes OtherCommand, which no scenario name can reach.
RequestKind commandKind(uint8_t command) {
  switch (command) {
    case Frames::CmdStatus:
      return RequestKind::Status;
    case Frames::CmdBit:
      return RequestKind::Bit;
    case Frames::CmdPrimaryVersion:
      return RequestKind::PrimaryVersion;
    case Frames::CmdSecondaryVersion:
      return RequestKind::SecondaryVersion;
    default:
      return RequestKind::OtherCommand;
  }
}

}  // namespace

std::optional<Request> Request::parse(const QByteArray& frame) {
  // Address, function and the two CRC bytes at the very least; two bytes
  // FF FF would otherwise pass as "the CRC of nothing".
  if (frame.size() < 4 || !Frames::hasValidCrc(frame)) return std::nullopt;
  Request r;
  r.frame = frame;
  r.address = r.byte(0);
  r.function = r.byte(1);
  switch (r.function) {
    case Frames::FunctionCommand:
      // byte() yields 0 past the end, so a command frame of exactly four bytes is sorted by
      // command 0.
      r.command = r.byte(4);
      r.kind = commandKind(r.command);
      break;
    case Frames::FunctionReadHolding:
      r.kind = RequestKind::ReadRegisters;
      break;
    case Frames::FunctionWriteSingle:
      r.kind = RequestKind::AddressWrite;
      break;
    case Frames::FunctionWriteMultiple:
      r.kind = RequestKind::SetupWrite;
      break;
    default:
      r.kind = RequestKind::OtherFunction;
      break;
  }
  return r;
}

// OtherCommand and OtherFunction have no entry in Names, so they get fixed names here;
// requestKindFromName does not accept those names back.
QString requestKindName(RequestKind kind) {
  for (const auto& [k, name] : Names)
    if (k == kind) return QString::fromLatin1(name);
  return kind == RequestKind::OtherCommand ? QStringLiteral("otherCommand") : QStringLiteral("otherFunction");
}

// Exact, case-sensitive match; an unknown name gives nothing.
std::optional<RequestKind> requestKindFromName(const QString& name) {
  for (const auto& [k, n] : Names)
    if (name == QLatin1String(n)) return k;
  return std::nullopt;
}
