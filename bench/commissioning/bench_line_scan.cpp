// The line scan of addresses 1..247 with no detector on the line, against
// its floor: per address the 5 ms RTS lead, the request on the wire (14
// bytes, 14.58 ms), the RTS hold and the wait for an answer.
//  (a) on the in-process line and the virtual clock: the exact time the
//      program's waits add up to, and how it grows with the range and the
//      wait;
//  (b) on the in-process line and the real clock: what it costs in fact;
//  (c) on a pseudo-terminal, served by flamedesk-sim with an empty line:
//      the program's scan over QSerialPort and mbpoll asking the same 247
//      addresses with an 80 ms time-out, one after the other in this run.
// Usage: bench_line_scan [--no-real] [--no-pty] [--wait MS]

#include "commands/LineScan.h"
#include "common/VirtualClock.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double LeadMs = Communication::LeadUs / 1000.0;
constexpr double RequestOnWireMs = Frames::CommandFrameLength * 10 * 1000.0 / 9600;

// The floor as the request asks it to be counted: lead, request on the
// wire, hold, wait, for every address.
double floorMs(int addresses, double holdMs, double waitMs) {
  return addresses * (LeadMs + RequestOnWireMs + holdMs + waitMs);
}

struct Run {
  double ms = 0;      // on the clock the scan ran on
  double cpuMs = 0;   // real processor time of this process
  double wallMs = 0;  // real time
  int found = 0;
};

double cpuMsNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

Run scan(Communication& comm, int first, int last, int waitMs) {
  LineScan s(comm);
  s.setRange(first, last);
  s.setWaitMs(waitMs);
  const auto t0 = TimeSource::current().now();
  const auto w0 = Clock::now();
  const double c0 = cpuMsNow();
  s.run();
  Run r;
  r.ms = std::chrono::duration<double, std::milli>(TimeSource::current().now() - t0).count();
  r.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
  r.cpuMs = cpuMsNow() - c0;
  r.found = int(s.found().size());
  return r;
}

void printAgainstFloor(const char* what, const Run& r, double holdMs, int waitMs) {
  const double floor = floorMs(247, holdMs, waitMs);
  std::printf("  %-44s %8.1f ms  = %.3f x floor (%.1f ms), %.2f ms processor\n", what, r.ms, r.ms / floor, floor,
              r.cpuMs);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool real = true, pty = true;
  int waitMs = LineScan::DefaultWaitMs;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--no-real") real = false;
    if (args[i] == "--no-pty") pty = false;
    if (args[i] == "--wait" && i + 1 < args.size()) waitMs = args[++i].toInt();
  }

  std::printf("line scan of 1..247, nobody on the line, wait %d ms after the RTS hold\n", waitMs);
  std::printf("floor = 247 x (%.0f ms lead + %.2f ms request on the wire + hold + wait)\n", LeadMs, RequestOnWireMs);

  // (a) The virtual clock: the program's own waits, exactly.
  {
    VirtualClock clock;
    DetectorBus bus;
    SimulatedLine line(&bus);
    bus.serveOn(line);
    line.open();
    Communication comm(&line);
    comm.g_CharTime = 1000;
    comm.FrameLen = Frames::CommandFrameLength;
    const double hold = comm.holdTimeUs() / 1000.0;
    std::printf("\n(a) in-process line, virtual clock (RTS hold %.0f ms)\n", hold);
    const Run r = scan(comm, 1, 247, waitMs);
    printAgainstFloor("scan 1..247", r, hold, waitMs);
    std::printf(
        "  exactly (hold + wait) + 247 x (lead + hold + wait) = %.1f ms: the request's wire time lies\n"
        "  inside the hold, which starts at the send event\n",
        (hold + waitMs) + 247 * (LeadMs + hold + waitMs));
    std::printf("  growth: T(n, wait) = (hold + wait) + n x (5 ms + hold + wait)\n");
    std::printf("  %8s", "n \\ wait");
    for (int w : {20, 80, 200}) std::printf("  %8d ms", w);
    std::printf("\n");
    for (int n : {10, 50, 100, 247}) {
      std::printf("  %8d", n);
      for (int w : {20, 80, 200}) std::printf("  %9.2f s", scan(comm, 1, n, w).ms / 1000.0);
      std::printf("\n");
    }
    comm.setLine(nullptr);
  }

  // (b) The real clock on the same in-process line.
  if (real) {
    DetectorBus bus;
    SimulatedLine line(&bus);
    bus.serveOn(line);
    line.open();
    Communication comm(&line);
    comm.g_CharTime = 1000;
    comm.FrameLen = Frames::CommandFrameLength;
    const double hold = comm.holdTimeUs() / 1000.0;
    std::printf("\n(b) in-process line, real clock\n");
    const Run r = scan(comm, 1, 247, waitMs);
    printAgainstFloor("scan 1..247", r, hold, waitMs);
    std::printf("  %.2f %% of one core while scanning\n", 100.0 * r.cpuMs / r.wallMs);
    comm.setLine(nullptr);
  }

  // (c) Side by side on a pseudo-terminal.
  if (pty) {
    std::printf("\n(c) pseudo-terminal, flamedesk-sim with no detector\n");
    QTemporaryDir dir;
    QFile scenario(dir.filePath("empty.json"));
    scenario.open(QIODevice::WriteOnly);
    scenario.write(R"({"description": "nobody on the line", "detectors": []})");
    scenario.close();
    QProcess sim;
    sim.start(QStringLiteral(FLAMEDESK_SIM_EXE), {"--scenario", scenario.fileName(), "--link", dir.filePath("ttySIM")});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
      std::fprintf(stderr, "flamedesk-sim did not start\n");
      return 1;
    }
    const QString device = dir.filePath("ttySIM");
    {
      QtSerialLine line(device);
      Communication comm(&line);
      QString error;
      if (!line.open(&error)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(device), qPrintable(error));
        return 1;
      }
      comm.g_CharTime = 1000;
      comm.FrameLen = Frames::CommandFrameLength;
      const Run r = scan(comm, 1, 247, waitMs);
      printAgainstFloor("FlameDesk line scan", r, comm.holdTimeUs() / 1000.0, waitMs);
      line.close();
      comm.setLine(nullptr);
    }
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty()) {
      std::printf("  mbpoll: not installed (scripts/install-deps.sh installs it)\n");
    } else {
      const QStringList mbArgs{"-m", "rtu", "-b", "9600", "-P", "none", "-a", "1:247",
                               "-t", "4",   "-r", "1",    "-c", "1",    "-o", QString::number(waitMs / 1000.0),
                               "-1", device};
      QProcess mb;
      const auto w0 = Clock::now();
      mb.start(mbpoll, mbArgs);
      mb.waitForFinished(600000);
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
      const QByteArray out = mb.readAllStandardOutput();
      std::printf("  %-44s %8.1f ms  (%d addresses, %s)\n",
                  qPrintable(QStringLiteral("mbpoll, %1 ms time-out").arg(waitMs)), wall,
                  int(out.count("-- Polling slave")), qPrintable(mbArgs.join(' ')));
    }
    sim.write("quit\n");
    sim.waitForFinished(3000);
  }
  return 0;
}
