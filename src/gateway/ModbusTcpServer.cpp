#include "ModbusTcpServer.h"

#include "RegisterImage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcModbusTcp, "flamedesk.modbustcp")

namespace {

constexpr int MbapLength = 7;  // transaction, protocol, length, unit

uint16_t word(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// libmodbus frames a request by its function code, not by the MBAP
// header; a header that disagrees with what was read is a client (or
// something else) that does not speak Modbus TCP.
bool headerHolds(const uint8_t* q, int length) {
  return length >= MbapLength + 1 && word(q + 2) == 0 && word(q + 4) == length - 6;
}

// The functions whose length libmodbus reads from their own bytes; for any
// other it takes the function code alone.
bool framedByLibmodbus(int function) {
  return function <= MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
         function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS || function == MODBUS_FC_MASK_WRITE_REGISTER ||
         function == MODBUS_FC_WRITE_AND_READ_REGISTERS;
}

// The rest of a request of a function libmodbus does not know (a
// diagnostic, a device identification), as its header counts it, so that
// it is answered "illegal function" instead of losing the connection;
// -1 when it does not come within the frame gap or cannot fit.
int readRest(int fd, uint8_t* q, int length, int gapMs) {
  const int total = word(q + 4) + 6;
  if (total > MODBUS_TCP_MAX_ADU_LENGTH || total < length) return -1;
  while (length < total) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, gapMs) <= 0) return -1;
    const ssize_t n = ::recv(fd, q + length, static_cast<size_t>(total - length), 0);
    if (n <= 0) return -1;
    length += static_cast<int>(n);
  }
  return length;
}

QHostAddress peerOf(const sockaddr_storage& a) {
  QHostAddress h(reinterpret_cast<const sockaddr*>(&a));
  // An IPv4 client on a dual-stack socket is matched as IPv4.
  bool ok = false;
  const quint32 v4 = h.toIPv4Address(&ok);
  return ok ? QHostAddress(v4) : h;
}

}  // namespace

ModbusTcpServer::ModbusTcpServer(const Settings& settings, RegisterImage& image) : settings_(settings), image_(image) {}

ModbusTcpServer::~ModbusTcpServer() { stop(); }

bool ModbusTcpServer::start(QString* error) {
  const auto fail = [&](const QString& what) {
    if (error) *error = QStringLiteral("Modbus TCP on %1:%2: %3").arg(settings_.host).arg(settings_.port).arg(what);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const QByteArray host = settings_.host.toUtf8();
  const QByteArray port = QByteArray::number(settings_.port);
  if (const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0)
    return fail(QString::fromLocal8Bit(gai_strerror(rc)));
  QString reason;
  for (addrinfo* ai = found; ai && listenFd_ < 0; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
      listenFd_ = fd;
    } else {
      reason = QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  if (listenFd_ < 0) return fail(reason.isEmpty() ? QStringLiteral("no address to listen on") : reason);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void ModbusTcpServer::stop() {
  if (!acceptThread_.joinable()) return;
  stopping_ = true;
  const char c = 0;
  [[maybe_unused]] const auto n = ::write(wakePipe_[1], &c, 1);
  acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  reap(true);
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
}

bool ModbusTcpServer::allowed(const QHostAddress& peer) const {
  if (settings_.allow.isEmpty()) return true;
  for (const auto& subnet : settings_.allow)
    if (peer.isInSubnet(subnet)) return true;
  return false;
}

void ModbusTcpServer::reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

void ModbusTcpServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    // Finished connections are joined at least once a second.
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    reap(false);
    if (stopping_ || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const QHostAddress from = peerOf(peer);
    if (!allowed(from) || image_.open.load() >= settings_.maxConnections) {
      qCDebug(lcModbusTcp) << "refused" << from.toString();
      ++image_.refused;
      ::close(fd);
      continue;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ++image_.open;
    std::lock_guard lock(mutex_);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection* raw = c.get();
    connections_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

void ModbusTcpServer::serve(Connection* c) {
  // The line's polling comes first: a poll that waits for a processor
  // while clients are being answered comes late and the line slows down,
  // whereas a client answered a few hundred microseconds later does not
  // notice. Linux gives each thread its own nice value.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), ClientNice);
  // The context only frames and answers; the socket stays ours.
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT);
  modbus_set_socket(ctx, c->fd);
  modbus_set_byte_timeout(ctx, 0, FrameGapMs * 1000);
  std::vector<uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
  const int idleMs = settings_.idleS * 1000;
  bool malformed = false;
  while (!stopping_) {
    pollfd p{c->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, idleMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || stopping_) break;
    // A client that hung up is no malformed frame.
    char first = 0;
    const ssize_t peeked = ::recv(c->fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (peeked < 0) continue;
    int length = modbus_receive(ctx, query.data());
    if (length > MbapLength && word(query.data() + 2) == 0 && !framedByLibmodbus(query[MbapLength]))
      length = readRest(c->fd, query.data(), length, FrameGapMs);
    if (length <= 0 || !headerHolds(query.data(), length)) {
      malformed = !stopping_;
      break;
    }
    const uint8_t* q = query.data();
    const int unit = q[6];
    const int function = q[7];
    const int start = length >= 12 ? word(q + 8) : 0;
    const int count = length >= 12 ? word(q + 10) : 0;
    if (unit < 1 || unit > image_.lineCount()) {
      modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_GATEWAY_PATH);
      continue;
    }
    const int line = unit - 1;
    modbus_mapping_t mapping{};
    if (function == MODBUS_FC_READ_HOLDING_REGISTERS || function == MODBUS_FC_READ_INPUT_REGISTERS) {
      if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
        modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        continue;
      }
      auto words = image_.registers(line, start, count);
      if (!words) {
        modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        continue;
      }
      if (function == MODBUS_FC_READ_HOLDING_REGISTERS) {
        mapping.start_registers = start;
        mapping.nb_registers = count;
        mapping.tab_registers = words->data();
      } else {
        mapping.start_input_registers = start;
        mapping.nb_input_registers = count;
        mapping.tab_input_registers = words->data();
      }
      modbus_reply(ctx, q, length, &mapping);
    } else if (function == MODBUS_FC_READ_DISCRETE_INPUTS) {
      if (count < 1 || count > MODBUS_MAX_READ_BITS) {
        modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        continue;
      }
      auto bits = image_.inputs(line, start, count);
      if (!bits) {
        modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        continue;
      }
      mapping.start_input_bits = start;
      mapping.nb_input_bits = count;
      mapping.tab_input_bits = bits->data();
      modbus_reply(ctx, q, length, &mapping);
    } else {
      // Read-only: no write, no coil, no diagnostic reaches anything.
      modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    }
  }
  if (malformed) {
    ++image_.malformed;
    qCDebug(lcModbusTcp) << "connection closed for a malformed frame";
  }
  modbus_set_socket(ctx, -1);
  modbus_free(ctx);
  --image_.open;
  std::lock_guard lock(mutex_);
  ::close(c->fd);
  c->fd = -1;
  c->done = true;
}
