#pragma once

#include <QString>
#include <array>
#include <cstdint>

// Why an exchange ended as it did. ReceiveReply keeps its 1/0; this says
// what lies behind a 0, for the status line, the traffic monitor, the line
// statistics, the scan and the headless tools.
enum class ExchangeOutcome : uint8_t {
  Accepted,    // a reply with an accepted function and a good CRC
  TimeOut,     // no byte within 0.9 s
  BadCheck,    // bytes arrived but fail the CRC (or are fewer than two)
  TooLong,     // more than any reply holds: drained and rejected
  Exception,   // a Modbus exception reply (function 128..255 other than 200)
  LineClosed,  // the port was lost or closed: the request never went out
};

inline constexpr int ExchangeOutcomeCount = 6;

// "time-out", "bad CRC", ... as the operator reads them.
QString outcomeText(ExchangeOutcome outcome);

// What the last exchange came to, with the address it was sent to.
struct ExchangeResult {
  ExchangeOutcome outcome = ExchangeOutcome::TimeOut;
  uint8_t address = 0;        // byte 0 of the request
  uint8_t exceptionCode = 0;  // with Exception: the code the detector gave
  int byteCount = 0;          // bytes received (0 for a time-out)

  bool ok() const { return outcome == ExchangeOutcome::Accepted; }
  // "exception 2" rather than just "exception reply".
  QString text() const;
};

// How each address's exchanges ended, since the counts were last cleared.
class ExchangeCounts {
 public:
  void add(uint8_t address, ExchangeOutcome outcome);
  uint32_t count(uint8_t address, ExchangeOutcome outcome) const;
  uint32_t total(uint8_t address) const;
  void clear() { counts_ = {}; }

 private:
  std::array<std::array<uint32_t, ExchangeOutcomeCount>, 256> counts_{};
};
