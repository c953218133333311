#pragma once

#include "RegisterMap.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <atomic>

class DetectorLine;
class LineWorker;

// What the Modbus TCP server reads: a copy of every line's snapshots, kept
// up to date from each line's own thread as its polls finish, and read
// from the server's threads. A read never reaches a line.
class RegisterImage {
 public:
  // lines: by unit identifier 1, 2, ...; addresses: polled on each line.
  RegisterImage(const QStringList& lines, const QList<uint8_t>& addresses);

  int lineCount() const { return static_cast<int>(lines_.size()); }

  // Connects the line's signals to this image, called on the line's thread
  // before it polls; the connections end with the line.
  void observe(int lineIndex, DetectorLine* line);
  // Observes the worker's line as soon as it exists (before the worker's
  // thread starts).
  void follow(int lineIndex, LineWorker* worker);
  void take(int lineIndex, const DetectorSnapshot& snapshot, quint64 pollCycles);

  // Nothing when the block is outside the map.
  std::optional<std::vector<uint16_t>> registers(int lineIndex, int start, int count) const;
  std::optional<std::vector<uint8_t>> inputs(int lineIndex, int start, int count) const;

  // Counted by the server, shown in every line's header.
  std::atomic<quint64> malformed{0};
  std::atomic<quint64> refused{0};
  std::atomic<int> open{0};

 private:
  mutable QMutex mutex_;
  std::vector<RegisterMap::LineValues> lines_;
  QElapsedTimer up_;
};
