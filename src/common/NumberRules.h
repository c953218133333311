#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The number rules the operator meets in every text box and settings file.
namespace NumberRules {

// Value of the decimal number at the start of the text (after leading
// blanks), 0 when the text does not start with one: "12abc" is 12, "abc" 0.
double leadingNumber(const QString& text);

// True when the whole text, apart from surrounding blanks, is one decimal
// number ("12", "-5", "2.5", " 7 ", "1e3"). An empty text is not a number.
bool isNumeric(const QString& text);

// Value of a text that passed isNumeric (0 otherwise).
double numericValue(const QString& text);

// Round to the nearest whole number, halves to the even neighbour
// (2.5 -> 2, 3.5 -> 4), as the detector tools always have.
double roundHalfEven(double value);

// Conversion to a byte: rounds half to even and refuses anything outside
// 0..255 (and NaN) instead of failing.
std::optional<uint8_t> toByte(double value);

// The detector address a text stands for: its leading number, as a byte.
std::optional<uint8_t> addressByte(const QString& text);

// One numeric field of a settings file line: leading blanks skipped, the
// number ends at a comma, a blank or the end of the line. Empty or not a
// number gives nothing.
std::optional<double> numericField(const QString& line);

// A number in the plain form the settings files use: no blank, no quotes,
// a decimal point only for a fraction (4000, 1010, 2.5).
QString plainNumber(double value);

}  // namespace NumberRules
