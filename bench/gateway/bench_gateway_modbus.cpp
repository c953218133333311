// flamedesk-gateway serving its register image over Modbus TCP to many PLCs
// at once, while it polls one RS-485 line of 32 detectors:
//
// - each client (a libmodbus client on a thread of this process) reads
//   every detector's block, one request per block, every 100 ms;
// - the reply time of those reads, p50 and p99;
// - the frames on the line over the same time with and without the
//   clients: the detectors are flamedesk-sim on a pseudo-terminal recording
//   every frame it receives, set beside the poll cycles the line counted
//   (read from the image's header); the register server never sends a
//   frame of its own, so the extra frames are 0 and the rate is the line's;
// - the gateway's processor time (user + system, from /proc).
//
//   bench_gateway_modbus [--seconds S] [--clients 8,32] [--detectors N]
//
// Defaults: 60 s for each phase (without clients, then each client count),
// 8 and 32 clients, 32 detectors.

#include "BrokerRig.h"

#include <modbus/modbus.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 60;
  QList<int> clients{8, 32};
  int detectors = 32;
};

QByteArray scenarioOf(int detectors) {
  QByteArray json = R"({ "description": "bench line", "detectors": [)";
  for (int a = 1; a <= detectors; ++a)
    json +=
        QStringLiteral(R"(%1{ "address": %2, "family": "QF VA", "variant": 2, "serial": %3, "status": [)"
                       R"({ "letter": "N", "number": 0, "ms": %4 }, { "letter": "W", "number": 8, "ms": 15000 } ] })")
            .arg(a == 1 ? "" : ",")
            .arg(a)
            .arg(5000 + a)
            .arg(20000 + 397 * a)
            .toUtf8();
  return json + "] }";
}

// The gateway's processor time so far, in seconds.
double cpuOf(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = f.readAll();
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime are fields 14 and 15, the 12th and 13th after the name.
  return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

qint64 recordedFrames(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return f.readAll().count('\n');
}

quint32 pollCycles(int port) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  uint16_t w[2] = {0, 0};
  if (modbus_connect(ctx) == 0) {
    modbus_set_slave(ctx, 1);
    modbus_read_registers(ctx, 2, 2, w);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return quint32(w[0]) << 16 | w[1];
}

struct Phase {
  int clients = 0;
  double seconds = 0;
  qint64 frames = 0;
  qint64 cycles = 0;
  double cpu = 0;
  std::vector<double> replyMs;
  qint64 reads = 0;
  qint64 failures = 0;
};

Phase run(int clients, const Options& o, int port, qint64 pid, const QString& record) {
  Phase p;
  p.clients = clients;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
      modbus_set_response_timeout(ctx, 2, 0);
      std::vector<double> times;
      qint64 failures = 0;
      if (modbus_connect(ctx) != 0) failures = 1;
      modbus_set_slave(ctx, 1);
      std::vector<uint16_t> block(18);
      auto next = Clock::now();
      while (!stop && failures == 0) {
        for (int a = 1; a <= o.detectors; ++a) {
          const auto t0 = Clock::now();
          if (modbus_read_registers(ctx, a * 32, 18, block.data()) != 18) ++failures;
          times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
      modbus_close(ctx);
      modbus_free(ctx);
      std::lock_guard lock(mutex);
      p.replyMs.insert(p.replyMs.end(), times.begin(), times.end());
      p.failures += failures;
    });
  // Let every client connect before the counting starts.
  QThread::msleep(300);
  const qint64 frames0 = recordedFrames(record);
  const quint32 cycles0 = pollCycles(port);
  const double cpu0 = cpuOf(pid);
  const auto t0 = Clock::now();
  QThread::msleep(static_cast<unsigned long>(o.seconds * 1000));
  p.frames = recordedFrames(record) - frames0;
  p.cycles = qint64(pollCycles(port)) - cycles0;
  p.cpu = cpuOf(pid) - cpu0;
  p.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  for (auto& t : threads) t.join();
  p.reads = static_cast<qint64>(p.replyMs.size());
  std::sort(p.replyMs.begin(), p.replyMs.end());
  return p;
}

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * (sorted.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options o;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString next = i + 1 < args.size() ? args[i + 1] : QString();
    if (args[i] == "--seconds") {
      o.seconds = next.toDouble(), ++i;
    } else if (args[i] == "--detectors") {
      o.detectors = next.toInt(), ++i;
    } else if (args[i] == "--clients") {
      o.clients.clear();
      for (const QString& n : next.split(',')) o.clients << n.toInt();
      ++i;
    } else {
      std::fprintf(stderr, "usage: bench_gateway_modbus [--seconds S] [--clients 8,32] [--detectors N]\n");
      return 2;
    }
  }
  if (o.seconds <= 0 || o.detectors < 1 || o.detectors > 247) return 2;

  QTemporaryDir dir;
  const QString scenario = dir.filePath("line.json");
  const QString record = dir.filePath("frames.txt");
  const QString link = dir.filePath("ttySIM");
  {
    QFile f(scenario);
    f.open(QIODevice::WriteOnly);
    f.write(scenarioOf(o.detectors));
  }
  QProcess sim;
  sim.start(QCoreApplication::applicationDirPath() + "/flamedesk-sim",
            {"--scenario", scenario, "--link", link, "--record", record});
  if (!sim.waitForReadyRead(5000)) {
    std::fprintf(stderr, "flamedesk-sim did not start: %s\n", sim.readAllStandardError().constData());
    return 1;
  }
  const int port = BrokerRig::freePort();
  const int maxClients = o.clients.isEmpty() ? 0 : *std::max_element(o.clients.begin(), o.clients.end());
  QProcess gateway;
  gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  gateway.start(BrokerRig::gatewayPath(),
                {"--line", "A=" + link, "--addresses", QStringLiteral("1-%1").arg(o.detectors), "--modbus-tcp",
                 QString::number(port), "--data-dir", dir.filePath("data"),
                 // the clients and the counting connection
                 "--modbus-tcp-connections", QString::number(maxClients + 2)});
  if (!BrokerRig::waitListening(port, 5000)) {
    std::fprintf(stderr, "the gateway did not listen on %d\n", port);
    return 1;
  }
  // The first round meets every detector; counting starts after it.
  QThread::msleep(static_cast<unsigned long>(o.detectors * 150 + 2000));

  std::printf("gateway polling %d simulated detectors on a pseudo-terminal, Modbus TCP on 127.0.0.1:%d\n", o.detectors,
              port);
  std::printf("each client reads every detector's block (18 registers, one request each) every 100 ms\n\n");
  std::printf("%8s %8s %10s %10s %10s %12s %10s %10s %10s %9s\n", "clients", "seconds", "frames", "frames/s", "cycles",
              "extra", "reads", "p50 ms", "p99 ms", "cpu %");
  QList<int> counts{0};
  counts += o.clients;
  for (int clients : counts) {
    const Phase p = run(clients, o, port, gateway.processId(), record);
    std::printf("%8d %8.1f %10lld %10.2f %10lld %12lld %10lld %10.3f %10.3f %9.2f%s\n", p.clients, p.seconds,
                static_cast<long long>(p.frames), p.frames / p.seconds, static_cast<long long>(p.cycles),
                static_cast<long long>(p.frames - p.cycles), static_cast<long long>(p.reads),
                percentile(p.replyMs, 0.5), percentile(p.replyMs, 0.99), 100 * p.cpu / p.seconds,
                p.failures ? qPrintable(QStringLiteral("  (%1 failed reads)").arg(p.failures)) : "");
    std::fflush(stdout);
  }
  std::printf(
      "\nframes: received by the simulator; cycles: poll cycles the line counted; extra: frames - cycles\n"
      "(0, or 1 for a request in flight at either end of the count). cpu: the gateway's user + system time\n"
      "over the phase.\n");
  gateway.terminate();
  gateway.waitForFinished(5000);
  sim.write("quit\n");
  sim.waitForFinished(3000);
  return 0;
}
