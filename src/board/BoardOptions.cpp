/*
 * Parses the board's command line into BoardOptions::Values and stops at the first problem with a
 * message. Help and version are answered before any value is checked. The broker options are
 * checked through BrokerSetup, then the site, client id and HTTP listen address. Last, BoardAccess
 * judges whether the listen address, TLS, users and acknowledgements may go together. Every file
 * path is made absolute at parse time.
 */
#include "BoardOptions.h"

#include "BoardAccess.h"
#include "app/NameRule.h"
#include "common/ProgramName.h"
#include "gateway/GatewayOptions.h"

#include <QCommandLineParser>
#include <QDir>

namespace BoardOptions {

namespace {

// Resolves a path against the process's current directory and removes "." and ".." parts;
// "certs/../ca.pem" run from "/srv" becomes "/srv/ca.pem".
QString absolute(const QString& path) { return QDir::cleanPath(QDir().absoluteFilePath(path)); }

}  // namespace

Result parse(const QStringList& arguments, const QString& defaultSite) {
  Result result;
  Values& v = result.values;
  // Each failure returns a copy of result with action Fail and the message; the values filled in
  // before the failure stay in it.
  const auto fail = [&](const QString& message) {
    result.action = Action::Fail;
    result.error = message;
    return result;
  };
  QCommandLineParser parser;
  // A single dash before a word is read as a long option, so "-site S1" works like "--site S1".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption broker{QStringLiteral("broker"), QString(), QStringLiteral("HOST[:PORT]")};
  const QCommandLineOption site{QStringLiteral("site"), QString(), QStringLiteral("NAME")};
  const QCommandLineOption clientId{QStringLiteral("client-id"), QString(), QStringLiteral("ID")};
  const QCommandLineOption passwordFile{QStringLiteral("password-file"), QString(), QStringLiteral("FILE")};
  const QCommandLineOption tlsCa{QStringLiteral("tls-ca"), QString(), QStringLiteral("FILE")};
  const QCommandLineOption tlsCert{QStringLiteral("tls-cert"), QString(), QStringLiteral("FILE")};
  const QCommandLineOption tlsKey{QStringLiteral("tls-key"), QString(), QStringLiteral("FILE")};
  const QCommandLineOption tlsInsecure{QStringLiteral("tls-insecure")};
  const QCommandLineOption http{QStringLiteral("http"), QString(), QStringLiteral("[HOST:]PORT")};
  const QCommandLineOption httpUsers{QStringLiteral("http-users"), QString(), QStringLiteral("FILE")};
  const QCommandLineOption httpTlsCert{QStringLiteral("http-tls-cert"), QString(), QStringLiteral("FILE")};
  const QCommandLineOption httpTlsKey{QStringLiteral("http-tls-key"), QString(), QStringLiteral("FILE")};
  const QCommandLineOption allowAcks{QStringLiteral("allow-acks")};
  const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
  const QCommandLineOption version{QStringLiteral("version")};
  for (const auto* o : {&broker, &site, &clientId, &passwordFile, &tlsCa, &tlsCert, &tlsKey, &tlsInsecure, &http,
                        &httpUsers, &httpTlsCert, &httpTlsKey, &allowAcks, &help, &version})
    parser.addOption(*o);
  // Unknown options and options missing their value fail here with the parser's own text.
  if (!parser.parse(arguments)) return fail(parser.errorText());
  // Help wins over version, and both win over every later check, so "--help" given with bad values
  // still shows help.
  if (parser.isSet(help)) {
    result.action = Action::ShowHelp;
    return result;
  }
  if (parser.isSet(version)) {
    result.action = Action::ShowVersion;
    return result;
  }
  // Only the first positional argument is named in the error.
  if (!parser.positionalArguments().isEmpty())
    return fail(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));

  BrokerSetup::Options& b = v.broker;
  b.tlsCa = parser.isSet(tlsCa) ? absolute(parser.value(tlsCa)) : QString();
  b.tlsCert = parser.isSet(tlsCert) ? absolute(parser.value(tlsCert)) : QString();
  b.tlsKey = parser.isSet(tlsKey) ? absolute(parser.value(tlsKey)) : QString();
  b.tlsInsecure = parser.isSet(tlsInsecure);
  // The TLS files are checked before the port is chosen, because the default port depends on
  // whether --tls-ca was given.
  if (const QString problem = BrokerSetup::tlsProblem(b); !problem.isEmpty()) return fail(problem);
  // The default is set first so that a port written in --broker overrides it, while a bare host
  // keeps it.
  b.port = b.tlsCa.isEmpty() ? BrokerSetup::DefaultPort : BrokerSetup::DefaultTlsPort;
  if (parser.isSet(broker)) {
    QString error;
    if (!BrokerSetup::parseBroker(parser.value(broker), &b, &error)) return fail(error);
  }
  b.passwordFile = parser.isSet(passwordFile) ? absolute(parser.value(passwordFile)) : QString();

  // The caller's default site goes through the same name check as a site given on the command
  // line.
  v.site = parser.isSet(site) ? parser.value(site) : defaultSite;
  if (QString problem; !NameRule::check(v.site, &problem))
    return fail(QStringLiteral("--site: the site name is not one: %1.").arg(problem));
  v.clientId = parser.value(clientId);
  // The limit is in UTF-8 bytes, the most that an MQTT string's two-byte length prefix can
  // express. An unset option leaves the id empty.
  if (v.clientId.toUtf8().size() > 65535) return fail(QStringLiteral("--client-id is too long."));

  if (parser.isSet(http)) {
    QString error;
    if (!GatewayOptions::parseListenAddress(parser.value(http), &v.httpHost, &v.httpPort, &error))
      return fail(QStringLiteral("--http: ") + error);
  }
  v.httpUsers = parser.isSet(httpUsers) ? absolute(parser.value(httpUsers)) : QString();
  v.httpTlsCert = parser.isSet(httpTlsCert) ? absolute(parser.value(httpTlsCert)) : QString();
  v.httpTlsKey = parser.isSet(httpTlsKey) ? absolute(parser.value(httpTlsKey)) : QString();
  // Giving only one of the two HTTPS files fails; with neither, the page is served over plain
  // HTTP.
  if (v.httpTlsCert.isEmpty() != v.httpTlsKey.isEmpty())
    return fail(QStringLiteral("--http-tls-cert and --http-tls-key go together."));
  v.allowAcks = parser.isSet(allowAcks);
  // BoardAccess::startProblem judges whether the listen host, TLS, users and acknowledgements may
  // be combined, and its message gets a full stop added here.
  BoardAccess::Setup access;
  access.httpHost = v.httpHost;
  access.tls = !v.httpTlsCert.isEmpty();
  access.users = !v.httpUsers.isEmpty();
  access.allowAcks = v.allowAcks;
  if (const QString problem = BoardAccess::startProblem(access); !problem.isEmpty()) return fail(problem + '.');
  return result;
}

QString helpText() {
  return QStringLiteral(
      "Usage: flamedesk-board --broker HOST[:PORT] --site NAME [--http [HOST:]PORT] [options]\n"
      "Serves a live web page of every line and detector of a site, fed by what the site's gateways\n"
      "publish on its MQTT broker (flamedesk/SITE/#): states, status changes, alarm conditions.\n"
      "\n"
      "Broker (as flamedesk-gateway takes them):\n"
      "  --broker HOST[:PORT]       port 1883 unless given (8883 with --tls-ca)\n"
      "  --site NAME                the site's topic level (default: this machine's name)\n"
      "  --client-id ID             default flamedesk-board-SITE-PID\n"
      "  --password-file FILE       the broker's user and password (\"user:password\", chmod 600)\n"
      "  --tls-ca FILE              use TLS, trusting the certificate authorities in FILE\n"
      "  --tls-cert FILE, --tls-key FILE  a client certificate and its key\n"
      "  --tls-insecure             do not check the broker's host name (testing only)\n"
      "\n"
      "Page:\n"
      "  --http [HOST:]PORT         serve it on HOST (default 127.0.0.1) and PORT (default 8080)\n"
      "  --http-users FILE          the board's users, made with mosquitto_passwd (user:$7$...); every\n"
      "                             request then needs one of them (HTTP Basic); chmod 600\n"
      "  --http-tls-cert FILE, --http-tls-key FILE  serve HTTPS with this PEM certificate and key\n"
      "                             Without TLS the page is served on loopback only; on any other\n"
      "                             address it needs TLS and --http-users. A wrong password gets 401.\n"
      "  --allow-acks               acknowledge and shelve buttons on the page; they publish to\n"
      "                             flamedesk/SITE/LINE/ADDRESS/condition/CLASS/ack|shelve|unshelve\n"
      "                             (needs --http-users; the gateway carries them out with --allow-acks)\n"
      "  -h, --help, --version\n"
      "\n"
      "A detector whose gateway is offline (its last will) is shown as unknown, never as its last state.\n"
      "\n"
      "Exit codes: 0 stopped by SIGTERM or SIGINT, 1 cannot run (password or users file, TLS files,\n"
      "port, broker refused the credentials), 2 wrong options.\n");
}

QString versionText() { return QStringLiteral("flamedesk-board %1\n").arg(QString::fromLatin1(ProgramName::Version)); }

}  // namespace BoardOptions
