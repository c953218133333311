/*
 * Builds a DetectorBus from a scenario's JSON text. parse() checks the syntax and the root object,
 * and readBus() reads the top-level fields, each detector through readDetector() and each fault
 * rule through readFault(). Every field is read through JsonFields, whose Error carries the path
 * of the bad field. parse() catches that error in one place and turns it into a message, so a bad
 * file yields nullptr and never a half-built bus. load() adds the file-size limit and the path
 * prefix, and defaultBus() gives a one-detector line without any file.
 */
#include "Scenario.h"

#include "JsonFields.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <array>
#include <utility>

namespace Scenario {
namespace {

// Nothing a person writes by hand comes near this; a larger file is not a
// scenario and is not read into memory.
constexpr qint64 MaxFileBytes = 1024 * 1024;
// One day in milliseconds (24 × 3600 × 1000 = 86 400 000), the longest a single status step may
// last.
constexpr qint64 MaxStepMs = 24LL * 3600 * 1000;

// Searched by familyFromName(), so a scenario may give one of these names instead of the family
// byte.
constexpr std::array<std::pair<const char*, uint8_t>, 14> Families{{
    {"VN", 96},
    {"WC", 113},
    {"WB", 114},
    {"WA", 115},
    {"VA", 144},
    {"VB", 145},
    {"VC", 146},
    {"VD", 147},
    {"VE", 148},
    {"VF", 149},
    {"VG", 150},
    {"VH", 151},
    {"VJ", 152},
    {"VK", 153},
}};

QString indexed(const QString& path, int i) { return QStringLiteral("%1[%2]").arg(path).arg(i); }

// Array elements have no key, so the error is built here with the indexed path instead of going
// through JsonFields::fail().
QJsonObject objectAt(const QJsonArray& array, const QString& path, int i) {
  if (!array[i].isObject())
    throw JsonFields::Error{indexed(path, i),
                            QStringLiteral("must be an object in { }, not %1").arg(JsonFields::describe(array[i]))};
  return array[i].toObject();
}

// An absent key gives an empty list, because array() returns one. Each step must be an object with
// a letter, an optional number (0 when absent) and a required duration.
QList<StatusStep> readSteps(const JsonFields& owner, const QString& key) {
  const QJsonArray array = owner.array(key);
  const QString path = owner.pathOf(key);
  QList<StatusStep> steps;
  for (int i = 0; i < array.size(); ++i) {
    const JsonFields f(objectAt(array, path, i), indexed(path, i), {"letter", "number", "ms"});
    // latin1() with a default would turn a missing letter into an empty text, so its absence is
    // caught first and reported as "missing".
    if (!f.has(QStringLiteral("letter"))) f.fail(QStringLiteral("letter"), QStringLiteral("missing"));
    const QByteArray letter = f.latin1(QStringLiteral("letter"), QByteArray());
    // Exactly one Latin-1 byte: both "" and "AB" fail here.
    if (letter.size() != 1) f.fail(QStringLiteral("letter"), QStringLiteral("must be exactly one character"));
    StatusStep step;
    step.status.letter = letter[0];
    step.status.number = static_cast<uint8_t>(f.whole(QStringLiteral("number"), 0, 255, 0));
    // There is no default, so a step without "ms" fails as missing, and the minimum of 1 refuses a
    // step of zero length.
    step.duration = std::chrono::milliseconds(f.whole(QStringLiteral("ms"), 1, MaxStepMs));
    steps.append(step);
  }
  return steps;
}

// A string is taken as a family name; anything else goes to whole(), which reports a missing field
// or a value that is not a whole number from 0 to 255.
uint8_t readFamily(const JsonFields& f) {
  const QJsonValue v = f.value(QStringLiteral("family"));
  if (v.isString()) {
    if (const auto family = familyFromName(v.toString())) return *family;
    f.fail(QStringLiteral("family"), QStringLiteral("unknown name %1 (use a family byte 0 to 255, or a name such as "
                                                    "\"QF VA\", \"VB\", \"QD WC\")")
                                         .arg(JsonFields::describe(v)));
  }
  return static_cast<uint8_t>(f.whole(QStringLiteral("family"), 0, 255));
}

std::shared_ptr<DetectorModel> readDetector(const QJsonObject& object, const QString& path, const SimClock& clock,
                                            bool* sharesAddress) {
  const JsonFields f(object, path,
                     {"address", "family", "variant", "serial", "layout", "statusLength", "primaryVersionLength",
                      "secondaryVersionLength", "primaryVersion", "secondaryVersion", "setup", "status", "bit",
                      "setupAck", "answerDelayMs", "exceptions", "sharesAddress"});
  const uint8_t family = readFamily(f);
  const auto variant = static_cast<uint8_t>(f.whole(QStringLiteral("variant"), 0, 255, 0));
  // The defaults depend on family and variant, so both are read before any other field overrides
  // them.
  DetectorModel::Settings s = DetectorModel::defaultsFor(family, variant);
  s.address = static_cast<uint8_t>(f.whole(QStringLiteral("address"), 1, 247));
  *sharesAddress = f.boolean(QStringLiteral("sharesAddress"), false);

  const QString layout = f.string(QStringLiteral("layout"), QStringLiteral("short"));
  if (layout == QLatin1String("long"))
    s.layout = ReplyLayout::Long;
  else if (layout != QLatin1String("short"))
    f.fail(QStringLiteral("layout"), QStringLiteral("must be \"short\" or \"long\", not \"%1\"").arg(layout));
  const bool longLayout = s.layout == ReplyLayout::Long;

  // The layout is settled above because it sets the serial's upper bound: 0xFFFF for the short
  // layout, 0xFFFFFFFF for the long one. The family's default serial stays when the field is
  // absent.
  s.serialNumber = static_cast<uint32_t>(
      f.whole(QStringLiteral("serial"), 0, longLayout ? 0xFFFFFFFFLL : 0xFFFF, qint64{s.serialNumber}));
  // The default 0 bypasses the 1..255 range, so an absent length is stored as 0 while an explicit
  // 0 is an error.
  s.statusLength = static_cast<int>(f.whole(QStringLiteral("statusLength"), 1, 255, 0));
  s.primaryVersionLength = static_cast<int>(f.whole(QStringLiteral("primaryVersionLength"), 1, 255, 0));
  s.secondaryVersionLength = static_cast<int>(f.whole(QStringLiteral("secondaryVersionLength"), 1, 255, 0));
  s.primaryVersion = f.latin1(QStringLiteral("primaryVersion"), s.primaryVersion);
  s.secondaryVersion = f.latin1(QStringLiteral("secondaryVersion"), s.secondaryVersion);

  if (f.has(QStringLiteral("setup"))) {
    const QJsonArray setup = f.array(QStringLiteral("setup"));
    // The list's size is checked first and then each entry, so the error names either "setup" or
    // "setup[i]".
    if (setup.size() != 8) f.fail(QStringLiteral("setup"), QStringLiteral("must list exactly 8 bytes"));
    for (int i = 0; i < 8; ++i) {
      const double d = setup[i].toDouble(-1);
      // A fraction such as 3.5 fails because static_cast<int> gives 3, which differs from it.
      if (!setup[i].isDouble() || d != static_cast<int>(d) || d < 0 || d > 255)
        throw JsonFields::Error{
            indexed(f.pathOf(QStringLiteral("setup")), i),
            QStringLiteral("must be a whole number from 0 to 255, not %1").arg(JsonFields::describe(setup[i]))};
      s.setup[i] = static_cast<uint8_t>(d);
    }
  }

  s.statusScript = readSteps(f, QStringLiteral("status"));

  if (f.has(QStringLiteral("bit"))) {
    // Gets its own JsonFields, so an unknown key inside "bit" is caught with a path such as
    // "detectors[0].bit.x".
    const JsonFields bit(f.object(QStringLiteral("bit")), f.pathOf(QStringLiteral("bit")), {"supported", "steps"});
    s.bitSupported = bit.boolean(QStringLiteral("supported"), s.bitSupported);
    // The steps are replaced only when they are listed; an absent "steps" keeps the family's
    // default script.
    if (bit.has(QStringLiteral("steps"))) s.bitSteps = readSteps(bit, QStringLiteral("steps"));
  }

  if (f.has(QStringLiteral("setupAck"))) {
    const QString ack = f.string(QStringLiteral("setupAck"));
    if (ack == QLatin1String("function6"))
      s.setupAck = SetupAckShape::Function6;
    else if (ack == QLatin1String("function16"))
      s.setupAck = SetupAckShape::Function16;
    else
      f.fail(QStringLiteral("setupAck"),
             QStringLiteral("must be \"function6\" or \"function16\", not \"%1\"").arg(ack));
  }

  // The file gives milliseconds and the model keeps microseconds, and the default passes through
  // the same conversion. Adding 0.5 before truncating rounds to the nearest value: 2.5 ms gives
  // 2500.5, stored as 2500, and 0.0007 ms gives 1.2, stored as 1.
  s.answerDelayUs =
      static_cast<int>(f.number(QStringLiteral("answerDelayMs"), 0, 10000, s.answerDelayUs / 1000.0) * 1000 + 0.5);

  const QJsonObject exceptions = f.object(QStringLiteral("exceptions"));
  // Keys are request names and values are the exception code for that kind. The path is built by
  // hand because the keys are not known in advance.
  for (auto it = exceptions.begin(); it != exceptions.end(); ++it) {
    const QString path = f.pathOf(QStringLiteral("exceptions")) + '.' + it.key();
    const auto kind = requestKindFromName(it.key());
    if (!kind)
      throw JsonFields::Error{path, QStringLiteral("unknown request (known: status, bit, primaryVersion, "
                                                   "secondaryVersion, readRegisters, setupWrite, addressWrite)")};
    const double code = it.value().toDouble(-1);
    if (!it.value().isDouble() || code != static_cast<int>(code) || code < 1 || code > 255)
      throw JsonFields::Error{
          path,
          QStringLiteral("must be an exception code from 1 to 255, not %1").arg(JsonFields::describe(it.value()))};
    s.exceptions[*kind] = static_cast<uint8_t>(code);
  }

  // Checks that involve several fields at once are left to the model; its message is reported
  // against the detector's path.
  const QString problem = DetectorModel::validate(s);
  if (!problem.isEmpty()) throw JsonFields::Error{path, problem};
  return std::make_shared<DetectorModel>(s, clock);
}

// The allowed keys depend on the fault type, so "type" is read raw before JsonFields is built.
// With an unknown or missing type only the common keys are known, so a type-specific key then
// fails in the constructor before the type itself is reported.
FaultRule readFault(const QJsonObject& object, const QString& path) {
  const QString type = object.value(QStringLiteral("type")).toString();
  const auto kind = faultKindFromName(type);
  QStringList known{"type", "probability", "every", "requests", "address"};
  if (kind) {
    switch (*kind) {
      case FaultKind::Slow:
        known << "delayMs";
        break;
      case FaultKind::Garbage:
      case FaultKind::Babble:
        known << "bytes"
              << "delayMs";
        break;
      case FaultKind::Truncate:
        known << "keep";
        break;
      case FaultKind::Twice:
        known << "gapMs";
        break;
      case FaultKind::Chunked:
        known << "keep"
              << "gapMs";
        break;
      case FaultKind::Exception:
        known << "code";
        break;
      default:
        break;
    }
  }
  const JsonFields f(object, path, known);
  if (!kind)
    f.fail(QStringLiteral("type"), QStringLiteral("must be one of noAnswer, badCrc, exception, truncate, slow, "
                                                  "garbage, twice, babble, chunked, not %1")
                                       .arg(JsonFields::describe(f.value(QStringLiteral("type")))));
  // Starts from the kind's usual parameters; each optional field below falls back to that value.
  FaultRule rule = FaultRule::of(*kind);

  const bool hasProbability = f.has(QStringLiteral("probability"));
  const bool hasEvery = f.has(QStringLiteral("every"));
  // Exactly one trigger is allowed: giving both, or neither, fails on "probability".
  if (hasProbability == hasEvery)
    f.fail(QStringLiteral("probability"), QStringLiteral("give either \"probability\" (0 to 1) or \"every\" "
                                                         "(strikes every n-th matching request), not both"));
  if (hasProbability) rule.probability = f.number(QStringLiteral("probability"), 0, 1);
  if (hasEvery) rule.everyNth = static_cast<int>(f.whole(QStringLiteral("every"), 1, 1000000000));

  const QJsonArray requests = f.array(QStringLiteral("requests"));
  for (int i = 0; i < requests.size(); ++i) {
    // A non-string entry becomes an empty text, which matches no name and is reported through
    // describe().
    const auto request = requestKindFromName(requests[i].toString());
    if (!request)
      throw JsonFields::Error{indexed(f.pathOf(QStringLiteral("requests")), i),
                              QStringLiteral("unknown request %1 (known: status, bit, primaryVersion, "
                                             "secondaryVersion, readRegisters, setupWrite, addressWrite)")
                                  .arg(JsonFields::describe(requests[i]))};
    rule.requests.append(*request);
  }
  // Absent means -1, any address; unlike a detector's address, 0 is accepted here.
  rule.address = static_cast<int>(f.whole(QStringLiteral("address"), 0, 247, -1));
  // Keys not allowed for this type were refused in the constructor, so these reads find only the
  // keys that belong to it; the other parameters keep the values from FaultRule::of().
  rule.delayMs = static_cast<int>(f.whole(QStringLiteral("delayMs"), 0, 60000, rule.delayMs));
  rule.byteCount = static_cast<int>(f.whole(QStringLiteral("bytes"), 1, 65536, rule.byteCount));
  rule.keepBytes = static_cast<int>(f.whole(QStringLiteral("keep"), 0, 255, rule.keepBytes));
  rule.gapMs = static_cast<int>(f.whole(QStringLiteral("gapMs"), 0, 60000, rule.gapMs));
  rule.exceptionCode = static_cast<uint8_t>(f.whole(QStringLiteral("code"), 1, 255, rule.exceptionCode));
  return rule;
}

// The seed defaults to 1 and the required hold to 0. Detectors are added in file order, then the
// fault rules in file order, which is the order in which strike() returns them.
std::unique_ptr<DetectorBus> readBus(const QJsonObject& root, const SimClock& clock) {
  const JsonFields f(root, QString(), {"description", "seed", "requiredHoldUs", "detectors", "faults"});
  // Read only to check that it is text; its value is not used.
  f.string(QStringLiteral("description"), QString());
  auto bus = std::make_unique<DetectorBus>();
  bus->faults().setSeed(static_cast<quint32>(f.whole(QStringLiteral("seed"), 0, 0xFFFFFFFFLL, 1)));
  bus->faults().setRequiredHoldUs(static_cast<int>(f.whole(QStringLiteral("requiredHoldUs"), 0, 1000000, 0)));

  // array() would return an empty list for an absent key, so the key's presence is checked first;
  // an empty list is allowed.
  if (!f.has(QStringLiteral("detectors")))
    f.fail(QStringLiteral("detectors"), QStringLiteral("missing (a list of the detectors on the line, may be empty)"));
  const QJsonArray detectors = f.array(QStringLiteral("detectors"));
  for (int i = 0; i < detectors.size(); ++i) {
    const QString path = indexed(QStringLiteral("detectors"), i);
    bool sharesAddress = false;
    auto detector = readDetector(objectAt(detectors, QStringLiteral("detectors"), i), path, clock, &sharesAddress);
    // Two detectors at one address are a typo unless the second says it
    // is there on purpose, to stage an address conflict.
    for (int j = 0; j < bus->detectors().size() && !sharesAddress; ++j)
      if (bus->detectors()[j]->address() == detector->address())
        throw JsonFields::Error{
            path + QStringLiteral(".address"),
            QStringLiteral("%1 is already the address of detectors[%2] (\"sharesAddress\": true stages an "
                           "address conflict)")
                .arg(detector->address())
                .arg(j)};
    // Reached only when the address check passed or was skipped. Only the new detector's own flag
    // is consulted, so the first detector at an address never needs sharesAddress.
    bus->addDetector(std::move(detector));
  }

  const QJsonArray faults = f.array(QStringLiteral("faults"));
  for (int i = 0; i < faults.size(); ++i) {
    const QString path = indexed(QStringLiteral("faults"), i);
    bus->faults().addRule(readFault(objectAt(faults, QStringLiteral("faults"), i), path));
  }
  return bus;
}

}  // namespace

std::optional<uint8_t> familyFromName(const QString& name) {
  // simplified() trims and collapses inner spaces and toUpper() ignores case, so " qf  va "
  // becomes "QF VA" and then "VA" once the prefix is stripped.
  QString n = name.simplified().toUpper();
  if (n.startsWith(QLatin1String("QF ")) || n.startsWith(QLatin1String("QD "))) n = n.mid(3);
  for (const auto& [code, family] : Families)
    if (n == QLatin1String(code)) return family;
  return std::nullopt;
}

std::unique_ptr<DetectorBus> parse(const QByteArray& json, QString* error, SimClock clock) {
  if (!clock) clock = steadySimClock();
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    // The parser reports the offset just past the character it stumbled on.
    const int at = std::max(0, parseError.offset - 1);
    const QByteArray before = json.left(at);
    const int line = static_cast<int>(before.count('\n')) + 1;
    const int column = at - static_cast<int>(before.lastIndexOf('\n') + 1) + 1;
    if (error) *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString());
    return nullptr;
  }
  if (!doc.isObject()) {
    if (error) *error = QStringLiteral("the file must hold one JSON object { ... }");
    return nullptr;
  }
  // A JsonFields::Error becomes a message such as "detectors[1].address: missing".
  try {
    return readBus(doc.object(), clock);
  } catch (const JsonFields::Error& e) {
    if (error) *error = QStringLiteral("%1: %2").arg(e.path, e.message);
    return nullptr;
  }
}

std::unique_ptr<DetectorBus> load(const QString& jsonPath, QString* error, SimClock clock) {
  QFile file(jsonPath);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("%1: cannot be read: %2").arg(jsonPath, file.errorString());
    return nullptr;
  }
  // Checked on the open file's size before readAll(), so an oversized file is never loaded into
  // memory.
  if (file.size() > MaxFileBytes) {
    if (error) *error = QStringLiteral("%1: larger than %2 bytes, not a scenario file").arg(jsonPath).arg(MaxFileBytes);
    return nullptr;
  }
  QString reason;
  auto bus = parse(file.readAll(), &reason, std::move(clock));
  // The scenario's own message is prefixed with the file's path, as in "file: detectors[0].family:
  // …".
  if (!bus && error) *error = QStringLiteral("%1: %2").arg(jsonPath, reason);
  return bus;
}

std::unique_ptr<DetectorBus> defaultBus(SimClock clock) {
  if (!clock) clock = steadySimClock();
  auto bus = std::make_unique<DetectorBus>();
  // Builds a line with one detector using the defaults of family byte 144, variant 0, and no fault
  // rules.
  bus->addDetector(std::make_shared<DetectorModel>(DetectorModel::defaultsFor(144, 0), clock));
  return bus;
}

}  // namespace Scenario
