#pragma once

#include <QByteArray>
#include <QString>

// Texts that come from a detector (firmware versions, the status letter)
// are bytes somebody else chose. Printed as they are, an ESC sequence among
// them would clear or recolour the operator's terminal and a line feed
// would split a row. These make such a text safe to print without changing
// an ordinary one.
namespace PlainText {

// Control characters (C0, DEL, C1) and invisible format characters (such as
// the direction overrides) written as escapes: \n, \r, \t, \xNN up to
// U+00FF, \uNNNN above; a backslash doubles so that the escapes stay
// unambiguous. Every other character is kept. Without doubleBackslash the
// backslash stays single (a message holding a Windows path).
QString escaped(const QString& text, bool doubleBackslash = true);

// Compact JSON as QJsonDocument writes it, with DEL and the C1 controls,
// which JSON lets pass raw, written as \u escapes too: the same value for a
// JSON reader, nothing a terminal acts on for a person reading it.
QByteArray jsonEscaped(const QByteArray& json);

}  // namespace PlainText
