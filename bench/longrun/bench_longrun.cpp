// An hour of polling, compressed: four detectors in network mode whose
// status changes every few seconds, faults on the line, the log writing a
// record every minute and at every status change. Prints the resident
// memory after warm-up and at the end, the status changes the detectors
// made against the change records in the log, and every wrong display.
//
// The wire cannot be hurried: every byte takes its 1.04 ms at 9600 baud and
// every poll its 0.9 s time-out or 150 ms settle, so polling runs in real
// time. What runs faster is the detectors' own clock (their status
// scripts) and the log's minute, by --speed; --minutes is the simulated
// time. The defaults, 60 minutes at 6 times, take 10 minutes.
//
//   bench_longrun [--minutes N] [--speed K] [--data-dir DIR]

#include "CheckingWindow.h"
#include "WireWitness.h"
#include "common/TextFile.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"
#include "logging/DetectorLog.h"
#include "monitoring/NetFile.h"
#include "monitoring/StatusPoller.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include <malloc.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Four families, both reply layouts; statuses held for 3 to 12 seconds.
const QByteArray Line = R"({
  "seed": 2024,
  "detectors": [
    {"address": 1, "family": "QF VA", "variant": 2, "serial": 20417,
     "status": [{"letter": "N", "number": 0, "ms": 10000}, {"letter": "W", "number": 8, "ms": 4000},
                {"letter": "A", "number": 7, "ms": 3000}, {"letter": "N", "number": 0, "ms": 6000},
                {"letter": "F", "number": 31, "ms": 5000}]},
    {"address": 5, "family": "QF VB", "serial": 67305985, "layout": "long", "statusLength": 42,
     "status": [{"letter": "N", "number": 0, "ms": 12000}, {"letter": "M", "number": 0, "ms": 3000},
                {"letter": "E", "number": 0, "ms": 3000}]},
    {"address": 10, "family": "QD WC", "serial": 777,
     "status": [{"letter": "X", "number": 9, "ms": 5000}, {"letter": "N", "number": 0, "ms": 9000}]},
    {"address": 21, "family": "QF VK", "variant": 1, "serial": 90210, "layout": "long", "statusLength": 44,
     "status": [{"letter": "N", "number": 0, "ms": 8000}, {"letter": "W", "number": 8, "ms": 4000},
                {"letter": "Z", "number": 7, "ms": 4000}]}
  ],
  "faults": [
    {"type": "noAnswer", "probability": 0.03},
    {"type": "badCrc", "every": 37},
    {"type": "truncate", "probability": 0.02},
    {"type": "exception", "every": 97},
    {"type": "garbage", "every": 53},
    {"type": "twice", "every": 71},
    {"type": "babble", "every": 400}
  ]
})";

const QHash<uint8_t, QString> Models{{1, "QF VA-3"}, {5, "QF VB-1"}, {10, "QD WC"}, {21, "QF VK-2"}};

long residentKiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

// Bytes the program holds on the heap; unlike the resident size, it does not
// count memory freed but kept by the allocator.
long heapKiB() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// Record lines of the log (not the header blocks).
int recordLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  int n = 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QByteArray l = line.trimmed();
    if (!l.isEmpty() && !l.startsWith("Addr.") && !l.startsWith('-')) ++n;
  }
  return n;
}

void say(const QString& text) {
  std::fputs(qPrintable(text + '\n'), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Polls four simulated detectors through a faulty line for a long "
                     "time and reports memory, log records and wrong displays."));
  parser.addHelpOption();
  const QCommandLineOption minutesOption(QStringLiteral("minutes"), QStringLiteral("Simulated minutes (60)."),
                                         QStringLiteral("N"), QStringLiteral("60"));
  const QCommandLineOption speedOption(
      QStringLiteral("speed"), QStringLiteral("How much faster the detectors' clock and the log's minute run (6)."),
      QStringLiteral("K"), QStringLiteral("6"));
  const QCommandLineOption dataOption(QStringLiteral("data-dir"),
                                      QStringLiteral("Keep the log in DIR (default: a temporary folder)."),
                                      QStringLiteral("DIR"));
  parser.addOptions({minutesOption, speedOption, dataOption});
  parser.process(app);
  const double minutes = parser.value(minutesOption).toDouble();
  const double speed = parser.value(speedOption).toDouble();
  if (!(minutes > 0) || !(speed >= 1)) {
    std::fputs("bench_longrun: --minutes must be above 0 and --speed at least 1\n", stderr);
    return 2;
  }

  QTemporaryDir tempDir;
  const QString dataDir = parser.isSet(dataOption) ? parser.value(dataOption) : tempDir.path();
  QDir().mkpath(dataDir);

  RTDelay::Init();
  const Clock::time_point origin = Clock::now();
  const auto simulated = [origin, speed] {
    return origin + std::chrono::duration_cast<Clock::duration>((Clock::now() - origin) * speed);
  };
  const auto simMinutes = [&] { return std::chrono::duration<double>(simulated() - origin).count() / 60; };
  const QDateTime startedAt = QDateTime::currentDateTime();

  QString error;
  const std::unique_ptr<DetectorBus> bus = Scenario::parse(Line, &error, simulated);
  if (!bus) qFatal("%s", qPrintable(error));
  // A reply is checked the moment it is shown; the latest hundred do.
  WireWitness witness(*bus, 100);
  SimulatedLine line;
  witness.serveOn(line);
  line.open();
  Communication comm(&line);
  Parameters params;
  params.dataDir = dataDir;
  CommTuning tuning(params, comm);
  CheckingWindow window(comm, &witness);
  for (const auto& d : bus->detectors()) {
    const DetectorModel::Settings& s = d->settings();
    DetectorTruth t;
    t.modelCode = d->modelCode();
    t.serialNo = s.serialNumber;
    t.model = Models.value(d->address());
    t.longLayout = s.layout == ReplyLayout::Long;
    for (const StatusStep& step : s.statusScript)
      t.statuses << QString(QLatin1Char(step.status.letter)) + QString::number(step.status.number);
    window.addDetector(d->address(), t);
  }
  StatusPoller poller(params, comm, tuning, window);
  DetectorLog log(params, comm, window);
  log.setClock([&] {
    return startedAt.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(simulated() - origin).count());
  });

  QStringList net = NetFile::defaultLines();
  net[0] = QStringLiteral("1");
  for (int address : {1, 5, 10, 21}) net[address] = QStringLiteral("1");
  net[250] = QStringLiteral("1");  // the logging period, in minutes
  TextFile::writeLines(params.filePath(DataFiles::NetFile), net);

  int cycles = 0, good = 0, minuteRecords = 0;
  int cyclesThisMinute = 0, fewestPerMinute = -1, minuteMark = 1;
  QObject::connect(&poller, &StatusPoller::cycleFinished, [&](bool ok) {
    ++cycles;
    ++cyclesThisMinute;
    good += ok ? 1 : 0;
    window.cycleEnded(ok, params.DetAddr);
  });
  QObject::connect(&poller, &StatusPoller::logRecordDue, &log, &DetectorLog::WriteLogRecord);
  QObject::connect(&log.minuteTimer(), &ClockTimer::timeout, [&] { minuteRecords += params.g_LogOn ? 1 : 0; });

  window.logPeriodAnswer = QStringLiteral("1");
  log.minuteTimer().setInterval(static_cast<int>(DetectorLog::MinuteTickMs / speed));
  log.cmdLog_Click();
  poller.PollDetector();
  say(QStringLiteral("long run: %1 simulated minutes at %2 times (about %3 s), 4 detectors in network mode, faults "
                     "on, a log record every simulated minute; log in %4")
          .arg(minutes)
          .arg(speed)
          .arg(qRound(minutes * 60 / speed))
          .arg(dataDir));

  QElapsedTimer wall;
  wall.start();
  // Warm: the line's own records of the last 512 frames, which tests look
  // at, have filled up (about 600 cycles), or half the run is over.
  constexpr int WarmCycles = 600;
  double warmMinutes = 0;
  int warmCycles = 0;
  long warmRss = -1, warmHeap = -1, peakRss = 0;
  QTimer check;
  check.setInterval(1000);
  QObject::connect(&check, &QTimer::timeout, [&] {
    // The bus keeps every frame for tests to look at; a long run keeps none.
    bus->clearReceivedFrames();
    const double now = simMinutes();
    const long rss = residentKiB();
    peakRss = std::max(peakRss, rss);
    if (warmRss < 0 && (cycles >= WarmCycles || now >= minutes / 2)) {
      warmRss = rss;
      warmHeap = heapKiB();
      warmMinutes = now;
      warmCycles = cycles;
    }
    if (now >= minuteMark) {
      fewestPerMinute = fewestPerMinute < 0 ? cyclesThisMinute : std::min(fewestPerMinute, cyclesThisMinute);
      cyclesThisMinute = 0;
      ++minuteMark;
      if (minuteMark % 10 == 1)
        say(QStringLiteral("  %1 min: %2 cycles, %3 answered, resident %4 KiB, heap %5 KiB, %6 log records")
                .arg(minuteMark - 1)
                .arg(cycles)
                .arg(good)
                .arg(rss)
                .arg(heapKiB())
                .arg(recordLines(log.logPath())));
    }
    if (now >= minutes && poller.isRunning()) window.address.clear();  // the loop ends at its next cycle
  });
  QObject::connect(&poller, &StatusPoller::stopped, [&] {
    check.stop();
    log.cmdLog_Click();
    QCoreApplication::exit(0);
  });
  check.start();
  QCoreApplication::exec();

  const long endRss = residentKiB();
  const long endHeap = heapKiB();
  const long growth = endRss - warmRss;
  const int records = recordLines(log.logPath());
  const int changeRecords = records - minuteRecords;
  quint64 made = 0, answered = 0;
  for (const auto& d : bus->detectors()) {
    made += d->statusChanges();
    answered += d->answeredStatusChanges();
  }
  QStringList struck;
  for (FaultKind k : {FaultKind::NoAnswer, FaultKind::BadCrc, FaultKind::Truncate, FaultKind::Exception,
                      FaultKind::Garbage, FaultKind::Twice, FaultKind::Babble})
    struck << QStringLiteral("%1 %2").arg(faultKindName(k)).arg(bus->faults().struckCount(k));

  say(QStringLiteral("simulated time %1 min in %2 s of wall time")
          .arg(simMinutes(), 0, 'f', 1)
          .arg(wall.elapsed() / 1000.0, 0, 'f', 1));
  say(QStringLiteral("polling cycles: %1 (%2 answered, %3 failed); fewest in a simulated minute: %4")
          .arg(cycles)
          .arg(good)
          .arg(cycles - good)
          .arg(fewestPerMinute));
  say(QStringLiteral("faults struck: %1").arg(struck.join(", ")));
  say(QStringLiteral("resident memory: %1 KiB after warm-up (%2 cycles, %3 simulated min), %4 KiB at the end, "
                     "growth %5 KiB (peak %6 KiB); limit 2048 KiB")
          .arg(warmRss)
          .arg(warmCycles)
          .arg(warmMinutes, 0, 'f', 1)
          .arg(endRss)
          .arg(growth)
          .arg(peakRss));
  say(QStringLiteral("heap in use: %1 KiB after warm-up, %2 KiB at the end, growth %3 KiB")
          .arg(warmHeap)
          .arg(endHeap)
          .arg(endHeap - warmHeap));
  say(QStringLiteral("status changes: %1 made by the detectors, %2 in the replies they sent, %3 in the whole replies "
                     "the program accepted (in polling order)")
          .arg(made)
          .arg(answered)
          .arg(window.changesShown));
  say(QStringLiteral("log: %1 records, %2 of them minute records, %3 change records")
          .arg(records)
          .arg(minuteRecords)
          .arg(changeRecords));
  say(QStringLiteral("change records against status changes accepted: %1 = %2 (%3)")
          .arg(changeRecords)
          .arg(window.changesShown)
          .arg(changeRecords == window.changesShown ? "equal" : "NOT EQUAL"));
  say(QStringLiteral("wrong displays: %1 (of %2 statuses shown); crashes: 0 (the run ended normally)")
          .arg(window.wrong.size())
          .arg(window.statusesShown));
  for (const QString& w : window.wrong.mid(0, 10)) say(QStringLiteral("  wrong: %1").arg(w));
  const bool passed = growth < 2048 && changeRecords == window.changesShown && window.wrong.isEmpty();
  say(passed ? QStringLiteral("verdict: all within limits") : QStringLiteral("verdict: LIMITS EXCEEDED"));
  return passed ? 0 : 1;
}
