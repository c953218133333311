/*
 * Checks that Scenario turns JSON text or files into a DetectorBus with the expected settings,
 * defaults and fault rules. Bad input must be refused with a message that starts with the path of
 * the offending field. Good rows are compared in full through summary(), which flattens every
 * detector setting and fault rule into text. Bad rows compare only the start of the error, so a
 * row can pin down just the field path and the rule. Further tests load the scenario files under
 * SIM_DIR and the first json block of its README, poll the default bus once, and map family names
 * to codes.
 */
#include "link/Frames.h"
#include "sim/Scenario.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Formats a status script as letter, number, a colon and the duration count, joined by commas; the
// step {"letter": "N", "ms": 100} comes out as N0:100, its number defaulting to 0.
QString steps(const QList<StatusStep>& list) {
  QStringList out;
  for (const StatusStep& s : list)
    out << QStringLiteral("%1%2:%3").arg(QLatin1Char(s.status.letter)).arg(s.status.number).arg(s.duration.count());
  return out.join(',');
}

// Everything a scenario sets, on one line per detector and one for the line.
QString summary(DetectorBus& bus) {
  // The first line holds the seed and required hold, then one line per detector in the bus's
  // order, then one per fault rule; with neither, only 'seed=1 hold=0' remains, as the 'an empty
  // line' row shows.
  QStringList lines;
  lines << QStringLiteral("seed=%1 hold=%2").arg(bus.faults().seed()).arg(bus.requiredHoldUs());
  for (const auto& d : bus.detectors()) {
    const auto& s = d->settings();
    QStringList exceptions;
    for (const auto& [kind, code] : s.exceptions)
      exceptions << QStringLiteral("%1:%2").arg(requestKindName(kind)).arg(code);
    QByteArray setup;
    // The setup bytes are gathered into a QByteArray only to print them as lowercase hex, e.g. [1,
    // 2, 3, 4, 5, 6, 7, 255] as 01020304050607ff.
    for (uint8_t b : d->setupBytes()) setup.append(static_cast<char>(b));
    // The versions, setup and script go through one multi-argument arg call, which fills %8 to %11
    // in a single pass, so a version text holding something like %1 is not substituted again. bit=
    // prints none when BIT is unsupported, but an empty string when the step list is empty, as the
    // vk row shows. delay is answerDelayUs, in microseconds.
    lines << QStringLiteral(
                 "%1 code=%2 serial=%3 %4 lengths=%5/%6/%7 v1='%8' v2='%9' setup=%10 script=%11 bit=%12 "
                 "ack=%13 delay=%14 exc=%15")
                 .arg(d->address())
                 .arg(d->modelCode())
                 .arg(s.serialNumber)
                 .arg(s.layout == ReplyLayout::Long ? "long" : "short")
                 .arg(d->statusLength())
                 .arg(d->primaryVersionLength())
                 .arg(d->secondaryVersionLength())
                 .arg(QString::fromLatin1(s.primaryVersion), QString::fromLatin1(s.secondaryVersion),
                      QString::fromLatin1(setup.toHex()), steps(d->script().steps()))
                 .arg(s.bitSupported ? steps(s.bitSteps) : QStringLiteral("none"))
                 .arg(s.setupAck == SetupAckShape::Function6 ? 6 : 16)
                 .arg(s.answerDelayUs)
                 .arg(exceptions.join(','));
  }
  // Each fault rule becomes one line; its request kinds are listed by name, and the list is empty
  // when the JSON gives no "requests".
  for (const FaultRule& r : bus.faults().rules()) {
    QStringList kinds;
    for (RequestKind k : r.requests) kinds << requestKindName(k);
    lines << QStringLiteral("%1 p=%2 every=%3 [%4] at=%5 delay=%6 bytes=%7 keep=%8 gap=%9 code=%10")
                 .arg(faultKindName(r.kind))
                 .arg(r.probability)
                 .arg(r.everyNth)
                 .arg(kinds.join(','))
                 .arg(r.address)
                 .arg(r.delayMs)
                 .arg(r.byteCount)
                 .arg(r.keepBytes)
                 .arg(r.gapMs)
                 .arg(r.exceptionCode);
  }
  // Joined without a trailing newline, so expected texts end without one.
  return lines.join('\n');
}

// Returns the text between the README's first "```json\n" fence and the next "```"; the 8 skipped
// is the length of that opening fence. An unreadable README or a missing fence gives an empty
// string, which readmeExampleLoads then fails on.
QString readmeExample() {
  QFile readme(QStringLiteral(SIM_DIR "/README.md"));
  if (!readme.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(readme.readAll());
  const auto start = text.indexOf(QLatin1String("```json\n"));
  const auto end = text.indexOf(QLatin1String("```"), start + 8);
  return start < 0 || end < 0 ? QString() : text.mid(start + 8, end - start - 8);
}

}  // namespace

class TestScenario : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a scenario with the summary() text it must produce exactly. The defaults row
  // fixes what a detector of family 144 gets from address and family alone: seed 1, serial 1001,
  // short layout with lengths 25/41/31, both version texts and eight zero setup bytes. It also
  // gets one N0 step of 86400000 ms, a two-step BIT, the function 6 ack and 80000 µs of delay.
  void goodScenarios_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    QTest::newRow("defaults") << QByteArray(R"({"detectors": [{"address": 1, "family": 144}]})")
                              << "seed=1 hold=0\n"
                                 "1 code=144 serial=1001 short lengths=25/41/31 v1='P2.14 11-04-2019' "
                                 "v2='S1.07 02-03-2019' setup=0000000000000000 script=N0:86400000 "
                                 "bit=M0:2000,E0:2000 ack=6 delay=80000 exc=";
    // Every field set at once, comments included, which are accepted. answerDelayMs 2.5 becomes
    // delay=2500, as the delay is kept in microseconds. code=913 equals 3 × 256 + 145: the variant
    // above family code 145, the code the 'long VB at 41' row uses.
    QTest::newRow("everything set") << QByteArray(R"({
        "description": "x", "seed": 9, "requiredHoldUs": 2500, "comment": "c",
        "detectors": [{
          "comment": "c", "address": 5, "family": "qf vb", "variant": 3, "serial": 4000000000, "layout": "long",
          "statusLength": 42, "primaryVersion": "B", "primaryVersionLength": 50, "secondaryVersion": "C",
          "secondaryVersionLength": 40, "setup": [1, 2, 3, 4, 5, 6, 7, 255],
          "status": [{"letter": "N", "ms": 100, "comment": "c"}, {"letter": "f", "number": 255, "ms": 86400000}],
          "bit": {"supported": true, "steps": [{"letter": "M", "number": 7, "ms": 500}]},
          "setupAck": "function16", "answerDelayMs": 2.5,
          "exceptions": {"readRegisters": 2, "addressWrite": 255}
        }]})")
                                    << "seed=9 hold=2500\n"
                                       "5 code=913 serial=4000000000 long lengths=42/50/40 v1='B' v2='C' "
                                       "setup=01020304050607ff script=N0:100,f255:86400000 bit=M7:500 ack=16 "
                                       "delay=2500 exc=readRegisters:2,addressWrite:255";
    // Families are given by name in any case, or by number. BIT and ack shape differ by family: VD
    // gets no BIT and the function 6 ack, while QD WC, vk and 99 get function 16. The long layout
    // gives QD WC status and primary lengths of 49 and 43. An empty "steps" list prints as an
    // empty bit=, not none.
    QTest::newRow("families by name, BIT by family")
        << QByteArray(R"({"detectors": [
             {"address": 1, "family": "VD"}, {"address": 2, "family": "QD WC", "layout": "long"},
             {"address": 3, "family": "vk", "bit": {"steps": []}}, {"address": 4, "family": 99}]})")
        << "seed=1 hold=0\n"
           "1 code=147 serial=1001 short lengths=25/41/31 v1='P2.14 11-04-2019' v2='S1.07 02-03-2019' "
           "setup=0000000000000000 script=N0:86400000 bit=none ack=6 delay=80000 exc=\n"
           "2 code=113 serial=1001 long lengths=49/43/31 v1='P2.14 11-04-2019' v2='S1.07 02-03-2019' "
           "setup=0000000000000000 script=N0:86400000 bit=M0:2000,E0:2000 ack=16 delay=80000 exc=\n"
           "3 code=153 serial=1001 short lengths=25/41/31 v1='P2.14 11-04-2019' v2='S1.07 02-03-2019' "
           "setup=0000000000000000 script=N0:86400000 bit= ack=16 delay=80000 exc=\n"
           "4 code=99 serial=1001 short lengths=25/41/31 v1='P2.14 11-04-2019' v2='S1.07 02-03-2019' "
           "setup=0000000000000000 script=N0:86400000 bit=M0:2000,E0:2000 ack=16 delay=80000 exc=";
    // Two detectors at one address are accepted with "sharesAddress": true on the later one; both
    // stay on the bus in order, told apart here by serial.
    QTest::newRow("an address shared on purpose")
        << QByteArray(R"({"detectors": [{"address": 9, "family": 144, "serial": 1},
             {"address": 9, "family": 144, "serial": 2, "sharesAddress": true}]})")
        << "seed=1 hold=0\n"
           "9 code=144 serial=1 short lengths=25/41/31 v1='P2.14 11-04-2019' v2='S1.07 02-03-2019' "
           "setup=0000000000000000 script=N0:86400000 bit=M0:2000,E0:2000 ack=6 delay=80000 exc=\n"
           "9 code=144 serial=2 short lengths=25/41/31 v1='P2.14 11-04-2019' v2='S1.07 02-03-2019' "
           "setup=0000000000000000 script=N0:86400000 bit=M0:2000,E0:2000 ack=6 delay=80000 exc=";
    QTest::newRow("an empty line") << QByteArray(R"({"detectors": []})") << "seed=1 hold=0";
    // Each fault type with only its trigger shows its defaults: slow delay 1000, garbage delay 300
    // with 4 bytes, babble delay 1 with 300 bytes, twice gap 20. Every rule has code 4, keep -1,
    // and at=-1 unless an address is set. A probability trigger leaves every at 0, and an every
    // trigger leaves p at 0.
    QTest::newRow("faults with their defaults")
        << QByteArray(R"({"detectors": [], "faults": [
          {"type": "noAnswer", "probability": 0.25},
          {"type": "slow", "every": 3, "requests": ["status", "bit"], "address": 0},
          {"type": "garbage", "every": 1}, {"type": "babble", "every": 1}, {"type": "twice", "every": 1},
          {"type": "truncate", "every": 1}, {"type": "exception", "every": 1}, {"type": "badCrc", "every": 1}]})")
        << "seed=1 hold=0\n"
           "noAnswer p=0.25 every=0 [] at=-1 delay=0 bytes=0 keep=-1 gap=0 code=4\n"
           "slow p=0 every=3 [status,bit] at=0 delay=1000 bytes=0 keep=-1 gap=0 code=4\n"
           "garbage p=0 every=1 [] at=-1 delay=300 bytes=4 keep=-1 gap=0 code=4\n"
           "babble p=0 every=1 [] at=-1 delay=1 bytes=300 keep=-1 gap=0 code=4\n"
           "twice p=0 every=1 [] at=-1 delay=0 bytes=0 keep=-1 gap=20 code=4\n"
           "truncate p=0 every=1 [] at=-1 delay=0 bytes=0 keep=-1 gap=0 code=4\n"
           "exception p=0 every=1 [] at=-1 delay=0 bytes=0 keep=-1 gap=0 code=4\n"
           "badCrc p=0 every=1 [] at=-1 delay=0 bytes=0 keep=-1 gap=0 code=4";
    // Explicit parameters replace the defaults, zeros included: delayMs 0, keep 0 and gapMs 0 are
    // kept rather than treated as missing.
    QTest::newRow("fault parameters") << QByteArray(R"({"detectors": [], "faults": [
          {"type": "slow", "every": 1, "delayMs": 5}, {"type": "garbage", "every": 1, "bytes": 9, "delayMs": 0},
          {"type": "truncate", "every": 1, "keep": 0}, {"type": "twice", "every": 1, "gapMs": 0},
          {"type": "exception", "every": 1, "code": 11}]})")
                                      << "seed=1 hold=0\n"
                                         "slow p=0 every=1 [] at=-1 delay=5 bytes=0 keep=-1 gap=0 code=4\n"
                                         "garbage p=0 every=1 [] at=-1 delay=0 bytes=9 keep=-1 gap=0 code=4\n"
                                         "truncate p=0 every=1 [] at=-1 delay=0 bytes=0 keep=0 gap=0 code=4\n"
                                         "twice p=0 every=1 [] at=-1 delay=0 bytes=0 keep=-1 gap=0 code=4\n"
                                         "exception p=0 every=1 [] at=-1 delay=0 bytes=0 keep=-1 gap=0 code=11";
  }
  // QVERIFY2 prints the parse error, so a failing good row shows why.
  void goodScenarios() {
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QString error;
    auto bus = Scenario::parse(json, &error);
    QVERIFY2(bus, qPrintable(error));
    QCOMPARE(summary(*bus), expected);
  }

  // Each row pairs a bad scenario with the start of the error it must give. one() wraps extra
  // fields into an otherwise valid detector at address 1 of family 144, and fault() makes them the
  // only fault rule of a line with no detectors. Errors about one value name its path with dots,
  // as detectors[0].statusLength; checks across fields put a colon after the detector, as
  // detectors[0]: statusLength.
  void badScenarios_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    const auto one = [](const char* fields) {
      return QByteArray(R"({"detectors": [{"address": 1, "family": 144, )") + fields + "}]}";
    };
    const auto fault = [](const char* fields) {
      return QByteArray(R"({"detectors": [], "faults": [{)") + fields + "}]}";
    };
    QTest::newRow("syntax") << QByteArray("{\n  \"detectors\": [\n    {\"address\": 1 \"family\": 144}\n  ]\n}")
                            << "line 3, column 19: ";
    QTest::newRow("not JSON at all") << QByteArray("hello") << "line 1, column 1: ";
    QTest::newRow("empty file") << QByteArray() << "line 1, column 1: ";
    QTest::newRow("a list") << QByteArray("[]") << "the file must hold one JSON object { ... }";
    QTest::newRow("no detectors") << QByteArray("{}") << "detectors: missing";
    QTest::newRow("detectors not a list")
        << QByteArray(R"({"detectors": 3})") << "detectors: must be a list in [ ], not 3";
    QTest::newRow("detector not an object")
        << QByteArray(R"({"detectors": ["x"]})") << "detectors[0]: must be an object in { }, not \"x\"";
    // The key here is "faults " with a trailing space, so it is unknown; the message lists the
    // fields known at that level.
    QTest::newRow("unknown top field") << QByteArray(R"({"detectors": [], "faults ": []})")
                                       << "faults : unknown field (known here: description, seed, requiredHoldUs, "
                                          "detectors, faults)";
    QTest::newRow("typo in a detector") << one(R"("adress": 2)") << "detectors[0].adress: unknown field";
    QTest::newRow("no address") << QByteArray(R"({"detectors": [{"family": 144}]})") << "detectors[0].address: missing";
    QTest::newRow("no family") << QByteArray(R"({"detectors": [{"address": 1}]})") << "detectors[0].family: missing";
    // Detector addresses run from 1 to 247; values outside, text and fractions are refused, with
    // the value quoted back as written.
    QTest::newRow("address 0") << QByteArray(R"({"detectors": [{"address": 0, "family": 144}]})")
                               << "detectors[0].address: must be a whole number from 1 to 247, not 0";
    QTest::newRow("address 248") << QByteArray(R"({"detectors": [{"address": 248, "family": 144}]})")
                                 << "detectors[0].address: must be a whole number from 1 to 247, not 248";
    QTest::newRow("address as text") << QByteArray(R"({"detectors": [{"address": "1", "family": 144}]})")
                                     << "detectors[0].address: must be a whole number from 1 to 247, not \"1\"";
    QTest::newRow("address 1.5") << QByteArray(R"({"detectors": [{"address": 1.5, "family": 144}]})")
                                 << "detectors[0].address: must be a whole number from 1 to 247, not 1.5";
    // A second detector at a used address is refused, naming the earlier one and pointing to
    // sharesAddress.
    QTest::newRow("two at one address")
        << QByteArray(R"({"detectors": [{"address": 3, "family": 144}, {"address": 3, "family": 145}]})")
        << "detectors[1].address: 3 is already the address of detectors[0] (\"sharesAddress\": true stages an "
           "address conflict)";
    QTest::newRow("sharing an address as text")
        << QByteArray(R"({"detectors": [{"address": 3, "family": 144},
             {"address": 3, "family": 145, "sharesAddress": "yes"}]})")
        << "detectors[1].sharesAddress: must be true or false, not \"yes\"";
    QTest::newRow("unknown family name") << QByteArray(R"({"detectors": [{"address": 1, "family": "QF VZ"}]})")
                                         << "detectors[0].family: unknown name \"QF VZ\"";
    // Family numbers run from 0 to 255; names are looked up separately, as familyNames checks.
    QTest::newRow("family 256") << QByteArray(R"({"detectors": [{"address": 1, "family": 256}]})")
                                << "detectors[0].family: must be a whole number from 0 to 255, not 256";
    QTest::newRow("layout") << one(R"("layout": "medium")")
                            << "detectors[0].layout: must be \"short\" or \"long\", not \"medium\"";
    // The serial range depends on the layout: up to 65535 for short, up to 4294967295 for long, so
    // the 4000000000 of the 'everything set' row fits only the long one.
    QTest::newRow("short serial too big")
        << one(R"("serial": 65536)") << "detectors[0].serial: must be a whole number from 0 to 65535, not 65536";
    QTest::newRow("long serial too big") << one(R"("layout": "long", "serial": 4294967296)")
                                         << "detectors[0].serial: must be a whole number from 0 to 4294967295";
    // The status length is checked against layout and family: the long layout of 145 needs at
    // least 42 bytes, and the short layout of 144 must stay below 49.
    QTest::newRow("long VB at 41")
        << QByteArray(R"({"detectors": [{"address": 1, "family": 145, "layout": "long", "statusLength": 41}]})")
        << "detectors[0]: statusLength: the long layout of family 145 needs at least 42 bytes";
    QTest::newRow("short VA at 49") << one(R"("statusLength": 49)")
                                    << "detectors[0]: statusLength: the short layout of family 144 needs fewer than 49";
    QTest::newRow("status length 256") << one(R"("statusLength": 256)")
                                       << "detectors[0].statusLength: must be a whole number from 1 to 255, not 256";
    // Short-layout version texts hold at most 17 characters for the primary and 20 for the
    // secondary; one more is refused.
    QTest::newRow("primary text too long for short")
        << one(R"("primaryVersion": "123456789012345678")")
        << "detectors[0]: primaryVersion: the short layout holds at most 17 characters";
    QTest::newRow("primary text not Latin-1")
        << one(R"("primaryVersion": "V\u20ac")") << "detectors[0].primaryVersion: the character";
    QTest::newRow("secondary text too long") << one(R"("secondaryVersion": "123456789012345678901")")
                                             << "detectors[0]: secondaryVersion: the short layout holds at most 20";
    QTest::newRow("status not a list") << one(R"("status": {"letter": "N"})")
                                       << "detectors[0].status: must be a list in [ ], not an object";
    QTest::newRow("step without ms") << one(R"("status": [{"letter": "N", "ms": 5}, {"letter": "W"}])")
                                     << "detectors[0].status[1].ms: missing";
    // Step durations run from 1 to 86400000 ms, so 0 here and -1 in the bit row are refused.
    QTest::newRow("step of 0 ms") << one(R"("status": [{"letter": "N", "ms": 0}])")
                                  << "detectors[0].status[0].ms: must be a whole number from 1 to 86400000, not 0";
    QTest::newRow("step without letter") << one(R"("status": [{"number": 1, "ms": 5}])")
                                         << "detectors[0].status[0].letter: missing";
    QTest::newRow("two letters") << one(R"("status": [{"letter": "NW", "ms": 5}])")
                                 << "detectors[0].status[0].letter: must be exactly one character";
    QTest::newRow("number 256") << one(R"("status": [{"letter": "N", "number": 256, "ms": 5}])")
                                << "detectors[0].status[0].number: must be a whole number from 0 to 255, not 256";
    QTest::newRow("step not an object") << one(R"("status": ["N0"])")
                                        << "detectors[0].status[0]: must be an object in { }, not \"N0\"";
    // Setup takes exactly eight bytes, each from 0 to 255, and a bad byte is reported with its
    // index.
    QTest::newRow("seven setup bytes") << one(R"("setup": [1, 2, 3, 4, 5, 6, 7])")
                                       << "detectors[0].setup: must list exactly 8 bytes";
    QTest::newRow("setup byte 256") << one(R"("setup": [1, 2, 3, 4, 5, 6, 7, 256])")
                                    << "detectors[0].setup[7]: must be a whole number from 0 to 255, not 256";
    QTest::newRow("bit supported as text")
        << one(R"("bit": {"supported": "yes"})") << "detectors[0].bit.supported: must be true or false, not \"yes\"";
    QTest::newRow("bit step") << one(R"("bit": {"steps": [{"letter": "M", "ms": -1}]})")
                              << "detectors[0].bit.steps[0].ms: must be a whole number from 1 to 86400000, not -1";
    QTest::newRow("setupAck") << one(R"("setupAck": "function3")")
                              << "detectors[0].setupAck: must be \"function6\" or \"function16\", not \"function3\"";
    QTest::newRow("negative delay") << one(R"("answerDelayMs": -1)")
                                    << "detectors[0].answerDelayMs: must be a number from 0 to 10000, not -1";
    QTest::newRow("exception for an unknown request")
        << one(R"("exceptions": {"reset": 1})") << "detectors[0].exceptions.reset: unknown request";
    QTest::newRow("exception code 0") << one(R"("exceptions": {"status": 0})")
                                      << "detectors[0].exceptions.status: must be an exception code from 1 to 255, "
                                         "not 0";
    QTest::newRow("seed") << QByteArray(R"({"detectors": [], "seed": -1})")
                          << "seed: must be a whole number from 0 to 4294967295, not -1";
    // 1e7 is read as a number and reported as 10000000 against the 0 to 1000000 range.
    QTest::newRow("required hold") << QByteArray(R"({"detectors": [], "requiredHoldUs": 1e7})")
                                   << "requiredHoldUs: must be a whole number from 0 to 1000000, not 10000000";
    QTest::newRow("unknown fault") << fault(R"("type": "fire", "every": 1)")
                                   << "faults[0].type: must be one of noAnswer, badCrc, exception, truncate, slow, "
                                      "garbage, twice, babble, chunked, not \"fire\"";
    QTest::newRow("fault without type") << fault(R"("every": 1)") << "faults[0].type: must be one of";
    // A rule needs exactly one trigger: both missing and both given fail with the same message on
    // probability.
    QTest::newRow("fault without trigger")
        << fault(R"("type": "noAnswer")") << "faults[0].probability: give either \"probability\"";
    QTest::newRow("fault with both triggers") << fault(R"("type": "noAnswer", "every": 2, "probability": 0.5)")
                                              << "faults[0].probability: give either \"probability\"";
    QTest::newRow("probability 1.5") << fault(R"("type": "badCrc", "probability": 1.5)")
                                     << "faults[0].probability: must be a number from 0 to 1, not 1.5";
    QTest::newRow("every 0") << fault(R"("type": "badCrc", "every": 0)")
                             << "faults[0].every: must be a whole number from 1 to";
    // Parameters belong to their fault type: keep is unknown for slow, although truncate takes it.
    QTest::newRow("parameter of another fault")
        << fault(R"("type": "slow", "every": 1, "keep": 3)") << "faults[0].keep: unknown field";
    QTest::newRow("unknown request kind") << fault(R"("type": "slow", "every": 1, "requests": ["status", "poll"])")
                                          << "faults[0].requests[1]: unknown request \"poll\"";
    // Fault addresses allow 0, unlike detector addresses, as the 'faults with their defaults' row
    // uses; 248 is still out.
    QTest::newRow("fault address 248") << fault(R"("type": "slow", "every": 1, "address": 248)")
                                       << "faults[0].address: must be a whole number from 0 to 247, not 248";
    // Babble needs from 1 to 65536 bytes.
    QTest::newRow("babble of no bytes") << fault(R"("type": "babble", "every": 1, "bytes": 0)")
                                        << "faults[0].bytes: must be a whole number from 1 to 65536, not 0";
  }
  // found starts as "(none)", so a failed parse that leaves the error untouched also fails the
  // prefix check, and the full message is printed on failure.
  void badScenarios() {
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString found = QStringLiteral("(none)");
    const auto bus = Scenario::parse(json, &found);
    QVERIFY(!bus);
    QVERIFY2(found.startsWith(error), qPrintable(found));
  }

  // load puts the file path and ": " before every error. A layout given as a number is refused as
  // not text, a missing file as unreadable, and a directory gets an error under its path. A file
  // of 2 MiB of spaces is refused with 'not a scenario file' in the message.
  void loadNamesTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"detectors\": [{\"address\": 1, \"family\": 144, \"layout\": 3}]}");
    f.close();
    QString error;
    QVERIFY(!Scenario::load(path, &error));
    QCOMPARE(error, path + QStringLiteral(": detectors[0].layout: must be a text in double quotes, not 3"));

    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    QVERIFY(!Scenario::load(missing, &error));
    QVERIFY2(error.startsWith(missing + QStringLiteral(": cannot be read")), qPrintable(error));

    QVERIFY(!Scenario::load(dir.path(), &error));
    QVERIFY2(error.startsWith(dir.path() + QStringLiteral(": ")), qPrintable(error));

    const QString huge = dir.filePath(QStringLiteral("huge.json"));
    QFile h(huge);
    QVERIFY(h.open(QIODevice::WriteOnly));
    h.write(QByteArray(2 * 1024 * 1024, ' '));
    h.close();
    QVERIFY(!Scenario::load(huge, &error));
    QVERIFY2(error.contains(QStringLiteral("not a scenario file")), qPrintable(error));
  }

  // Paths are built from SIM_DIR at compile time; each row gives the detector and fault-rule
  // counts its file must load with.
  void shippedScenariosLoad_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("detectors");
    QTest::addColumn<int>("faults");
    QTest::newRow("single VA") << QStringLiteral(SIM_DIR "/scenarios/single-va.json") << 1 << 0;
    QTest::newRow("network") << QStringLiteral(SIM_DIR "/scenarios/network.json") << 6 << 0;
    QTest::newRow("faulty line") << QStringLiteral(SIM_DIR "/scenarios/faulty-line.json") << 2 << 8;
    QTest::newRow("commissioning line") << QStringLiteral(SIM_DIR "/scenarios/commissioning-line.json") << 8 << 0;
  }
  void shippedScenariosLoad() {
    QFETCH(QString, path);
    QFETCH(int, detectors);
    QFETCH(int, faults);
    QString error;
    const auto bus = Scenario::load(path, &error);
    QVERIFY2(bus, qPrintable(error));
    QCOMPARE(bus->detectors().size(), detectors);
    QCOMPARE(bus->faults().rules().size(), faults);
  }

  // The sorted list of json files must equal exactly these four names. A scenario file added or
  // removed there fails this until this list and the rows of shippedScenariosLoad_data are
  // updated.
  void everyShippedScenarioIsListed() {
    const QStringList files =
        QDir(QStringLiteral(SIM_DIR "/scenarios")).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QCOMPARE(files, (QStringList{"commissioning-line.json", "faulty-line.json", "network.json", "single-va.json"}));
  }

  // The README example must parse and give 2 detectors and 8 fault rules; a missing README or
  // fence leaves example empty and fails the first check.
  void readmeExampleLoads() {
    const QString example = readmeExample();
    QVERIFY(!example.isEmpty());
    QString error;
    const auto bus = Scenario::parse(example.toUtf8(), &error);
    QVERIFY2(bus, qPrintable(error));
    QCOMPARE(bus->detectors().size(), 2);
    QCOMPARE(bus->faults().rules().size(), 8);
  }

  // The default bus holds one detector of model code 144, and a status poll to address 1 gets
  // exactly one answer with a valid CRC. The answer is checked by offset: the address at 0, 144 at
  // 6, and 0 and 'N' at 9 and 10, matching the default script's N0 step.
  void defaultBusIsOneVaAtAddressOne() {
    const auto bus = Scenario::defaultBus();
    QCOMPARE(bus->detectors().size(), 1);
    QCOMPARE(bus->detectors()[0]->modelCode(), 144);
    const auto answers = bus->onFrame(Frames::commandFrame(1, Frames::CmdStatus));
    QCOMPARE(answers.size(), 1);
    const QByteArray r = answers[0].bytes;
    QVERIFY(Frames::hasValidCrc(r));
    QCOMPARE(uint8_t(r[0]), 1);
    QCOMPARE(uint8_t(r[6]), 144);
    QCOMPARE(r[10], 'N');
    QCOMPARE(uint8_t(r[9]), 0);
  }

  // Names match regardless of case and of spaces around or between the parts, and the QF or QD
  // part may be left out, as va and wb show; VI and QD VAX give no family.
  void familyNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("family");
    QTest::newRow("QF VA") << "QF VA" << 144;
    QTest::newRow("va") << "va" << 144;
    QTest::newRow("QF VN") << "QF VN" << 96;
    QTest::newRow("QD WC") << "QD WC" << 113;
    QTest::newRow("wb") << "wb" << 114;
    QTest::newRow("QD WA") << " QD  WA " << 115;
    QTest::newRow("VK") << "VK" << 153;
    QTest::newRow("VI is no family") << "VI" << -1;
    QTest::newRow("QD VA is no family") << "QD VAX" << -1;
  }
  // A name with no family yields an empty result, compared here as -1.
  void familyNames() {
    QFETCH(QString, name);
    QFETCH(int, family);
    const auto found = Scenario::familyFromName(name);
    QCOMPARE(found ? int(*found) : -1, family);
  }
};

QTEST_GUILESS_MAIN(TestScenario)
#include "tst_scenario.moc"
