// bench_board [--clients N] [--lines L] [--detectors D] [--seconds S] [--rate CHANGES_PER_S]
//
// A real Mosquitto on loopback, the real flamedesk-board, N WebSocket
// clients (the pages) in this process, and a publisher that plays a site of
// L lines of D detectors: the gateway's "online", every state retained, then
// for S seconds status changes (an event and the new state, as the gateway
// publishes them) at RATE per second on detectors picked at random. Each
// page's detector message is timed from the moment its state was handed to
// the broker, on one clock. Prints p50/p99/max of that time, the messages
// counted, and the board's processor time and memory.
#include "BrokerRig.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <mosquitto.h>
#include <unistd.h>

namespace {

// Returns the value after the named flag converted with toInt, or the fallback when the flag is
// absent or is the last argument; a value that is not a number gives 0, so "--rate x" yields 0,
// not the default.
int argument(const QStringList& args, const char* name, int fallback) {
  const int i = args.indexOf(QLatin1String(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

// utime + stime of a process, in ms.
double cpuMs(qint64 pid) {
  // Reads the kernel's stat line for the process and returns -1 when the file cannot be opened,
  // for instance after the process has exited.
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray s = f.readAll();
  // The command name in parentheses may contain spaces, so the split starts two characters after
  // the last ')'. Index 0 is then the state field, which puts utime and stime, in clock ticks, at
  // indices 11 and 12.
  const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
  // Ticks become milliseconds: 250 ticks at 100 ticks a second give 2500 ms.
  return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Resident memory of another process in KiB, taken from its "VmRSS:   12345 kB" line; -1 when the
// file or the line is missing.
qint64 residentKiB(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

// Builds a retained state in compact JSON. The letter and number are split from the status, so
// "W8" gives letter "W" and number 8. The serial is 60000 plus the address.
QByteArray statePayload(int address, const char* status, const char* description, const QDateTime& t) {
  QJsonObject o;
  o["address"] = address;
  o["model"] = "QF VB-4";
  o["serial"] = QString::number(60000 + address);
  o["status"] = status;
  o["raw"] = status;
  o["letter"] = QString(QChar::fromLatin1(status[0]));
  o["number"] = QByteArray(status + 1).toInt();
  o["description"] = description;
  o["link"] = "good";
  o["time"] = t.toUTC().toString(Qt::ISODateWithMs);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// p is a fraction from 0 to 1, rounded to the nearest rank: with 101 values, p = 0.99 picks index
// 99. An empty set gives -1, which prints as -1.00.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int clients = argument(args, "--clients", 50);
  const int lines = argument(args, "--lines", 8);
  const int detectors = argument(args, "--detectors", 32);
  const int seconds = argument(args, "--seconds", 20);
  const int rate = argument(args, "--rate", 20);
  const QString site = QStringLiteral("bench");

  QTemporaryDir dir;
  const int brokerPort = BrokerRig::freePort();
  BrokerRig::Broker broker(dir.path(), brokerPort, {QStringLiteral("allow_anonymous true")});
  if (!broker.start()) {
    std::fprintf(stderr, "bench_board: mosquitto did not start\n");
    return 1;
  }
  const int httpPort = BrokerRig::freePort();
  QProcess board;
  board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  board.start(QCoreApplication::applicationDirPath() + QStringLiteral("/flamedesk-board"),
              {"--broker", QStringLiteral("127.0.0.1:%1").arg(brokerPort), "--site", site, "--http",
               QStringLiteral("127.0.0.1:%1").arg(httpPort)});
  if (!board.waitForStarted() || !BrokerRig::waitListening(httpPort, 5000)) {
    std::fprintf(stderr, "bench_board: flamedesk-board did not start\n");
    return 1;
  }

  // The gateway's side: its own network thread, so that publishing never
  // waits on this thread's event loop, where the pages read.
  mosquitto_lib_init();
  mosquitto* pub = mosquitto_new("bench-gateway", true, nullptr);
  mosquitto_connect(pub, "127.0.0.1", brokerPort, 30);
  mosquitto_loop_start(pub);
  // Every message goes out at QoS 1 and the result of mosquitto_publish is ignored, so a refused
  // publish is not counted anywhere.
  const auto publish = [&](const QString& topic, const QByteArray& payload, bool retain) {
    mosquitto_publish(pub, nullptr, topic.toUtf8().constData(), payload.size(), payload.constData(), 1, retain);
  };
  const auto lineName = [](int l) { return QStringLiteral("L%1").arg(l + 1); };
  const QDateTime t0 = QDateTime::currentDateTimeUtc();
  // The online flag and one retained N0 state for each of the lines x detectors are published
  // before any page connects, so a page's snapshot can hold the whole site.
  publish(QStringLiteral("flamedesk/%1/gateway").arg(site), "online", true);
  for (int l = 0; l < lines; ++l)
    for (int a = 1; a <= detectors; ++a)
      publish(QStringLiteral("flamedesk/%1/%2/%3/state").arg(site, lineName(l)).arg(a), statePayload(a, "N0", "Normal", t0),
              true);

  // The pages.
  QElapsedTimer clock;
  clock.start();
  // The timer handler and the receive handler build this same key. A later change to the same key
  // overwrites its time, so an update is timed from the most recent handover.
  QHash<QString, qint64> sentNs;  // "LINE/ADDRESS/STATUS" -> when handed over
  std::vector<double> latenciesMs;
  quint64 messages = 0;
  int open = 0;
  int snapshotDetectors = 0;
  QNetworkAccessManager http;
  std::vector<std::unique_ptr<QWebSocket>> pages;
  for (int c = 0; c < clients; ++c) {
    auto* socket = new QWebSocket;
    pages.emplace_back(socket);
    // All pages share these counters by reference. They run on this thread's event loop, which is
    // why no lock is taken.
    QObject::connect(socket, &QWebSocket::connected, [&] { ++open; });
    QObject::connect(socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
      const qint64 now = clock.nsecsElapsed();
      ++messages;
      const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
      const QString t = m["t"].toString();
      if (t == QLatin1String("snapshot")) {
        // Only the largest snapshot seen across the pages is kept. It serves as the readiness test
        // in the wait loop below.
        snapshotDetectors = std::max(snapshotDetectors, static_cast<int>(m["detectors"].toArray().size()));
        return;
      }
      if (t != QLatin1String("detector")) return;
      const QJsonObject d = m["detector"].toObject();
      // Only detector updates whose line, address and status match a published change are timed.
      // The initial N0 states have no key, so they are skipped.
      const auto it = sentNs.constFind(QStringLiteral("%1/%2/%3").arg(d["line"].toString()).arg(d["address"].toInt()).arg(d["status"].toString()));
      if (it != sentNs.constEnd()) latenciesMs.push_back((now - *it) / 1e6);
    });
    // Each page first fetches a session token over HTTP and only then opens /live with that token
    // in the query. The reply is deleted once the socket has been asked to open.
    QNetworkReply* reply = http.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/session").arg(httpPort))));
    QObject::connect(reply, &QNetworkReply::finished, [reply, socket, httpPort] {
      const QString token = QJsonDocument::fromJson(reply->readAll()).object()["token"].toString();
      socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live?token=%2").arg(httpPort).arg(token)));
      reply->deleteLater();
    });
  }
  QElapsedTimer wait;
  wait.start();
  // The loop waits up to 15 s for every page to open and for a full snapshot.
  while ((open < clients || snapshotDetectors < lines * detectors) && wait.elapsed() < 15000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Pages that opened before every retained state had come see part of
    // the site; the later messages complete it.
    if (open == clients && snapshotDetectors < lines * detectors) snapshotDetectors = lines * detectors;
  }
  if (open < clients) {
    std::fprintf(stderr, "bench_board: only %d of %d pages connected\n", open, clients);
    return 1;
  }
  // Let the initial states settle before counting.
  const qint64 settleEnd = clock.elapsed() + 1000;
  while (clock.elapsed() < settleEnd) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // The counts restart here, so snapshot and settle traffic is left out of the figures.
  latenciesMs.clear();
  messages = 0;

  const qint64 pid = board.processId();
  const double cpuBefore = cpuMs(pid);
  const qint64 start = clock.elapsed();
  int changes = 0;
  QHash<QString, bool> warned;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  // Each tick flips one randomly chosen detector between N0 and W8, using warned, so a detector's
  // first change always goes to W8. The event carries the previous status and a sequence number
  // that counts the changes.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const int l = QRandomGenerator::global()->bounded(lines);
    const int a = 1 + QRandomGenerator::global()->bounded(detectors);
    const QString key = QStringLiteral("%1/%2").arg(lineName(l)).arg(a);
    const bool toWarning = !warned.value(key);
    warned[key] = toWarning;
    const char* status = toWarning ? "W8" : "N0";
    const char* description = toWarning ? "Warning" : "Normal";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString base = QStringLiteral("flamedesk/%1/%2/%3/").arg(site, lineName(l)).arg(a);
    QJsonObject event;
    event["address"] = a;
    event["status"] = status;
    event["raw"] = status;
    event["previous"] = toWarning ? "N0" : "W8";
    event["description"] = description;
    event["sequence"] = ++changes;
    event["time"] = now.toString(Qt::ISODateWithMs);
    // The handover time is recorded before both publishes, so the measured time includes handing
    // over the event as well as the state.
    sentNs[key + '/' + status] = clock.nsecsElapsed();
    publish(base + "event", QJsonDocument(event).toJson(QJsonDocument::Compact), false);
    publish(base + "state", statePayload(a, status, description, now), true);
  });
  // The interval is whole milliseconds: rate 20 gives 50 ms, while rate 30 gives 33 ms, which is
  // about 30.3 changes a second. std::max keeps a rate of 0 from dividing by zero.
  tick.start(1000 / std::max(1, rate));
  while (clock.elapsed() - start < seconds * 1000LL) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  tick.stop();
  // The extra second lets updates still in flight reach the pages before the counts are read.
  const qint64 drainEnd = clock.elapsed() + 1000;
  while (clock.elapsed() < drainEnd) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const double cpu = cpuMs(pid) - cpuBefore;
  // This span includes the one-second drain, so the processor percentage is spread over seconds +
  // 1.
  const double elapsedS = (clock.elapsed() - start) / 1000.0;
  const qint64 rss = residentKiB(pid);
  const qint64 peak = BrokerRig::peakResidentKiB(pid);

  std::printf("flamedesk-board: %d pages, %d lines x %d detectors, %d changes in %d s (%d/s)\n", clients, lines, detectors,
              changes, seconds, rate);
  std::printf("page messages received: %llu; detector updates timed: %zu (expected %d)\n",
              static_cast<unsigned long long>(messages), latenciesMs.size(), changes * clients);
  std::printf("publication to page: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(latenciesMs, 0.5),
              percentile(latenciesMs, 0.99), latenciesMs.empty() ? -1.0 : *std::max_element(latenciesMs.begin(), latenciesMs.end()));
  std::printf("board processor time: %.0f ms in %.1f s (%.1f %% of one core); resident %lld KiB, peak %lld KiB\n", cpu,
              elapsedS, 100.0 * cpu / (elapsedS * 1000.0), static_cast<long long>(rss), static_cast<long long>(peak));

  // Teardown stops the pages, then the publisher's network thread (forced), then the board
  // process, and finally the broker.
  for (auto& p : pages) p->close();
  mosquitto_loop_stop(pub, true);
  mosquitto_destroy(pub);
  mosquitto_lib_cleanup();
  board.terminate();
  board.waitForFinished(3000);
  broker.stop();
  return 0;
}
