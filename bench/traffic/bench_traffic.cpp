// What the Traffic window costs: the real main window polls a simulated
// detector back to back (its full poll rate), first for an hour without the
// traffic monitor, then for an hour with the Traffic window open (drawn on
// the offscreen platform), then on until the monitor's ring is full. The
// protocol runs on a virtual clock, so an hour of polling takes seconds;
// the processor time measured is real: the program's own work per poll.
// Both hours do the same polls on the same wire, so the difference per
// poll is the monitor's, and at the real poll rate (polls per second of
// protocol time) it is the share of a core the monitor adds.
//
// With --fast the line uses the fast reply end and an automatic converter,
// the quickest poll the program makes.
//
//   bench_traffic [--minutes N] [--ring FRAMES] [--fast]   (defaults 60, 100000)

#include "bench/common/ProcessFigures.h"
#include "common/EventWait.h"
#include "common/VirtualClock.h"
#include "link/Communication.h"
#include "link/LineSettings.h"
#include "link/SimulatedLine.h"
#include "shell/frmMain.h"
#include "sim/Scenario.h"
#include "traffic/ui/TrafficWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>

namespace {

struct Phase {
  int polls = 0;
  double cpuMs = 0;
  double virtualS = 0;
  double cpuPerPollMs() const { return polls > 0 ? cpuMs / polls : 0; }
  double pollsPerSecond() const { return virtualS > 0 ? polls / virtualS : 0; }
};

Phase run(StatusPoller& poller, double minutes, const std::function<bool()>& until = {}) {
  Phase p;
  const auto counter = QObject::connect(&poller, &StatusPoller::cycleFinished, [&p] { ++p.polls; });
  const double cpu0 = ProcessFigures::cpuSeconds();
  const auto t0 = TimeSource::current().now();
  EventWait::forMs(minutes * 60000.0, until);
  p.cpuMs = 1000 * (ProcessFigures::cpuSeconds() - cpu0);
  p.virtualS = std::chrono::duration<double>(TimeSource::current().now() - t0).count();
  QObject::disconnect(counter);
  return p;
}

long heapKiB() { return static_cast<long>(mallinfo2().uordblks / 1024); }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_NO_GLIB", "1");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  double minutes = 60;
  int ringFrames = TrafficRing::DefaultCapacity;
  const QStringList args = app.arguments();
  const bool fast = args.contains(QStringLiteral("--fast"));
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--minutes") minutes = std::max(1.0, args[++i].toDouble());
    else if (args[i] == "--ring") ringFrames = std::max(1000, args[++i].toInt());
  }

  VirtualClock clock;
  QTemporaryDir dir;
  QString error;
  auto bus = Scenario::load(QStringLiteral(SIM_DIR "/scenarios/single-va.json"), &error);
  if (!bus) {
    std::fprintf(stderr, "bench_traffic: %s\n", qPrintable(error));
    return 1;
  }
  SimulatedLine line(bus.get());
  bus->serveOn(line);
  Communication comm(&line);
  if (fast) {
    LineSettings settings;
    settings.replyEnd = LineSettings::ReplyEnd::Fast;
    settings.direction = LineSettings::Direction::Converter;
    line.setAutomaticConverter(true);
    comm.setLineSettings(settings);
  }
  Parameters params;
  params.dataDir = dir.path();
  int status = 0;
  {
    frmMain window(params, comm, [](int) {});
    window.txtChooseAddr->setText(QStringLiteral("1"));
    if (!window.Form_Load()) return 1;
    // Warm up: the first contact, the version read, the caches.
    run(window.poller(), 1);

    const long heapBefore = heapKiB();
    const Phase without = run(window.poller(), minutes);
    Phase recording;
    {
      TrafficRecorder recorder(comm);
      recorder.setCapacity(ringFrames);
      recording = run(window.poller(), minutes);
    }
    TrafficWindow* traffic = TrafficWindow::open(comm, &window);
    traffic->recorder().setCapacity(ringFrames);
    const Phase with = run(window.poller(), minutes);
    const Phase fill = run(window.poller(), 24 * 60, [&] { return traffic->recorder().ring().size() >= ringFrames; });
    // A while more with the ring full: the oldest frames go as new ones come.
    const Phase full = run(window.poller(), 10);
    const TrafficRing& ring = traffic->recorder().ring();

    const double added = with.cpuPerPollMs() - without.cpuPerPollMs();
    std::printf("status polls of one detector back to back (%s), %.0f min each, Traffic window drawn offscreen\n",
                fast ? "fast reply end, automatic converter" : "fixed reply end, RTS by the program", minutes);
    std::printf("  without the monitor: %d polls, %.2f polls/s, %.4f ms of processor per poll\n", without.polls,
                without.pollsPerSecond(), without.cpuPerPollMs());
    std::printf("  recording alone:     %d polls, %.2f polls/s, %.4f ms of processor per poll\n", recording.polls,
                recording.pollsPerSecond(), recording.cpuPerPollMs());
    std::printf("  with the monitor:    %d polls, %.2f polls/s, %.4f ms of processor per poll\n", with.polls,
                with.pollsPerSecond(), with.cpuPerPollMs());
    std::printf("  added by the monitor: %.4f ms per poll = %.3f %% of one core at %.2f polls/s (goal <= 1 %%)\n",
                added, 100.0 * added * with.pollsPerSecond() / 1000.0, with.pollsPerSecond());
    std::printf("  ring full after %.0f more min: %d frames, %.1f MiB of frames (%.0f bytes a frame)\n",
                fill.virtualS / 60, ring.size(), ring.bytesUsed() / 1048576.0,
                ring.size() > 0 ? double(ring.bytesUsed()) / ring.size() : 0.0);
    std::printf("  with the ring full for %.0f min more: %d polls, %.4f ms per poll\n", full.virtualS / 60,
                full.polls, full.cpuPerPollMs());
    std::printf("  heap: %ld KiB before, %ld KiB with the full ring; resident %ld KiB\n", heapBefore, heapKiB(),
                ProcessFigures::residentKb());
    traffic->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("  heap after closing the window: %ld KiB\n", heapKiB());
    if (ring.size() < ringFrames) status = 1;
  }
  comm.setLine(nullptr);
  return status;
}
