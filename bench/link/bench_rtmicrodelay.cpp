// Accuracy and processor cost of the microsecond delay that times the RTS
// line: how often it returns early (never allowed: an early RTS drop cuts
// the last bytes of a frame), how late it returns, and how much of the
// delayed time the process spends on the processor.

#include "link/RTDelay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double processCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double percentile(const std::vector<double>& sorted, double p) {
  const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * (sorted.size() - 1) + 0.5));
  return sorted[i];
}

struct Row {
  int delayUs;
  int reps;
  int early = 0;
  double medianLateUs = 0;
  double p99LateUs = 0;
  double worstLateUs = 0;
  double cpuShare = 0;
};

// The 5 ms lead before each frame; the holds of an 8-byte and a 14-byte
// frame at 1000 us per character (11 and 17 ms) and of a 14-byte frame at
// 4000 (68 ms); short delays around the 1 ms sleep/spin boundary.
constexpr int DelaysUs[] = {100, 200, 500, 1000, 2000, 5000, 11000, 17000, 68000, 70000};
// About half a second per delay, at least 15 repetitions.
constexpr double BudgetUsPerDelay = 500000;

Row measure(int delayUs) {
  Row row{delayUs, std::max(15, static_cast<int>(BudgetUsPerDelay / delayUs))};
  std::vector<double> late;
  late.reserve(row.reps);
  const double cpu0 = processCpuUs();
  for (int i = 0; i < row.reps; ++i) {
    const auto start = Clock::now();
    RTDelay::RTMicroDelay(delayUs);
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (elapsed < delayUs) ++row.early;
    late.push_back(elapsed - delayUs);
  }
  const double cpu = processCpuUs() - cpu0;
  std::sort(late.begin(), late.end());
  row.medianLateUs = percentile(late, 50);
  row.p99LateUs = percentile(late, 99);
  row.worstLateUs = late.back();
  row.cpuShare = cpu / (static_cast<double>(delayUs) * row.reps);
  return row;
}

}  // namespace

int main() {
  RTDelay::Init();
  std::printf("RTMicroDelay: lateness and processor use per requested delay\n\n");
  std::printf("%10s %6s %6s %12s %12s %12s %8s\n", "delay us", "reps", "early", "median late", "p99 late", "worst late",
              "cpu %");
  int totalEarly = 0;
  double totalDelay = 0;
  const double cpu0 = processCpuUs();
  for (int d : DelaysUs) {
    const Row r = measure(d);
    totalEarly += r.early;
    totalDelay += static_cast<double>(r.delayUs) * r.reps;
    std::printf("%10d %6d %6d %9.1f us %9.1f us %9.1f us %7.1f%%\n", r.delayUs, r.reps, r.early, r.medianLateUs,
                r.p99LateUs, r.worstLateUs, 100.0 * r.cpuShare);
    std::fflush(stdout);
  }
  const double cpu = processCpuUs() - cpu0;
  std::printf("\nall delays: %.2f s delayed, %.2f s of processor time (%.1f%%), %d early returns\n", totalDelay / 1e6,
              cpu / 1e6, 100.0 * cpu / totalDelay, totalEarly);
  if (totalEarly > 0) {
    std::printf("FAULT: the delay returned early %d times\n", totalEarly);
    return 1;
  }
  return 0;
}
