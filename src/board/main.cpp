/*
 * Runs the board: parses the options, reads the optional users file, sets up the broker connection
 * and serves the page through BoardServer until a termination signal or a broker refusal ends the
 * event loop. The broker's signals are wired to the server once both exist: a connection
 * subscribes to every topic under the site and tells the pages, a loss tells them too, and each
 * received message goes to the server. Any failure before the loop prints one line on standard
 * error and returns 1.
 */
#include "BoardAccess.h"
#include "BoardModel.h"
#include "BoardOptions.h"
#include "BoardServer.h"
#include "gateway/GatewayOptions.h"
#include "gateway/MosquittoPublisher.h"
#include "sim/TerminationSignals.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <cstdio>
#include <mosquitto.h>
#include <optional>

namespace {

constexpr int CannotRun = 1;
// A state, an event or a condition is a few hundred bytes.
constexpr int MaxMessageBytes = 65536;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("flamedesk"));
  qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));

  // The host name's first label becomes the default site only when it is valid as a topic level;
  // otherwise the default is "site".
  const QString defaultSite = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
  const auto parsed = BoardOptions::parse(QCoreApplication::arguments(),
                                          GatewayOptions::isTopicLevel(defaultSite) ? defaultSite : QStringLiteral("site"));
  switch (parsed.action) {
    case BoardOptions::Action::ShowHelp:
      std::fputs(qPrintable(BoardOptions::helpText()), stdout);
      return 0;
    case BoardOptions::Action::ShowVersion:
      std::fputs(qPrintable(BoardOptions::versionText()), stdout);
      return 0;
    case BoardOptions::Action::Fail:
      std::fprintf(stderr, "flamedesk-board: %s\nTry flamedesk-board --help.\n", qPrintable(parsed.error));
      return BoardOptions::UsageExitCode;
    case BoardOptions::Action::Run:
      break;
  }
  const BoardOptions::Values& options = parsed.values;

  // With no users file given, users stays empty, ss.users is null below and the page asks no
  // password.
  std::optional<BoardUsers> users;
  if (!options.httpUsers.isEmpty()) {
    QString error;
    users = BoardUsers::read(options.httpUsers, &error);
    if (!users) {
      std::fprintf(stderr, "flamedesk-board: %s\n", qPrintable(error));
      return CannotRun;
    }
  }

  MosquittoPublisher::Settings settings;
  QString error;
  if (!BrokerSetup::fill("flamedesk-board", options.broker, &settings, &error)) {
    std::fprintf(stderr, "flamedesk-board: %s\n", qPrintable(error));
    return CannotRun;
  }
  // Without a given client id, one is made from the site and the process id, so two boards of one
  // site on one host still differ.
  settings.clientId = options.clientId.isEmpty()
                          ? QStringLiteral("flamedesk-board-%1-%2").arg(options.site).arg(QCoreApplication::applicationPid())
                          : options.clientId;
  settings.maxMessageBytes = MaxMessageBytes;
  // The library is initialised before any publisher exists and cleaned up on every return after
  // this point, the early returns inside the block included.
  mosquitto_lib_init();
  int code = CannotRun;
  {
    MosquittoPublisher broker(settings);
    // The password is cleared here, after the publisher was built from these settings.
    settings.password.clear();
    if (!broker.setUp(&error)) {
      std::fprintf(stderr, "flamedesk-board: %s\n", qPrintable(error));
      mosquitto_lib_cleanup();
      return CannotRun;
    }
    BoardModel model(options.site, options.allowAcks);
    BoardServer::Settings ss;
    ss.host = options.httpHost;
    ss.port = options.httpPort;
    ss.tlsCert = options.httpTlsCert;
    ss.tlsKey = options.httpTlsKey;
    // ss.users points into the optional, which lives in main's scope and so outlasts the server.
    ss.users = users ? &*users : nullptr;
    ss.allowAcks = options.allowAcks;
    ss.site = options.site;
    BoardServer server(ss, model, &broker);
    if (!server.start(&error)) {
      std::fprintf(stderr, "flamedesk-board: %s\n", qPrintable(error));
      mosquitto_lib_cleanup();
      return CannotRun;
    }
    const QString filter = QStringLiteral("flamedesk/%1/#").arg(options.site);
    // The subscription is made on every connected signal, so a reconnection subscribes again, at
    // QoS 1.
    QObject::connect(&broker, &Publisher::connected, &app, [&] {
      broker.subscribe(filter, 1);
      server.setBrokerConnected(true);
    });
    QObject::connect(&broker, &Publisher::disconnected, &app, [&](const QString& reason) {
      std::fprintf(stderr, "flamedesk-board: the broker connection was lost: %s\n", qPrintable(reason));
      server.setBrokerConnected(false);
    });
    QObject::connect(&broker, &Publisher::messageReceived, &app,
                     [&](const QString& topic, const QByteArray& payload, bool) { server.onMessage(topic, payload); });
    QObject::connect(&broker, &Publisher::refused, &app, [&](const QString& reason) {
      std::fprintf(stderr, "flamedesk-board: the broker %s:%d refused the connection: %s\n",
                   qPrintable(options.broker.host), options.broker.port, qPrintable(reason));
      // A refusal ends the event loop with code 1, which app.exec() then returns into code.
      QCoreApplication::exit(CannotRun);
    });
    QObject::connect(&broker, &Publisher::publishDenied, &app, [](const QString& topic, const QString& reason) {
      std::fprintf(stderr, "flamedesk-board: the broker refused the publication on %s: %s\n", qPrintable(topic),
                   qPrintable(reason));
    });
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, [] { QCoreApplication::exit(0); });
    std::fprintf(stderr, "flamedesk-board: site %s, broker %s:%d%s, page on %s://%s:%d/%s%s\n", qPrintable(options.site),
                 qPrintable(options.broker.host), options.broker.port, options.broker.tlsCa.isEmpty() ? "" : " (TLS)",
                 options.httpTlsCert.isEmpty() ? "http" : "https", qPrintable(options.httpHost), server.port(),
                 users ? ", users of the users file" : ", no password", options.allowAcks ? ", acknowledgements allowed" : "");
    std::fflush(stderr);
    // The broker is started only after all its signals are connected to the server and the
    // application.
    broker.start();
    code = app.exec();
  }
  mosquitto_lib_cleanup();
  return code;
}
