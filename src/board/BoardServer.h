#pragma once

#include "BoardAccess.h"
#include "BoardModel.h"

#include <QDateTime>
#include <QHash>
#include <QAbstractHttpServer>
#include <QHttpServerResponse>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class Publisher;
class QWebSocket;

// The page and its live feed on one port: the page's files (embedded),
// a session token for the WebSocket at /live (the socket's handshake does
// not pass through the HTTP routes, so it proves itself with a token that
// an authorised request got; the HTTP server hands a path over as a
// WebSocket only when no route takes it), and the WebSocket that carries the board's
// messages to every open page and the pages' requests back.
class BoardServer : public QObject {
  Q_OBJECT

 public:
  struct Settings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080;  // 0: any free port
    QString tlsCert;  // PEM; both or neither
    QString tlsKey;
    const BoardUsers* users = nullptr;  // nothing: no password asked
    bool allowAcks = false;
    QString site;
  };

  // publisher carries the pages' requests to the broker (acknowledgements
  // and shelves); it may be null when they are not allowed.
  BoardServer(const Settings& settings, BoardModel& model, Publisher* publisher, QObject* parent = nullptr);
  ~BoardServer() override;

  // False with the reason when the port cannot be served.
  bool start(QString* error);
  int port() const { return port_; }
  int clientCount() const { return static_cast<int>(clients_.size()); }

  // A message of the site from the broker: into the model, and what
  // changed out to every page.
  void onMessage(const QString& topic, const QByteArray& payload);
  // The broker connection came or went: the pages say so.
  void setBrokerConnected(bool connected);

 private:
  struct Client {
    std::unique_ptr<QWebSocket> socket;
    QString user;
  };
  struct Token {
    QString user;
    QDateTime expires;
  };

  QHttpServerResponse page(const QHttpServerRequest& request, const QString& file, const QByteArray& type);
  QHttpServerResponse session(const QHttpServerRequest& request);
  void onWebSocket();
  void onPageText(QWebSocket* socket, const QString& user, const QString& text);
  void send(const QByteArray& text);
  static QHttpServerResponse unauthorized();

  Settings settings_;
  BoardModel& model_;
  Publisher* publisher_;
  // The HTTP side: a few fixed paths, and the WebSocket handshake at /live
  // (QHttpServer of Qt 6.4 hands an upgrade over only when its handler
  // says it took the request, which its router never does for one).
  class Http : public QAbstractHttpServer {
   public:
    explicit Http(BoardServer& board) : board_(board) {}

   protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

   private:
    BoardServer& board_;
  };
  QHttpServerResponse respond(const QHttpServerRequest& request);

  Http http_{*this};

  int port_ = 0;
  bool brokerConnected_ = false;
  QHash<QByteArray, Token> tokens_;
  std::vector<Client> clients_;
};
