/*
 * Applies the address rules through NumberRules: values come from the text's leading number, box
 * filters need the whole text to be numeric, and steps stay between Lowest and Highest.
 */
#include "AddressEntry.h"

#include "common/NumberRules.h"

namespace AddressEntry {

QString filterNewAddress(const QString& text) {
  if (NumberRules::leadingNumber(text) > Highest) return QString();
  if (!NumberRules::isNumeric(text)) return QString();
  return text;
}

double newAddressValue(const QString& text) { return NumberRules::leadingNumber(text); }

bool isValidNewAddress(double value) { return value >= Lowest && value <= Highest; }

bool listTextAccepted(const QString& text) {
  return NumberRules::isNumeric(text) && NumberRules::numericValue(text) <= ListHighest;
}

// "12" gives 13 up and 11 down; a text below 1, such as "0", stays going down but goes to 1 going
// up.
double stepped(const QString& currentText, bool up) {
  const double value = NumberRules::leadingNumber(currentText);
  if (up) return value < Highest ? value + 1 : value;
  return value > Lowest ? value - 1 : value;
}

}  // namespace AddressEntry
