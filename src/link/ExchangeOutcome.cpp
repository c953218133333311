/*
 * Turns exchange outcomes into the operator's wording and keeps per-address tallies in a fixed
 * table with one row per address byte and one column per outcome.
 */
#include "ExchangeOutcome.h"

QString outcomeText(ExchangeOutcome outcome) {
  switch (outcome) {
    case ExchangeOutcome::Accepted:
      return QStringLiteral("good reply");
    case ExchangeOutcome::TimeOut:
      return QStringLiteral("time-out");
    case ExchangeOutcome::BadCheck:
      return QStringLiteral("bad CRC");
    case ExchangeOutcome::TooLong:
      return QStringLiteral("too long");
    case ExchangeOutcome::Exception:
      return QStringLiteral("exception reply");
    case ExchangeOutcome::LineClosed:
      return QStringLiteral("line closed");
  }
  return QString();
}

QString ExchangeResult::text() const {
  // Only Exception carries a code, so code 2 reads "exception 2"; every other outcome uses the
  // plain wording.
  if (outcome == ExchangeOutcome::Exception) return QStringLiteral("exception %1").arg(exceptionCode);
  return outcomeText(outcome);
}

void ExchangeCounts::add(uint8_t address, ExchangeOutcome outcome) {
  uint32_t& n = counts_[address][static_cast<int>(outcome)];
  // The count stops at UINT32_MAX instead of wrapping to zero.
  if (n != UINT32_MAX) ++n;
}

uint32_t ExchangeCounts::count(uint8_t address, ExchangeOutcome outcome) const {
  // The address is a uint8_t, so it always falls within the 256 rows.
  return counts_[address][static_cast<int>(outcome)];
}

uint32_t ExchangeCounts::total(uint8_t address) const {
  uint32_t sum = 0;
  for (uint32_t n : counts_[address]) sum += n;
  return sum;
}
