#include "PtySimServer.h"

#include "DetectorBus.h"
#include "common/Platform.h"
#include "link/Frames.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// 10 bits at 9600 baud.
constexpr std::chrono::nanoseconds ByteTime{1041667};

int msUntil(PtySimServer::Clock::time_point t) {
  const auto wait = t - PtySimServer::Clock::now();
  return static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
}

QString systemError(const QString& what) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

bool isSymLink(const QString& path) { return QFileInfo(path).isSymLink(); }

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
  Platform::PseudoTerminal pty;
  if (!Platform::openPseudoTerminal(&pty, error)) return false;
  masterFd_ = pty.master;
  slaveFd_ = pty.slave;
  slavePath_ = pty.slavePath;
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
  Platform::closeDescriptor(slaveFd_);
  Platform::closeDescriptor(masterFd_);
  slaveFd_ = masterFd_ = -1;
  slavePath_.clear();
}

bool PtySimServer::pointLink(QString* error) {
  if (QFileInfo::exists(linkPath_) && !isSymLink(linkPath_)) {
    if (error) *error = QStringLiteral("%1 exists and is not a symbolic link; it is left alone").arg(linkPath_);
    return false;
  }
  // Made beside the link and renamed over it, so the name never dangles.
  // (std::rename replaces an existing link in one step on POSIX systems.)
  const QString temporary = linkPath_ + QStringLiteral(".new") + QString::number(QCoreApplication::applicationPid());
  QFile::remove(temporary);
  QFile device(slavePath_);
  if (!device.link(temporary)) {
    if (error) *error = QStringLiteral("%1: %2").arg(temporary, device.errorString());
    return false;
  }
  if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(linkPath_).constData()) != 0) {
    if (error) *error = systemError(linkPath_);
    QFile::remove(temporary);
    return false;
  }
  return true;
}

void PtySimServer::removeLink() {
  if (!linkPath_.isEmpty() && isSymLink(linkPath_)) QFile::remove(linkPath_);
}

void PtySimServer::onReadable() {
  const qsizetype before = pending_.size();
  if (!Platform::readWaiting(masterFd_, &pending_)) {
    // A hang-up cannot happen while the server holds the slave open; should
    // the master report an error anyway, look again later instead of
    // spinning on a notifier that keeps firing.
    notifier_->setEnabled(false);
    QTimer::singleShot(50, this, [this] {
      if (notifier_) notifier_->setEnabled(true);
    });
  }
  if (pending_.size() == before) return;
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
      const qint64 n = Platform::writeSome(masterFd_, bytes.constData() + done, bytes.size() - done);
      // Nobody reads the line and its buffer is full: the rest is lost, as
      // on a wire nobody listens to.
      if (n < 0) break;
      done += n;
    }
  }
  armWriteTimer();
}
