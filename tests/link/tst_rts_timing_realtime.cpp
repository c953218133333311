#include "link/Communication.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"

#include <fcntl.h>
#include <unistd.h>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <vector>

using namespace std::chrono;
using Clock = std::chrono::steady_clock;

namespace {

double usBetween(Clock::time_point a, Clock::time_point b) { return duration<double, std::micro>(b - a).count(); }

// How late RTS may drop after its hold has run out, less the time the
// scheduler kept the thread off the processor meanwhile. Measured on the
// 2-core build machine, 12 frames per row:
//  - quiet: raw lateness median 2 us, worst 4.5 ms over 2100 frames; less
//    the off-processor time, worst under 0.1 ms;
//  - under load (parallel builds, load average 5.5): raw median up to
//    2.4 ms, worst 50 ms; less the off-processor time, median -0.9 ms (a
//    late wake-up from the delay's sleep is counted whole but is partly
//    absorbed by its final spin), worst 4.1 ms.
// The median bound catches a hold one character (1000 us) too long on a
// quiet machine and any longer excess under load; the per-frame bound
// catches gross faults such as a hold applied twice.
constexpr double MedianLatenessToleranceUs = 500;
constexpr double WorstLatenessToleranceUs = 10000;

// Time this thread has spent runnable but waiting for a processor, by the
// scheduler's own account (/proc/thread-self/schedstat, second field, ns).
// Lateness that the machine's load caused is not the program's.
class RunQueueClock {
 public:
  RunQueueClock() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY)) {}
  ~RunQueueClock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool available() const { return fd_ >= 0; }
  double waitedUs() const {
    char buf[128] = {};
    if (fd_ < 0 || ::pread(fd_, buf, sizeof buf - 1, 0) <= 0) return 0;
    const QList<QByteArray> fields = QByteArray(buf).trimmed().split(' ');
    return fields.size() >= 2 ? fields[1].toDouble() / 1000.0 : 0;
  }

 private:
  int fd_;
};

}  // namespace

// The RTS lead and hold on the steady clock: what the virtual-clock test
// (tst_rts_timing) checks exactly, here checked for the real sleep under
// RTMicroDelay and the real wait in waitRtsReleased. Never early; late only
// by what the machine's load explains.
class RtsTimingRealtimeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void microDelayIsNeverEarly_data();
  void microDelayIsNeverEarly();
  void leadAndHold_data();
  void leadAndHold();
  void cleanupTestCase();

 private:
  std::vector<double> latenessUs_;
  std::vector<double> ownLatenessUs_;
  std::vector<double> leadUs_;
};

void RtsTimingRealtimeTest::initTestCase() {
  RTDelay::Init();
  // The program's own time source: nothing installed a virtual one.
  QVERIFY(dynamic_cast<SteadyTimeSource*>(&TimeSource::current()));
}

void RtsTimingRealtimeTest::microDelayIsNeverEarly_data() {
  QTest::addColumn<int>("us");
  // Below the spin margin, around a millisecond, the lead, the hold.
  for (int us : {50, 100, 1000, 5000, 17000}) QTest::addRow("%d us", us) << us;
}

void RtsTimingRealtimeTest::microDelayIsNeverEarly() {
  QFETCH(int, us);
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = Clock::now();
    RTDelay::RTMicroDelay(us);
    const double took = usBetween(start, Clock::now());
    QVERIFY2(took >= us, qPrintable(QStringLiteral("returned after %1 us").arg(took)));
  }
}

void RtsTimingRealtimeTest::leadAndHold_data() {
  QTest::addColumn<double>("charTime");
  QTest::addColumn<QString>("frame");
  QTest::addColumn<int>("holdUs");
  QTest::newRow("14 bytes at 1000") << 1000.0 << "command" << 17000;
  QTest::newRow("8 bytes at 1230") << 1230.0 << "read" << 13530;
}

void RtsTimingRealtimeTest::leadAndHold() {
  QFETCH(double, charTime);
  QFETCH(QString, frame);
  QFETCH(int, holdUs);
  SimulatedLine line;
  QVERIFY(line.open());
  // Connected before Communication's own handler, so it runs first: the
  // scheduler's account as the hold starts.
  const RunQueueClock runQueue;
  if (!runQueue.available()) qInfo("no scheduler statistics here: lateness is taken as it is");
  double waitedAtSendEvent = 0;
  connect(&line, &SerialLine::sendEvent, this, [&] { waitedAtSendEvent = runQueue.waitedUs(); });
  Communication comm(&line);
  comm.g_CharTime = charTime;

  std::vector<double> rowOwnLate;
  for (int rep = 0; rep < 12; ++rep) {
    line.clearHistory();
    if (frame == "command")
      comm.SendCommand(1, Frames::CmdStatus);
    else
      comm.SendReadRegisters(1);
    QCOMPARE(comm.holdTimeUs(), holdUs);
    QVERIFY(comm.waitRtsReleased());
    const double offCpuUs = runQueue.waitedUs() - waitedAtSendEvent;

    const auto& edges = line.rtsEdges();
    QCOMPARE(edges.size(), size_t(3));
    QVERIFY(edges[1].on);
    QVERIFY(!edges[2].on);
    QCOMPARE(line.sendEvents().size(), size_t(1));
    const auto& t = line.transmissions().front();

    const double lead = usBetween(edges[1].at, t.firstStart);
    leadUs_.push_back(lead);
    QVERIFY2(lead >= 5000, qPrintable(QStringLiteral("RTS rose only %1 us before the first byte").arg(lead)));

    const double late = usBetween(line.sendEvents().front(), edges[2].at) - holdUs;
    const double ownLate = late - offCpuUs;
    latenessUs_.push_back(late);
    ownLatenessUs_.push_back(ownLate);
    rowOwnLate.push_back(ownLate);
    QVERIFY2(late >= 0, qPrintable(QStringLiteral("RTS dropped %1 us early").arg(-late)));
    QVERIFY2(
        ownLate <= WorstLatenessToleranceUs,
        qPrintable(QStringLiteral("RTS dropped %1 us late, %2 us of it off the processor").arg(late).arg(offCpuUs)));
    QVERIFY(edges[2].at >= t.lastEnd);
  }
  // A hold one character too long would shift every frame by 1000 us or
  // more; the median sees that through the odd disturbed frame.
  std::sort(rowOwnLate.begin(), rowOwnLate.end());
  const double median = rowOwnLate[rowOwnLate.size() / 2];
  QVERIFY2(median <= MedianLatenessToleranceUs, qPrintable(QStringLiteral("median lateness %1 us").arg(median)));
}

void RtsTimingRealtimeTest::cleanupTestCase() {
  auto summary = [](std::vector<double> v, const char* what) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    qInfo("%s over %zu frames: median %.1f us, worst %.1f us", what, v.size(), v[v.size() / 2], v.back());
  };
  summary(leadUs_, "RTS lead before the first byte");
  summary(latenessUs_, "RTS drop lateness after the hold");
  summary(ownLatenessUs_, "the same less the time spent waiting for a processor");
}

QTEST_GUILESS_MAIN(RtsTimingRealtimeTest)
#include "tst_rts_timing_realtime.moc"
