#pragma once

#include "common/TimeSource.h"
#include "link/ExchangeOutcome.h"

#include <QList>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// The figures of one address.
struct AddressStatistics {
  uint8_t address = 0;
  quint64 requests = 0;
  quint64 good = 0;
  quint64 timeOuts = 0;
  quint64 badCrc = 0;  // replies that failed their check, too long ones included
  quint64 exceptions = 0;
  quint64 lineClosed = 0;
  // Replies garbled in a run of at least LineScan::ConflictAttempts at this
  // address: what two detectors answering at once look like (see
  // LineStatistics).
  quint64 conflicts = 0;
  // From the request going out (its send event) to the first byte of the
  // answer, over the last LatencySamples answers; nothing before an answer.
  std::optional<double> latencyP50Ms;
  std::optional<double> latencyP99Ms;
  // Status polls per second over the last RateWindowMs.
  double pollsPerSecond = 0;
};

// Counts per address of what the line did, fed by the traffic recorder.
//
// A conflict is told from a bad CRC the way the line scan tells it: one
// reply that fails its check may be noise; replies that fail it every time,
// LineScan::ConflictAttempts in a row, are two detectors at one address
// answering at once (their bits OR-ed on the wire). From the third such
// reply on, the run counts as conflicts, the first ones with it. Every
// garbled reply also counts as a bad CRC.
class LineStatistics {
 public:
  using TimePoint = TimeSource::TimePoint;
  static constexpr int LatencySamples = 4096;
  static constexpr double RateWindowMs = 10000;

  void requestSent(uint8_t address, bool statusPoll, TimePoint at);
  void answerStarted(uint8_t address, double latencyMs);
  void exchangeEnded(uint8_t address, const ExchangeResult& result);
  void clear();

  // The addresses asked since the last clear, in order.
  QList<uint8_t> addresses() const;
  AddressStatistics of(uint8_t address, TimePoint now) const;
  // Nearest-rank percentile (p in 0..1) of a set of samples.
  static std::optional<double> percentile(std::vector<float> samples, double p);

 private:
  struct Tally {
    AddressStatistics counts;
    int garbledRun = 0;
    std::vector<float> latencies;  // a ring of LatencySamples
    size_t nextLatency = 0;
    std::deque<TimePoint> polls;  // within RateWindowMs of the last one
  };

  Tally& tally(uint8_t address);

  std::array<std::unique_ptr<Tally>, 256> tallies_;
};
