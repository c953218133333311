#pragma once

#include "Request.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// What can go wrong on a simulated line.
enum class FaultKind {
  NoAnswer,   // the addressed detector stays silent
  BadCrc,     // the answer's CRC is wrong
  Exception,  // an exception reply instead of the answer
  Truncate,   // only the first bytes of the answer arrive
  Slow,       // the answer comes late
  Garbage,    // stray bytes on the line some time after the request
  Twice,      // the answer comes a second time
  Babble,     // another device floods the line
  Chunked,    // the answer arrives in two pieces with a silence between
};

// One fault and when it strikes: with a probability, or on every n-th
// request that matches (everyNth wins when both are set). The matching
// requests are those of the listed kinds (all kinds when the list is empty)
// to the given address (any address when -1).
struct FaultRule {
  FaultKind kind = FaultKind::NoAnswer;
  double probability = 0;
  int everyNth = 0;
  QList<RequestKind> requests;
  int address = -1;

  int delayMs = 0;            // Slow: added to the answer's delay; Garbage, Babble: after the request's end
  int byteCount = 0;          // Garbage, Babble: how many bytes
  int keepBytes = -1;         // Truncate: bytes kept; Chunked: bytes of the first piece; -1 for half the answer
  int gapMs = 0;              // Twice: silence between the two copies; Chunked: between the pieces
  uint8_t exceptionCode = 4;  // Exception: Modbus "server device failure"

  // A rule of this kind with its usual parameters and no trigger yet.
  static FaultRule of(FaultKind kind);
};

QString faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(const QString& name);
