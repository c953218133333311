/*
 * Holds the fault rules and decides, for each request, which of them strike. A rule matches by
 * request kind and address, and each match bumps that rule's own counter in matched_, which
 * addRule and clearRules keep aligned with rules_. A rule strikes on every Nth match, or else with
 * its probability. One random engine serves both the probability draws and randomBytes, so a given
 * seed reproduces the same run.
 */
#include "FaultInjection.h"

#include <algorithm>

FaultInjection::FaultInjection(quint32 seed) : seed_(seed), random_(seed) {}

void FaultInjection::setSeed(quint32 seed) {
  seed_ = seed;
  random_.seed(seed);
}

void FaultInjection::addRule(const FaultRule& rule) {
  rules_.append(rule);
  matched_.append(0);
}

void FaultInjection::clearRules() {
  rules_.clear();
  matched_.clear();
}

QList<FaultRule> FaultInjection::strike(const Request& request) {
  QList<FaultRule> struck;
  for (int i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    if (!rule.requests.isEmpty() && !rule.requests.contains(request.kind)) continue;
    if (rule.address >= 0 && rule.address != request.address) continue;
    const quint64 n = ++matched_[i];
    bool strikes = false;
    // everyNth takes precedence over probability; with everyNth 3, the 3rd, 6th and later
    // multiples of 3 strike. A rule with neither set only counts matches.
    if (rule.everyNth > 0) {
      strikes = n % static_cast<quint64>(rule.everyNth) == 0;
    } else if (rule.probability > 0) {
      // Drawn for every matching request, so one rule's dice do not depend
      // on whether another rule struck. The standard distributions differ
      // between libraries; the raw engine does not.
      strikes = random_() / 4294967296.0 < rule.probability;
    }
    if (strikes) {
      struck.append(rule);
      ++struck_[rule.kind];
    }
  }
  return struck;
}

quint64 FaultInjection::struckCount(FaultKind kind) const {
  const auto it = struck_.find(kind);
  return it == struck_.end() ? 0 : it->second;
}

QByteArray FaultInjection::randomBytes(int count) {
  QByteArray bytes(std::max(0, count), '\0');
  for (auto& b : bytes) b = static_cast<char>(random_() & 0xFF);
  return bytes;
}
