// Any bytes as CommTune.txt or NetFile.txt: the readers must give a value
// inside their rules or nothing, and never touch a file they only read.

#include "common/Parameters.h"
#include "link/ComPortSetting.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "monitoring/NetFile.h"
#include "monitoring/NetworkRing.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

// Made on the first call and kept for the whole process, so every input rewrites the same files in
// one folder.
QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// Replaces the whole file with the input; a failed open aborts, so it shows as a crash and not as
// a run on a stale file.
void put(const QString& path, const uint8_t* data, size_t size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

// Gives an empty array when the file cannot be opened.
QByteArray get(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Parameters params;
  params.dataDir = folder().path();

  const QString tune = params.filePath(DataFiles::CommTune);
  put(tune, data, size);
  Communication comm;
  CommTuning tuning(params, comm);
  tuning.loadAtStartup();
  // Whatever the file held, the loaded character time must be positive and at most
  // CommTuning::Ceiling.
  if (!(comm.g_CharTime > 0 && comm.g_CharTime <= CommTuning::Ceiling)) std::abort();
  // The reader must leave the file byte for byte as it was written.
  if (get(tune) != QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))) std::abort();

  const QString port = params.filePath(DataFiles::CommPortNo);
  put(port, data, size);
  ComPortSetting setting(port);
  const QString shown = setting.load();
  // The text shown must be the decimal form of the port number kept.
  if (shown != QString::number(setting.PortNo())) std::abort();

  const QString net = params.filePath(DataFiles::NetFile);
  put(net, data, size);
  if (const auto content = NetFile::read(net)) (void)content->logPeriod;
  NetFile::loadAtStartup(params);
  NetworkRing::ReadNetFile(params);
  // Whatever was read, the ring only ever names addresses 1..247.
  for (int i = 0; i < 300; ++i) {
    const uint8_t a = NetworkRing::NextNetAddr(params);
    if (a < 1 || a > 247) std::abort();
  }
  return 0;
}
