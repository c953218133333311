/*
 * Runs the gateway process. It parses the command line and optionally builds MQTT publishing (a
 * publisher, the gateway and a journal) and a Modbus TCP register image, then puts one LineWorker
 * per configured line on its own QThread. The workers' signals reach the gateway, the image and
 * the log lambdas in the main thread, and the gateway's command requests go back to the worker
 * whose line name matches. Once the event loop ends, shutdown runs in a fixed order: stop and wait
 * for the lines, deliver their last events, stop Modbus, wait for deliveries, publish the offline
 * flag, then destroy the objects before mosquitto cleanup.
 */
#include "Gateway.h"
#include "GatewayMessages.h"
#include "GatewayOptions.h"
#include "LineWorker.h"
#include "ModbusTcpServer.h"
#include "MosquittoPublisher.h"
#include "BrokerSetup.h"
#include "RegisterImage.h"
#include "RegisterMap.h"
#include "alarms/Journal.h"
#include "common/EventWait.h"
#include "link/RTDelay.h"
#include "app/CommandLine.h"
#include "sim/TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mosquitto.h>
#include <unistd.h>
#include <vector>

namespace {

// Exit codes (the help text lists them).
constexpr int CannotRun = 1;
// How long a stop may take: each line ends its wait, the offline flag
// reaches the broker.
constexpr int StopLinesMs = 5000;
// This is used twice, first as the limit for the last status changes to be delivered and then as
// the time finish gets for the offline flag, so a stop can take up to twice this after the lines
// have stopped.
constexpr int OfflineAckMs = 2000;

// Pairs a worker with the thread it is moved to. Both are plain new'ed objects that are deleted at
// the very end, unless a line failed to stop in time.
struct Line {
  LineWorker* worker = nullptr;
  QThread* thread = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("flamedesk"));
  qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));

  // The host name is cut at its first dot, so "gw1.local" gives "gw1". It becomes the default site
  // only if isTopicLevel accepts it; otherwise the default is "site".
  const QString defaultSite = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
  const auto parsed = GatewayOptions::parse(
      QCoreApplication::arguments(), CommandLine::defaultDataFolder(QCoreApplication::applicationDirPath()).path,
      GatewayOptions::isTopicLevel(defaultSite) ? defaultSite : QStringLiteral("site"));
  // Only Run goes on. Help and version exit with 0, and a parse failure exits with the usage code.
  switch (parsed.action) {
    case GatewayOptions::Action::ShowHelp:
      std::fputs(qPrintable(GatewayOptions::helpText()), stdout);
      return 0;
    case GatewayOptions::Action::ShowVersion:
      std::fputs(qPrintable(GatewayOptions::versionText()), stdout);
      return 0;
    case GatewayOptions::Action::Fail:
      std::fprintf(stderr, "flamedesk-gateway: %s\nTry flamedesk-gateway --help.\n", qPrintable(parsed.error));
      return GatewayOptions::UsageExitCode;
    case GatewayOptions::Action::Run:
      break;
  }
  const GatewayOptions::Values& options = parsed.values;

  // The map's blocks: every address the gateway may poll.
  QList<uint8_t> mapped = options.addresses;
  // The loop variable is an int, so a scan range ending at 255 cannot wrap. Example: addresses
  // {5,2} with a scan of 1..3 give {5,2,1,3}, which sorts to {1,2,3,5}; contains keeps each
  // address once.
  if (options.scan)
    for (int a = options.scanFirst; a <= options.scanLast; ++a)
      if (!mapped.contains(static_cast<uint8_t>(a))) mapped << static_cast<uint8_t>(a);
  std::sort(mapped.begin(), mapped.end());
  // Printing the map exits before any broker, port or thread is touched.
  if (options.printRegisterMap) {
    std::fputs(qPrintable(RegisterMap::csv(mapped)), stdout);
    return 0;
  }

  MosquittoPublisher::Settings settings;
  std::unique_ptr<MosquittoPublisher> publisher;
  std::unique_ptr<Alarms::Journal> journal;
  std::unique_ptr<Gateway> gateway;
  // These registrations let the types travel in queued signals between the line threads and the
  // main thread.
  qRegisterMetaType<DetectorState>();
  qRegisterMetaType<StatusChange>();
  qRegisterMetaType<DetectorSnapshot>();
  qRegisterMetaType<CommandRequest>();
  qRegisterMetaType<CommandResult>();
  RTDelay::Init();
  if (options.mqtt) {
    BrokerSetup::Options broker;
    broker.host = options.brokerHost;
    broker.port = options.brokerPort;
    broker.passwordFile = options.passwordFile;
    broker.tlsCa = options.tlsCa;
    broker.tlsCert = options.tlsCert;
    broker.tlsKey = options.tlsKey;
    broker.tlsInsecure = options.tlsInsecure;
    QString brokerError;
    // If this fails, the program exits before mosquitto_lib_init, so there is nothing of the
    // library to clean up.
    if (!BrokerSetup::fill("flamedesk-gateway", broker, &settings, &brokerError)) {
      std::fprintf(stderr, "flamedesk-gateway: %s\n", qPrintable(brokerError));
      return CannotRun;
    }
    mosquitto_lib_init();

    settings.clientId = options.clientId;
    settings.keepaliveS = options.keepaliveS;
    settings.reconnectMinS = options.reconnectMinS;
    settings.reconnectMaxS = options.reconnectMaxS;
    settings.willTopic = GatewayMessages::gatewayTopic(options.site);
    settings.willPayload = GatewayMessages::Offline;
    settings.maxInflight = Gateway::InflightWindow;
    settings.maxMessageBytes = Gateway::MaxCommandBytes;
    publisher = std::make_unique<MosquittoPublisher>(settings);
    settings.password.clear();
    QString setupError;
    if (!publisher->setUp(&setupError)) {
      std::fprintf(stderr, "flamedesk-gateway: %s\n", qPrintable(setupError));
      mosquitto_lib_cleanup();
      return CannotRun;
    }

    Gateway::Config config;
    config.site = options.site;
    for (const auto& l : options.lines) config.lines << l.name;
    config.allowCommands = options.allowCommands;
    config.queue = options.queue;
    config.allowAcks = options.allowAcks;
    gateway = std::make_unique<Gateway>(config, *publisher);
    if (options.journal) {
      QDir().mkpath(options.dataDir);
      QString message;
      // The size limit is given in bytes, so 64 MB becomes 67108864. A non-empty message is only a
      // warning, and the run goes on with the journal.
      journal = Alarms::Journal::open(options.dataDir + QStringLiteral("/journal.db"),
                                      {options.journalDays, qint64(options.journalMaxMb) * 1024 * 1024}, &message);
      // A journal that cannot be used is no reason to stop watching the line.
      if (!message.isEmpty()) std::fprintf(stderr, "flamedesk-gateway: warning: %s\n", qPrintable(message));
      // The limits are enforced before pendingCount, so the startup message counts only the
      // entries that were kept.
      journal->enforceLimits(QDateTime::currentDateTimeUtc());
      const qint64 waiting = journal->pendingCount();
      if (waiting > 0)
        std::fprintf(stderr, "flamedesk-gateway: %lld journal entr%s not yet acknowledged by the broker, sent first\n",
                     static_cast<long long>(waiting), waiting == 1 ? "y" : "ies");
      gateway->useJournal(*journal);
    }
  }

  std::unique_ptr<RegisterImage> image;
  std::unique_ptr<ModbusTcpServer> modbus;
  // The image gets the line names and the sorted address list. If the server cannot start, the
  // publisher and the library are released here, because no line thread exists yet.
  if (options.modbusTcp) {
    QStringList names;
    for (const auto& l : options.lines) names << l.name;
    image = std::make_unique<RegisterImage>(names, mapped);
    ModbusTcpServer::Settings ms;
    ms.host = options.modbusHost;
    ms.port = options.modbusPort;
    ms.maxConnections = options.modbusMaxConnections;
    ms.idleS = options.modbusIdleS;
    ms.allow = options.modbusAllow;
    modbus = std::make_unique<ModbusTcpServer>(ms, *image);
    QString error;
    if (!modbus->start(&error)) {
      std::fprintf(stderr, "flamedesk-gateway: %s\n", qPrintable(error));
      if (publisher) {
        publisher.reset();
        mosquitto_lib_cleanup();
      }
      return CannotRun;
    }
  }

  std::vector<Line> lines;
  for (const auto& l : options.lines) {
    LineWorker::Setup setup;
    setup.line = l;
    // Each line gets its own subfolder of the data folder, named after the line.
    setup.dataDir = options.dataDir + '/' + l.name;
    setup.addresses = options.addresses;
    setup.scan = options.scan;
    setup.scanFirst = options.scanFirst;
    setup.scanLast = options.scanLast;
    setup.rescanMinutes = options.rescanMinutes;
    Line line;
    line.worker = new LineWorker(setup);
    // The thread has no parent. Because the worker is moved to it and start is tied to started,
    // the worker's start and its other slots run on the line's thread.
    line.thread = new QThread;
    // The thread carries the line's name, so that top -H and /proc show
    // which line takes the processor.
    line.thread->setObjectName(QStringLiteral("line-") + l.name.left(10));
    line.worker->moveToThread(line.thread);
    QObject::connect(line.thread, &QThread::started, line.worker, &LineWorker::start);
    if (gateway) {
      QObject::connect(line.worker, &LineWorker::stateChanged, gateway.get(), &Gateway::onState);
      QObject::connect(line.worker, &LineWorker::statusChanged, gateway.get(), &Gateway::onStatusChange);
      // Snapshots are forwarded only when a journal exists to keep them.
      if (journal) QObject::connect(line.worker, &LineWorker::snapshotSeen, gateway.get(), &Gateway::onSnapshot);
      QObject::connect(line.worker, &LineWorker::commandFinished, gateway.get(), &Gateway::onCommandResult);
    }
    // The index is taken before push_back, so it matches the line's position in options.lines.
    if (image) image->follow(static_cast<int>(lines.size()), line.worker);
    QObject::connect(line.worker, &LineWorker::problem, &app, [](const QString& name, const QString& text) {
      std::fprintf(stderr, "flamedesk-gateway: line %s: %s\n", qPrintable(name), qPrintable(text));
    });
    QObject::connect(line.worker, &LineWorker::addressesFound, &app, [](const QString& name, const QList<int>& found) {
      QStringList list;
      for (int a : found) list << QString::number(a);
      std::fprintf(stderr, "flamedesk-gateway: line %s: polling %s\n", qPrintable(name),
                   list.isEmpty() ? "nothing (no detector found)" : qPrintable(list.join(QLatin1Char(','))));
    });
    QObject::connect(line.worker, &LineWorker::failed, &app, [](const QString& name, const QString& text) {
      std::fprintf(stderr, "flamedesk-gateway: line %s cannot be used: %s\n", qPrintable(name), qPrintable(text));
      // Ending the loop with CannotRun still runs the full shutdown below.
      QCoreApplication::exit(CannotRun);
    });
    LineWorker* worker = line.worker;
    const QString name = l.name;
    // Every worker receives every request. Because the lambda's context object is the worker, the
    // lambda runs on that worker's thread, and the name check lets only the matching line run the
    // command: with lines "A" and "B", A ignores a request for "B".
    if (gateway)
      QObject::connect(gateway.get(), &Gateway::commandRequested, worker,
                       [worker, name](const CommandRequest& request) {
                         if (request.line == name) worker->runCommand(request);
                       });
    lines.push_back(line);
  }

  if (publisher)
    QObject::connect(publisher.get(), &Publisher::refused, &app, [&](const QString& reason) {
      // The user's file is named where the user is the matter, not for a
      // TLS handshake, which comes before any user name.
      const bool aboutUser = !reason.startsWith(QLatin1String("the TLS")) && !options.passwordFile.isEmpty();
      std::fprintf(stderr, "flamedesk-gateway: the broker %s:%d refused the connection: %s%s\n",
                   qPrintable(options.brokerHost), options.brokerPort, qPrintable(reason),
                   aboutUser ? qPrintable(QStringLiteral(" (user of %1)").arg(options.passwordFile)) : "");
      QCoreApplication::exit(CannotRun);
    });
  if (gateway)
    QObject::connect(gateway.get(), &Gateway::gaveUp, &app, [&](const QString& reason, int exitCode) {
      std::fprintf(stderr, "flamedesk-gateway: %s\n", qPrintable(reason));
      QCoreApplication::exit(exitCode);
    });
  TerminationSignals termination;
  // A termination request ends the loop with 0 unless an earlier exit already set the code.
  QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, [] { QCoreApplication::exit(0); });

  if (publisher)
    std::fprintf(stderr, "flamedesk-gateway: site %s, broker %s:%d%s, %zu line(s), data in %s\n",
                 qPrintable(options.site), qPrintable(options.brokerHost), options.brokerPort,
                 options.tlsCa.isEmpty() ? "" : " (TLS)", lines.size(), qPrintable(options.dataDir));
  if (modbus)
    std::fprintf(stderr, "flamedesk-gateway: Modbus TCP on %s:%d, unit 1 to %zu, %d connection(s) at most%s\n",
                 qPrintable(options.modbusHost), modbus->port(), lines.size(), options.modbusMaxConnections,
                 options.modbusAllow.isEmpty() ? "" : ", allowed networks only");
  // The publisher and the threads start only after every connection is made, so no early signal is
  // missed.
  if (publisher) publisher->start();
  for (auto& l : lines) l.thread->start();

  // The code comes from whichever QCoreApplication::exit call ended the loop first.
  const int code = app.exec();
  if (gateway) gateway->logCommandCounts();

  // Every line ends its wait and closes its port on its own thread; what
  // they told meanwhile is published, then the offline flag.
  for (auto& l : lines) QMetaObject::invokeMethod(l.worker, &LineWorker::stop, Qt::QueuedConnection);
  // All waits share one deadline, so every line together gets 5 s, not 5 s each.
  QDeadlineTimer deadline(StopLinesMs);
  bool stuck = false;
  // wait is called before stuck is read, so every thread is still waited for after one has been
  // found stuck.
  for (auto& l : lines) stuck = !l.thread->wait(deadline) || stuck;
  // The event loop no longer runs, so the signals the workers queued while stopping reach the
  // gateway and the image only through this call.
  QCoreApplication::sendPostedEvents();
  if (modbus) {
    modbus->stop();
    if (image->malformed > 0 || image->refused > 0)
      std::fprintf(stderr, "flamedesk-gateway: Modbus TCP: %llu connection(s) closed for a malformed frame, %llu refused\n",
                   static_cast<unsigned long long>(image->malformed.load()),
                   static_cast<unsigned long long>(image->refused.load()));
  }
  if (publisher) {
    // The status changes told last go out (and are acknowledged) before
    // "offline", which is the last word of the gateway.
    EventWait::forMs(OfflineAckMs, [&] { return !publisher->isConnected() || gateway->allDelivered(); });
    if (!gateway->queue().empty())
      std::fprintf(stderr, "flamedesk-gateway: %lld status change(s) not delivered: the broker is away\n",
                   static_cast<long long>(gateway->queue().size()));
    if (journal && journal->pendingCount() > 0)
      std::fprintf(stderr, "flamedesk-gateway: %lld journal entr%s kept for the broker's return\n",
                   static_cast<long long>(journal->pendingCount()), journal->pendingCount() == 1 ? "y" : "ies");
    publisher->finish(GatewayMessages::gatewayTopic(options.site), GatewayMessages::Offline, OfflineAckMs);
  }
  // _exit below skips stdio flushing, so stderr is flushed first.
  std::fflush(stderr);
  if (stuck) {
    std::fprintf(stderr, "flamedesk-gateway: a line did not stop in time\n");
    // _exit skips all destructors, so no object whose thread may still be running is deleted.
    _exit(code);
  }
  // Each worker is deleted before its thread. Then the gateway goes before the journal and the
  // publisher it was given, and the publisher goes before mosquitto_lib_cleanup.
  for (auto& l : lines) {
    delete l.worker;
    delete l.thread;
  }
  gateway.reset();
  journal.reset();
  if (publisher) {
    publisher.reset();
    mosquitto_lib_cleanup();
  }
  return code;
}
