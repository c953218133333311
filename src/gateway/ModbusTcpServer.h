#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class RegisterImage;

// The register image served read-only over Modbus TCP. libmodbus reads each
// request (MBAP framing, the bytes of each function) and writes each reply;
// the sockets are ours: an accepting thread and a thread per connection,
// so that a slow or hostile client holds up only itself. Connections are
// bounded in number, idle ones are closed, and a client whose frame is
// malformed loses its connection.
class ModbusTcpServer {
 public:
  static constexpr int DefaultPort = 502;
  static constexpr int DefaultMaxConnections = 32;
  static constexpr int DefaultIdleS = 60;
  // The bytes of one frame must follow each other within this time: a
  // frame split over TCP segments arrives whole well within it, a client
  // that stops halfway is cut off.
  static constexpr int FrameGapMs = 500;
  // The nice value of the threads that answer clients (the line's own
  // threads keep 0).
  static constexpr int ClientNice = 10;

  struct Settings {
    QString host = QStringLiteral("127.0.0.1");
    int port = DefaultPort;
    int maxConnections = DefaultMaxConnections;
    int idleS = DefaultIdleS;
    QList<QPair<QHostAddress, int>> allow;  // empty: everyone who can reach the port
  };

  ModbusTcpServer(const Settings& settings, RegisterImage& image);
  ~ModbusTcpServer();
  ModbusTcpServer(const ModbusTcpServer&) = delete;
  ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

  bool start(QString* error);
  // Closes every connection and ends the threads.
  void stop();
  int port() const { return port_; }

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void acceptLoop();
  void serve(Connection* c);
  bool allowed(const QHostAddress& peer) const;
  void reap(bool all);

  Settings settings_;
  RegisterImage& image_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mutex_;  // guards connections_ and their fds
  std::list<std::unique_ptr<Connection>> connections_;
};
