#pragma once

#include <QString>
#include <optional>

// Event codes (status letter followed by the status number in decimal) and
// their one-line descriptions, and the hover texts of the status letter.
namespace EventTable {

// Whole-string, case-sensitive match: "N0" is "Normal", "S9" and "S900"
// match nothing.
std::optional<QString> description(const QString& eventCode);

// Hover text for the caption of the status letter label ("D" is
// "Disconnection"); nothing for letters without one.
std::optional<QString> letterHint(const QString& caption);

// Number of codes in the table, for tests of its completeness.
int codeCount();

}  // namespace EventTable
