/*
 * Holds a copy of each line's detector snapshots for the Modbus server, written from each line's
 * thread and read from the server's threads under one mutex. follow waits for a worker's line to
 * exist and hands it to observe. observe connects that line's signals directly, so take runs on
 * the line's own thread. take replaces or appends a snapshot by address. registers and inputs
 * never touch a line: they pass the stored values, the uptime and the server's atomic counters to
 * RegisterMap.
 */
#include "RegisterImage.h"

#include "LineWorker.h"
#include "detector/DetectorLine.h"

#include <QDateTime>

// One LineValues per entry of lines, each with the same polled addresses; the names themselves are
// not stored. up_ starts here, so the header's Alive counts from construction.
RegisterImage::RegisterImage(const QStringList& lines, const QList<uint8_t>& addresses) {
  for (int i = 0; i < lines.size(); ++i) {
    RegisterMap::LineValues v;
    v.addresses = addresses;
    lines_.push_back(v);
  }
  up_.start();
}

void RegisterImage::observe(int lineIndex, DetectorLine* line) {
  // Direct connections with the line as context: they run on the line's
  // thread right after its snapshot changed, and end when the line goes.
  const auto takeSnapshot = [this, lineIndex, line](const DetectorSnapshot& s) {
    take(lineIndex, s, line->pollCycles());
  };
  QObject::connect(line, &DetectorLine::statusReceived, line, takeSnapshot, Qt::DirectConnection);
  QObject::connect(line, &DetectorLine::linkChanged, line, takeSnapshot, Qt::DirectConnection);
  // A failed poll changes counters and failures without another signal.
  QObject::connect(
      line, &DetectorLine::pollFinished, line,
      [this, lineIndex, line](uint8_t address, bool) {
        // pollFinished carries only the address, so the line's current snapshot for it is looked
        // up and taken.
        for (const DetectorSnapshot& s : line->snapshots())
          if (s.address == address) take(lineIndex, s, line->pollCycles());
      },
      Qt::DirectConnection);
}

void RegisterImage::follow(int lineIndex, LineWorker* worker) {
  QObject::connect(
      worker, &LineWorker::lineReady, worker, [this, lineIndex](DetectorLine* line) { observe(lineIndex, line); },
      Qt::DirectConnection);
}

void RegisterImage::take(int lineIndex, const DetectorSnapshot& snapshot, quint64 pollCycles) {
  QMutexLocker lock(&mutex_);
  if (lineIndex < 0 || lineIndex >= lineCount()) return;
  RegisterMap::LineValues& v = lines_[lineIndex];
  // std::max keeps the stored count from going back when a take carries an older count than one
  // already seen.
  v.pollCycles = std::max(v.pollCycles, pollCycles);
  // A snapshot replaces the stored one of the same address, and a new address is appended, so the
  // list holds one entry per address taken.
  for (DetectorSnapshot& s : v.snapshots)
    if (s.address == snapshot.address) {
      s = snapshot;
      return;
    }
  v.snapshots << snapshot;
}

std::optional<std::vector<uint16_t>> RegisterImage::registers(int lineIndex, int start, int count) const {
  // The counters are atomics updated by the server without this mutex, so they are loaded before
  // locking.
  const RegisterMap::ServerCounters counters{malformed.load(), refused.load(), open.load()};
  QMutexLocker lock(&mutex_);
  if (lineIndex < 0 || lineIndex >= lineCount()) return std::nullopt;
  return RegisterMap::registers(lines_[lineIndex], start, count, QDateTime::currentSecsSinceEpoch(),
                                up_.elapsed() / 1000, counters);
}

std::optional<std::vector<uint8_t>> RegisterImage::inputs(int lineIndex, int start, int count) const {
  QMutexLocker lock(&mutex_);
  if (lineIndex < 0 || lineIndex >= lineCount()) return std::nullopt;
  return RegisterMap::inputs(lines_[lineIndex], start, count, QDateTime::currentSecsSinceEpoch());
}
