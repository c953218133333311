// A site broker bridged to a central one (the shipped examples on
// loopback): how many QoS 1 messages a second a site publisher gets
// through to a persistent subscriber at the centre, and the time from
// publishing at the site to receiving at the centre (p50/p99) at a steady
// rate below that. Figures are printed, never asserted.

#include "BridgeRig.h"

#include <mosquitto.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The centre's subscriber: the receive time of each message, by the send
// time it carries.
struct Receiver {
  mosquitto* mosq = nullptr;
  std::mutex mutex;
  std::vector<qint64> latencyNs;
  std::atomic<int> count{0};
  std::atomic<bool> subscribed{false};
  QByteArray filter;

  Receiver(int port, const QByteArray& f) : filter(f) {
    mosq = mosquitto_new("bench-centre", false, this);
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int rc) {
      auto* r = static_cast<Receiver*>(self);
      if (rc == 0) mosquitto_subscribe(m, nullptr, r->filter.constData(), 1);
    });
    mosquitto_subscribe_callback_set(
        mosq, [](mosquitto*, void* self, int, int, const int*) { static_cast<Receiver*>(self)->subscribed = true; });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* r = static_cast<Receiver*>(self);
      const QByteArray p(static_cast<const char*>(m->payload), m->payloadlen);
      const qint64 sent = p.split(' ').value(1).toLongLong();
      std::lock_guard lock(r->mutex);
      r->latencyNs.push_back(nowNs() - sent);
      ++r->count;
    });
    mosquitto_max_inflight_messages_set(mosq, 100);
    mosquitto_connect_async(mosq, "127.0.0.1", port, 10);
    mosquitto_loop_start(mosq);
  }
  ~Receiver() {
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
  }
  void reset() {
    std::lock_guard lock(mutex);
    latencyNs.clear();
    count = 0;
  }
  std::vector<qint64> latencies() {
    std::lock_guard lock(mutex);
    return latencyNs;
  }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::usleep(200);
  }
  return true;
}

double percentileMs(std::vector<qint64> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
  return static_cast<double>(v[i]) / 1e6;
}

QByteArray payload(int i) {
  return QByteArray::number(i) + ' ' + QByteArray::number(nowNs()) + " ........................................";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  mosquitto_lib_init();
  QTemporaryDir dir;
  BridgeRig::Pair pair(dir.path());
  if (!pair.start()) {
    std::printf("brokers did not start:\n%s\n", qPrintable(pair.log()));
    return 1;
  }
  Receiver centre(pair.centre().port(), "flamedesk/plant1/#");
  BridgeRig::Publisher site(pair.site().port(), QStringLiteral("bench-site"));
  if (!site.waitConnected(3000) || !waitFor([&] { return centre.subscribed.load(); }, 3000)) {
    std::printf("clients did not connect\n");
    return 1;
  }
  // The bridge is up when a first message gets through.
  int sent = 0;
  if (!waitFor(
          [&] {
            site.publish(QStringLiteral("flamedesk/plant1/line1/1/event"), payload(sent++), false);
            QThread::msleep(50);
            return centre.count > 0;
          },
          8000)) {
    std::printf("the bridge did not come up:\n%s\n", qPrintable(pair.log()));
    return 1;
  }
  QThread::msleep(200);
  centre.reset();

  // Throughput: as fast as the site broker takes them.
  constexpr int Burst = 20000;
  const int ackedBefore = site.acknowledged();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < Burst; ++i) {
    while (!site.publish(QStringLiteral("flamedesk/plant1/line%1/%2/event").arg(i % 8 + 1).arg(i % 32 + 1), payload(i),
                         false))
      QThread::usleep(100);
  }
  const bool all = waitFor([&] { return centre.count >= Burst; }, 60000);
  const double burstS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  std::printf(
      "burst: %d QoS 1 messages site -> centre in %.2f s: %.0f messages/s (%d received%s, %d acknowledged by the "
      "site)\n",
      Burst, burstS, centre.count / burstS, centre.count.load(), all ? "" : ", INCOMPLETE",
      site.acknowledged() - ackedBefore);
  const auto burstLat = centre.latencies();
  std::printf("burst latency: p50 %.2f ms, p99 %.2f ms (queueing included)\n", percentileMs(burstLat, 50),
              percentileMs(burstLat, 99));

  // Latency at a steady 500 messages/s: 8 lines x 32 detectors changing
  // about twice a second each.
  centre.reset();
  constexpr int Steady = 3000;
  constexpr int RatePerS = 500;
  const auto start = Clock::now();
  for (int i = 0; i < Steady; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(i) * 1000000 / RatePerS));
    site.publish(QStringLiteral("flamedesk/plant1/line%1/%2/event").arg(i % 8 + 1).arg(i % 32 + 1), payload(i), false);
  }
  waitFor([&] { return centre.count >= Steady; }, 10000);
  const auto lat = centre.latencies();
  std::printf("steady %d messages/s: %d of %d received, latency site -> centre p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              RatePerS, centre.count.load(), Steady, percentileMs(lat, 50), percentileMs(lat, 99),
              percentileMs(lat, 100));
  return all && centre.count >= Steady ? 0 : 1;
}
