// Processor time the program spends per status poll: the real main window
// and serial port code (QSerialPort) polling flamedesk-sim's detector over a
// pseudo-terminal, drawn on the offscreen platform. The simulator runs in a
// process of its own, so the process time measured here is the program's.
// With --load N, N processes keep processors busy meanwhile.
//
// Each wake-up from a sleep has a price set by the machine, not by the
// program: the kernel's and, in a virtual machine, the hypervisor's. The
// benchmark measures it with a bare sleep loop under the same conditions and
// prints the program's own share beside the total.
//
//   bench_poll_cost [--seconds S] [--load N]      (default 60 s, no load)

#include "bench/common/ProcessFigures.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "link/QtSerialLine.h"
#include "shell/frmMain.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Processor time of one wake-up from a bare 20 ms sleep, in milliseconds.
double bareWakeCostMs(int wakes) {
  const double cpu0 = ProcessFigures::cpuSeconds();
  for (int i = 0; i < wakes; ++i) {
    timespec ts{0, 20'000'000};
    nanosleep(&ts, nullptr);
  }
  return 1000.0 * (ProcessFigures::cpuSeconds() - cpu0) / wakes;
}

std::vector<pid_t> startLoad(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile unsigned long x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stopLoad(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int seconds = 60;
  int load = 0;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--seconds" && i + 1 < args.size()) seconds = std::max(5, args[++i].toInt());
    if (args[i] == "--load" && i + 1 < args.size()) load = args[++i].toInt();
  }

  QTemporaryDir dir;
  QProcess sim;
  sim.start(QStringLiteral(FLAMEDESK_SIM_EXE), {"--link", dir.filePath("ttySIM")});
  if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
    std::fprintf(stderr, "flamedesk-sim did not start\n");
    return 1;
  }

  Parameters params;
  params.dataDir = dir.path();
  QtSerialLine line(dir.filePath("ttySIM"));
  Communication comm(&line);
  int cycles = 0, good = 0;
  std::vector<pid_t> loadPids;
  {
    frmMain window(params, comm, [](int) {});
    QObject::connect(&window.poller(), &StatusPoller::cycleFinished, [&](bool ok) {
      ++cycles;
      good += ok ? 1 : 0;
    });
    if (!window.Form_Load()) return 1;
    double cpu0 = 0;
    ProcessFigures::Split split0;
    long switches0 = 0;
    auto t0 = std::chrono::steady_clock::now();
    QTimer::singleShot(2000, [&] { loadPids = startLoad(load); });
    QTimer::singleShot(3000, [&] {
      cpu0 = ProcessFigures::cpuSeconds();
      split0 = ProcessFigures::cpuSplit();
      switches0 = ProcessFigures::contextSwitches();
      t0 = std::chrono::steady_clock::now();
      cycles = good = 0;
    });
    QTimer::singleShot(3000 + seconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpuMs = 1000.0 * (ProcessFigures::cpuSeconds() - cpu0);
    const long switches = ProcessFigures::contextSwitches() - switches0;
    const ProcessFigures::Split split = ProcessFigures::cpuSplit();
    // The control runs while the load still runs, as the polls did.
    const double wakeMs = bareWakeCostMs(250);
    stopLoad(loadPids);
    std::printf("status polls over a pseudo-terminal, %d busy processes beside\n", load);
    std::printf("  %d polls (%d good) in %.1f s: %.2f polls/s\n", cycles, good, wall, cycles / wall);
    std::printf("  processor time %.1f ms: %.3f ms per poll (goal <= 0.5 ms), %.2f %% of one core\n", cpuMs,
                cycles > 0 ? cpuMs / cycles : 0.0, 100.0 * cpuMs / (wall * 1000.0));
    if (cycles > 0) {
      // Where it goes: the program's and Qt's code, or the kernel (system
      // calls, and the switches in and out of each sleep).
      std::printf("  of which in user code %.3f ms, in the kernel %.3f ms per poll\n",
                  1000.0 * (split.user - split0.user) / cycles, 1000.0 * (split.system - split0.system) / cycles);
      const double wakesPerPoll = double(switches) / cycles;
      std::printf("  %.1f wake-ups per poll; a bare sleep's wake-up costs %.3f ms on this machine\n", wakesPerPoll,
                  wakeMs);
      std::printf("  the program's own work: %.3f ms per poll (total less %.1f bare wake-ups)\n",
                  cpuMs / cycles - wakesPerPoll * wakeMs, wakesPerPoll);
    }
  }
  comm.setLine(nullptr);
  sim.write("quit\n");
  sim.waitForFinished(3000);
  return good > 0 ? 0 : 1;
}
