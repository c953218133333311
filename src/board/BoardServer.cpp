/*
 * Serves the board's page and a live WebSocket feed from one HTTP server, with a two-step login. A
 * browser first calls /session with HTTP Basic credentials and gets a one-time token that lives
 * TokenLifeS seconds. It then opens /live?token=..., and once the token checks out it receives a
 * full snapshot and every later broadcast. Broker messages reach the pages through onMessage,
 * which hands them to BoardModel::take and sends each result to every open socket. Text from a
 * page is a condition request, published through Publisher only when acknowledgements are allowed.
 */
#include "BoardServer.h"

#include "gateway/Publisher.h"
#include "ConditionRequest.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <cstdio>

namespace {

// A token is fetched by the page just before it opens its socket.
constexpr int TokenLifeS = 60;
// Compared with the QString's length, which counts UTF-16 code units rather than UTF-8 bytes.
constexpr int MaxPageTextBytes = 4096;

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Every response here, including 404 and 401, gets these headers: content only from this server,
// sockets allowed for the live feed, no framing, no MIME sniffing and no caching.
void secure(QHttpServerResponse& r) {
  r.setHeader("Content-Security-Policy",
              "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; frame-ancestors 'none'");
  r.setHeader("X-Content-Type-Options", "nosniff");
  r.setHeader("Cache-Control", "no-store");
}

}  // namespace

BoardServer::BoardServer(const Settings& settings, BoardModel& model, Publisher* publisher, QObject* parent)
    : QObject(parent), settings_(settings), model_(model), publisher_(publisher) {
  connect(&http_, &QAbstractHttpServer::newWebSocketConnection, this, &BoardServer::onWebSocket);
}

// Cuts each socket's connections to this object before clients_ is destroyed, so the handlers that
// read and erase clients_ cannot run during teardown.
BoardServer::~BoardServer() {
  for (Client& c : clients_) c.socket->disconnect(this);
}

bool BoardServer::Http::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Qt 6.4 hands an upgrade to the WebSocket side when the handler says it
  // took it; the socket proves itself there with its token.
  if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) return request.url().path() == QLatin1String("/live");
  // Any request that is not an upgrade goes through respond() whatever its method, and is always
  // reported as handled.
  board_.respond(request).write(makeResponder(request, socket));
  return true;
}

void BoardServer::Http::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound).write(makeResponder(request, socket));
}

// Routes by path only. The three page files and /session need a valid user; any other path gets a
// plain 404 without asking for one.
QHttpServerResponse BoardServer::respond(const QHttpServerRequest& request) {
  const QString path = request.url().path();
  if (path == QLatin1String("/")) return page(request, QStringLiteral(":/board/index.html"), "text/html; charset=utf-8");
  if (path == QLatin1String("/board.js"))
    return page(request, QStringLiteral(":/board/board.js"), "text/javascript; charset=utf-8");
  if (path == QLatin1String("/board.css")) return page(request, QStringLiteral(":/board/board.css"), "text/css; charset=utf-8");
  if (path == QLatin1String("/session")) return session(request);
  QHttpServerResponse r("text/plain; charset=utf-8", QByteArray("Not found.\n"), QHttpServerResponse::StatusCode::NotFound);
  secure(r);
  return r;
}

QHttpServerResponse BoardServer::unauthorized() {
  QHttpServerResponse r("text/plain; charset=utf-8", QByteArray("Unauthorised: give a user and password of the board.\n"),
                        QHttpServerResponse::StatusCode::Unauthorized);
  // The challenge header makes a browser ask the user for a name and password.
  r.setHeader("WWW-Authenticate", "Basic realm=\"FlameDesk board\", charset=\"UTF-8\"");
  secure(r);
  return r;
}

// Credentials are checked on every file request, and the file is read from the program's
// resources.
QHttpServerResponse BoardServer::page(const QHttpServerRequest& request, const QString& file, const QByteArray& type) {
  if (BoardAccess::decide(settings_.users, request.value("Authorization")) != BoardAccess::Decision::Allow)
    return unauthorized();
  QFile f(file);
  f.open(QIODevice::ReadOnly);
  QHttpServerResponse r(type, f.readAll());
  secure(r);
  return r;
}

QHttpServerResponse BoardServer::session(const QHttpServerRequest& request) {
  QString user;
  if (BoardAccess::decide(settings_.users, request.value("Authorization"), &user) != BoardAccess::Decision::Allow)
    return unauthorized();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Expired tokens are dropped only here, at the next session request.
  for (auto it = tokens_.begin(); it != tokens_.end();) it = it->expires < now ? tokens_.erase(it) : std::next(it);
  QByteArray token(16, Qt::Uninitialized);
  // Four 32-bit words from the system generator fill the 16 bytes, which become a 32-character hex
  // token.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(token.data()), 4);
  token = token.toHex();
  // The token remembers its user, so the socket it opens can be logged under that user.
  tokens_.insert(token, {user, now.addSecs(TokenLifeS)});
  QJsonObject o;
  o[QStringLiteral("token")] = QString::fromLatin1(token);
  o[QStringLiteral("user")] = user;
  QHttpServerResponse r("application/json", compact(o));
  secure(r);
  return r;
}

bool BoardServer::start(QString* error) {
  if (!settings_.tlsCert.isEmpty()) {
    QFile certFile(settings_.tlsCert);
    QFile keyFile(settings_.tlsKey);
    if (!certFile.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("--http-tls-cert %1: %2").arg(settings_.tlsCert, certFile.errorString());
      return false;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("--http-tls-key %1: %2").arg(settings_.tlsKey, keyFile.errorString());
      return false;
    }
    const QSslCertificate cert(&certFile, QSsl::Pem);
    // The key is tried as RSA first, then the file is rewound and tried as EC, because the first
    // attempt has already read it.
    QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
      keyFile.seek(0);
      key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    }
    if (cert.isNull()) {
      *error = QStringLiteral("--http-tls-cert %1: no PEM certificate in it").arg(settings_.tlsCert);
      return false;
    }
    if (key.isNull()) {
      *error = QStringLiteral("--http-tls-key %1: no PEM RSA or EC key in it (or it is encrypted)").arg(settings_.tlsKey);
      return false;
    }
    http_.sslSetup(cert, key);
  }
  QHostAddress address;
  // "localhost" is the only name accepted; any other host must be a literal IP address.
  if (settings_.host == QLatin1String("localhost"))
    address = QHostAddress(QHostAddress::LocalHost);
  else if (!address.setAddress(settings_.host)) {
    *error = QStringLiteral("--http %1: give an IP address to listen on").arg(settings_.host);
    return false;
  }
  // listen returns the bound port, or 0 when it cannot listen.
  port_ = http_.listen(address, static_cast<quint16>(settings_.port));
  if (port_ == 0) {
    *error = QStringLiteral("cannot serve the page on %1:%2 (the port is taken or not allowed)")
                 .arg(settings_.host)
                 .arg(settings_.port);
    return false;
  }
  return true;
}

void BoardServer::onWebSocket() {
  // Drains every pending connection on each signal.
  while (http_.hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = http_.nextPendingWebSocketConnection();
    const QByteArray token = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("token")).toLatin1();
    const auto it = tokens_.find(token);
    // An empty, unknown or expired token closes the socket with a policy-violation code. The
    // socket is then released from the unique_ptr and deleted later.
    if (token.isEmpty() || it == tokens_.end() || it->expires < QDateTime::currentDateTimeUtc()) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorised"));
      socket.release()->deleteLater();
      continue;
    }
    const QString user = it->user;
    // Erasing the token makes it single-use, so a second socket with the same token is refused.
    tokens_.erase(it);  // once only
    QWebSocket* s = socket.get();
    // The handlers capture the raw pointer. The disconnected handler finds the client by that
    // pointer, schedules the socket's deletion and drops it from clients_.
    connect(s, &QWebSocket::textMessageReceived, this, [this, s, user](const QString& text) { onPageText(s, user, text); });
    connect(s, &QWebSocket::disconnected, this, [this, s] {
      for (auto c = clients_.begin(); c != clients_.end(); ++c)
        if (c->socket.get() == s) {
          c->socket.release()->deleteLater();
          clients_.erase(c);
          break;
        }
    });
    // The snapshot, plus the broker flag that only the server knows, is sent before the socket
    // joins clients_, so a page's first message is the full state.
    QJsonObject snapshot = model_.snapshot(QDateTime::currentDateTimeUtc());
    snapshot[QStringLiteral("broker")] = brokerConnected_;
    s->sendTextMessage(QString::fromUtf8(compact(snapshot)));
    clients_.push_back({std::move(socket), user});
  }
}

void BoardServer::onPageText(QWebSocket* socket, const QString& user, const QString& text) {
  QJsonObject reply;
  reply[QStringLiteral("t")] = QStringLiteral("reply");
  // Answers repeat the request's id so the page can pair them. A text that is too long is answered
  // before the id is read.
  const auto answer = [&](bool ok, const QString& why) {
    reply[QStringLiteral("ok")] = ok;
    reply[QStringLiteral("text")] = why;
    socket->sendTextMessage(QString::fromUtf8(compact(reply)));
  };
  if (text.size() > MaxPageTextBytes) return answer(false, QStringLiteral("request too long"));
  const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
  reply[QStringLiteral("id")] = request.value(QStringLiteral("id"));
  // Requests are published only when the server was started with allowAcks and given a Publisher.
  if (!settings_.allowAcks || !publisher_)
    return answer(false, QStringLiteral("this board is read-only (started without --allow-acks)"));
  QString error;
  // ConditionRequest::make checks the request and builds the topic and payload; its error text
  // goes straight back to the page.
  const auto out = ConditionRequest::make(settings_.site, request, &error);
  if (!out) return answer(false, error);
  const QString cls = request.value(QStringLiteral("class")).toString();
  const QString line = request.value(QStringLiteral("line")).toString();
  const int address = request.value(QStringLiteral("address")).toInt();
  // Only a condition the model currently holds can be acted on.
  if (!model_.hasCondition(line, address, cls)) return answer(false, QStringLiteral("no such condition"));
  // Published at QoS 1 and not retained. A false return is reported to the page as the broker not
  // being connected.
  if (!publisher_->publish(out->topic, out->payload, 1, false))
    return answer(false, QStringLiteral("the broker is not connected; try again"));
  // Each request that is sent is logged on stderr with the payload's user and the board user, or
  // "-" when the board has no users.
  std::fprintf(stderr, "flamedesk-board: %s %s/%d %s by %s (board user %s)\n",
               qPrintable(request.value(QStringLiteral("t")).toString()), qPrintable(line), address, qPrintable(cls),
               qPrintable(QJsonDocument::fromJson(out->payload).object().value(QStringLiteral("user")).toString()),
               qPrintable(user.isEmpty() ? QStringLiteral("-") : user));
  answer(true, QStringLiteral("sent"));
}

void BoardServer::send(const QByteArray& text) {
  const QString message = QString::fromUtf8(text);
  for (Client& c : clients_) c.socket->sendTextMessage(message);
}

void BoardServer::onMessage(const QString& topic, const QByteArray& payload) {
  // Each broker message gives zero or one text, stamped with the current UTC time.
  for (const QByteArray& m : model_.take(topic, payload, QDateTime::currentDateTimeUtc())) send(m);
}

void BoardServer::setBrokerConnected(bool connected) {
  // Only a change is broadcast; new pages get the flag in their snapshot instead.
  if (connected == brokerConnected_) return;
  brokerConnected_ = connected;
  QJsonObject o;
  o[QStringLiteral("t")] = QStringLiteral("broker");
  o[QStringLiteral("connected")] = connected;
  send(compact(o));
}
