#pragma once

#include "alarms/StatusClass.h"
#include "detector/DetectorSnapshot.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The register image a PLC reads from the gateway over Modbus TCP: where
// each value of a line and of its detectors stands, and how a snapshot
// becomes register words and input bits. One unit identifier per line, the
// same layout for every line.
//
// Registers (functions 3 and 4 serve the same words): the line's header in
// registers 0..BlockSize-1, detector A's block at A x BlockSize. Discrete
// inputs (function 2): detector A's bits at A x BitBlockSize. 32-bit values
// take two registers, high word first. Registers of a block that hold no
// value read 0; blocks of addresses not polled are outside the map.
namespace RegisterMap {

inline constexpr int BlockSize = 32;
inline constexpr int BitBlockSize = 8;
// A detector whose last good reply is older than this (or that never
// answered) has its "data stale" input set: three times the round of a
// full line of 32 detectors at about 100 ms each leaves room for a few
// failed polls of 0.9 s before a PLC is told not to trust the values.
inline constexpr int StaleAfterS = 30;
inline constexpr uint16_t NeverAnswered = 0xFFFF;

// Header of a line, registers from 0.
enum HeaderRegister : int {
  Alive = 0,               // seconds since the gateway started, modulo 65536
  Detectors = 1,           // detector blocks in the map
  PollCycles = 2,          // 32-bit
  LineLink = 4,            // LinkCode: good while any detector answers
  TimeUtc = 5,             // 32-bit seconds since 1970 UTC
  MalformedFrames = 7,     // 32-bit, whole server
  RefusedConnections = 9,  // 32-bit, whole server
  OpenConnections = 11,
  BlockSizeRegister = 12,
};

// A detector's block, offsets from address x BlockSize.
enum DetectorRegister : int {
  StatusLetter = 0,  // the letter byte as the detector sent it (ASCII)
  StatusNumber = 1,
  Class = 2,       // ClassCode
  Namur = 3,       // NamurCode
  Link = 4,        // LinkCode
  AgeS = 5,        // seconds since the last good reply; 0xFFFF never
  Sequence = 6,    // 32-bit count of status changes
  ChangedUtc = 8,  // 32-bit seconds of the last status change, 0 none
  ModelCode = 10,
  Serial = 11,       // 32-bit
  PollsOk = 13,      // 32-bit
  PollsFailed = 15,  // 32-bit
  Failures = 17,     // polls in a row without a reply
};

enum Input : int { AlarmBit = 0, WarningBit = 1, FaultBit = 2, CommunicationLostBit = 3, StaleBit = 4 };

// The class register's values: the one status class the conditions and the
// board use too.
using ClassCode = StatusClass::Class;

// NAMUR NE 107: the state of the device, not of the process it watches.
enum class NamurCode : uint16_t {
  Good = 0,
  CheckFunction = 1,
  OutsideLimits = 2,  // NE 107 signal S
  MaintenanceRequired = 3,
  Failure = 4,
};

enum class LinkCode : uint16_t { Unknown = 0, Good = 1, Bad = 2 };

ClassCode classOf(const DetectorSnapshot& s);
NamurCode namurOf(const DetectorSnapshot& s);

// One value of the map, for the printed map and the tests that read it.
struct Row {
  int address = -1;  // the detector; -1 for the line's header
  QString name;
  int function = 3;  // 3 (holding and input registers: 3 and 4) or 2
  int reg = 0;       // protocol address, from 0
  int count = 1;
  QString type;  // u16, u32, ascii, bit
  QString description;
};

// The header rows, then every address's rows in order.
QList<Row> rows(const QList<uint8_t>& addresses);
// "address,name,function,register,count,type,description" and the rows.
QString csv(const QList<uint8_t>& addresses);

struct LineValues {
  QList<uint8_t> addresses;  // polled, sorted
  QList<DetectorSnapshot> snapshots;
  quint64 pollCycles = 0;
};

struct ServerCounters {
  quint64 malformed = 0;
  quint64 refused = 0;
  int open = 0;
};

// The words of registers [start, start + count) at UTC time nowUtcS, the
// gateway up for upS seconds; nothing when a register lies outside the map.
std::optional<std::vector<uint16_t>> registers(const LineValues& line, int start, int count, qint64 nowUtcS, qint64 upS,
                                               const ServerCounters& counters);
// The discrete inputs [start, start + count), 0 or 1 each.
std::optional<std::vector<uint8_t>> inputs(const LineValues& line, int start, int count, qint64 nowUtcS);

}  // namespace RegisterMap
