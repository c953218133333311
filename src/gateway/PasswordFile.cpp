/*
 * Reads the broker's user name and password from a small file, refusing it when its permissions
 * let others in and parsing one of two layouts. read checks that the file exists, asks
 * permissionProblem whether its permissions rule it out, and sets a warning when only the group
 * may read it. It then reads a bounded number of bytes, normalises line endings and picks the
 * layout by how many lines are left.
 */
#include "PasswordFile.h"

#include <QFile>
#include <QFileDevice>
#include <QStringList>

namespace {

// A password file is a line or two; anything bigger is not one.
constexpr qint64 MaxBytes = 4096;

}  // namespace

// Others' read or write is tested first, so a file that is both world-readable and group-writable
// gets the others' message. Group read alone returns empty here; read turns it into a warning.
QString PasswordFile::permissionProblem(QFileDevice::Permissions p) {
  if (p & (QFileDevice::ReadOther | QFileDevice::WriteOther))
    return QStringLiteral("others may read or change it; make it readable by its owner only (chmod 600)");
  if (p & QFileDevice::WriteGroup)
    return QStringLiteral("its group may change it; make it readable by its owner only (chmod 600)");
  return {};
}

bool PasswordFile::read(const QString& path, Credentials* credentials, QString* error, QString* warning) {
  // Every failure returns through this lambda, which names the path and the reason but never the
  // file's contents; a null error is allowed.
  const auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("password file %1: %2").arg(path, why);
    return false;
  };
  QFile file(path);
  if (!file.exists()) return fail(QStringLiteral("no such file"));
  const QFileDevice::Permissions p = file.permissions();
  if (const QString problem = permissionProblem(p); !problem.isEmpty()) return fail(problem);
  if (warning && (p & QFileDevice::ReadGroup))
    *warning = QStringLiteral("password file %1 is readable by its group; chmod 600 keeps it to its owner").arg(path);
  if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
  // Asking for one byte past MaxBytes separates a file of exactly 4096 bytes, which is accepted,
  // from a longer one, without reading the rest.
  const QByteArray bytes = file.read(MaxBytes + 1);
  if (bytes.size() > MaxBytes) return fail(QStringLiteral("longer than a user name and a password"));

  // Splitting "bob:pw\n" gives "bob:pw" and an empty last element. Chopping '\r' accepts CRLF
  // files, and dropping trailing empty lines leaves one line, not two.
  QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();

  Credentials c;
  if (lines.size() == 1) {
    const int colon = lines[0].indexOf(QLatin1Char(':'));
    // A result of -1 (no colon) or 0 (empty user) is refused. Only the first colon splits, so
    // "bob:a:b" gives user "bob" and password "a:b".
    if (colon <= 0) return fail(QStringLiteral("give user:password on one line, or the user and the password on two"));
    c.user = lines[0].left(colon);
    c.password = lines[0].mid(colon + 1);
  } else if (lines.size() == 2) {
    // In the two-line form each line is taken whole, colons included.
    c.user = lines[0];
    c.password = lines[1];
  } else {
    return fail(QStringLiteral("give user:password on one line, or the user and the password on two"));
  }
  // Both layouts meet these checks, so "bob:" fails here for its empty password.
  if (c.user.isEmpty()) return fail(QStringLiteral("the user name is empty"));
  if (c.password.isEmpty()) return fail(QStringLiteral("the password is empty"));
  *credentials = c;
  return true;
}
