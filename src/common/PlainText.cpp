/*
 * Makes detector text printable. escaped rewrites control and format characters as backslash
 * escapes, and jsonEscaped rewrites the raw DEL and C1 bytes that compact JSON may hold.
 */
#include "PlainText.h"

#include <algorithm>

namespace PlainText {

namespace {

bool needsEscape(QChar c) {
  const auto category = c.category();
  // Other_Control is C0, DEL and C1; Other_Format holds invisible characters such as the direction
  // overrides.
  return category == QChar::Other_Control || category == QChar::Other_Format;
}

QString hex(int value, int digits) {
  return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

}  // namespace

QString escaped(const QString& text, bool doubleBackslash) {
  const QChar backslash = QLatin1Char('\\');
  const bool plain = std::none_of(text.begin(), text.end(), [&](QChar c) {
    return (doubleBackslash && c == backslash) || needsEscape(c);
  });
  // Text with nothing to escape comes back unchanged, before any output is built.
  if (plain) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    if (doubleBackslash && c == backslash) {
      out += QStringLiteral("\\\\");
    } else if (!needsEscape(c)) {
      out += c;
    } else if (c == QLatin1Char('\n')) {
      out += QStringLiteral("\\n");
    } else if (c == QLatin1Char('\r')) {
      out += QStringLiteral("\\r");
    } else if (c == QLatin1Char('\t')) {
      out += QStringLiteral("\\t");
    } else if (c.unicode() <= 0xFF) {
      out += QStringLiteral("\\x") + hex(c.unicode(), 2);
    } else {
      out += QStringLiteral("\\u") + hex(c.unicode(), 4);
    }
  }
  return out;
}

QByteArray jsonEscaped(const QByteArray& json) {
  // DEL is one byte in UTF-8, the C1 controls are C2 80..C2 9F; neither can
  // stand outside a string in JSON, so replacing the bytes is safe.
  QByteArray out;
  out.reserve(json.size());
  for (qsizetype i = 0; i < json.size(); ++i) {
    const auto b = static_cast<unsigned char>(json[i]);
    if (b == 0x7F) {
      out += "\\u007f";
    } else if (b == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(json[i + 1]) <= 0x9F) {
      out += "\\u00" + QByteArray::number(static_cast<unsigned char>(json[i + 1]), 16);
      ++i;
    } else {
      out += char(b);
    }
  }
  return out;
}

}  // namespace PlainText
