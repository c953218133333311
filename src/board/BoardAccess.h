#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

// Who may open the board. The users come from a file in the format of
// mosquitto_passwd (one "user:$7$ITERATIONS$SALT$HASH" a line, PBKDF2 with
// SHA-512), so that a site makes them with a tool it already has, and the
// file holds no password in the clear. Like the broker's password file, a
// file others may read or change, or its group may change, is refused.
class BoardUsers {
 public:
  // Nothing, with the reason in error, for a file that cannot be used.
  static std::optional<BoardUsers> read(const QString& path, QString* error);
  // The same from the file's text (path only names it in the messages).
  static std::optional<BoardUsers> parse(const QByteArray& text, const QString& path, QString* error);

  bool check(const QString& user, const QString& password) const;
  int count() const { return static_cast<int>(users_.size()); }

 private:
  struct Hash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
  };
  QHash<QString, Hash> users_;
};

namespace BoardAccess {

struct Setup {
  QString httpHost;  // where the page is served
  bool tls = false;  // --http-tls-cert and --http-tls-key given
  bool users = false;  // --http-users given
  bool allowAcks = false;
};

// Why the board must not start with these options; empty when it may.
// Without TLS the page is served on loopback only (a password sent in the
// clear would cross the network); reachable from the network it needs
// users; acknowledgements need users (someone known makes them).
QString startProblem(const Setup& setup);

enum class Decision { Allow, Unauthorized };

// A request's fate by its Authorization header: with users, HTTP Basic
// credentials of one of them; without, everyone (a read-only board on
// loopback). user gets the name that was let in.
Decision decide(const BoardUsers* users, const QByteArray& authorization, QString* user = nullptr);

// The host of --http: a loopback address (or localhost).
bool isLoopback(const QString& host);

}  // namespace BoardAccess
