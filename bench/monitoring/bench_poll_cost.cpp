// Processor time the program spends per status poll: the real main window
// and serial port code (QSerialPort) polling flamedesk-sim's detector over a
// pseudo-terminal, drawn on the offscreen platform. The simulator runs in a
// process of its own, so the process time measured here is the program's.
// With --load N, N processes keep processors busy meanwhile.
//
// Each wake-up from a sleep has a price set by the machine, not by the
// program: the kernel's and, in a virtual machine, the hypervisor's. The
// benchmark measures it with a bare sleep loop under the same conditions and
// prints the program's own share beside the total. Two more controls run the
// polling cycle itself (lead, request, hold, reply, 150 ms settle) against the
// same simulator with nothing else around it: once in plain system calls and
// once in a Qt event loop with a socket notifier and a timer. They are the
// floor any program that polls this way pays on this machine.
//
//   bench_poll_cost [--seconds S] [--load N]      (default 60 s, no load)

#include "bench/common/ProcessFigures.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "link/QtSerialLine.h"
#include "shell/frmMain.h"

#include "link/Frames.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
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

void sleepUs(int us) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_nsec += long(us) * 1000;
  ts.tv_sec += ts.tv_nsec / 1'000'000'000;
  ts.tv_nsec %= 1'000'000'000;
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

int openRaw(const QString& path) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

struct CycleFigures {
  int cycles = 0;
  int good = 0;
  double cpuMs = 0;
};

// The polling cycle in plain system calls: the least a poll can cost here.
CycleFigures plainCycle(const QString& path, const QByteArray& request, int holdUs, int seconds) {
  CycleFigures f;
  const int fd = openRaw(path);
  if (fd < 0) return f;
  const double cpu0 = ProcessFigures::cpuSeconds();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    sleepUs(Communication::LeadUs);
    if (::write(fd, request.constData(), size_t(request.size())) != request.size()) break;
    sleepUs(holdUs);
    pollfd p{fd, POLLIN, 0};
    int got = 0;
    char buf[512];
    if (::poll(&p, 1, Communication::FirstByteTimeoutMs) > 0) {
      // The reply is over after 150 ms without a byte.
      do {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n > 0) got += int(n);
      } while (::poll(&p, 1, Communication::SettleMs) > 0);
    }
    ++f.cycles;
    f.good += got >= 25 ? 1 : 0;
  }
  f.cpuMs = 1000.0 * (ProcessFigures::cpuSeconds() - cpu0);
  ::close(fd);
  return f;
}

// The same cycle in a Qt event loop: the reply wakes a socket notifier, the
// settle is a precise timer, the hold follows the write on the next pass.
CycleFigures eventLoopCycle(const QString& path, const QByteArray& request, int holdUs, int seconds) {
  CycleFigures f;
  const int fd = openRaw(path);
  if (fd < 0) return f;
  QEventLoop loop;
  QSocketNotifier notifier(fd, QSocketNotifier::Read);
  QTimer settle;
  settle.setSingleShot(true);
  settle.setTimerType(Qt::PreciseTimer);
  int got = 0;
  std::function<void()> start = [&] {
    got = 0;
    sleepUs(Communication::LeadUs);
    if (::write(fd, request.constData(), size_t(request.size())) != request.size()) loop.quit();
    QMetaObject::invokeMethod(&loop, [holdUs] { sleepUs(holdUs); }, Qt::QueuedConnection);
  };
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
    char buf[512];
    const auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) got += int(n);
    settle.start(Communication::SettleMs);
  });
  QObject::connect(&settle, &QTimer::timeout, &loop, [&] {
    ++f.cycles;
    f.good += got >= 25 ? 1 : 0;
    QTimer::singleShot(0, &loop, start);
  });
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  const double cpu0 = ProcessFigures::cpuSeconds();
  start();
  loop.exec();
  f.cpuMs = 1000.0 * (ProcessFigures::cpuSeconds() - cpu0);
  ::close(fd);
  return f;
}

void printControl(const char* what, const CycleFigures& f) {
  std::printf("  %s: %d cycles (%d good), %.3f ms per cycle\n", what, f.cycles, f.good,
              f.cycles > 0 ? f.cpuMs / f.cycles : 0.0);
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
    // The controls run while the load still runs, as the polls did.
    const double wakeMs = bareWakeCostMs(250);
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
  // The controls poll the same simulator: the program (its window and its
  // polling) lets go of it first. The load still runs, as it did for the
  // polls.
  comm.setLine(nullptr);
  line.close();
  const QByteArray request = Frames::commandFrame(1, Frames::CmdStatus);
  const int controlSeconds = std::min(seconds, 20);
  const CycleFigures plain = plainCycle(dir.filePath("ttySIM"), request, comm.holdTimeUs(), controlSeconds);
  const CycleFigures qt = eventLoopCycle(dir.filePath("ttySIM"), request, comm.holdTimeUs(), controlSeconds);
  stopLoad(loadPids);
  std::printf("the same polling cycle with nothing else around it, %d s each:\n", controlSeconds);
  printControl("in plain system calls", plain);
  printControl("in a Qt event loop   ", qt);
  sim.write("quit\n");
  sim.waitForFinished(3000);
  return good > 0 ? 0 : 1;
}
