#include "NumberRules.h"

#include <cmath>
#include <limits>

namespace NumberRules {
namespace {

bool isBlank(QChar c) { return c == ' ' || c == '\t'; }

// Length of the longest prefix of text (from pos) that is a decimal number:
// optional sign, digits with an optional fraction, optional exponent. Zero
// when no digit is found.
int numberPrefixLength(const QString& text, int pos) {
  const int start = pos;
  const int n = text.size();
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) ++pos;
  int digits = 0;
  while (pos < n && text[pos].isDigit() && text[pos].unicode() < 128) ++pos, ++digits;
  if (pos < n && text[pos] == '.') {
    ++pos;
    while (pos < n && text[pos].isDigit() && text[pos].unicode() < 128) ++pos, ++digits;
  }
  // A sign or a point alone is no number: "-" and "." give 0, while "-.5" counts 3.
  if (digits == 0) return 0;
  if (pos < n && (text[pos] == 'e' || text[pos] == 'E')) {
    int p = pos + 1;
    if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
    int expDigits = 0;
    while (p < n && text[p].isDigit() && text[p].unicode() < 128) ++p, ++expDigits;
    // An exponent without digits is left off: "3e+" counts only 1.
    if (expDigits > 0) pos = p;
  }
  return pos - start;
}

double parse(const QString& text, int pos, int len) {
  bool ok = false;
  const double v = QStringView(text).mid(pos, len).toDouble(&ok);
  // An overflowing text such as "1e999" reads as 0.
  if (!ok || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

double leadingNumber(const QString& text) {
  int pos = 0;
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  const int len = numberPrefixLength(text, pos);
  return len == 0 ? 0 : parse(text, pos, len);
}

bool isNumeric(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  if (numberPrefixLength(t, 0) != t.size()) return false;
  bool ok = false;
  const double v = t.toDouble(&ok);
  return ok && std::isfinite(v);
}

double numericValue(const QString& text) { return isNumeric(text) ? text.trimmed().toDouble() : 0; }

double roundHalfEven(double value) {
  // Not nearbyint(): that follows whatever rounding mode is current.
  if (std::fabs(value - std::trunc(value)) == 0.5) return 2.0 * std::round(value / 2.0);
  return std::round(value);
}

std::optional<uint8_t> toByte(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double r = roundHalfEven(value);
  // Rounding comes first, so 255.4 gives 255, but 255.5 rounds to 256 and is refused.
  if (r < 0 || r > 255) return std::nullopt;
  return static_cast<uint8_t>(r);
}

std::optional<uint8_t> addressByte(const QString& text) { return toByte(leadingNumber(text)); }

std::optional<double> numericField(const QString& line) {
  int pos = 0;
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  int end = pos;
  while (end < line.size() && line[end] != ',' && !isBlank(line[end]) && line[end] != '\r' && line[end] != '\n') ++end;
  const QString field = line.mid(pos, end - pos);
  if (field.isEmpty() || numberPrefixLength(field, 0) != field.size()) return std::nullopt;
  bool ok = false;
  const double v = field.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

QString plainNumber(double value) {
  // Whole values below 1e15 print without a point; others use 15 significant digits, such as 2.5
  // or 1e+20.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return QString::number(static_cast<long long>(value));
  return QString::number(value, 'g', std::numeric_limits<double>::max_digits10 - 2);
}

}  // namespace NumberRules
