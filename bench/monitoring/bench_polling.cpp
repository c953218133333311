// Polling against one promptly answering simulated detector:
//  (a) the poll-cycle period against its floor: 5 ms RTS lead + the time
//      from the request to the reply's first byte + the 150 ms settle;
//  (b) processor time used while polling, as a share of one core;
//  (c) resident memory while polling.
// Usage: bench_polling [seconds]   (default 60)

#include "bench/common/ProcessFigures.h"
#include "common/Parameters.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "monitoring/MonitorView.h"
#include "monitoring/StatusPoller.h"
#include "sim/DetectorBus.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Does what the main window would do with the texts, so that the
// formatting and string work of a cycle is part of the measurement.
class TextView : public MonitorView {
 public:
  QString address = "1";
  QString texts[6];
  QString addressText() const override { return address; }
  void setAddressText(const QString& t) override { address = t; }
  void showStatus(const DecodedStatus& s) override {
    texts[0] = s.letter;
    texts[1] = s.number;
    texts[2] = s.serialText;
    texts[3] = s.modelName;
  }
  void showLinkGood() override { texts[4] = "Good"; }
  void showDisconnection() override { texts[4] = "Bad"; }
  void clearStatusLabels() override {
    for (auto& t : texts) t.clear();
  }
  void setTitle(const QString& t) override { texts[5] = t; }
  void setTuningLabelVisible(bool) override {}
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;

  QTemporaryDir dir;
  Parameters params;
  params.dataDir = dir.path();
  params.IdentDone = true;
  // Prompt: just after the program's RTS hold (17 characters after the send
  // event, 2.4 ms past the last byte at 1000 us per character).
  DetectorModel::Settings settings = DetectorModel::defaultsFor(144);
  settings.answerDelayUs = 5000;
  auto bus = std::make_unique<DetectorBus>();
  bus->addDetector(std::make_shared<DetectorModel>(settings));
  SimulatedLine line(bus.get());
  bus->serveOn(line);
  line.open();
  Communication comm(&line);
  CommTuning tuning(params, comm);
  TextView view;
  StatusPoller poller(params, comm, tuning, view);

  std::vector<Clock::time_point> sends;
  std::vector<double> firstByteMs;
  bool awaitingFirst = false;
  QObject::connect(&comm, &Communication::frameSent, [&] {
    sends.push_back(Clock::now());
    awaitingFirst = true;
  });
  QObject::connect(&comm, &Communication::dataArrived, [&] {
    if (!awaitingFirst) return;
    awaitingFirst = false;
    firstByteMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sends.back()).count());
  });
  int good = 0, bad = 0;
  QObject::connect(&poller, &StatusPoller::cycleFinished, [&](bool ok) { ok ? ++good : ++bad; });

  poller.PollDetector();
  // Warm up for two seconds, then measure.
  long rssAfterWarmUp = 0;
  double cpu0 = 0;
  Clock::time_point t0;
  size_t firstSend = 0;
  QTimer::singleShot(2000, [&] {
    rssAfterWarmUp = ProcessFigures::residentKb();
    cpu0 = ProcessFigures::cpuSeconds();
    t0 = Clock::now();
    firstSend = sends.size();
    good = bad = 0;
  });
  QTimer::singleShot(2000 + seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();

  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = ProcessFigures::cpuSeconds() - cpu0;
  std::vector<double> periods;
  for (size_t i = firstSend + 1; i < sends.size(); ++i)
    periods.push_back(std::chrono::duration<double, std::milli>(sends[i] - sends[i - 1]).count());
  std::vector<double> firsts(firstByteMs.begin() + std::min(firstByteMs.size(), firstSend), firstByteMs.end());
  const double floorMs = Communication::LeadUs / 1000.0 + percentile(firsts, 0.5) + Communication::SettleMs;
  const double median = percentile(periods, 0.5);

  std::printf("polling for %.1f s: %d good cycles, %d failed\n", wall, good, bad);
  std::printf(
      "(a) cycle period: median %.2f ms, p99 %.2f ms; floor %.2f ms (5 ms lead + first byte %.2f ms + %d ms "
      "settle); ratio %.3f (goal <= 1.05)\n",
      median, percentile(periods, 0.99), floorMs, percentile(firsts, 0.5), Communication::SettleMs, median / floorMs);
  std::printf("(b) processor time: %.3f s in %.1f s = %.2f %% of one core (goal <= 3 %%)\n", cpu, wall,
              100.0 * cpu / wall);
  std::printf("(c) resident memory: %.1f MB after warm-up, %.1f MB at the end (goal < 80 MB)\n",
              rssAfterWarmUp / 1024.0, ProcessFigures::residentKb() / 1024.0);
  return 0;
}
