#include "PtySimServer.h"

#include "DetectorBus.h"
#include "link/Frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// 10 bits at 9600 baud.
constexpr std::chrono::nanoseconds ByteTime{1041667};

int msUntil(PtySimServer::Clock::time_point t) {
  const auto wait = t - PtySimServer::Clock::now();
  return static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
}

void setFlags(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Processes started later (a test's QProcess) must not hold the line open.
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

QString systemError(const char* what) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(errno)));
}

}  // namespace

PtySimServer::PtySimServer(DetectorBus& bus, QObject* parent) : QObject(parent), bus_(bus) {
  gapTimer_.setSingleShot(true);
  gapTimer_.setTimerType(Qt::PreciseTimer);
  connect(&gapTimer_, &QTimer::timeout, this, &PtySimServer::onGapTimer);
  writeTimer_.setSingleShot(true);
  writeTimer_.setTimerType(Qt::PreciseTimer);
  connect(&writeTimer_, &QTimer::timeout, this, &PtySimServer::onWriteTimer);
  connect(&bus_, &DetectorBus::unsolicited, this, [this](const QByteArray& bytes, int delayUs) {
    send(bytes, Clock::now() + std::chrono::microseconds(delayUs));
  });
}

PtySimServer::~PtySimServer() {
  closePty();
  removeLink();
}

bool PtySimServer::setRecordFile(const QString& path, QString* error) {
  record_.close();
  record_.setFileName(path);
  if (!record_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    if (error) *error = QStringLiteral("%1: %2").arg(path, record_.errorString());
    return false;
  }
  return true;
}

bool PtySimServer::plugIn(QString* error) {
  if (isPlugged()) return true;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    if (error) *error = systemError("posix_openpt");
    return false;
  }
  char name[PATH_MAX] = {};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    if (error) *error = systemError("pseudo-terminal set-up");
    ::close(master);
    return false;
  }
  // Raw: no echo, no line editing, no CR/LF translation, all 256 byte
  // values pass. The program sets the same when it opens the slave.
  termios tio{};
  if (tcgetattr(master, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(master, TCSANOW, &tio);
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    if (error) *error = systemError(name);
    ::close(master);
    return false;
  }
  setFlags(master);
  masterFd_ = master;
  slaveFd_ = slave;
  slavePath_ = QString::fromLocal8Bit(name);
  if (!linkPath_.isEmpty() && !pointLink(error)) {
    closePty();
    return false;
  }
  notifier_ = std::make_unique<QSocketNotifier>(masterFd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &PtySimServer::onReadable);
  emit pluggedIn(slavePath_);
  return true;
}

void PtySimServer::unplug() {
  if (!isPlugged()) return;
  // The device goes first, as when a USB converter is pulled out.
  removeLink();
  closePty();
  emit unplugged();
}

void PtySimServer::closePty() {
  notifier_.reset();
  gapTimer_.stop();
  writeTimer_.stop();
  pending_.clear();
  outgoing_.clear();
  if (slaveFd_ >= 0) ::close(slaveFd_);
  if (masterFd_ >= 0) ::close(masterFd_);
  slaveFd_ = masterFd_ = -1;
  slavePath_.clear();
}

bool PtySimServer::pointLink(QString* error) {
  const QByteArray link = QFile::encodeName(linkPath_);
  struct stat st {};
  if (lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    if (error) *error = QStringLiteral("%1 exists and is not a symbolic link; it is left alone").arg(linkPath_);
    return false;
  }
  // Made beside the link and renamed over it, so the name never dangles.
  const QByteArray temporary = link + ".new" + QByteArray::number(getpid());
  ::unlink(temporary.constData());
  if (::symlink(QFile::encodeName(slavePath_).constData(), temporary.constData()) != 0 ||
      ::rename(temporary.constData(), link.constData()) != 0) {
    if (error) *error = systemError(link.constData());
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}

void PtySimServer::removeLink() {
  if (linkPath_.isEmpty()) return;
  const QByteArray link = QFile::encodeName(linkPath_);
  struct stat st {};
  if (lstat(link.constData(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link.constData());
}

void PtySimServer::onReadable() {
  char buffer[4096];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<qsizetype>(n));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // A hang-up cannot happen while the server holds the slave open; should
    // the master report an error anyway, look again later instead of
    // spinning on a notifier that keeps firing.
    notifier_->setEnabled(false);
    QTimer::singleShot(50, this, [this] {
      if (notifier_) notifier_->setEnabled(true);
    });
    break;
  }
  if (!any) return;
  lastByteAt_ = Clock::now();
  // No Modbus RTU frame is longer than 256 bytes; a line that never falls
  // silent is cut into pieces rather than gathered without end.
  if (pending_.size() > MaxFrameBytes) {
    QByteArray frame;
    frame.swap(pending_);
    frameComplete(frame, lastByteAt_);
    return;
  }
  gapTimer_.start(msUntil(lastByteAt_ + FrameGap));
}

void PtySimServer::onGapTimer() {
  const auto silentUntil = lastByteAt_ + FrameGap;
  if (Clock::now() < silentUntil) {
    gapTimer_.start(msUntil(silentUntil));
    return;
  }
  QByteArray frame;
  frame.swap(pending_);
  if (!frame.isEmpty()) frameComplete(frame, lastByteAt_);
}

void PtySimServer::frameComplete(const QByteArray& frame, Clock::time_point end) {
  if (record_.isOpen()) {
    record_.write(Frames::toHex(frame).toLatin1() + '\n');
    record_.flush();
  }
  const auto answers = bus_.onFrame(frame);
  // Like the simulated wire: one answer after the other, each no earlier
  // than its delay after the request's last byte.
  auto start = end;
  for (const auto& answer : answers) {
    start = std::max(start, end + std::chrono::microseconds(answer.delayUs));
    send(answer.bytes, start);
    start += ByteTime * answer.bytes.size();
  }
}

void PtySimServer::send(const QByteArray& bytes, Clock::time_point at) {
  if (!isPlugged() || bytes.isEmpty()) return;
  const auto it = std::upper_bound(outgoing_.begin(), outgoing_.end(), at,
                                   [](Clock::time_point t, const Outgoing& o) { return t < o.at; });
  outgoing_.insert(it, Outgoing{at, bytes});
  armWriteTimer();
}

void PtySimServer::armWriteTimer() {
  if (outgoing_.empty()) return;
  writeTimer_.start(msUntil(outgoing_.front().at));
}

void PtySimServer::onWriteTimer() {
  const auto now = Clock::now();
  while (!outgoing_.empty() && outgoing_.front().at <= now && isPlugged()) {
    const QByteArray bytes = outgoing_.front().bytes;
    outgoing_.pop_front();
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(masterFd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      if (n > 0) {
        done += n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Nobody reads the line and its buffer is full: the rest is lost,
        // as on a wire nobody listens to.
        break;
      }
    }
  }
  armWriteTimer();
}
