// The journal's cost: the time to commit one status change (each its own
// transaction, synced), to mark it delivered, and the bytes it takes, from
// which the size of a day at a given rate follows. Figures are printed,
// never asserted.

#include "alarms/Journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Alarms;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The folder decides the syncs' cost: give the gateway's data folder's
  // disk as the first argument to measure there.
  QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/bench-journal-XXXXXX" : QString());
  const QString path = dir.filePath(QStringLiteral("journal.db"));
  QString message;
  auto journal = Journal::open(path, {}, &message);
  constexpr int Count = 5000;
  std::vector<qint64> appendNs, markNs;
  const QDateTime t0 = QDateTime::currentDateTimeUtc();
  // An event as the gateway publishes it, about 190 bytes.
  const QByteArray event =
      R"({"address":17,"description":"Fire alarm","previous":"N0","raw":"A1","sequence":%1,"status":"A1","time":"2026-12-12T23:04:05.123Z"})";
  QElapsedTimer t;
  for (int i = 0; i < Count; ++i) {
    JournalEntry e;
    e.line = QStringLiteral("line%1").arg(i % 8 + 1);
    e.address = i % 32 + 1;
    e.kind = QStringLiteral("status");
    e.time = e.receiveTime = t0.addMSecs(i * 10);
    e.topic = QStringLiteral("flamedesk/plant1/%1/%2/event").arg(e.line).arg(e.address);
    t.start();
    journal->append(e, [&](quint64 s) { return QByteArray(event).replace("%1", QByteArray::number(s)); });
    appendNs.push_back(t.nsecsElapsed());
    t.start();
    journal->markDelivered(e.id);
    markNs.push_back(t.nsecsElapsed());
  }
  auto pct = [](std::vector<qint64> v, double p) {
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * v.size()))]) / 1000.0;
  };
  const double bytesPerEvent = static_cast<double>(journal->bytesUsed()) / Count;
  std::printf("journal in %s (synchronous=FULL, WAL)\n", qPrintable(dir.path()));
  std::printf("append (commit) per event: p50 %.0f us, p99 %.0f us\n", pct(appendNs, 50), pct(appendNs, 99));
  std::printf("mark delivered per event: p50 %.0f us, p99 %.0f us\n", pct(markNs, 50), pct(markNs, 99));
  std::printf("bytes per event in the journal: %.0f (file %lld bytes for %d events)\n", bytesPerEvent,
              static_cast<long long>(QFileInfo(path).size()), Count);
  for (double perS : {1.0, 10.0, 100.0})
    std::printf("  at %.0f events/s: %.1f MB a day\n", perS, bytesPerEvent * perS * 86400 / 1e6);
  return 0;
}
