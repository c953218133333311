#include "FaultRule.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<FaultKind, const char*>, 9> Names{{
    {FaultKind::NoAnswer, "noAnswer"},
    {FaultKind::BadCrc, "badCrc"},
    {FaultKind::Exception, "exception"},
    {FaultKind::Truncate, "truncate"},
    {FaultKind::Slow, "slow"},
    {FaultKind::Garbage, "garbage"},
    {FaultKind::Twice, "twice"},
    {FaultKind::Babble, "babble"},
    {FaultKind::Chunked, "chunked"},
}};

}  // namespace

FaultRule FaultRule::of(FaultKind kind) {
  FaultRule r;
  r.kind = kind;
  switch (kind) {
    case FaultKind::Slow:
      r.delayMs = 1000;  // past the program's 0.9 s first-byte time-out
      break;
    case FaultKind::Garbage:
      // After the program has read the answer (150 ms after its first
      // byte), so the stray bytes spoil the next reply.
      r.delayMs = 300;
      r.byteCount = 4;
      break;
    case FaultKind::Babble:
      r.delayMs = 1;
      r.byteCount = 300;  // more than the program's 257-byte receive buffer
      break;
    case FaultKind::Twice:
      r.gapMs = 20;
      break;
    case FaultKind::Chunked:
      // A USB converter's latency timer: 16 ms on the common ones.
      r.gapMs = 16;
      break;
    default:
      break;
  }
  return r;
}

QString faultKindName(FaultKind kind) {
  for (const auto& [k, name] : Names)
    if (k == kind) return QString::fromLatin1(name);
  return {};
}

std::optional<FaultKind> faultKindFromName(const QString& name) {
  for (const auto& [k, n] : Names)
    if (name == QLatin1String(n)) return k;
  return std::nullopt;
}
