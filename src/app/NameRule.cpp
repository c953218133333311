/*
 * check tests a name against the rule in a fixed order (empty, "." or "..", each character, then
 * length) and reports only the first failure, with the rule's wording appended.
 */
#include "NameRule.h"

namespace NameRule {

namespace {

// The comparisons are on UTF-16 code units against ASCII ranges, so letters outside ASCII such as
// 'é' are refused.
bool allowed(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
         u == '.';
}

QString shown(QChar c) {
  const char16_t u = c.unicode();
  if (u == '\n') return QStringLiteral("a line feed");
  if (u == '\r') return QStringLiteral("a carriage return");
  if (u == '\t') return QStringLiteral("a tab");
  if (u == ' ') return QStringLiteral("a space");
  // For example, u = 0x1B is shown as "the control character 0x1b", always padded to two hex
  // digits.
  if (u < 0x20 || u == 0x7F) return QStringLiteral("the control character 0x%1").arg(int(u), 2, 16, QLatin1Char('0'));
  return QStringLiteral("'%1'").arg(c);
}

}  // namespace

QString text() {
  return QStringLiteral("a name is 1 to %1 letters, digits, '-', '_' and '.', and not '.' or '..'").arg(MaxLength);
}

bool check(const QString& name, QString* problem) {
  const auto fail = [&](const QString& why) {
    if (problem) *problem = why + QStringLiteral(" (") + text() + QLatin1Char(')');
    return false;
  };
  if (name.isEmpty()) return fail(QStringLiteral("it is empty"));
  if (name == QLatin1String(".") || name == QLatin1String(".."))
    return fail(QStringLiteral("'%1' would be a folder of its own").arg(name));
  // Characters are checked before length, so a 70-character name containing a space reports the
  // space. A bad last character is marked " at its end", which makes a trailing line feed visible.
  for (int i = 0; i < name.size(); ++i)
    if (!allowed(name.at(i)))
      return fail(QStringLiteral("it holds %1%2")
                      .arg(shown(name.at(i)), i == name.size() - 1 ? QStringLiteral(" at its end") : QString()));
  if (name.size() > MaxLength) return fail(QStringLiteral("it is %1 characters long").arg(name.size()));
  return true;
}

}  // namespace NameRule
