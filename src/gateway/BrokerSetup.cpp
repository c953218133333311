/*
 * Checks the broker options taken from the command line and turns them into publisher settings.
 * parseBroker splits HOST[:PORT] into host and port, and tlsProblem rejects TLS options that do
 * not fit together. fill reads the password file, checks that each named TLS file can be opened,
 * prints its warnings on standard error, and only then copies the options into the settings. A
 * failing step puts its message in error and returns false, and by then settings may already hold
 * the user and password.
 */
#include "BrokerSetup.h"

#include "PasswordFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <cstdio>

namespace BrokerSetup {

namespace {

// Accepts only a whole number from 1 to 65535 after trimming spaces: "1884 " gives 1884, while
// "0", "70000" and "18x" give nothing.
std::optional<int> portNumber(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < 1 || v > 65535) return std::nullopt;
  return v;
}

}  // namespace

QString tlsProblem(const Options& o) {
  // Wrong when exactly one of the certificate and the key is given, since isEmpty() then differs
  // between the two.
  if (o.tlsCert.isEmpty() != o.tlsKey.isEmpty()) return QStringLiteral("--tls-cert and --tls-key go together.");
  // The CA file is what turns TLS on, so a client certificate or --tls-insecure without it is
  // refused.
  if (o.tlsCa.isEmpty() && (!o.tlsCert.isEmpty() || o.tlsInsecure))
    return QStringLiteral("--tls-cert, --tls-key and --tls-insecure need --tls-ca.");
  return {};
}

bool parseBroker(const QString& broker, Options* options, QString* error) {
  const auto fail = [&](const QString& message) {
    if (error) *error = message;
    return false;
  };
  // In the unbracketed form the last colon separates the port.
  const int colon = broker.lastIndexOf(QLatin1Char(':'));
  // A bare IPv6 address has colons of its own; it is written [::1]:1883.
  const bool bracketed = broker.startsWith(QLatin1Char('['));
  const int close = broker.indexOf(QLatin1Char(']'));
  QString host = broker;
  // For "[::1]:1884" close is 4, the host is "::1" and the port is read from index 6; "[::1]"
  // alone leaves the port as it was.
  if (bracketed && close > 0) {
    host = broker.mid(1, close - 1);
    if (close + 1 < broker.size()) {
      if (broker.at(close + 1) != QLatin1Char(':')) return fail(QStringLiteral("--broker: give HOST[:PORT]."));
      const auto port = portNumber(broker.mid(close + 2));
      if (!port) return fail(QStringLiteral("--broker: the port must be 1..65535."));
      options->port = *port;
    }
  } else if (colon >= 0) {
    host = broker.left(colon);
    const auto port = portNumber(broker.mid(colon + 1));
    if (!port) return fail(QStringLiteral("--broker: the port must be 1..65535."));
    options->port = *port;
  }
  // Reached with an empty host for input such as ":1884" or "[]".
  if (host.isEmpty()) return fail(QStringLiteral("--broker: the host name is missing."));
  options->host = host;
  return true;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
      host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
    return true;
  // QHostAddress parses only a literal address; any other name gives a null address and does not
  // count as loopback.
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

bool fill(const char* program, const Options& options, MosquittoPublisher::Settings* settings, QString* error) {
  if (!options.passwordFile.isEmpty()) {
    PasswordFile::Credentials credentials;
    QString warning;
    if (!PasswordFile::read(options.passwordFile, &credentials, error, &warning)) return false;
    if (!warning.isEmpty()) std::fprintf(stderr, "%s: warning: %s\n", program, qPrintable(warning));
    settings->user = credentials.user;
    settings->password = credentials.password;
  }
  // Warns only when a password would cross a network: a user is set, there is no CA file and so no
  // TLS, and the host is not this machine.
  if (!settings->user.isEmpty() && options.tlsCa.isEmpty() && !isLoopbackHost(options.host))
    std::fprintf(stderr,
                 "%s: warning: the broker user's password goes to %s without TLS: anyone on the "
                 "network between can read it; give --tls-ca FILE\n",
                 program, qPrintable(options.host));
  // The TLS files by name before libmosquitto, whose only word for a
  // missing one is "Invalid function arguments provided".
  for (const auto& [option, path] : {std::pair{"--tls-ca", options.tlsCa}, std::pair{"--tls-cert", options.tlsCert},
                                     std::pair{"--tls-key", options.tlsKey}}) {
    if (path.isEmpty()) continue;
    QFile file(path);
    // isFile is tested first, so a directory or a missing path gets its own message before open is
    // tried.
    if (!QFileInfo(path).isFile()) {
      *error = QStringLiteral("%1 %2: %3").arg(QLatin1String(option), path,
                                               QFileInfo::exists(path) ? QStringLiteral("not a file")
                                                                       : QStringLiteral("no such file"));
      return false;
    }
    // Opening for reading shows the file can be read now; QFile closes it when it goes out of
    // scope.
    if (!file.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("%1 %2: cannot be read: %3").arg(QLatin1String(option), path, file.errorString());
      return false;
    }
  }
  if (options.tlsInsecure)
    std::fprintf(stderr,
                 "%s: warning: --tls-insecure: the broker's certificate is not checked against "
                 "its host name; anyone on the path can pose as the broker\n",
                 program);
  // The settings are written only after every check above has passed.
  settings->host = options.host;
  settings->port = options.port;
  settings->tlsCa = options.tlsCa;
  settings->tlsCert = options.tlsCert;
  settings->tlsKey = options.tlsKey;
  settings->tlsInsecure = options.tlsInsecure;
  return true;
}

}  // namespace BrokerSetup
