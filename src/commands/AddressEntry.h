#pragma once

#include <QString>

// The rules for addresses the operator types or steps: the entry box of the
// new-address dialog, the address list of the main window and the step
// buttons. Detector addresses are 1 to 247.
namespace AddressEntry {

inline constexpr double Lowest = 1;
inline constexpr double Highest = 247;
// The address list takes any typed number up to this.
inline constexpr double ListHighest = 65535;
// The dialog's entry box takes no more characters.
inline constexpr int NewAddressMaxLength = 3;

// The entry box after a change: emptied when its value is above 247 or it
// is not a number as a whole; otherwise unchanged ("0", "2.5" and "-5"
// stay: the Set button refuses them).
QString filterNewAddress(const QString& text);

// The value Set works with: the leading number of the text.
double newAddressValue(const QString& text);
bool isValidNewAddress(double value);

// A typed text the address list keeps: a number as a whole, at most 65535.
bool listTextAccepted(const QString& text);

// One step of cmdUp / cmdDown from the current address text: no step at 1
// going down or at 247 going up, and no wrap-around.
double stepped(const QString& currentText, bool up);

}  // namespace AddressEntry
