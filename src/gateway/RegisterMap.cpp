/*
 * Turns a line's stored snapshots into Modbus register words and discrete input bits, and
 * describes the same layout as rows and CSV. registers walks the request block by block, builds
 * the header (block 0) or a detector block for each block it touches, and copies the overlapping
 * slice. inputs computes each bit from the detector's class, link and age. The Field tables feed
 * only rows and csv, while the block builders write the enum offsets directly, so a layout change
 * has to be made in both.
 */
#include "RegisterMap.h"

#include "alarms/StatusClass.h"

#include <algorithm>

namespace RegisterMap {

namespace {

// One printed value: its offset within its block, how many registers it takes (2 for 32-bit), and
// the type and description shown in the map.
struct Field {
  int offset;
  const char* name;
  int count;
  const char* type;
  const char* description;
};

const Field HeaderFields[] = {
    {Alive, "alive", 1, "u16", "seconds since the gateway started, modulo 65536: changes every second"},
    {Detectors, "detectors", 1, "u16", "detector blocks in the map: the addresses given, and with --scan its range"},
    {PollCycles, "poll_cycles", 2, "u32", "poll cycles the line has finished"},
    {LineLink, "line_link", 1, "u16", "0 unknown, 1 good (a detector answers), 2 bad (none answers)"},
    {TimeUtc, "time_utc", 2, "u32", "the gateway's time, seconds since 1970-01-01 UTC"},
    {MalformedFrames, "malformed_frames", 2, "u32", "Modbus TCP connections closed for a malformed frame"},
    {RefusedConnections, "refused_connections", 2, "u32", "Modbus TCP connections refused (not allowed, too many)"},
    {OpenConnections, "open_connections", 1, "u16", "Modbus TCP connections open"},
    {BlockSizeRegister, "block_size", 1, "u16", "registers per detector block"},
};

const Field DetectorFields[] = {
    {StatusLetter, "status_letter", 1, "ascii", "status letter as the detector sent it (ASCII code), 0 before a reply"},
    {StatusNumber, "status_number", 1, "u16", "status number as the detector sent it"},
    {Class, "class", 1, "u16", "0 unknown, 1 normal, 2 warning, 3 fault, 4 alarm, 5 communication lost, 6 BIT"},
    {Namur, "namur", 1, "u16",
     "NE 107: 0 good, 1 check function (C), 2 outside limits (S), 3 maintenance required (M), 4 failure (F)"},
    {Link, "link", 1, "u16", "0 unknown, 1 good, 2 bad (three polls in a row unanswered)"},
    {AgeS, "age_s", 1, "u16", "seconds since the last good reply (at most 65534), 65535 never"},
    {Sequence, "sequence", 2, "u32", "status changes seen since the gateway started"},
    {ChangedUtc, "changed_utc", 2, "u32", "time of the last status change, seconds since 1970 UTC, 0 none"},
    {ModelCode, "model_code", 1, "u16", "model code (variant x 256 + family)"},
    {Serial, "serial", 2, "u32", "serial number"},
    {PollsOk, "polls_ok", 2, "u32", "polls answered"},
    {PollsFailed, "polls_failed", 2, "u32", "polls unanswered"},
    {Failures, "failures", 1, "u16", "polls in a row unanswered"},
};

const Field InputFields[] = {
    {AlarmBit, "alarm", 1, "bit", "class is alarm"},
    {WarningBit, "warning", 1, "bit", "class is warning"},
    {FaultBit, "fault", 1, "bit", "class is fault"},
    {CommunicationLostBit, "communication_lost", 1, "bit", "link is bad"},
    {StaleBit, "data_stale", 1, "bit", "no good reply for more than 30 s, or never"},
};

// Values above 32 bits saturate at 0xFFFFFFFF rather than wrap. The high word comes first, so
// 70000 (0x11170) becomes 0x0001, 0x1170.
void put32(std::vector<uint16_t>& words, int at, quint64 value) {
  const auto v = static_cast<uint32_t>(std::min<quint64>(value, 0xFFFFFFFFu));
  words[at] = static_cast<uint16_t>(v >> 16);
  words[at + 1] = static_cast<uint16_t>(v & 0xFFFF);
}

// An invalid time gives 0, which the map reads as none. Times before 1970 clamp to 0, and times
// past the 32-bit range clamp to 0xFFFFFFFF.
uint32_t utcSeconds(const QDateTime& t) {
  return t.isValid() ? static_cast<uint32_t>(std::clamp<qint64>(t.toSecsSinceEpoch(), 0, 0xFFFFFFFFLL)) : 0;
}

int ageOf(const DetectorSnapshot& s, qint64 nowUtcS) {
  if (!s.answered()) return NeverAnswered;
  // The clamp stops at 65534, so a very old reply never reads as the 65535 sentinel. A clock set
  // back, giving a negative difference, reads 0.
  return static_cast<int>(std::clamp<qint64>(nowUtcS - s.lastGood.toSecsSinceEpoch(), 0, NeverAnswered - 1));
}

// An address that is polled but not yet taken gets a default snapshot carrying only its address,
// so its block can still be built.
DetectorSnapshot snapshotOf(const LineValues& line, int address) {
  for (const DetectorSnapshot& s : line.snapshots)
    if (s.address == address) return s;
  DetectorSnapshot none;
  none.address = static_cast<uint8_t>(address);
  return none;
}

LinkCode linkCode(DetectorSnapshot::Link link) {
  switch (link) {
    case DetectorSnapshot::Link::Good:
      return LinkCode::Good;
    case DetectorSnapshot::Link::Bad:
      return LinkCode::Bad;
    default:
      return LinkCode::Unknown;
  }
}

// The block starts zeroed, so header registers not listed in the enum read 0.
std::vector<uint16_t> headerBlock(const LineValues& line, qint64 nowUtcS, qint64 upS, const ServerCounters& c) {
  std::vector<uint16_t> w(BlockSize, 0);
  // Masking wraps the count at 65536, so a PLC watching it sees it change every second.
  w[Alive] = static_cast<uint16_t>(upS & 0xFFFF);
  w[Detectors] = static_cast<uint16_t>(line.addresses.size());
  put32(w, PollCycles, line.pollCycles);
  // LineLink is Good when any polled detector is Good, otherwise Bad when any is Bad, otherwise
  // Unknown. Snapshots of addresses no longer in addresses are skipped.
  bool good = false, bad = false;
  for (const DetectorSnapshot& s : line.snapshots) {
    if (!line.addresses.contains(s.address)) continue;
    good = good || s.link == DetectorSnapshot::Link::Good;
    bad = bad || s.link == DetectorSnapshot::Link::Bad;
  }
  w[LineLink] = static_cast<uint16_t>(good ? LinkCode::Good : bad ? LinkCode::Bad : LinkCode::Unknown);
  // A clock before 1970 writes 0.
  put32(w, TimeUtc, static_cast<quint64>(std::max<qint64>(nowUtcS, 0)));
  put32(w, MalformedFrames, c.malformed);
  put32(w, RefusedConnections, c.refused);
  w[OpenConnections] = static_cast<uint16_t>(c.open);
  w[BlockSizeRegister] = BlockSize;
  return w;
}

std::vector<uint16_t> detectorBlock(const DetectorSnapshot& s, qint64 nowUtcS) {
  std::vector<uint16_t> w(BlockSize, 0);
  w[StatusLetter] = s.raw[0];
  w[StatusNumber] = s.raw[1];
  w[Class] = static_cast<uint16_t>(classOf(s));
  w[Namur] = static_cast<uint16_t>(namurOf(s));
  w[Link] = static_cast<uint16_t>(linkCode(s.link));
  w[AgeS] = static_cast<uint16_t>(ageOf(s, nowUtcS));
  // The mask comes before put32, so Sequence wraps at 2^32 instead of saturating like the other
  // 32-bit counters.
  put32(w, Sequence, s.changes & 0xFFFFFFFFu);
  put32(w, ChangedUtc, utcSeconds(s.lastChange));
  w[ModelCode] = static_cast<uint16_t>(s.modelCode & 0xFFFF);
  // serialNo is floating point: a negative value writes 0, the cast drops any fraction, and values
  // over 32 bits saturate.
  put32(w, Serial, static_cast<quint64>(std::max(0.0, s.serialNo)));
  put32(w, PollsOk, s.pollsOk);
  put32(w, PollsFailed, s.pollsFailed);
  // Clamped to 0..65535 so the count fits one register.
  w[Failures] = static_cast<uint16_t>(std::clamp(s.failures, 0, 0xFFFF));
  return w;
}

}  // namespace

ClassCode classOf(const DetectorSnapshot& s) {
  // The register's codes are the values of the shared classes.
  return StatusClass::of(s);
}

NamurCode namurOf(const DetectorSnapshot& s) {
  switch (classOf(s)) {
    case ClassCode::Normal:
    // A flame seen is the process, not the device: a detector in alarm
    // works as it should.
    case ClassCode::Alarm:
      return NamurCode::Good;
    // A detector running its built-in test reports CheckFunction whatever its letter.
    case ClassCode::Bit:
      return NamurCode::CheckFunction;
    case ClassCode::Warning:
      // Start-up and calibration are done on purpose and pass.
      return (s.raw[0] == 'S' || s.raw[0] == 'C') ? NamurCode::CheckFunction : NamurCode::OutsideLimits;
    case ClassCode::Fault:
      // Low voltage and a failed self-test leave a detector that still
      // watches; every other fault may leave it blind.
      return (s.raw[0] == 'V' || s.raw[0] == 'f') ? NamurCode::MaintenanceRequired : NamurCode::Failure;
    case ClassCode::Unknown:
    case ClassCode::CommunicationLost:
      return NamurCode::Failure;
  }
  // Reached only when classOf yields a value outside the cases above.
  return NamurCode::Failure;
}

// Header rows carry address -1 and offsets from 0. Each address adds register rows at address x
// BlockSize + offset and input rows at address x BitBlockSize + offset. For address 3, class is
// register 3 x 32 + 2 = 98 and fault is input 3 x 8 + 2 = 26.
QList<Row> rows(const QList<uint8_t>& addresses) {
  QList<Row> out;
  for (const Field& f : HeaderFields)
    out << Row{-1,
               QString::fromLatin1(f.name),
               3,
               f.offset,
               f.count,
               QString::fromLatin1(f.type),
               QString::fromLatin1(f.description)};
  for (uint8_t a : addresses) {
    for (const Field& f : DetectorFields)
      out << Row{a,
                 QString::fromLatin1(f.name),
                 3,
                 a * BlockSize + f.offset,
                 f.count,
                 QString::fromLatin1(f.type),
                 QString::fromLatin1(f.description)};
    for (const Field& f : InputFields)
      out << Row{a,
                 QString::fromLatin1(f.name),
                 2,
                 a * BitBlockSize + f.offset,
                 1,
                 QString::fromLatin1(f.type),
                 QString::fromLatin1(f.description)};
  }
  return out;
}

// Only the description is quoted, with inner quotes doubled; the other fields are written bare.
// The first arg call fills %1 to %3, so reg, count, type and description fill %4 to %7. Function 3
// rows print as "3/4".
QString csv(const QList<uint8_t>& addresses) {
  QString out = QStringLiteral("address,name,function,register,count,type,description\n");
  for (const Row& r : rows(addresses)) {
    QString description = r.description;
    description.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    out += QStringLiteral("%1,%2,%3,%4,%5,%6,\"%7\"\n")
               .arg(r.address < 0 ? QStringLiteral("line") : QString::number(r.address), r.name,
                    r.function == 3 ? QStringLiteral("3/4") : QStringLiteral("2"))
               .arg(r.reg)
               .arg(r.count)
               .arg(r.type, description);
  }
  return out;
}

std::optional<std::vector<uint16_t>> registers(const LineValues& line, int start, int count, qint64 nowUtcS, qint64 upS,
                                               const ServerCounters& counters) {
  // The request must hold at least one register and end within the 65536 protocol addresses.
  if (start < 0 || count < 1 || start + count > 0x10000) return std::nullopt;
  std::vector<uint16_t> out;
  out.reserve(count);
  // For start 30 and count 6, blocks 0 and 1 are touched: header words 30 and 31, then detector
  // 1's offsets 0 to 3.
  const int firstBlock = start / BlockSize;
  const int lastBlock = (start + count - 1) / BlockSize;
  for (int b = firstBlock; b <= lastBlock; ++b) {
    // One touched block of an address that is not polled, or above 247, fails the whole request
    // even if its other blocks exist. Block 0, the header, is always allowed.
    if (b != 0 && (b > 247 || !line.addresses.contains(static_cast<uint8_t>(b)))) return std::nullopt;
    // Each touched block is rebuilt whole on every call and then sliced.
    const auto words = b == 0 ? headerBlock(line, nowUtcS, upS, counters) : detectorBlock(snapshotOf(line, b), nowUtcS);
    // from and to clip the block to the part inside the request. In the example above, block 1
    // gives 32 to 36, which is registers 32 to 35.
    const int from = std::max(start, b * BlockSize);
    const int to = std::min(start + count, (b + 1) * BlockSize);
    for (int r = from; r < to; ++r) out.push_back(words[r - b * BlockSize]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> inputs(const LineValues& line, int start, int count, qint64 nowUtcS) {
  if (start < 0 || count < 1 || start + count > 0x10000) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(count);
  for (int i = start; i < start + count; ++i) {
    // Input 26 is address 3, bit 2. Inputs 0 to 7 map to address 0, which has no bits, so they
    // fail.
    const int a = i / BitBlockSize;
    if (a < 1 || a > 247 || !line.addresses.contains(static_cast<uint8_t>(a))) return std::nullopt;
    const DetectorSnapshot s = snapshotOf(line, a);
    const ClassCode c = classOf(s);
    bool v = false;
    switch (i % BitBlockSize) {
      case AlarmBit:
        v = c == ClassCode::Alarm;
        break;
      case WarningBit:
        v = c == ClassCode::Warning;
        break;
      case FaultBit:
        v = c == ClassCode::Fault;
        break;
      case CommunicationLostBit:
        v = s.link == DetectorSnapshot::Link::Bad;
        break;
      case StaleBit:
        // A detector that never answered has age 65535, which is above 30, so it reads stale.
        v = ageOf(s, nowUtcS) > StaleAfterS;
        break;
      // Bits 5 to 7 of each block have no value and read 0.
      default:
        break;
    }
    out.push_back(v ? 1 : 0);
  }
  return out;
}

}  // namespace RegisterMap
