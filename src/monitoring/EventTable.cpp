/*
 * Maps event codes to one-line descriptions, and status-letter captions to hover texts. The code
 * table is a hash built once from rows in which one description can serve several blank-separated
 * codes. description and codeCount both go through table(), so whichever is called first builds
 * the hash and later calls reuse it. The hints live in a separate fixed hash. Both lookups match
 * the whole string exactly and give an empty optional on a miss.
 */
#include "EventTable.h"

#include <QHash>

namespace EventTable {
namespace {

// One description shared by every code listed in codes.
struct Row {
  const char* codes;  // blank-separated
  const char* text;
};

// The wording is the detectors' own and is shown exactly as listed.
constexpr Row Rows[] = {
    {"S90", "Startup"},
    {"S91", "E2PROM Parameters restoration"},
    {"S92", "Restore from wrong voltage"},
    {"S93", "Operation fail"},
    {"V81", "Wrong 5V"},
    {"V82", "Wrong 16V"},
    {"V83", "Wrong VIN"},
    {"P71", "Flash CRC fail"},
    {"P72", "E2PROM CRC fail"},
    {"P73", "Setup CRC fail"},
    {"P74", "RAM CRC fail"},
    {"B0 B7", "Automatic BIT"},
    {"F31", "Sensor 4.5 circuit failure"},
    {"F32", "Sensor 5 circuit failure"},
    {"F33", "Sensor 4 circuit failure"},
    {"F34", "Sensor 4.4 circuit failure"},
    {"F35", "Noisy sensor 4.5 circuit"},
    {"F36", "Noisy sensor 5 circuit fail"},
    {"F37", "Noisy sensor 4 circuit fail"},
    {"F38", "Wrong offset voltage"},
    {"F39", "4-20mA communication error"},
    {"F40", "12V circuit failure"},
    {"F41", "Constant UV tube pulse"},
    {"F42", "Breakthrough UV tube"},
    {"F43", "Wrong high voltage"},
    {"F44", "IR sensor circuit fault"},
    {"F45", "IR sensor circuit shortcut"},
    {"F46", "IR sensor circuit stuck at 1 (constant 5V)"},
    {"F47", "Constantly high IR signal"},
    {"G0 G7 G8 G9", "Temperature gradient"},
    {"K0 K7 K8 K9", "Fast temperature gradient"},
    {"N0", "Normal"},
    {"N1", "Constant external BIT"},
    {"N3", "4-20mA circuit fail"},
    {"N7", "Relay failure"},
    {"N8", "BIT fault"},
    {"N9", "BIT lamp failure"},
    {"M0 M7 M8", "Manual BIT"},
    {"E0 E7 E8 E9", "END of manual BIT"},
    {"I0 I7 I8", "IR level"},
    {"U0 U7 U8", "UV level"},
    {"W0 W8 W9", "Warning"},
    {"A0 A7 A8 A9", "Alarm"},
    {"L0 L7 L8 L9", "Latch"},
    {"X0 X7 X8 X9", "Explosion"},
    {"Z0 Z7 Z8 Z9", "Benzene"},
};

// The static is built on the first call only. Each code of a row becomes its own key, so the row
// "B0 B7" gives the keys "B0" and "B7" with the same text. Codes are split on single blanks.
// insert replaces, so a code listed in two rows would keep the later row's text.
const QHash<QString, QString>& table() {
  static const QHash<QString, QString> t = [] {
    QHash<QString, QString> h;
    for (const Row& r : Rows)
      for (const QString& code : QString::fromLatin1(r.codes).split(' ')) h.insert(code, QString::fromLatin1(r.text));
    return h;
  }();
  return t;
}

}  // namespace

std::optional<QString> description(const QString& eventCode) {
  const auto it = table().constFind(eventCode);
  if (it == table().constEnd()) return std::nullopt;
  return *it;
}

// Case-sensitive: "f" has a hint, while "F" has none and gives nothing.
std::optional<QString> letterHint(const QString& caption) {
  static const QHash<QString, QString> hints = {
      {"A", "Alarm"},
      {"B", "BIT"},
      {"C", "IR Calibration state"},
      {"D", "Disconnection"},
      {"E", "End of manual BIT"},
      {"f", "BIT fault"},
      {"M", "Manual BIT"},
      {"N", "Normal"},
      {"P", "Parameters fault"},
      {"S", "start up"},
      {"V", "Low voltage"},
      {"W", "Warning"},
      {"X", "Explosion"},
      {"Z", "Benzene"},
  };
  const auto it = hints.constFind(caption);
  if (it == hints.constEnd()) return std::nullopt;
  return *it;
}

// Counts distinct codes, not rows: the row "G0 G7 G8 G9" alone adds four.
int codeCount() { return static_cast<int>(table().size()); }

}  // namespace EventTable
