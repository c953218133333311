// One flamedesk-gateway serving eight RS-485 lines of 32 detectors each into
// a Mosquitto broker on loopback, as a plant's line gateway would:
//
// - each line's poll rate through the gateway beside the same line polled by
//   a gateway of its own with nothing else running (goal: at least 0.95);
// - the gateway's processor time per line;
// - the time from a detector's status change to its event at a subscriber,
//   and from the poll that saw the change;
// - a broker outage in the middle of the run: every status change made
//   reaches the subscriber once the broker is back, in order per detector;
//   QoS 1 repeats are counted.
//
// Each line is the simulator's pseudo-terminal server (the one flamedesk-sim
// runs) on a thread of this process, so that the scripted status changes
// and the subscriber's arrivals are read on one clock; the gateway and the
// broker are processes of their own, and the gateway's processor time is
// its own. The gateway polls the lines through QSerialPort as on a plant.
//
//   bench_gateway_scale [--lines N] [--detectors N] [--alone-seconds S]
//                       [--rate-seconds S] [--outage-seconds S] [--after-seconds S] [--keep]
//                       [--journal] [--bridge] [--kill-during-outage]
//
// --journal runs the gateway with its journal; --bridge puts the shipped
// site and central broker configurations in place of the one broker (the
// gateway publishes at the site, the control room subscribes at the
// centre, and the outage is the bridge's: the centre goes down);
// --kill-during-outage kills the gateway with -9 in the middle of the
// outage and starts it again on the same data folder. Events are then told
// apart by their sequence (de-duplicated), and the first reply of each
// detector after the restart stands for the change it saw.
//
// Defaults: 8 lines, 32 detectors, 10 s for each line alone, 30 s of
// polling before the outage, a 30 s outage, 25 s after it.

#include "BrokerRig.h"
#ifdef FLAMEDESK_BENCH_BRIDGE
#include "BridgeRig.h"
#endif
#include "alarms/Journal.h"
#include "gateway/GatewayMessages.h"
#include "link/Frames.h"
#include "sim/DetectorBus.h"
#include "sim/PtySimServer.h"
#include "sim/Scenario.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <numeric>
#include <optional>
#include <csignal>
#include <pwd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Options {
  int lines = 8;
  int detectors = 32;
  double aloneSeconds = 10;
  double rateSeconds = 30;
  double outageSeconds = 30;
  double afterSeconds = 25;
  bool journal = false;
  bool bridge = false;
  bool killDuringOutage = false;
};

// Each detector goes from "N" 0 to "W" 8 and back, on durations of its own
// so that the changes of a line are spread out. The shortest step is longer
// than two turns of the ring, so that the gateway sees every change; the
// first change comes after the gateway has met every detector.
struct Script {
  int normalMs = 0;
  int warningMs = 0;
};

Script scriptOf(int line, int address) {
  return {20000 + 397 * address + 211 * line, 12000 + 263 * address + 149 * line};
}

QByteArray scenarioOf(int line, int detectors) {
  QByteArray json = R"({ "description": "bench line", "detectors": [)";
  for (int a = 1; a <= detectors; ++a) {
    const Script s = scriptOf(line, a);
    json += QStringLiteral(R"(%1{ "address": %2, "family": "QF VA", "variant": 2, "serial": %3, "status": [)"
                           R"({ "letter": "N", "number": 0, "ms": %4 }, { "letter": "W", "number": 8, "ms": %5 } ] })")
                .arg(a == 1 ? "" : ",")
                .arg(a)
                .arg(1000 * (line + 1) + a)
                .arg(s.normalMs)
                .arg(s.warningMs)
                .toUtf8();
  }
  return json + "] }";
}

// One line: the detectors on a pseudo-terminal, served on a thread of their
// own, with the time of every status request each address received.
class SimLine {
 public:
  SimLine(int index, int detectors, const QString& linkPath)
      : index_(index), detectors_(detectors), linkPath_(linkPath), requests_(detectors + 1) {}
  ~SimLine() { stop(); }

  bool start(QString* error) {
    thread_.setObjectName(QStringLiteral("sim-%1").arg(index_ + 1));
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
    bool ok = false;
    QMetaObject::invokeMethod(
        context_,
        [&] {
          // Every status script starts at the instant its detector is made;
          // the clock stands still while they are made, so that all of them
          // start at one known instant.
          auto still = std::make_shared<std::optional<Clock::time_point>>(Clock::now());
          scriptStart_ = **still;
          bus_ = Scenario::parse(scenarioOf(index_, detectors_), error,
                                 [still] { return *still ? **still : Clock::now(); });
          still->reset();
          if (!bus_) return;
          QObject::connect(bus_.get(), &DetectorBus::frameReceived, bus_.get(),
                           [this](const QByteArray& frame) { onFrame(frame); });
          server_ = std::make_unique<PtySimServer>(*bus_);
          server_->setLinkPath(linkPath_);
          ok = server_->plugIn(error);
        },
        Qt::BlockingQueuedConnection);
    return ok;
  }

  void stop() {
    if (!thread_.isRunning()) return;
    QMetaObject::invokeMethod(
        context_,
        [this] {
          server_.reset();
          bus_.reset();
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete context_;
    context_ = nullptr;
  }

  QString device() const { return linkPath_; }
  Clock::time_point scriptStart() const { return scriptStart_; }

  std::vector<Clock::time_point> requests(int address) const {
    std::lock_guard lock(mutex_);
    return requests_[address];
  }
  // Status requests per second between two instants, from the first to
  // the last request in that time, so that a window's edges do not count
  // a request more or less.
  double rateBetween(Clock::time_point from, Clock::time_point to) const {
    std::vector<Clock::time_point> in;
    {
      std::lock_guard lock(mutex_);
      for (const auto& times : requests_)
        for (const auto& t : times)
          if (t >= from && t < to) in.push_back(t);
    }
    if (in.size() < 2) return 0;
    std::sort(in.begin(), in.end());
    return (in.size() - 1) / seconds(in.back() - in.front());
  }

  // Addresses asked at least this often.
  int addressesAsked(int times) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (int a = 1; a <= detectors_; ++a) n += static_cast<int>(requests_[a].size()) >= times;
    return n;
  }

 private:
  void onFrame(const QByteArray& frame) {
    if (frame.size() != Frames::CommandFrameLength || uint8_t(frame[1]) != Frames::FunctionCommand ||
        uint8_t(frame[4]) != Frames::CmdStatus)
      return;
    const int address = uint8_t(frame[0]);
    if (address < 1 || address > detectors_) return;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    requests_[address].push_back(now);
  }

  int index_;
  int detectors_;
  QString linkPath_;
  QThread thread_;
  QObject* context_ = nullptr;
  std::unique_ptr<DetectorBus> bus_;
  std::unique_ptr<PtySimServer> server_;
  Clock::time_point scriptStart_;
  mutable std::mutex mutex_;
  std::vector<std::vector<Clock::time_point>> requests_;
};

// Runs the event loop until done() or the time is up.
template <typename Done>
bool waitFor(Done done, double timeoutS) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutS));
  while (!done()) {
    if (Clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void pause(double s) {
  waitFor([] { return false; }, s);
}

struct Arrival {
  Clock::time_point at;
  QString topic;
  QByteArray payload;
};

// The control room: a persistent QoS 1 session that comes back by itself
// after a second, keeping the time each message arrived.
class Subscriber {
 public:
  Subscriber(int port, const QStringList& filters) : filters_(filters) {
    mosq_ = mosquitto_new("bench-control-room", false, this);
    mosquitto_connect_callback_set(mosq_, &Subscriber::onConnect);
    mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
    mosquitto_loop_start(mosq_);
  }
  ~Subscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  bool connected() const { return connected_.load(); }
  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(arrivals_.size());
  }

 private:
  static void onConnect(mosquitto* m, void* self, int rc) {
    auto* s = static_cast<Subscriber*>(self);
    if (rc != 0) return;
    // Once: the broker keeps the session's subscriptions across its
    // restart, and subscribing again would bring the retained "online" of
    // before the outage back as if it were new.
    if (!s->connected_.exchange(true))
      for (const QString& f : s->filters_) mosquitto_subscribe(m, nullptr, f.toUtf8().constData(), 1);
  }
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    const auto now = Clock::now();
    auto* s = static_cast<Subscriber*>(self);
    Arrival a{now, QString::fromUtf8(message->topic),
              QByteArray(static_cast<const char*>(message->payload), message->payloadlen)};
    std::lock_guard lock(s->mutex_);
    s->arrivals_.push_back(std::move(a));
  }

  mosquitto* mosq_ = nullptr;
  QStringList filters_;
  std::atomic<bool> connected_{false};
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
};

// Processor time of a process (user and system) in seconds, -1 when gone.
double processCpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = f.readAll();
  // The name in parentheses may hold blanks; the fields after it are fixed.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long processRssKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

QString lineName(int index) { return QStringLiteral("L%1").arg(index + 1); }

class Gateway {
 public:
  Gateway(const QString& exe, const QStringList& args, const QString& log) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(log, QIODevice::Append);
    process_.start(exe, args);
  }
  ~Gateway() { stop(); }
  bool started() { return process_.waitForStarted(5000); }
  qint64 pid() const { return process_.processId(); }
  void kill() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(3000);
  }
  bool stop() {
    if (process_.state() == QProcess::NotRunning) return true;
    process_.terminate();
    if (process_.waitForFinished(10000)) return process_.exitCode() == 0;
    process_.kill();
    process_.waitForFinished(2000);
    return false;
  }

 private:
  QProcess process_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - (p > 0 ? 1 : 0));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options o;
  const QStringList args = app.arguments();
  bool keep = false;
  for (int i = 1; i < args.size(); i += 2) {
    const QString& k = args[i];
    if (k == "--keep" || k == "--journal" || k == "--bridge" || k == "--kill-during-outage") {
      if (k == "--keep") keep = true;
      if (k == "--journal") o.journal = true;
      if (k == "--bridge") o.bridge = true;
      if (k == "--kill-during-outage") o.killDuringOutage = true;
      --i;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "bench_gateway_scale: %s needs a value\n", qPrintable(k));
      return 2;
    }
    const double v = args[i + 1].toDouble();
    if (k == "--lines") o.lines = std::clamp(static_cast<int>(v), 1, 32);
    else if (k == "--detectors") o.detectors = std::clamp(static_cast<int>(v), 1, 247);
    else if (k == "--alone-seconds") o.aloneSeconds = std::max(2.0, v);
    else if (k == "--rate-seconds") o.rateSeconds = std::max(5.0, v);
    else if (k == "--outage-seconds") o.outageSeconds = std::max(1.0, v);
    else if (k == "--after-seconds") o.afterSeconds = std::max(5.0, v);
    else {
      std::fprintf(stderr, "bench_gateway_scale: unknown option %s\n", qPrintable(k));
      return 2;
    }
  }
#ifndef FLAMEDESK_BENCH_BRIDGE
  if (o.bridge) {
    std::fprintf(stderr, "bench_gateway_scale: built without the bridge's rig\n");
    return 2;
  }
#endif
  if (o.killDuringOutage && !o.journal)
    std::fprintf(stderr, "bench_gateway_scale: --kill-during-outage without --journal loses what waits in memory\n");
  const QString gatewayExe = BrokerRig::gatewayPath();
  if (!QFile::exists(gatewayExe)) {
    std::fprintf(stderr, "bench_gateway_scale: %s is missing (build the flamedesk-gateway target)\n",
                 qPrintable(gatewayExe));
    return 1;
  }
  mosquitto_lib_init();
  QTemporaryDir dir;
  // --keep leaves the broker's and the gateway's logs for a look afterwards.
  if (keep) {
    dir.setAutoRemove(false);
    std::printf("work folder %s\n", qPrintable(dir.path()));
  }
  int port = BrokerRig::freePort();
  // Persistence, so that the subscriber's session and what is queued for it
  // outlive the broker's restart. Started by root, Mosquitto would drop to
  // its own user, which may not write the database into this folder.
  const passwd* me = getpwuid(getuid());
  std::unique_ptr<BrokerRig::Broker> single;
#ifdef FLAMEDESK_BENCH_BRIDGE
  std::unique_ptr<BridgeRig::Pair> pair;
#endif
  BrokerRig::Broker* outageBroker = nullptr;  // the one that goes down
  int subscriberPort = 0;
  if (!o.bridge) {
    single = std::make_unique<BrokerRig::Broker>(
        dir.path(), port,
        QStringList{"allow_anonymous true", "persistence true",
                    QStringLiteral("persistence_location %1/").arg(dir.path()), "max_queued_messages 1000000",
                    QStringLiteral("user %1").arg(me ? QString::fromLocal8Bit(me->pw_name) : "root")});
    single->setLogFile(dir.filePath("mosquitto.log"));
    if (!single->start()) {
      std::fprintf(stderr, "bench_gateway_scale: mosquitto did not start (is it installed?)\n");
      return 1;
    }
    outageBroker = single.get();
    subscriberPort = port;
  }
#ifdef FLAMEDESK_BENCH_BRIDGE
  else {
    pair = std::make_unique<BridgeRig::Pair>(dir.path());
    if (!pair->start()) {
      std::fprintf(stderr, "bench_gateway_scale: the bridged brokers did not start:\n%s\n", qPrintable(pair->log()));
      return 1;
    }
    port = pair->site().port();
    subscriberPort = pair->centre().port();
    outageBroker = &pair->centre();
  }
#endif
  BrokerRig::Broker& broker = *outageBroker;
  const QString brokerArg = QStringLiteral("127.0.0.1:%1").arg(port);
  // The shipped bridge carries the topics of site plant1.
  const QString site = o.bridge ? QStringLiteral("plant1") : QStringLiteral("bench");
  std::printf("%d lines x %d simulated detectors on pseudo-terminals, one flamedesk-gateway%s, Mosquitto on %s%s\n",
              o.lines, o.detectors, o.journal ? " with its journal" : "", qPrintable(brokerArg),
              o.bridge ? QStringLiteral(" bridged to a central one on port %1").arg(subscriberPort).toUtf8().constData()
                       : "");
  std::fflush(stdout);

  const auto startLines = [&](std::vector<std::unique_ptr<SimLine>>& lines, const QList<int>& which) {
    lines.clear();
    for (int i : which) {
      auto line = std::make_unique<SimLine>(i, o.detectors, dir.filePath(QStringLiteral("tty%1").arg(lineName(i))));
      QString error;
      if (!line->start(&error)) {
        std::fprintf(stderr, "bench_gateway_scale: line %s: %s\n", qPrintable(lineName(i)), qPrintable(error));
        return false;
      }
      lines.push_back(std::move(line));
    }
    return true;
  };
  const auto gatewayArgs = [&](const std::vector<std::unique_ptr<SimLine>>& lines, const QList<int>& which,
                               const QString& siteName, const QString& dataDir) {
    QStringList a;
    for (size_t k = 0; k < lines.size(); ++k) a << "--line" << lineName(which[k]) + '=' + lines[k]->device();
    a << "--addresses" << QStringLiteral("1-%1").arg(o.detectors) << "--broker" << brokerArg << "--site" << siteName
      << "--data-dir" << dataDir << "--reconnect-delay" << "1:5";
    if (o.journal) a << "--journal";
    return a;
  };
  // Every detector polled twice: past the first contact's version read.
  const auto ringTurned = [&](const std::vector<std::unique_ptr<SimLine>>& lines) {
    return [&lines, &o] {
      for (const auto& l : lines)
        if (l->addressesAsked(2) < o.detectors) return false;
      return true;
    };
  };

  // ---- Each line alone: the gateway with this line only.
  std::vector<double> aloneRate(o.lines);
  std::vector<double> aloneCpu;
  for (int i = 0; i < o.lines; ++i) {
    std::vector<std::unique_ptr<SimLine>> lines;
    if (!startLines(lines, {i})) return 1;
    Gateway gw(gatewayExe, gatewayArgs(lines, {i}, "alone", dir.filePath("alone")), dir.filePath("gateway-alone.log"));
    if (!gw.started() || !waitFor(ringTurned(lines), 60)) {
      std::fprintf(stderr, "bench_gateway_scale: line %s alone: the ring did not turn (see %s)\n",
                   qPrintable(lineName(i)), qPrintable(dir.filePath("gateway-alone.log")));
      dir.setAutoRemove(false);
      return 1;
    }
    const double cpu0 = processCpuSeconds(gw.pid());
    const auto t0 = Clock::now();
    pause(o.aloneSeconds);
    const auto t1 = Clock::now();
    aloneCpu.push_back((processCpuSeconds(gw.pid()) - cpu0) / seconds(t1 - t0));
    aloneRate[i] = lines[0]->rateBetween(t0, t1);
    gw.stop();
    lines.clear();
  }

  // ---- All lines in one gateway, with a subscriber from the start.
  // Every detector's events: the site's command filter with the other leaf.
  Subscriber sub(subscriberPort, {GatewayMessages::commandFilter(site).replace(QLatin1String("/command"), QLatin1String("/event")),
                        GatewayMessages::gatewayTopic(site), GatewayMessages::droppedTopic(site)});
  if (!waitFor([&] { return sub.connected(); }, 5)) {
    std::fprintf(stderr, "bench_gateway_scale: the subscriber did not connect\n");
    return 1;
  }
  QList<int> all;
  for (int i = 0; i < o.lines; ++i) all << i;
  std::vector<std::unique_ptr<SimLine>> lines;
  if (!startLines(lines, all)) return 1;
  auto gwPtr = std::make_unique<Gateway>(gatewayExe, gatewayArgs(lines, all, site, dir.filePath("main")),
                                         dir.filePath("gateway.log"));
  Gateway& gw0 = *gwPtr;
  if (!gw0.started() || !waitFor(ringTurned(lines), 90)) {
    std::fprintf(stderr, "bench_gateway_scale: the ring did not turn on every line (see %s)\n",
                 qPrintable(dir.filePath("gateway.log")));
    dir.setAutoRemove(false);
    return 1;
  }
  const double cpu0 = processCpuSeconds(gwPtr->pid());
  const auto rate0 = Clock::now();
  pause(o.rateSeconds);
  const auto rate1 = Clock::now();
  const double rateWall = seconds(rate1 - rate0);
  std::vector<double> rates;
  for (const auto& l : lines) rates.push_back(l->rateBetween(rate0, rate1));
  const double cpuShare = (processCpuSeconds(gwPtr->pid()) - cpu0) / rateWall;
  const long rssKb = processRssKb(gwPtr->pid());

  const auto brokerDown = Clock::now();
  broker.stop();
  if (BrokerRig::listening(broker.port())) {
    std::fprintf(stderr, "bench_gateway_scale: the broker did not stop\n");
    return 1;
  }
  Clock::time_point killedAt{};
  if (o.killDuringOutage) {
    pause(o.outageSeconds / 2);
    killedAt = Clock::now();
    gwPtr->kill();
    gwPtr = std::make_unique<Gateway>(gatewayExe, gatewayArgs(lines, all, site, dir.filePath("main")),
                                      dir.filePath("gateway.log"));
    pause(o.outageSeconds / 2);
  } else {
    pause(o.outageSeconds);
  }
  const auto brokerBack = Clock::now();
  if (!broker.start()) {
    std::fprintf(stderr, "bench_gateway_scale: mosquitto did not come back\n");
    return 1;
  }
  pause(o.afterSeconds);
  const auto stopAt = Clock::now();
  const bool stoppedClean = gwPtr->stop();
  pause(2);
  const std::vector<Arrival> arrivals = sub.arrivals();
  for (auto& l : lines) l->stop();

  // ---- Poll rates and processor share.
  std::printf("\nPoll rate: status requests per second on each line, through one gateway serving %d lines\n"
              "beside the same line served by a gateway of its own (%.0f s each)\n",
              o.lines, o.aloneSeconds);
  std::printf("  line   alone  with %d lines  ratio\n", o.lines);
  double lowest = 1e9;
  for (int i = 0; i < o.lines; ++i) {
    const double ratio = rates[i] / aloneRate[i];
    lowest = std::min(lowest, ratio);
    std::printf("  %-5s %6.2f  %13.2f  %5.3f\n", qPrintable(lineName(i)), aloneRate[i], rates[i], ratio);
  }
  std::printf("  lowest ratio %.3f (goal: at least 0.95); each detector polled every %.2f s\n", lowest,
              o.detectors / (std::accumulate(rates.begin(), rates.end(), 0.0) / o.lines));
  std::printf("Processor: the gateway took %.2f %% of one core per line (%.1f %% for %d lines over %.0f s; "
              "%.2f %% for one line alone); resident memory %ld kB\n",
              100.0 * cpuShare / o.lines, 100.0 * cpuShare, o.lines, rateWall,
              100.0 * std::accumulate(aloneCpu.begin(), aloneCpu.end(), 0.0) / aloneCpu.size(), rssKb);

  // ---- Events against the scripted changes, per detector.
  QHash<QString, std::pair<int, int>> topicOf;
  for (int i = 0; i < o.lines; ++i)
    for (int a = 1; a <= o.detectors; ++a)
      topicOf.insert(GatewayMessages::detectorTopic(site, lineName(i), uint8_t(a), "event"), {i, a});
  struct Seen {
    Clock::time_point at;
    quint64 sequence;
    QString status;
    QString previous;
  };
  std::vector<std::vector<std::vector<Seen>>> seen(o.lines, std::vector<std::vector<Seen>>(o.detectors + 1));
  Clock::time_point onlineAgain{};
  qint64 droppedReported = 0;
  for (const Arrival& m : arrivals) {
    if (m.topic == GatewayMessages::gatewayTopic(site)) {
      if (m.payload == GatewayMessages::Online && m.at > brokerBack && onlineAgain == Clock::time_point{})
        onlineAgain = m.at;
      continue;
    }
    if (m.topic == GatewayMessages::droppedTopic(site)) {
      droppedReported += QJsonDocument::fromJson(m.payload).object().value("dropped").toInteger();
      continue;
    }
    const auto where = topicOf.find(m.topic);
    if (where == topicOf.end()) continue;
    const QJsonObject e = QJsonDocument::fromJson(m.payload).object();
    seen[where->first][where->second].push_back({m.at, static_cast<quint64>(e.value("sequence").toInteger()),
                                                  e.value("status").toString(), e.value("previous").toString()});
  }

  // A change is expected when a status request came after it and early
  // enough before the gateway stopped for its event to go out.
  const auto cut = stopAt - std::chrono::milliseconds(500);
  int expected = 0, received = 0, missing = 0, wrong = 0, duplicates = 0, outOfOrder = 0, firstReplies = 0;
  int duringOutage = 0, gaps = 0;
  std::vector<double> fromChange, fromPoll;
  Clock::time_point lastQueued{};
  for (int i = 0; i < o.lines; ++i) {
    for (int a = 1; a <= o.detectors; ++a) {
      const auto requests = lines[i]->requests(a);
      const auto& events = seen[i][a];
      // Arrival order: each sequence once, rising by one; a repeat is a
      // duplicate, a lower new one out of order.
      QHash<quint64, const Seen*> bySequence;
      quint64 highest = 0;
      for (const Seen& s : events) {
        if (bySequence.contains(s.sequence)) {
          ++duplicates;
          continue;
        }
        if (s.sequence < highest) ++outOfOrder;
        highest = std::max(highest, s.sequence);
        bySequence.insert(s.sequence, &s);
      }
      if (bySequence.contains(1)) ++firstReplies;
      // The sequences received, each once: 1, 2, 3, ... with no gap.
      std::vector<quint64> sequences;
      for (auto it = bySequence.cbegin(); it != bySequence.cend(); ++it) sequences.push_back(it.key());
      std::sort(sequences.begin(), sequences.end());
      for (size_t k = 0; k < sequences.size(); ++k)
        if (sequences[k] != k + 1) {
          ++gaps;
          break;
        }
      // After a restart the first reply of each detector is an event with
      // no previous status: the change it saw when its status differs from
      // the last one, none when it does not. The changes in sequence order:
      std::vector<const Seen*> changes;
      QString lastStatus;
      for (size_t k = 0; k < sequences.size(); ++k) {
        const Seen* e = bySequence.value(sequences[k]);
        if (k > 0 && !(e->previous.isEmpty() && e->status == lastStatus)) changes.push_back(e);
        lastStatus = e->status;
      }
      size_t changeIndex = 0;
      if (requests.empty()) continue;
      const Script script = scriptOf(i, a);
      const auto start = lines[i]->scriptStart();
      auto change = start + std::chrono::milliseconds(script.normalMs);
      bool toWarning = true;
      quint64 sequence = 1;
      QString previous = QStringLiteral("N0");
      for (;;) {
        const QString status = toWarning ? QStringLiteral("W8") : QStringLiteral("N0");
        if (change > requests.front()) {
          const auto poll = std::upper_bound(requests.begin(), requests.end(), change);
          if (poll == requests.end() || *poll > cut) break;
          ++expected;
          ++sequence;
          const bool inOutage = *poll >= brokerDown && *poll < brokerBack;
          duringOutage += inOutage;
          const Seen* s = o.killDuringOutage ? (changeIndex < changes.size() ? changes[changeIndex++] : nullptr)
                                             : bySequence.value(sequence);
          if (!s) {
            ++missing;
          } else if (s->status != status || (s->previous != previous && !(o.killDuringOutage && s->previous.isEmpty()))) {
            ++wrong;
          } else {
            ++received;
            // Changes well before the outage show the running figures.
            if (change < brokerDown - std::chrono::seconds(10)) {
              fromChange.push_back(msBetween(change, s->at));
              fromPoll.push_back(msBetween(*poll, s->at));
            }
            if (inOutage) lastQueued = std::max(lastQueued, s->at);
          }
        }
        // Before the first poll a change only sets what the first reply shows.
        previous = status;
        change += std::chrono::milliseconds(toWarning ? script.warningMs : script.normalMs);
        toWarning = !toWarning;
      }
    }
  }

  std::printf("\nLatency, status change to its event at the subscriber (%zu changes before the outage):\n"
              "  p50 %.0f ms, p99 %.0f ms, max %.0f ms; from the status request that saw it: p50 %.1f ms, "
              "p99 %.1f ms, max %.1f ms\n",
              fromChange.size(), percentile(fromChange, 0.5), percentile(fromChange, 0.99),
              percentile(fromChange, 1.0), percentile(fromPoll, 0.5), percentile(fromPoll, 0.99),
              percentile(fromPoll, 1.0));
  std::printf("\nBroker outage of %.0f s after %.0f s of polling, %.0f s more after it:\n", o.outageSeconds,
              o.rateSeconds, o.afterSeconds);
  std::printf("  status changes made %d (%d seen while the broker was away), events received %d; "
              "missing %d, wrong status %d, out of order %d, duplicates %d (removed by sequence); detectors whose "
              "sequences have a gap %d; first replies %d of %d\n",
              expected, duringOutage, received, missing, wrong, outOfOrder, duplicates, gaps, firstReplies,
              o.lines * o.detectors);
  if (o.killDuringOutage)
    std::printf("  the gateway was killed with -9 %.1f s into the outage and started again at once\n",
                seconds(killedAt - brokerDown));
  if (o.journal) {
    const QString journalPath = dir.filePath("main") + "/journal.db";
    QString error;
    const auto reader = Alarms::JournalReader::open(journalPath, &error);
    const qint64 bytes = QFileInfo(journalPath).size();
    const int entries = reader ? static_cast<int>(reader->query({}).size()) : 0;
    const double runS = seconds(stopAt - rate0);
    const double perDay = entries > 0 ? double(bytes) / entries * (double(expected) / runS) * 86400.0 : 0;
    std::printf("  journal: %d entries (events and conditions), %lld bytes, %.0f bytes per entry; at this run's "
                "%.1f status changes/s, %.0f MB a day before its bounds%s\n",
                entries, static_cast<long long>(bytes), entries > 0 ? double(bytes) / entries : 0.0,
                double(expected) / runS, perDay / 1e6, reader ? "" : qPrintable(" (" + error + ")"));
  }
  const bool back = onlineAgain != Clock::time_point{};
  std::printf("  gateway online again %.1f s after the broker came back (its reconnect delay, 1 to 5 s here), "
              "the last queued event at the subscriber %.0f ms after that; dropped reported %lld; "
              "gateway stopped %s\n",
              back ? seconds(onlineAgain - brokerBack) : NAN,
              back && lastQueued != Clock::time_point{} ? msBetween(onlineAgain, lastQueued) : NAN,
              static_cast<long long>(droppedReported), stoppedClean ? "with exit 0" : "NOT cleanly");
  mosquitto_lib_cleanup();
  return 0;
}
