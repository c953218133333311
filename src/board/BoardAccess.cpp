/*
 * Gives the web board its user list and its access checks. BoardUsers::read refuses a missing
 * file, one with loose permissions, or one over 1 MiB, then hands the text to parse. parse builds
 * a map from each name to that user's iterations, salt and 64-byte PBKDF2-SHA512 hash. check
 * derives a key from a given password with the stored salt and iterations and compares it with the
 * stored hash. startProblem vets the option combination before serving, and decide applies the
 * users to each request's Basic credentials.
 */
#include "BoardAccess.h"

#include "gateway/BrokerSetup.h"
#include "gateway/PasswordFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileDevice>
#include <QList>
#include <QPasswordDigestor>

namespace {

constexpr qint64 MaxBytes = 1 << 20;

// Compares without stopping at the first difference, so that the time
// taken tells nothing of how much of a guess was right.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
  // The early return never fires for stored users, since parse requires 64-byte hashes and check
  // derives 64 bytes.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<BoardUsers> BoardUsers::read(const QString& path, QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("users file %1: %2").arg(path, why);
    return std::optional<BoardUsers>();
  };
  QFile file(path);
  if (!file.exists()) return fail(QStringLiteral("no such file"));
  if (const QString problem = PasswordFile::permissionProblem(file.permissions()); !problem.isEmpty())
    return fail(problem);
  if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
  // One byte over the limit is read so that a file of exactly 1 MiB can be told apart from a
  // larger one.
  const QByteArray bytes = file.read(MaxBytes + 1);
  if (bytes.size() > MaxBytes) return fail(QStringLiteral("larger than 1 MiB"));
  return parse(bytes, path, error);
}

std::optional<BoardUsers> BoardUsers::parse(const QByteArray& text, const QString& path, QString* error) {
  BoardUsers users;
  int number = 0;
  // The line number counts blank and comment lines too, so every message points at the file's own
  // line. The carriage return is cut so files with CRLF endings parse.
  for (QByteArray line : text.split('\n')) {
    ++number;
    if (line.endsWith('\r')) line.chop(1);
    // Only a '#' in the first column starts a comment. "  # x" is parsed as an entry and fails.
    if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
    const auto fail = [&](const QString& why) {
      if (error) *error = QStringLiteral("users file %1, line %2: %3").arg(path).arg(number).arg(why);
      return std::optional<BoardUsers>();
    };
    const qsizetype colon = line.indexOf(':');
    // The error is given both when the line has no colon and when it has an empty user name before
    // it.
    if (colon <= 0) return fail(QStringLiteral("give user:HASH as mosquitto_passwd writes it"));
    const QString user = QString::fromUtf8(line.left(colon));
    // For example, "$7$101$SALT$HASH" splits into "", "7", "101", SALT and HASH. The leading empty
    // part comes from the first '$'.
    const QList<QByteArray> parts = line.mid(colon + 1).split('$');
    // "", "7", iterations, salt, hash
    if (parts.size() != 5 || !parts[0].isEmpty() || parts[1] != "7")
      return fail(QStringLiteral("not a PBKDF2-SHA512 hash ($7$...) of mosquitto_passwd"));
    bool ok = false;
    Hash h;
    // toInt sets ok to false on anything that is not a plain integer, which is refused below.
    h.iterations = parts[2].toInt(&ok);
    h.salt = QByteArray::fromBase64(parts[3]);
    h.hash = QByteArray::fromBase64(parts[4]);
    // 64 bytes is the SHA-512 output size, the key length check derives.
    if (!ok || h.iterations < 1 || h.salt.isEmpty() || h.hash.size() != 64)
      return fail(QStringLiteral("not a PBKDF2-SHA512 hash ($7$...) of mosquitto_passwd"));
    // A repeated user is an error rather than the last entry silently winning.
    if (users.users_.contains(user)) return fail(QStringLiteral("the user %1 is given twice").arg(user));
    users.users_.insert(user, h);
  }
  // A file that holds only comments or blank lines is refused too.
  if (users.users_.isEmpty()) {
    if (error) *error = QStringLiteral("users file %1: no user in it").arg(path);
    return std::nullopt;
  }
  return users;
}

bool BoardUsers::check(const QString& user, const QString& password) const {
  // An unknown user is refused at once, without deriving a key.
  const auto it = users_.find(user);
  if (it == users_.end()) return false;
  const QByteArray derived = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha512, password.toUtf8(),
                                                                it->salt, it->iterations, 64);
  return sameBytes(derived, it->hash);
}

namespace BoardAccess {

bool isLoopback(const QString& host) { return BrokerSetup::isLoopbackHost(host); }

QString startProblem(const Setup& s) {
  // The checks run in a fixed order and the first one that fails is reported. A non-loopback host
  // with TLS but no users gets the users message.
  const bool loopback = isLoopback(s.httpHost);
  if (!loopback && !s.tls)
    return QStringLiteral(
        "--http %1: without --http-tls-cert and --http-tls-key the board is served on loopback only (127.0.0.1 or "
        "::1): a password and the plant's states would cross the network in the clear")
        .arg(s.httpHost);
  if (!loopback && !s.users)
    return QStringLiteral("--http %1: a board reachable from the network needs --http-users FILE").arg(s.httpHost);
  if (s.allowAcks && !s.users)
    return QStringLiteral("--allow-acks needs --http-users FILE: an acknowledgement is made by a known user");
  return {};
}

Decision decide(const BoardUsers* users, const QByteArray& authorization, QString* user) {
  // With no users file every request is let in, with an empty user name.
  if (!users) {
    if (user) user->clear();
    return Decision::Allow;
  }
  const QByteArray a = authorization.trimmed();
  // Only the exact spellings "Basic " and "basic " are accepted as the scheme.
  if (!a.startsWith("Basic ") && !a.startsWith("basic ")) return Decision::Unauthorized;
  // With AbortOnBase64DecodingErrors, invalid base64 decodes to an empty array, which has no colon
  // and so is refused.
  const QByteArray decoded = QByteArray::fromBase64(a.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  // The split is at the first colon, so a password may contain colons and a name may not:
  // "ops:a:b" is user "ops" with password "a:b".
  const qsizetype colon = decoded.indexOf(':');
  if (colon <= 0) return Decision::Unauthorized;
  const QString name = QString::fromUtf8(decoded.left(colon));
  if (!users->check(name, QString::fromUtf8(decoded.mid(colon + 1)))) return Decision::Unauthorized;
  // user is set only when the credentials match.
  if (user) *user = name;
  return Decision::Allow;
}

}  // namespace BoardAccess
