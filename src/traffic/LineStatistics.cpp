/*
 * Keeps per-address tallies of the line: the three feed methods find or create an address's Tally
 * and update its counts, latency ring and poll times. of() turns a Tally into an AddressStatistics
 * on demand, computing percentiles and the poll rate against the time it is given.
 */
#include "LineStatistics.h"

#include "commands/LineScan.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double msBetween(TimeSource::TimePoint from, TimeSource::TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// The tally is created on first use, so every address fed in shows in addresses() until clear().
LineStatistics::Tally& LineStatistics::tally(uint8_t address) {
  auto& t = tallies_[address];
  if (!t) {
    t = std::make_unique<Tally>();
    t->counts.address = address;
  }
  return *t;
}

void LineStatistics::requestSent(uint8_t address, bool statusPoll, TimePoint at) {
  Tally& t = tally(address);
  ++t.counts.requests;
  // Every request is counted, but only status polls feed the rate; polls more than RateWindowMs
  // before this one are dropped.
  if (!statusPoll) return;
  t.polls.push_back(at);
  while (!t.polls.empty() && msBetween(t.polls.front(), at) > RateWindowMs) t.polls.pop_front();
}

void LineStatistics::answerStarted(uint8_t address, double latencyMs) {
  Tally& t = tally(address);
  if (t.latencies.size() < static_cast<size_t>(LatencySamples)) {
    t.latencies.push_back(static_cast<float>(latencyMs));
    return;
  }
  // Once the ring is full, each new sample overwrites the oldest, starting from index 0.
  t.latencies[t.nextLatency] = static_cast<float>(latencyMs);
  t.nextLatency = (t.nextLatency + 1) % LatencySamples;
}

void LineStatistics::exchangeEnded(uint8_t address, const ExchangeResult& result) {
  Tally& t = tally(address);
  AddressStatistics& c = t.counts;
  const bool garbled = result.outcome == ExchangeOutcome::BadCheck || result.outcome == ExchangeOutcome::TooLong;
  switch (result.outcome) {
    case ExchangeOutcome::Accepted:
      ++c.good;
      break;
    case ExchangeOutcome::TimeOut:
      ++c.timeOuts;
      break;
    case ExchangeOutcome::BadCheck:
    case ExchangeOutcome::TooLong:
      ++c.badCrc;
      break;
    case ExchangeOutcome::Exception:
      ++c.exceptions;
      break;
    case ExchangeOutcome::LineClosed:
      ++c.lineClosed;
      break;
  }
  // Any other outcome, time-outs included, ends a garbled run. When a run reaches ConflictAttempts
  // (N), those N replies count as conflicts at once, and each further garbled reply adds 1; if N
  // were 3, four garbled replies in a row would give 4 conflicts.
  if (!garbled) {
    t.garbledRun = 0;
    return;
  }
  ++t.garbledRun;
  if (t.garbledRun == LineScan::ConflictAttempts)
    c.conflicts += LineScan::ConflictAttempts;
  else if (t.garbledRun > LineScan::ConflictAttempts)
    ++c.conflicts;
}

void LineStatistics::clear() {
  for (auto& t : tallies_) t.reset();
}

QList<uint8_t> LineStatistics::addresses() const {
  QList<uint8_t> out;
  for (int a = 0; a < 256; ++a)
    if (tallies_[a]) out << static_cast<uint8_t>(a);
  return out;
}

std::optional<double> LineStatistics::percentile(std::vector<float> samples, double p) {
  if (samples.empty()) return std::nullopt;
  // With 10 samples, p=0.5 gives rank 5, and p=0.99 gives ceil(9.9)=10, the largest; p=0 is raised
  // to rank 1. The samples arrive as a by-value copy, so the partial sort leaves the ring as it
  // was.
  const size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(p * samples.size())));
  const auto nth = samples.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(samples.begin(), nth, samples.end());
  return static_cast<double>(*nth);
}

AddressStatistics LineStatistics::of(uint8_t address, TimePoint now) const {
  const auto& t = tallies_[address];
  // An address not seen since the last clear gets zero counts, no latencies and a rate of 0.
  if (!t) {
    AddressStatistics none;
    none.address = address;
    return none;
  }
  AddressStatistics s = t->counts;
  s.latencyP50Ms = percentile(t->latencies, 0.50);
  s.latencyP99Ms = percentile(t->latencies, 0.99);
  // The polls of the last window; a line that stopped polling drops to 0.
  std::vector<TimePoint> recent;
  // Eleven polls spread over 5000 ms make 10 intervals, so the rate is 10*1000/5000 = 2 polls per
  // second.
  for (const TimePoint& at : t->polls)
    if (msBetween(at, now) <= RateWindowMs) recent.push_back(at);
  // Polls stamped at one instant (a clock that did not move) give no rate.
  if (recent.size() >= 2 && msBetween(recent.front(), recent.back()) > 0)
    s.pollsPerSecond = (recent.size() - 1) * 1000.0 / msBetween(recent.front(), recent.back());
  return s;
}
