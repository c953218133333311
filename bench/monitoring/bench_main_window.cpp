// The whole main window polling the default simulated detector (80 ms
// answer delay), drawn on the offscreen platform: processor time as a share
// of one core and resident memory.
// Usage: bench_main_window [seconds]   (default 60)

#include "bench/common/ProcessFigures.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // With no argument the run lasts 60 s; any argument is read with atoi and raised to at least 5,
  // so "2" or a non-number gives 5.
  const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
  QTemporaryDir dir;
  Parameters params;
  params.dataDir = dir.path();
  auto bus = Scenario::defaultBus();
  SimulatedLine line(bus.get());
  bus->serveOn(line);
  Communication comm(&line);
  int cycles = 0, good = 0;
  {
    // The window lives in this block, so it is destroyed before the line is detached at the end.
    frmMain window(params, comm, [](int) {});
    // Counts every finished poll cycle, and in good only those that ended ok.
    QObject::connect(&window.poller(), &StatusPoller::cycleFinished, [&](bool ok) {
      ++cycles;
      good += ok ? 1 : 0;
    });
    if (!window.Form_Load()) return 1;
    double cpu0 = 0;
    long rss0 = 0;
    auto t0 = std::chrono::steady_clock::now();
    // After 3 s of warm-up the baselines are taken and the counters zeroed, so the figures cover
    // only the measured span.
    QTimer::singleShot(3000, [&] {
      cpu0 = ProcessFigures::cpuSeconds();
      rss0 = ProcessFigures::residentKb();
      t0 = std::chrono::steady_clock::now();
      cycles = good = 0;
    });
    // Quits after warm-up plus the measured span: 60 s gives 63000 ms.
    QTimer::singleShot(3000 + seconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessFigures::cpuSeconds() - cpu0;
    std::printf("main window polling for %.1f s: %d cycles (%d good), %.1f ms per cycle\n", wall, cycles, good,
                cycles ? 1000.0 * wall / cycles : 0.0);
    // The share of one core is processor time over wall time: 0.6 s in 60 s prints 1.00 %.
    std::printf("(b) processor time: %.3f s = %.2f %% of one core (goal <= 3 %%)\n", cpu, 100.0 * cpu / wall);
    std::printf("(c) resident memory: %.1f MB after warm-up, %.1f MB at the end (goal < 80 MB)\n", rss0 / 1024.0,
                ProcessFigures::residentKb() / 1024.0);
  }
  comm.setLine(nullptr);
  return 0;
}
