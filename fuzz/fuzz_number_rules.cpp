// Any text an operator can type or a settings file can hold, through the
// number rules.

#include "common/NumberRules.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const double lead = NumberRules::leadingNumber(text);
  if (!std::isfinite(lead)) std::abort();
  if (NumberRules::isNumeric(text) && !std::isfinite(NumberRules::numericValue(text))) std::abort();
  if (const auto b = NumberRules::toByte(lead)) {
    if (std::fabs(NumberRules::roundHalfEven(lead) - *b) > 0) std::abort();
  }
  (void)NumberRules::addressByte(text);
  if (const auto field = NumberRules::numericField(text)) {
    if (!std::isfinite(*field)) std::abort();
    // The plain form reads back as the same number.
    const auto again = NumberRules::numericField(NumberRules::plainNumber(*field));
    if (!again || (*again != *field && std::fabs(*again - *field) > std::fabs(*field) * 1e-12)) std::abort();
  }
  return 0;
}
