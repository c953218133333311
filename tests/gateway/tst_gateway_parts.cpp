// The gateway's parts that need no broker: options, topics and payloads,
// the command words, the event queue and its overflow count, the password
// file, the broker logic on a recording publisher, and the per-thread
// waits the lines rely on.
#include "gateway/EventQueue.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayMessages.h"
#include "gateway/GatewayOptions.h"
#include "gateway/PasswordFile.h"
#include "app/NameRule.h"
#include "gateway/Publisher.h"
#include "RecordingPublisher.h"
#include "common/EventWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

namespace {

// Builds a status change on line L1 with a fixed time and description and with raw equal to
// status, so the expected JSON can be written out literally; kind and identity fields keep
// whatever StatusChange defaults to.
StatusChange change(uint8_t address, const QString& previous, const QString& status, quint64 seq) {
  StatusChange c;
  c.line = QStringLiteral("L1");
  c.address = address;
  c.previous = previous;
  c.status = status;
  c.raw = status;
  c.description = QStringLiteral("desc");
  c.sequence = seq;
  // The 6 ms in this fixed UTC time is why every expected payload ends in ".006Z": the time is
  // written with milliseconds padded to three digits and a Z zone.
  c.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
  return c;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot named foo_data supplies rows that foo reads
// with QFETCH, once per row.
class TestGatewayParts : public QObject {
  Q_OBJECT

 private slots:
  // Each row is the arguments after the program name, the expected error (empty means the parse
  // must succeed) and the summary options() builds from the result. The defaults show up in the
  // summaries: port 1883, queue 10000 and the site passed in as "here".
  void options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("summary");
    // Addresses given out of order as "5,1-3" come back expanded and sorted as 1,2,3,5.
    QTest::newRow("minimal") << QStringList{"--line", "L1=/dev/ttyUSB0", "--addresses", "5,1-3", "--broker", "localhost"}
                             << "" << "L1:/dev/ttyUSB0 1,2,3,5 localhost:1883 site=here q=10000";
    // Giving --tls-ca alone is enough to change the default broker port to 8883; no client
    // certificate is needed for that.
    QTest::newRow("tls port") << QStringList{"--line", "L1=/dev/x", "--scan", "--tls-ca", "/ca.crt", "--site", "p1",
                                             "--broker", "localhost"}
                              << "" << "L1:/dev/x scan localhost:8883 site=p1 q=10000";
    // --scan settles which detectors to poll, but with no destination at all the parse fails.
    QTest::newRow("neither broker nor modbus") << QStringList{"--line", "a=/dev/x", "--scan"}
                                               << "Say where the detectors go: --broker HOST[:PORT], --modbus-tcp "
                                                  "[HOST:]PORT or both."
                                               << "";
    QTest::newRow("modbus port") << QStringList{"--line", "a=/dev/x", "--scan", "--modbus-tcp", "70000"}
                                 << "--modbus-tcp: give [HOST:]PORT with a port 1..65535." << "";
    // The first entry is a valid CIDR block, so the error names only the entry that is neither an
    // address nor a block.
    QTest::newRow("modbus allow") << QStringList{"--line", "a=/dev/x", "--scan", "--modbus-tcp", "1502",
                                                 "--modbus-tcp-allow", "10.0.0.0/8,plc"}
                                  << "--modbus-tcp-allow: 'plc' is no address or CIDR block such as 10.1.2.0/24." << "";
    QTest::newRow("allow without modbus") << QStringList{"--line", "a=/dev/x", "--scan", "--broker", "h",
                                                         "--modbus-tcp-allow", "10.0.0.0/8"}
                                          << "--modbus-tcp-allow, --modbus-tcp-connections and --modbus-tcp-idle need "
                                             "--modbus-tcp."
                                          << "";
    // A device of "simulate" sets the line's simulate flag (shown as "sim"); the bracketed IPv6
    // host loses its brackets and keeps the port after them.
    QTest::newRow("simulated ipv6") << QStringList{"--line", "d=simulate", "--addresses", "7", "--broker", "[::1]:1999", "--queue", "5"}
                                    << "" << "d:sim 7 ::1:1999 site=here q=5";
    QTest::newRow("no line") << QStringList{"--addresses", "1"} << "Give at least one --line NAME=DEVICE." << "";
    QTest::newRow("no detectors") << QStringList{"--line", "a=/dev/x"}
                                  << "Say which detectors to poll: --addresses LIST or --scan." << "";
    QTest::newRow("bad name") << QStringList{"--line", "a/b=/dev/x", "--scan"}
                              << "--line: the line name is not one: it holds '/' (a name is 1 to 64 letters, digits, "
                                 "'-', '_' and '.', and not '.' or '..')." << "";
    // Two lines may not share one device, even under different names; the error names the line
    // that took it first.
    QTest::newRow("same port") << QStringList{"--line", "a=/dev/ttyS9", "--line", "b=/dev/ttyS9", "--scan"}
                               << "--line b=/dev/ttyS9: the port /dev/ttyS9 is already used by line a." << "";
    QTest::newRow("twice") << QStringList{"--line", "a=/dev/x", "--line", "a=/dev/y", "--scan"}
                           << "--line: the name 'a' is given twice." << "";
    QTest::newRow("address 248") << QStringList{"--line", "a=/dev/x", "--addresses", "1,248"}
                                 << "--addresses: '248' is not an address 1..247 or a range of them such as 10-12." << "";
    QTest::newRow("rescan alone") << QStringList{"--line", "a=/dev/x", "--addresses", "1", "--rescan", "5"}
                                  << "--rescan needs --scan." << "";
    QTest::newRow("cert without key") << QStringList{"--line", "a=/dev/x", "--scan", "--tls-ca", "c", "--tls-cert", "x"}
                                      << "--tls-cert and --tls-key go together." << "";
    QTest::newRow("port") << QStringList{"--line", "a=/dev/x", "--scan", "--broker", "h:70000"}
                          << "--broker: the port must be 1..65535." << "";
    QTest::newRow("wildcard site") << QStringList{"--line", "a=/dev/x", "--scan", "--site", "a+"}
                                   << "--site: the site name is not one: it holds '+' at its end (a name is 1 to 64 "
                                      "letters, digits, '-', '_' and '.', and not '.' or '..')." << "";
    // Both numbers are within 1..3600, so "5:2" is refused with its MIN above its MAX.
    QTest::newRow("reconnect") << QStringList{"--line", "a=/dev/x", "--scan", "--reconnect-delay", "5:2"}
                               << "--reconnect-delay: give MIN[:MAX] in whole seconds, 1 to 3600." << "";
  }

  // The data directory "/data" and the default site "here" are passed in beside the arguments.
  // Only the first line is summarised, which is enough because every successful row has exactly
  // one.
  void options() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, summary);
    // The program name goes first, as it would in argv, so the parser sees the arguments after it.
    const auto r = GatewayOptions::parse(QStringList{"flamedesk-gateway"} + args, "/data", "here");
    QCOMPARE(r.error, error);
    // A non-empty error must come with Action::Fail and an empty one with Action::Run; the
    // remaining checks need a successful parse, so a failing row stops here.
    QCOMPARE(r.action, error.isEmpty() ? GatewayOptions::Action::Run : GatewayOptions::Action::Fail);
    if (!error.isEmpty()) return;
    const auto& v = r.values;
    QStringList addresses;
    // Addresses are printed as decimal numbers, so the uint8_t values are not taken as characters.
    for (uint8_t a : v.addresses) addresses << QString::number(a);
    const auto& l = v.lines.first();
    // The three-argument arg() fills %1 to %4 in one call; each chained arg() then fills the
    // lowest placeholder left, so %5 gets the port, %6 the site and %7 the queue.
    QCOMPARE(QStringLiteral("%1:%2 %3 %4:%5 site=%6 q=%7")
                 .arg(l.name, l.simulate ? QStringLiteral("sim") : l.device,
                      v.scan ? QStringLiteral("scan") : addresses.join(','), v.brokerHost)
                 .arg(v.brokerPort)
                 .arg(v.site)
                 .arg(v.queue),
             summary);
    QCOMPARE(v.dataDir, QStringLiteral("/data"));
  }

  // Site and line names are checked whole by one rule (NameRule, shared
  // with the command-line tool): a last line feed, "." and ".." and every
  // character of a topic or a path are refused, with the rule said.
  void names_data() {
    // A row's problem is the text NameRule::check reports; an empty one means the name passes.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    QTest::newRow("plain") << "plant-1_A.2" << "";
    QTest::newRow("one char") << "a" << "";
    // 64 characters is the longest name allowed; the next row shows 65 refused with its length
    // named.
    QTest::newRow("64") << QString(64, 'x') << "";
    QTest::newRow("65") << QString(65, 'x') << "it is 65 characters long";
    QTest::newRow("empty") << "" << "it is empty";
    // A refused character that is the name's last one is reported with "at its end"; the same
    // wording appears for '#', NUL and the non-ASCII letter below.
    QTest::newRow("trailing newline") << "plant1\n" << "it holds a line feed at its end";
    QTest::newRow("carriage return") << "plant1\r" << "it holds a carriage return at its end";
    QTest::newRow("dot") << "." << "'.' would be a folder of its own";
    QTest::newRow("dot dot") << ".." << "'..' would be a folder of its own";
    QTest::newRow("slash") << "a/b" << "it holds '/'";
    QTest::newRow("backslash") << "a\\b" << "it holds '\\'";
    QTest::newRow("plus") << "a+b" << "it holds '+'";
    QTest::newRow("hash") << "#" << "it holds '#' at its end";
    QTest::newRow("space") << "a b" << "it holds a space";
    // NUL is named by its hex code, "0x00", not printed as itself.
    QTest::newRow("nul") << QString("a") + QChar(0) << "it holds the control character 0x00 at its end";
    QTest::newRow("non ascii") << "caf\u00e9" << "it holds '\u00e9' at its end";
  }

  // The same name must get the same verdict in three places: NameRule directly, --site and the
  // name part of --line.
  void names() {
    QFETCH(QString, name);
    QFETCH(QString, problem);
    QString got;
    const bool ok = NameRule::check(name, &got);
    QCOMPARE(ok, problem.isEmpty());
    // The reported text is the problem, then the whole rule in parentheses, so a user sees both
    // what is wrong and what is allowed.
    if (!ok) QCOMPARE(got, problem + " (" + NameRule::text() + ")");
    // The gateway's options refuse them with exit code 2 (a usage error).
    const auto site = GatewayOptions::parse({"flamedesk-gateway", "--line", "a=/dev/x", "--scan", "--broker", "h",
                                             "--site", name},
                                            "/data", "here");
    QCOMPARE(site.action, ok ? GatewayOptions::Action::Run : GatewayOptions::Action::Fail);
    // The name is placed before '=' so it is taken as the line name and the device stays fixed.
    const auto line = GatewayOptions::parse({"flamedesk-gateway", "--line", name + "=/dev/x", "--scan", "--broker", "h"},
                                            "/data", "here");
    QCOMPARE(line.action, ok ? GatewayOptions::Action::Run : GatewayOptions::Action::Fail);
    // Only the --line error is checked for the rule text; for --site only the Fail action is
    // compared.
    if (!ok) QVERIFY2(line.error.contains(NameRule::text()), qPrintable(line.error));
  }

  // A relative device that exists here is taken as that file, not as a
  // name under /dev.
  void relativeDevice() {
    // The temporary directory and the empty "pty0" file inside it are removed when the test
    // returns.
    QTemporaryDir dir;
    QFile f(dir.filePath("pty0"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const QString before = QDir::currentPath();
    // The working directory is changed so that "pty0" resolves to the file just made; it is
    // restored before any comparison, so a failing QCOMPARE cannot leave the process in the
    // temporary directory.
    QDir::setCurrent(dir.path());
    const auto r = GatewayOptions::parse({"flamedesk-gateway", "--line", "a=pty0", "--line", "b=ttyUSB0", "--scan",
                                          "--broker", "h"},
                                         "/data", "here");
    QDir::setCurrent(before);
    QCOMPARE(r.values.lines.at(0).device, QFileInfo(dir.filePath("pty0")).absoluteFilePath());
    // "ttyUSB0" is not a file in the current directory, so it is kept exactly as given.
    QCOMPARE(r.values.lines.at(1).device, QStringLiteral("ttyUSB0"));
  }

  void loopbackHosts() {
    for (const char* h : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "LocalHost"})
      QVERIFY2(GatewayOptions::isLoopbackHost(h), h);
    for (const char* h : {"mqtt.plant1.example", "10.0.0.5", "::2", "localhost.example"})
      QVERIFY2(!GatewayOptions::isLoopbackHost(h), h);
  }

  // Keys come out in alphabetical order, so every expected string keeps that order. The line name
  // does not appear in the state payload.
  void payloads() {
    DetectorState s;
    s.line = "L1";
    s.address = 5;
    s.model = "QF VA-3";
    s.serial = "1201";
    s.letter = "W";
    s.number = 8;
    s.status = "W8";
    s.raw = "W8";
    s.description = "Warning";
    s.link = DetectorState::Link::Good;
    s.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    QCOMPARE(GatewayMessages::statePayload(s),
             QByteArray(R"({"address":5,"description":"Warning","letter":"W","link":"good","model":"QF VA-3",)"
                        R"("number":8,"raw":"W8","serial":"1201","status":"W8","time":"2026-01-02T03:04:05.006Z"})"));
    // A received "G7" is logged as "T7": the status says what the log
    // records, raw what the detector sent.
    s.letter = "G";
    s.number = 7;
    s.status = "T7";
    s.raw = "G7";
    s.description = "Temperature gradient";
    QCOMPARE(GatewayMessages::statePayload(s),
             QByteArray(R"({"address":5,"description":"Temperature gradient","letter":"G","link":"good",)"
                        R"("model":"QF VA-3","number":7,"raw":"G7","serial":"1201","status":"T7",)"
                        R"("time":"2026-01-02T03:04:05.006Z"})"));
    // A number of -1 is written as null, an empty raw as null, and a Bad link as "bad".
    s.letter = "D";
    s.number = -1;
    s.status = "D";
    s.raw.clear();
    s.description = "Disconnection";
    s.link = DetectorState::Link::Bad;
    QCOMPARE(GatewayMessages::statePayload(s),
             QByteArray(R"({"address":5,"description":"Disconnection","letter":"D","link":"bad","model":"QF VA-3",)"
                        R"("number":null,"raw":null,"serial":"1201","status":"D","time":"2026-01-02T03:04:05.006Z"})"));
    // An empty previous status becomes null; the sequence number is carried in the event.
    QCOMPARE(GatewayMessages::eventPayload(change(5, "", "N0", 1)),
             QByteArray(R"({"address":5,"description":"desc","previous":null,"raw":"N0","sequence":1,"status":"N0",)"
                        R"("time":"2026-01-02T03:04:05.006Z"})"));
    // Another detector at the address: an event of its own kind, and the
    // state says so for the rest of the run.
    StatusChange identity = change(5, "", "", 0);
    identity.kind = StatusChange::Kind::Identity;
    identity.model = "QF VA-3";
    identity.serial = "1202";
    identity.previousModel = "QF VA-3";
    identity.previousSerial = "1201";
    QCOMPARE(GatewayMessages::eventPayload(identity),
             QByteArray(R"({"address":5,"kind":"identity","model":"QF VA-3","previousModel":"QF VA-3",)"
                        R"("previousSerial":"1201","serial":"1202","time":"2026-01-02T03:04:05.006Z"})"));
    // Once the identity has changed, the state carries an identityChanged object with the old
    // model and serial and the time of the change. endsWith is used because the keys before it are
    // the same as in the payload above.
    s.previousModel = "QF VA-3";
    s.previousSerial = "1201";
    s.identityChanged = identity.time;
    QVERIFY(GatewayMessages::statePayload(s).endsWith(
        R"("identityChanged":{"previousModel":"QF VA-3","previousSerial":"1201","time":"2026-01-02T03:04:05.006Z"},)"
        R"("letter":"D","link":"bad","model":"QF VA-3","number":null,"raw":null,"serial":"1201","status":"D",)"
        R"("time":"2026-01-02T03:04:05.006Z"})"));
    // Topics are prefix/site/line/address/leaf; the command filter puts the '+' single-level
    // wildcard where the line and the address go.
    QCOMPARE(GatewayMessages::detectorTopic("p1", "L1", 5, "state"), QStringLiteral("flamedesk/p1/L1/5/state"));
    QCOMPARE(GatewayMessages::commandFilter("p1"), QStringLiteral("flamedesk/p1/+/+/command"));
  }

  void commandTopics_data() {
    // An empty target means commandTarget rejects the topic.
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("target");
    QTest::newRow("ok") << "flamedesk/p1/L1/12/command" << "L1/12";
    QTest::newRow("other site") << "flamedesk/p2/L1/12/command" << "";
    QTest::newRow("zero") << "flamedesk/p1/L1/0/command" << "";
    // "012" is refused although it would read as 12, so each address has exactly one spelling in a
    // topic.
    QTest::newRow("leading zero") << "flamedesk/p1/L1/012/command" << "";
    QTest::newRow("248") << "flamedesk/p1/L1/248/command" << "";
    QTest::newRow("result") << "flamedesk/p1/L1/12/result" << "";
    // A topic one level deeper than the command topic does not match, just as the '+' filter would
    // not deliver it.
    QTest::newRow("deeper") << "flamedesk/p1/L1/12/command/x" << "";
  }

  void commandTopics() {
    QFETCH(QString, topic);
    QFETCH(QString, target);
    const auto t = GatewayMessages::commandTarget("p1", topic);
    // A matched topic is compared as "line/address", and an unmatched one as an empty string.
    QCOMPARE(t ? t->line + '/' + QString::number(t->address) : QString(), target);
  }

  void commandWords_data() {
    // A parsed command is compared as "word/id" and a refused one as its error text, so both
    // outcomes share one column.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("parsed");
    // A bare word may end in a line feed, and no id is given, so nothing follows the '/'.
    QTest::newRow("word") << QByteArray("bit\n") << "bit/";
    QTest::newRow("upper") << QByteArray("VERSION") << "version/";
    QTest::newRow("json id") << QByteArray(R"({"command":"secondary-version","id":"x1"})") << "secondary-version/x1";
    // A numeric id is turned into its decimal text, "42".
    QTest::newRow("json number id") << QByteArray(R"({"command":"bit","id":42})") << "bit/42";
    // An unknown word is answered with the list of the words that are known.
    QTest::newRow("unknown") << QByteArray("setup") << "unknown command 'setup' (bit, version, secondary-version)";
    QTest::newRow("bad json") << QByteArray("{\"command\":") << "not a JSON object: unterminated object";
    QTest::newRow("bad time") << QByteArray(R"({"command":"bit","time":"yesterday"})")
                              << "\"time\" is not a time with its zone such as 2026-12-12T23:04:05Z";
    QTest::newRow("no command") << QByteArray(R"({"id":"z"})") << "no \"command\" word in the JSON object";
  }

  void commandWords() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, parsed);
    QString error;
    const auto r = GatewayMessages::parseCommand(payload, &error);
    // commandWord gives the lower-case word for the kind, so "VERSION" compares as "version".
    QCOMPARE(r ? GatewayMessages::commandWord(r->kind) + '/' + r->id : error, parsed);
  }

  // Every result names the command word and the id as they were sent: an
  // unknown word or a payload that is no JSON is never answered as "bit".
  void resultsEchoTheCommand_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("echo");
    QTest::newRow("word as sent") << QByteArray("BIT") << R"("command":"BIT")";
    QTest::newRow("unknown keeps id") << QByteArray(R"({"command":"reboot","id":"r-1"})")
                                      << R"("command":"reboot","id":"r-1")";
    QTest::newRow("number id stays a number") << QByteArray(R"({"command":"Version","id":42})")
                                              << R"("command":"Version","id":42)";
    QTest::newRow("no command word") << QByteArray(R"({"id":"z"})") << R"("command":null,"id":"z")";
    QTest::newRow("bad json") << QByteArray("{\"command\":") << R"("command":null,"ok")";
  }

  // The third field of the gateway's settings turns command routing on here and off in
  // commandsIgnoredOrRouted; the last one sizes the event queue.
  void resultsEchoTheCommand() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, echo);
    RecordingPublisher pub;
    Gateway gw({"p1", {"L1"}, true, 10}, pub);
    // goUp makes the recording publisher report a connection, so the gateway treats the broker as
    // up and subscribes before the command arrives.
    pub.goUp();
    QSignalSpy spy(&gw, &Gateway::commandRequested);
    emit pub.messageReceived("flamedesk/p1/L1/4/command", payload);
    CommandResult result;
    // A parsed command is handed out through commandRequested and answered here with an ok result;
    // a refused one is answered by the gateway itself, so either way exactly one result must be
    // published.
    if (!spy.isEmpty()) {
      result.request = spy.first().first().value<CommandRequest>();
      result.ok = true;
      gw.onCommandResult(result);
    }
    const auto results = pub.on("flamedesk/p1/L1/4/result");
    QCOMPARE(results.size(), 1);
    QVERIFY2(results.first().contains(echo.toUtf8()), results.first().constData());
  }

  // A queue of 3 fed 5 events keeps sequences 3, 4 and 5, so 1 and 2 count as dropped.
  void queueDropsOldestAndCounts() {
    EventQueue q(3);
    for (int i = 1; i <= 5; ++i) q.push(change(1, {}, QStringLiteral("N%1").arg(i), i));
    QCOMPARE(q.size(), 3);
    QCOMPARE(q.front().sequence, quint64(3));
    QCOMPARE(q.droppedUnreported(), quint64(2));
    // Marking the drops as reported resets the unreported count only; the total keeps counting, so
    // one more drop gives 1 unreported and 3 in all.
    q.markDroppedReported();
    q.push(change(1, {}, "N6", 6));
    QCOMPARE(q.droppedUnreported(), quint64(1));
    QCOMPARE(q.droppedTotal(), quint64(3));
  }

  void passwordFile_data() {
    // The result column is "user|password" for a file that is accepted, or the reason an error
    // gives when it is refused.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");  // octal permissions
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("warned");
    // The line is split at its first colon only, so the password keeps the second one: "pa:ss".
    QTest::newRow("one line") << QByteArray("gw:pa:ss\n") << 0600 << "gw|pa:ss" << false;
    // CRLF endings are stripped and the space inside the password is kept.
    QTest::newRow("two lines crlf") << QByteArray("gw\r\npass word\r\n") << 0600 << "gw|pass word" << false;
    // A file its group can read is still accepted, but with a warning; write access for the group,
    // and any access for others, is refused.
    QTest::newRow("group readable") << QByteArray("gw:pw") << 0640 << "gw|pw" << true;
    QTest::newRow("group writable") << QByteArray("gw:pw") << 0620
                                    << "its group may change it; make it readable by its owner only (chmod 600)"
                                    << false;
    QTest::newRow("world readable") << QByteArray("gw:pw") << 0644
                                    << "others may read or change it; make it readable by its owner only (chmod 600)"
                                    << false;
    QTest::newRow("no colon") << QByteArray("gwpw") << 0600
                              << "give user:password on one line, or the user and the password on two" << false;
    QTest::newRow("empty password") << QByteArray("gw:") << 0600 << "the password is empty" << false;
  }

  void passwordFile() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, result);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QFileDevice::Permissions p;
    // The octal mode from the row is turned into Qt permission flags one bit at a time.
    if (mode & 0400) p |= QFileDevice::ReadOwner;
    if (mode & 0200) p |= QFileDevice::WriteOwner;
    if (mode & 0040) p |= QFileDevice::ReadGroup;
    if (mode & 0020) p |= QFileDevice::WriteGroup;
    if (mode & 0004) p |= QFileDevice::ReadOther;
    QVERIFY(f.setPermissions(p));
    PasswordFile::Credentials c;
    QString error, warning;
    const bool ok = PasswordFile::read(path, &c, &error, &warning);
    // A prefix as long as the path plus 16 characters is cut off the error, leaving just the
    // reason to compare.
    QCOMPARE(ok ? c.user + '|' + c.password : error.mid(path.size() + 16), result);
    QCOMPARE(!warning.isEmpty(), warned);
    // "pw" is also the password in most rows: it may appear in an error only as part of the path,
    // which ends in "pw".
    QVERIFY(!error.contains("pw") || error.contains(path));
  }

  // Away from the broker: states kept, events queued and the oldest
  // dropped; on connection: online, the states, the number dropped, the
  // counters, then the events in order.
  void brokerAwayAndBack() {
    RecordingPublisher pub;
    // A queue of 2 makes the third event below push out the first.
    Gateway gw({"p1", {"L1"}, false, 2}, pub);
    DetectorState s;
    s.line = "L1";
    s.address = 3;
    s.letter = "N";
    s.link = DetectorState::Link::Good;
    gw.onState(s);
    for (int i = 1; i <= 3; ++i) gw.onStatusChange(change(3, {}, QStringLiteral("N%1").arg(i), i));
    // Nothing is published while the broker is down; the state and events are held back.
    QVERIFY(pub.sent.isEmpty());
    pub.goUp();
    // The counters once: a second publication within the second waits.
    QCOMPARE(pub.topics(), (QStringList{"flamedesk/p1/gateway", "flamedesk/p1/L1/3/state", "flamedesk/p1/gateway/dropped",
                                        "flamedesk/p1/gateway/stats", "flamedesk/p1/L1/3/event",
                                        "flamedesk/p1/L1/3/event"}));
    QCOMPARE(pub.sent[0].payload, QByteArray("online"));
    // The online message and the state are retained for new subscribers; events are not.
    QVERIFY(pub.sent[0].retain && pub.sent[1].retain && !pub.sent[4].retain);
    // One event was dropped, and the dropped message reports that count first.
    QVERIFY(pub.sent[2].payload.startsWith(R"({"dropped":1,)"));
    // Sequence 1 was the one dropped, so the queued events go out as 2 and then 3, in order.
    QVERIFY(pub.sent[4].payload.contains(R"("sequence":2)"));
    QVERIFY(pub.sent[5].payload.contains(R"("sequence":3)"));
    // The command filter is subscribed on connection even though this gateway does not route
    // commands.
    QCOMPARE(pub.subscriptions, QStringList{"flamedesk/p1/+/+/command"});
  }

  // The in-flight window holds events in the gateway's own queue until the
  // broker acknowledges what it has.
  void inflightWindow() {
    RecordingPublisher pub;
    // A queue of 1000 is large enough that nothing is dropped, so every event stays queued or is
    // sent.
    Gateway gw({"p1", {"L1"}, false, 1000}, pub);
    pub.goUp();
    // The messages sent on connection are cleared and the unacknowledged count reset, so only the
    // events are counted.
    pub.sent.clear();
    pub.unacked = 0;
    // Five more events than the window: the window's worth go out and five wait in the gateway's
    // queue.
    for (int i = 1; i <= Gateway::InflightWindow + 5; ++i) gw.onStatusChange(change(1, {}, "N0", i));
    QCOMPARE(pub.sent.size(), Gateway::InflightWindow);
    QCOMPARE(gw.queue().size(), 5);
    // The gateway reads the publisher's unacknowledged count; lowering it by two and signalling
    // acknowledged frees two places, and the next two queued events go out in order.
    pub.unacked -= 2;
    emit pub.acknowledged();
    QCOMPARE(pub.sent.size(), Gateway::InflightWindow + 2);
    QVERIFY(pub.sent.last().payload.contains(QByteArray("\"sequence\":") + QByteArray::number(Gateway::InflightWindow + 2)));
  }

  void commandsIgnoredOrRouted() {
    RecordingPublisher pub;
    // Command routing is off, so a valid command is counted as ignored and not handed on.
    Gateway refusing({"p1", {"L1"}, false, 10}, pub);
    pub.goUp();
    pub.sent.clear();
    QSignalSpy refusedSpy(&refusing, &Gateway::commandRequested);
    emit pub.messageReceived("flamedesk/p1/L1/4/command", "bit");
    QCOMPARE(refusedSpy.count(), 0);
    QCOMPARE(refusing.commandsIgnored(), quint64(1));
    // The counters went out on connection; the new count within the second.
    QTRY_COMPARE_WITH_TIMEOUT(pub.topics(), QStringList{"flamedesk/p1/gateway/stats"}, 2000);
    QVERIFY(pub.sent[0].payload.contains(R"("commandsIgnored":1)"));

    RecordingPublisher pub2;
    Gateway allowing({"p1", {"L1"}, true, 10}, pub2);
    pub2.goUp();
    QSignalSpy spy(&allowing, &Gateway::commandRequested);
    emit pub2.messageReceived("flamedesk/p1/L1/4/command", R"({"command":"version","id":"a"})");
    QCOMPARE(spy.count(), 1);
    const auto r = spy.first().first().value<CommandRequest>();
    QCOMPARE(r.line + '/' + QString::number(r.address) + '/' + r.id, QStringLiteral("L1/4/a"));
    pub2.sent.clear();
    // "L9" is a valid line name, so the topic is accepted, but the gateway answers at once on L9's
    // result topic because it has no such line.
    emit pub2.messageReceived("flamedesk/p1/L9/4/command", "bit");
    QCOMPARE(pub2.topics(), QStringList{"flamedesk/p1/L9/4/result"});
    QVERIFY(pub2.sent[0].payload.contains(R"("text":"no line L9 on this gateway")"));
  }

  // Commands not carried out: retained, too large (dropped unread), too
  // old by their time, a second BIT while one waits or runs and a BIT
  // within the last one's test time (refused at once, with the reason).
  // The counters go out at most once a second however many come.
  void commandsRefused() {
    RecordingPublisher pub;
    Gateway gw({"p1", {"L1"}, true, 10}, pub);
    pub.goUp();
    pub.sent.clear();
    QSignalSpy spy(&gw, &Gateway::commandRequested);
    const QString topic = "flamedesk/p1/L1/4/command";
    // The third argument marks the message as retained; it is refused without any result
    // published.
    emit pub.messageReceived(topic, "bit", true);
    QCOMPARE(spy.count(), 0);
    QVERIFY(pub.on("flamedesk/p1/L1/4/result").isEmpty());
    // A payload one byte over MaxCommandBytes and the publisher's own too-large signal are both
    // counted as too large, and neither is parsed.
    emit pub.messageReceived(topic, QByteArray(Gateway::MaxCommandBytes + 1, ' '));
    emit pub.messageTooLarge(topic, 50'000'000);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(gw.commandsTooLarge(), quint64(2));
    // A command stamped 5 s older than MaxCommandAgeS is refused, and the result says how long ago
    // it was sent.
    const QString old = GatewayMessages::isoTime(QDateTime::currentDateTimeUtc().addSecs(-Gateway::MaxCommandAgeS - 5));
    emit pub.messageReceived(topic, QStringLiteral(R"({"command":"bit","id":"old","time":"%1"})").arg(old).toUtf8());
    QCOMPARE(spy.count(), 0);
    QVERIFY(pub.on("flamedesk/p1/L1/4/result").last().contains("s ago, more than the 60 s a command is valid"));
    const QString fresh = GatewayMessages::isoTime(QDateTime::currentDateTimeUtc());
    // The timer starts as the BIT is accepted; it measures how long the BIT is held, for the wait
    // at the end.
    QElapsedTimer held;
    held.start();
    emit pub.messageReceived(topic, QStringLiteral(R"({"command":"bit","id":"b0","time":"%1"})").arg(fresh).toUtf8());
    QCOMPARE(spy.count(), 1);
    // These 49 commands have no time, so only the waiting BIT refuses them.
    for (int i = 1; i < 50; ++i) emit pub.messageReceived(topic, QStringLiteral(R"({"command":"bit","id":"b%1"})").arg(i).toUtf8());
    QCOMPARE(spy.count(), 1);
    // Another detector is not held by it.
    emit pub.messageReceived("flamedesk/p1/L1/5/command", "bit");
    QCOMPARE(spy.count(), 2);
    const auto results = pub.on("flamedesk/p1/L1/4/result");
    QCOMPARE(results.size(), 50);
    QVERIFY(results.last().contains(R"("id":"b49")"));
    QVERIFY(results.last().contains("a BIT is already waiting or running at 4 on line L1"));
    // Refused: 1 retained, 2 too large, 1 too old and 49 second BITs, which makes 53.
    QCOMPARE(gw.commandsRefused(), quint64(1 + 2 + 1 + 49));
    // The counters went out on connection (cleared above): all of these
    // wait for the second to end and go out once.
    QCOMPARE(pub.on("flamedesk/p1/gateway/stats").size(), 0);
    // After the first stats publication, waiting 100 ms more shows that no second one follows
    // within the same second.
    QTRY_COMPARE_WITH_TIMEOUT(pub.on("flamedesk/p1/gateway/stats").size(), 1, 2000);
    QTest::qWait(100);
    QCOMPARE(pub.on("flamedesk/p1/gateway/stats").size(), 1);
    QVERIFY(pub.on("flamedesk/p1/gateway/stats").last().contains(R"("commandsRefused":53,"commandsTooLarge":2)"));

    // The BIT ends: no other for as long again as it took.
    CommandResult done;
    // The result is built from the first request the gateway handed out, the BIT with id "b0".
    done.request = spy.first().first().value<CommandRequest>();
    done.ok = true;
    gw.onCommandResult(done);
    // A BIT straight after the last one ends is refused, since the rest period is as long as that
    // BIT was held.
    emit pub.messageReceived(topic, R"({"command":"bit","id":"soon"})");
    QCOMPARE(spy.count(), 2);
    QVERIFY(pub.on("flamedesk/p1/L1/4/result").last().contains("no BIT within the test's own time"));
    // Waiting as long as the BIT was held, plus 100 ms to spare, ends the rest period, and the
    // next BIT is handed on.
    QTest::qWait(static_cast<int>(held.elapsed()) + 100);
    emit pub.messageReceived(topic, R"({"command":"bit","id":"later"})");
    QCOMPARE(spy.count(), 3);
  }

  // Thrown off by another client with the same client id again and again:
  // the gateway gives up with exit code 3 rather than flapping.
  void takenOverRepeatedly() {
    RecordingPublisher pub;
    // The gateway never goes up here: takeovers and refused publications are acted on without a
    // connection.
    Gateway gw({"p1", {"L1"}, false, 10}, pub);
    QSignalSpy spy(&gw, &Gateway::gaveUp);
    // One takeover fewer than TakeoversToGiveUp is tolerated without giving up.
    for (int i = 1; i < Gateway::TakeoversToGiveUp; ++i) emit pub.takenOver();
    QCOMPARE(spy.count(), 0);
    emit pub.takenOver();
    QCOMPARE(spy.count(), 1);
    // gaveUp carries the message first and the exit code second.
    QCOMPARE(spy.first().at(1).toInt(), 3);
    QVERIFY(spy.first().at(0).toString().contains("same client id"));
    // A publication the broker refuses ends it with 1.
    emit pub.publishDenied("flamedesk/p1/gateway", "not authorised");
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().at(1).toInt(), 1);
    QVERIFY(spy.last().at(0).toString().contains("not authorised"));
  }

  // Each line's thread has its own waits: a wait running on one thread is
  // neither counted nor woken on another.
  void waitsArePerThread() {
    // -1 marks that the other thread has not yet read the depth, so a 0 can only come from that
    // thread.
    std::atomic<int> depthSeenElsewhere{-1};
    std::atomic<bool> done{false};
    // The thread reads the wait depth and wakes every wait on its own thread, while the main
    // thread is inside a wait.
    QThread* other = QThread::create([&] {
      depthSeenElsewhere = EventWait::depth();
      EventWait::wakeAll();
      done = true;
    });
    // The predicate starts the other thread the first time it runs; afterwards done is true or the
    // thread is running, so it is never started twice. The wait ends once done is set or after 200
    // ms.
    EventWait::forMs(200, [&] {
      if (!other->isRunning() && !done) other->start();
      return done.load();
    });
    // A thread made by QThread::create has no parent, so the test joins it and deletes it.
    other->wait();
    delete other;
    QCOMPARE(depthSeenElsewhere.load(), 0);
  }
};

QTEST_GUILESS_MAIN(TestGatewayParts)
#include "tst_gateway_parts.moc"
