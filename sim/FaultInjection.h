#pragma once

#include "FaultRule.h"
#include "Request.h"

#include <QByteArray>
#include <QList>
#include <map>
#include <random>

// The faults of one simulated line and the dice that decide them. The dice
// are seeded, so a run with the same seed and the same requests strikes
// the same requests.
class FaultInjection {
 public:
  explicit FaultInjection(quint32 seed = 1);

  void setSeed(quint32 seed);
  quint32 seed() const { return seed_; }

  void addRule(const FaultRule& rule);
  void clearRules();
  QList<FaultRule> rules() const { return rules_; }

  // How long after a frame's last byte the converter needs RTS held; a
  // frame whose RTS drops earlier loses its last byte (simulated line only:
  // a pseudo-terminal has no RTS).
  void setRequiredHoldUs(int us) { requiredHoldUs_ = us; }
  int requiredHoldUs() const { return requiredHoldUs_; }

  // The rules that strike this request, in the order they were added. Each
  // call counts the request against every matching rule.
  QList<FaultRule> strike(const Request& request);

  quint64 struckCount(FaultKind kind) const;
  QByteArray randomBytes(int count);

 private:
  quint32 seed_;
  std::mt19937 random_;
  QList<FaultRule> rules_;
  QList<quint64> matched_;
  std::map<FaultKind, quint64> struck_;
  int requiredHoldUs_ = 0;
};
