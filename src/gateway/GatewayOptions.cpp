/*
 * Turns the gateway's command line into a GatewayOptions::Result: an action and the checked
 * values. parse registers every option through a Parser and then checks the options group by
 * group: lines, detectors to poll, Modbus TCP, TLS and broker, site and client id, queue,
 * keep-alive, reconnect delay and journal. It returns at the first problem, with a message that
 * names the option. Options that depend on another are refused when that other is missing. Paths
 * are made absolute against the working folder when the options are parsed. helpText and
 * versionText give the texts for the ShowHelp and ShowVersion actions.
 */
#include "GatewayOptions.h"

#include "BrokerSetup.h"

#include "app/NameRule.h"
#include "common/ProgramName.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

// The DEVICE text that selects the built-in simulated line instead of a serial device, either
// alone or followed by ':' and a scenario file.
const QLatin1String SimulateWord("simulate");

// Keeps the parser and all its options in one object, so parse can ask isSet and value by member;
// the options have no descriptions because helpText gives the full usage.
struct Parser {
  QCommandLineParser parser;
  QCommandLineOption line{QStringLiteral("line"), QString(), QStringLiteral("NAME=DEVICE")};
  QCommandLineOption dataDir{QStringLiteral("data-dir"), QString(), QStringLiteral("DIR")};
  QCommandLineOption addresses{QStringLiteral("addresses"), QString(), QStringLiteral("LIST")};
  QCommandLineOption scan{QStringLiteral("scan")};
  QCommandLineOption scanRange{QStringLiteral("scan-range"), QString(), QStringLiteral("FIRST-LAST")};
  QCommandLineOption rescan{QStringLiteral("rescan"), QString(), QStringLiteral("MINUTES")};
  QCommandLineOption broker{QStringLiteral("broker"), QString(), QStringLiteral("HOST[:PORT]")};
  QCommandLineOption site{QStringLiteral("site"), QString(), QStringLiteral("NAME")};
  QCommandLineOption clientId{QStringLiteral("client-id"), QString(), QStringLiteral("ID")};
  QCommandLineOption passwordFile{QStringLiteral("password-file"), QString(), QStringLiteral("FILE")};
  QCommandLineOption tlsCa{QStringLiteral("tls-ca"), QString(), QStringLiteral("FILE")};
  QCommandLineOption tlsCert{QStringLiteral("tls-cert"), QString(), QStringLiteral("FILE")};
  QCommandLineOption tlsKey{QStringLiteral("tls-key"), QString(), QStringLiteral("FILE")};
  QCommandLineOption tlsInsecure{QStringLiteral("tls-insecure")};
  QCommandLineOption allowCommands{QStringLiteral("allow-commands")};
  QCommandLineOption queue{QStringLiteral("queue"), QString(), QStringLiteral("N")};
  QCommandLineOption journal{QStringLiteral("journal")};
  QCommandLineOption journalDays{QStringLiteral("journal-days"), QString(), QStringLiteral("DAYS")};
  QCommandLineOption journalMaxMb{QStringLiteral("journal-max-mb"), QString(), QStringLiteral("MB")};
  QCommandLineOption allowAcks{QStringLiteral("allow-acks")};
  QCommandLineOption keepalive{QStringLiteral("keepalive"), QString(), QStringLiteral("SECONDS")};
  QCommandLineOption reconnect{QStringLiteral("reconnect-delay"), QString(), QStringLiteral("MIN[:MAX]")};
  QCommandLineOption modbusTcp{QStringLiteral("modbus-tcp"), QString(), QStringLiteral("[HOST:]PORT")};
  QCommandLineOption modbusAllow{QStringLiteral("modbus-tcp-allow"), QString(), QStringLiteral("CIDR")};
  QCommandLineOption modbusConnections{QStringLiteral("modbus-tcp-connections"), QString(), QStringLiteral("N")};
  QCommandLineOption modbusIdle{QStringLiteral("modbus-tcp-idle"), QString(), QStringLiteral("SECONDS")};
  QCommandLineOption printMap{QStringLiteral("print-register-map")};
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
  QCommandLineOption version{QStringLiteral("version")};

  Parser() {
    // With ParseAsLongOptions, "-help" or "-line" is read like "--help" or "--line" instead of
    // being split into single-letter flags.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An option left out of this list is unknown to the parser, so giving it makes parse fail with
    // the parser's error text.
    for (const auto* o : {&line, &dataDir, &addresses, &scan, &scanRange, &rescan, &broker, &site, &clientId,
                          &passwordFile, &tlsCa, &tlsCert, &tlsKey, &tlsInsecure, &allowCommands, &queue, &keepalive,
                          &journal, &journalDays, &journalMaxMb, &allowAcks, &reconnect, &modbusTcp, &modbusAllow,
                          &modbusConnections, &modbusIdle, &printMap, &help, &version})
      parser.addOption(*o);
  }
};

// The text is trimmed first, so " 12 " is accepted. Anything that is not a whole number within
// min..max gives nothing, including a number too large for int; for example wholeNumber("0", 1,
// 247) gives nothing.
std::optional<int> wholeNumber(const QString& text, int min, int max) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < min || v > max) return std::nullopt;
  return v;
}

// A relative path is resolved against the working folder at the time of the call and then cleaned,
// so "../data/./x" run from /srv/run becomes /srv/data/x.
QString absolute(const QString& path) { return QDir::cleanPath(QDir().absoluteFilePath(path)); }

}  // namespace

// The same name rule that parse applies to the site name and to each line name.
bool GatewayOptions::isTopicLevel(const QString& text) { return NameRule::check(text); }

bool GatewayOptions::isLoopbackHost(const QString& host) { return BrokerSetup::isLoopbackHost(host); }

// "10-12, 5,11" gives 5,10,11,12: duplicates are dropped and the list is sorted. An empty text, an
// item outside 1..247 or a reversed range such as 12-10 fails, and the returned list is empty,
// which is how parse recognises the failure.
QList<uint8_t> GatewayOptions::parseAddressList(const QString& text, QString* error) {
  QList<uint8_t> out;
  const auto fail = [&](const QString& item) {
    if (error) *error = QStringLiteral("'%1' is not an address 1..247 or a range of them such as 10-12.").arg(item);
    return QList<uint8_t>();
  };
  // SkipEmptyParts lets "1,,2" or a trailing comma through; only a text with no items at all fails
  // here.
  const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (items.isEmpty()) return fail(text);
  for (const QString& raw : items) {
    const QString item = raw.trimmed();
    // Only the first dash splits an item, so "1-2-3" takes "2-3" as its last value, and
    // wholeNumber rejects that.
    const int dash = item.indexOf(QLatin1Char('-'));
    const auto first = wholeNumber(dash < 0 ? item : item.left(dash), 1, 247);
    const auto last = dash < 0 ? first : wholeNumber(item.mid(dash + 1), 1, 247);
    if (!first || !last || *last < *first) return fail(item);
    // contains keeps each address once even when ranges overlap; there are at most 247 addresses,
    // so the linear search stays short.
    for (int a = *first; a <= *last; ++a)
      if (!out.contains(static_cast<uint8_t>(a))) out << static_cast<uint8_t>(a);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The text is split at the first '=', so a device path may itself contain '='. The name must pass
// NameRule, and a missing '=' or an empty device fails with the usage hint.
bool GatewayOptions::parseLine(const QString& text, Line* line, QString* error) {
  const int eq = text.indexOf(QLatin1Char('='));
  const QString name = eq < 0 ? QString() : text.left(eq);
  const QString where = eq < 0 ? QString() : text.mid(eq + 1);
  if (eq < 0 || where.isEmpty()) {
    if (error) *error = QStringLiteral("--line %1: give NAME=DEVICE, NAME=simulate or NAME=simulate:FILE.").arg(text);
    return false;
  }
  QString problem;
  if (!NameRule::check(name, &problem)) {
    if (error) *error = QStringLiteral("--line: the line name is not one: %1.").arg(problem);
    return false;
  }
  Line l;
  l.name = name;
  // Only the exact word, or the word followed by ':', selects simulation; "simulated" or
  // "simulate.txt" is taken as a device name.
  if (where == SimulateWord) {
    l.simulate = true;
  } else if (where.startsWith(SimulateWord + QLatin1Char(':'))) {
    l.simulate = true;
    l.scenario = absolute(where.mid(SimulateWord.size() + 1));
  } else {
    // A relative path that exists here is the file meant (a pseudo-terminal
    // made for a test, a link in the working folder); a bare name such as
    // ttyUSB0 is left to the serial port, which looks for it in /dev.
    l.device = !QDir::isAbsolutePath(where) && QFileInfo::exists(where) ? absolute(where) : where;
  }
  *line = l;
  return true;
}

bool GatewayOptions::parseListenAddress(const QString& text, QString* host, int* port, QString* error) {
  QString h = QStringLiteral("127.0.0.1");
  QString p = text;
  if (text.startsWith(QLatin1Char('['))) {
    const int close = text.indexOf(QStringLiteral("]:"));
    if (close < 0) {
      if (error) *error = QStringLiteral("give [HOST]:PORT for an IPv6 address.");
      return false;
    }
    h = text.mid(1, close - 1);
    p = text.mid(close + 2);
  } else if (const int colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
    h = text.left(colon);
    p = text.mid(colon + 1);
  }
  // The host text itself is not checked here. Only an empty host fails, as in ":502" or "[]:502",
  // together with a port outside 1..65535.
  const auto n = wholeNumber(p, 1, 65535);
  if (h.isEmpty() || !n) {
    if (error) *error = QStringLiteral("give [HOST:]PORT with a port 1..65535.");
    return false;
  }
  *host = h;
  *port = *n;
  return true;
}

// Each check runs in order and returns through fail at the first problem. When every check passes,
// the Result goes back with its default action and the filled-in values.
GatewayOptions::Result GatewayOptions::parse(const QStringList& arguments, const QString& defaultDataDir,
                                             const QString& defaultSite) {
  Result result;
  Values& v = result.values;
  const auto fail = [&](const QString& message) {
    result.action = Action::Fail;
    result.error = message;
    return result;
  };

  Parser p;
  // A parser error covers unknown options and options missing their value. Help and version are
  // handled next and win over every later check, even a missing --line.
  if (!p.parser.parse(arguments)) return fail(p.parser.errorText());
  if (p.parser.isSet(p.help)) {
    result.action = Action::ShowHelp;
    return result;
  }
  if (p.parser.isSet(p.version)) {
    result.action = Action::ShowVersion;
    return result;
  }
  // Positional arguments are refused, so a value written without its option name does not pass
  // unnoticed.
  if (!p.parser.positionalArguments().isEmpty())
    return fail(QStringLiteral("Unexpected argument '%1'.").arg(p.parser.positionalArguments().constFirst()));

  // Each --line is compared with the lines before it. v.lines keeps the order in which they were
  // given.
  for (const QString& text : p.parser.values(p.line)) {
    Line line;
    QString error;
    if (!parseLine(text, &line, &error)) return fail(error);
    for (const Line& other : v.lines) {
      if (other.name == line.name) return fail(QStringLiteral("--line: the name '%1' is given twice.").arg(line.name));
      // Two lines may not share a port: neither the same text nor two paths that resolve to one
      // file through links. canonicalFilePath is empty for a name that does not exist here, such
      // as a bare ttyUSB0, so only the text comparison applies to those. Simulated lines have no
      // device and are never compared.
      if (!line.device.isEmpty() && !other.device.isEmpty() &&
          (other.device == line.device ||
           (!QFileInfo(line.device).canonicalFilePath().isEmpty() &&
            QFileInfo(line.device).canonicalFilePath() == QFileInfo(other.device).canonicalFilePath())))
        return fail(QStringLiteral("--line %1: the port %2 is already used by line %3.").arg(text, line.device, other.name));
    }
    v.lines << line;
  }
  if (v.lines.isEmpty()) return fail(QStringLiteral("Give at least one --line NAME=DEVICE."));

  // The data folder is always made absolute, the default included.
  v.dataDir = absolute(p.parser.isSet(p.dataDir) ? p.parser.value(p.dataDir) : defaultDataDir);

  v.scan = p.parser.isSet(p.scan);
  if (p.parser.isSet(p.addresses)) {
    QString error;
    v.addresses = parseAddressList(p.parser.value(p.addresses), &error);
    // A valid list always holds at least one address, so an empty list here can only mean the
    // parse failed.
    if (v.addresses.isEmpty()) return fail(QStringLiteral("--addresses: ") + error);
  }
  // --scan and --addresses may be combined; at least one of them must be given.
  if (!v.scan && v.addresses.isEmpty())
    return fail(QStringLiteral("Say which detectors to poll: --addresses LIST or --scan."));
  if (p.parser.isSet(p.scanRange)) {
    // Splitting at '-' must give exactly two parts, so "5" or "1-2-3" fails before any bounds are
    // read.
    const QStringList parts = p.parser.value(p.scanRange).split(QLatin1Char('-'));
    const auto first = parts.size() == 2 ? wholeNumber(parts[0], 1, 247) : std::nullopt;
    const auto last = parts.size() == 2 ? wholeNumber(parts[1], 1, 247) : std::nullopt;
    if (!first || !last || *last < *first)
      return fail(QStringLiteral("--scan-range: give FIRST-LAST within 1-247, such as 1-32."));
    v.scanFirst = *first;
    v.scanLast = *last;
  }
  if (p.parser.isSet(p.rescan)) {
    // 0 means "scan only at start" and is allowed without --scan; 10080 minutes is the upper
    // bound.
    const auto minutes = wholeNumber(p.parser.value(p.rescan), 0, 10080);
    if (!minutes) return fail(QStringLiteral("--rescan: give whole minutes, 0 to 10080."));
    if (!v.scan && *minutes > 0) return fail(QStringLiteral("--rescan needs --scan."));
    v.rescanMinutes = *minutes;
  }

  v.printRegisterMap = p.parser.isSet(p.printMap);
  v.modbusTcp = p.parser.isSet(p.modbusTcp);
  if (v.modbusTcp) {
    QString error;
    if (!parseListenAddress(p.parser.value(p.modbusTcp), &v.modbusHost, &v.modbusPort, &error))
      return fail(QStringLiteral("--modbus-tcp: ") + error);
  }
  // --modbus-tcp-allow may be repeated, and each occurrence may hold a comma-separated list; all
  // blocks are collected. A null address marks an item that parseSubnet could not read.
  for (const QString& list : p.parser.values(p.modbusAllow))
    for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      const auto subnet = QHostAddress::parseSubnet(item.trimmed());
      if (subnet.first.isNull())
        return fail(QStringLiteral("--modbus-tcp-allow: '%1' is no address or CIDR block such as 10.1.2.0/24.")
                        .arg(item));
      v.modbusAllow << subnet;
    }
  // The connection limit and the idle time keep the defaults in Values unless they are given.
  if (p.parser.isSet(p.modbusConnections)) {
    const auto n = wholeNumber(p.parser.value(p.modbusConnections), 1, 1000);
    if (!n) return fail(QStringLiteral("--modbus-tcp-connections: give a number 1 to 1000."));
    v.modbusMaxConnections = *n;
  }
  if (p.parser.isSet(p.modbusIdle)) {
    const auto n = wholeNumber(p.parser.value(p.modbusIdle), 1, 86400);
    if (!n) return fail(QStringLiteral("--modbus-tcp-idle: give seconds, 1 to 86400."));
    v.modbusIdleS = *n;
  }
  // These are checked after their values, so a malformed --modbus-tcp-idle is reported before the
  // missing --modbus-tcp.
  if (!v.modbusTcp && (p.parser.isSet(p.modbusAllow) || p.parser.isSet(p.modbusConnections) ||
                       p.parser.isSet(p.modbusIdle)))
    return fail(QStringLiteral("--modbus-tcp-allow, --modbus-tcp-connections and --modbus-tcp-idle need --modbus-tcp."));
  // MQTT is on with --broker, and also whenever Modbus TCP is off, so a run with neither option
  // still has mqtt set.
  v.mqtt = p.parser.isSet(p.broker) || !v.modbusTcp;

  v.tlsCa = p.parser.isSet(p.tlsCa) ? absolute(p.parser.value(p.tlsCa)) : QString();
  v.tlsCert = p.parser.isSet(p.tlsCert) ? absolute(p.parser.value(p.tlsCert)) : QString();
  v.tlsKey = p.parser.isSet(p.tlsKey) ? absolute(p.parser.value(p.tlsKey)) : QString();
  v.tlsInsecure = p.parser.isSet(p.tlsInsecure);
  {
    BrokerSetup::Options broker;
    broker.tlsCa = v.tlsCa;
    broker.tlsCert = v.tlsCert;
    broker.tlsKey = v.tlsKey;
    broker.tlsInsecure = v.tlsInsecure;
    if (const QString problem = BrokerSetup::tlsProblem(broker); !problem.isEmpty()) return fail(problem);
    // The port is chosen from TLS before --broker is read: DefaultPort without --tls-ca,
    // DefaultTlsPort with it. Without --broker, that port and the default host in Values are what
    // is stored.
    broker.port = v.tlsCa.isEmpty() ? DefaultPort : DefaultTlsPort;
    broker.host = v.brokerHost;
    if (p.parser.isSet(p.broker)) {
      QString error;
      if (!BrokerSetup::parseBroker(p.parser.value(p.broker), &broker, &error)) return fail(error);
    }
    v.brokerHost = broker.host;
    v.brokerPort = broker.port;
  }

  v.site = p.parser.isSet(p.site) ? p.parser.value(p.site) : defaultSite;
  {
    QString problem;
    // The site becomes a topic level, so it must pass the same name rule as the line names.
    if (!NameRule::check(v.site, &problem))
      return fail(QStringLiteral("--site: the site name is not one: %1.").arg(problem));
  }
  v.clientId = p.parser.value(p.clientId);
  // The default ID joins the site and the line names, in their given order, with '+'; site north
  // with lines A and B ends in "north-A+B".
  if (v.clientId.isEmpty()) {
    QStringList names;
    for (const Line& l : v.lines) names << l.name;
    v.clientId = QStringLiteral("flamedesk-gateway-%1-%2").arg(v.site, names.join(QLatin1Char('+')));
  }
  // An MQTT string carries at most 65535 bytes; this also catches a default ID made long by many
  // lines.
  if (v.clientId.toUtf8().size() > 65535) return fail(QStringLiteral("--client-id is too long."));

  v.passwordFile = p.parser.isSet(p.passwordFile) ? absolute(p.parser.value(p.passwordFile)) : QString();
  v.allowCommands = p.parser.isSet(p.allowCommands);

  if (p.parser.isSet(p.queue)) {
    // --queue takes 1 to 10000000 events; 0 is refused, so the queue always holds at least one
    // event.
    const auto n = wholeNumber(p.parser.value(p.queue), 1, 10000000);
    if (!n) return fail(QStringLiteral("--queue: give a number of events, 1 to 10000000."));
    v.queue = *n;
  }
  if (p.parser.isSet(p.keepalive)) {
    // libmosquitto takes 5 s as its least keep-alive.
    const auto s = wholeNumber(p.parser.value(p.keepalive), 5, 65535);
    if (!s) return fail(QStringLiteral("--keepalive: give seconds, 5 to 65535."));
    v.keepaliveS = *s;
  }
  if (p.parser.isSet(p.reconnect)) {
    // More than two parts fails, and a single part sets both bounds to MIN. So "2" gives 2 and 2,
    // "2:60" gives 2 and 60, and "60:2" fails.
    const QStringList parts = p.parser.value(p.reconnect).split(QLatin1Char(':'));
    const auto min = parts.size() <= 2 ? wholeNumber(parts[0], 1, 3600) : std::nullopt;
    const auto max = parts.size() == 2 ? wholeNumber(parts[1], 1, 3600) : min;
    if (!min || !max || *max < *min)
      return fail(QStringLiteral("--reconnect-delay: give MIN[:MAX] in whole seconds, 1 to 3600."));
    v.reconnectMinS = *min;
    v.reconnectMaxS = *max;
  }
  v.journal = p.parser.isSet(p.journal);
  v.allowAcks = p.parser.isSet(p.allowAcks);
  if (p.parser.isSet(p.journalDays)) {
    // 0 keeps entries of any age; the same holds for --journal-max-mb below, where 0 means no size
    // bound.
    const auto n = wholeNumber(p.parser.value(p.journalDays), 0, 36500);
    if (!n) return fail(QStringLiteral("--journal-days: give whole days, 0 (keep all) to 36500."));
    v.journalDays = *n;
  }
  if (p.parser.isSet(p.journalMaxMb)) {
    const auto n = wholeNumber(p.parser.value(p.journalMaxMb), 0, 1000000);
    if (!n) return fail(QStringLiteral("--journal-max-mb: give megabytes, 0 (no bound) to 1000000."));
    v.journalMaxMb = *n;
  }
  // These are checked after their values have been read, so a malformed --journal-days is reported
  // before the missing --journal.
  if (!v.journal && (p.parser.isSet(p.journalDays) || p.parser.isSet(p.journalMaxMb) || v.allowAcks))
    return fail(QStringLiteral("--journal-days, --journal-max-mb and --allow-acks need --journal."));
  // Checked last. --print-register-map alone also passes, without --broker or --modbus-tcp.
  if (!p.parser.isSet(p.broker) && !v.modbusTcp && !v.printRegisterMap)
    return fail(QStringLiteral("Say where the detectors go: --broker HOST[:PORT], --modbus-tcp [HOST:]PORT or both."));
  return result;
}

// The usage text for ShowHelp. Its bounds and defaults are written out by hand: the 4096 bytes,
// the 60 s, and 3 times in 60 s match Gateway's MaxCommandBytes, MaxCommandAgeS, TakeoversToGiveUp
// and TakeoverWindowMs. A change to any of these, or to a bound in parse, needs the same change
// here.
QString GatewayOptions::helpText() {
  return QStringLiteral(
      "Usage: flamedesk-gateway --line NAME=DEVICE [--line ...] (--addresses LIST | --scan)\n"
      "                         (--broker HOST[:PORT] | --modbus-tcp [HOST:]PORT) [options]\n"
      "Polls the flame detectors of one or more RS-485 lines and publishes their states and status changes\n"
      "to an MQTT broker under flamedesk/SITE/LINE/ADDRESS/, and serves them to a PLC over Modbus TCP.\n"
      "\n"
      "Lines and detectors:\n"
      "  --line NAME=DEVICE         a line on a serial device (repeatable; one thread each; one line per\n"
      "                             device); a relative DEVICE that exists is that file, a bare name such\n"
      "                             as ttyUSB0 is looked for in /dev\n"
      "  --line NAME=simulate[:FILE]  the built-in simulated line, with the detectors of a scenario file\n"
      "  --addresses LIST           the detectors to poll on every line: 1,5,10-12\n"
      "  --scan                     find the detectors at start (with --addresses: those are added)\n"
      "  --scan-range FIRST-LAST    the addresses the scan asks (default 1-247)\n"
      "  --rescan MINUTES           scan again this often (0: only at start)\n"
      "  --data-dir DIR             a folder per line below DIR keeps its CommTune.txt and NetFile.txt\n"
      "\n"
      "Broker:\n"
      "  --broker HOST[:PORT]       port 1883 unless given (8883 with --tls-ca)\n"
      "  --site NAME                the site's topic level (default: this machine's name)\n"
      "                             Site and line names: 1 to 64 letters, digits, '-', '_' and '.', not\n"
      "                             '.' or '..', nothing else (no space, '/', '+', '#', line feed)\n"
      "  --client-id ID             default flamedesk-gateway-SITE-LINES; a broker with\n"
      "                             use_username_as_clientid (the shipped example) uses the user name\n"
      "  --password-file FILE       user name and password: \"user:password\" on one line, or the user on\n"
      "                             the first line and the password on the second; refused if others may\n"
      "                             read or change it or its group may change it (chmod 600); a password\n"
      "                             sent without TLS to a broker not on this machine is warned about\n"
      "  --tls-ca FILE              use TLS, trusting the certificate authorities in FILE\n"
      "  --tls-cert FILE, --tls-key FILE  a client certificate and its key\n"
      "  --tls-insecure             do not check that the broker's certificate names the host (testing only)\n"
      "  --keepalive SECONDS        default 30\n"
      "  --reconnect-delay MIN[:MAX]  seconds between attempts, doubling from MIN to MAX (default 1:30)\n"
      "  --queue N                  status changes kept while the broker is away (default 10000); the\n"
      "                             oldest go first and their number is published on return\n"
      "                             MQTT 5 is spoken (3.1.1 with a warning if the broker has nothing newer):\n"
      "                             a publication the broker's ACL denies ends the gateway with 1 (\"not\n"
      "                             authorised\"); thrown off 3 times in 60 s by a client with its client id,\n"
      "                             it ends with 3. Events: status changes, and \"kind\":\"identity\" when\n"
      "                             another model or serial answers at an address (also in its state)\n"
      "\n"
      "Journal and alarm conditions:\n"
      "  --journal                  keep DATA-DIR/journal.db (SQLite): every status change and alarm\n"
      "                             condition is written there before it is published, sent again until\n"
      "                             the broker has it (also after a restart), and numbered on across\n"
      "                             restarts; the conditions are published retained under\n"
      "                             flamedesk/SITE/LINE/ADDRESS/condition/CLASS (--queue no longer applies)\n"
      "  --journal-days DAYS        drop entries older than this (default 90; 0 keeps them)\n"
      "  --journal-max-mb MB        drop the oldest entries beyond this size (default 512; 0 no bound)\n"
      "  --allow-acks               carry out acknowledgements and shelves sent to\n"
      "                             .../condition/CLASS/ack, /shelve and /unshelve; without it they are\n"
      "                             counted and ignored. They never reach a detector\n"
      "\n"
      "Modbus TCP (read-only register image for a PLC; unit N is the N-th --line):\n"
      "  --modbus-tcp [HOST:]PORT   serve it on HOST (default 127.0.0.1; 0.0.0.0 for every interface)\n"
      "  --modbus-tcp-allow CIDR[,CIDR...]  accept connections from these networks only\n"
      "  --modbus-tcp-connections N  connections at once (default 32); more are refused\n"
      "  --modbus-tcp-idle SECONDS  close a connection silent this long (default 60)\n"
      "  --print-register-map       print the register map (CSV) for the given addresses and exit\n"
      "                             Modbus TCP has no authentication: keep the port on the control network\n"
      "\n"
      "Commands:\n"
      "  --allow-commands           carry out \"bit\", \"version\" and \"secondary-version\" sent to\n"
      "                             flamedesk/SITE/LINE/ADDRESS/command; without it they are counted and\n"
      "                             ignored. Never carried out: a retained command (told once per topic),\n"
      "                             one over 4096 bytes (dropped unread), one whose \"time\" is more than\n"
      "                             60 s off, a BIT while another waits or runs at that detector or within\n"
      "                             the last BIT's own test time. Refused ones get a result at once; the\n"
      "                             result names the command word and \"id\" as sent. Ignored and refused\n"
      "                             commands are told as counts once a minute; stats at most once a second\n"
      "  -h, --help, --version\n"
      "\n"
      "Exit codes: 0 stopped by SIGTERM or SIGINT, 1 cannot run (line, password file, TLS files, broker\n"
      "refused the credentials or a publication), 2 wrong options (names included), 3 thrown off the broker\n"
      "again and again by another client with the same client id.\n");
}

// A single line with the program name and ProgramName::Version, ending in a line feed like
// helpText.
QString GatewayOptions::versionText() {
  return QStringLiteral("flamedesk-gateway %1\n").arg(QString::fromLatin1(ProgramName::Version));
}
