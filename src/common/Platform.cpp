#include "Platform.h"

#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <thread>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <QFileInfo>
#include <QMetaObject>
#include <mutex>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace Platform {

#ifndef _WIN32

// ============================== POSIX systems ==============================

namespace {

QString systemError(const QString& what, int error) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// getpwuid_r and getgrgid_r want a buffer of their own; a large group (a
// site's whole staff in dialout) can need more than the usual size.
template <typename Entry, typename Id, typename Lookup>
bool lookUp(Id id, Lookup lookup, Entry* entry, std::vector<char>* buffer) {
  buffer->resize(4096);
  for (;;) {
    Entry* found = nullptr;
    const int rc = lookup(id, entry, buffer->data(), buffer->size(), &found);
    if (rc == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 4);
      continue;
    }
    return rc == 0 && found != nullptr;
  }
}

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int number) {
  const unsigned char byte = static_cast<unsigned char>(number);
  // Nothing but async-signal-safe calls here.
  [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
}

void setFlags(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Processes started later (a test's QProcess) must not hold it open.
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

DeviceAccess deviceAccess(const QString& path) {
  DeviceAccess access;
  access.checked = true;

  std::vector<char> buffer;
  passwd self{};
  if (lookUp(::geteuid(), ::getpwuid_r, &self, &buffer)) access.user = QString::fromLocal8Bit(self.pw_name);
  const gid_t ownGroup = self.pw_gid;

  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    access.error = errno;
    return access;
  }
  passwd owner{};
  if (lookUp(st.st_uid, ::getpwuid_r, &owner, &buffer)) access.owner = QString::fromLocal8Bit(owner.pw_name);
  access.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  group grp{};
  if (lookUp(st.st_gid, ::getgrgid_r, &grp, &buffer)) {
    access.group = QString::fromLocal8Bit(grp.gr_name);
    access.userListedInGroup = !access.user.isEmpty() && ownGroup == st.st_gid;
    for (char** member = grp.gr_mem; member && *member && !access.userListedInGroup; ++member)
      access.userListedInGroup = access.user == QString::fromLocal8Bit(*member);
  }
  access.sessionHasGroup = ::getegid() == st.st_gid;
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got && !access.sessionHasGroup; ++i) access.sessionHasGroup = groups[size_t(i)] == st.st_gid;
  }

  // Asked of the system rather than worked out from the mode bits, so that
  // access lists and root's rights count as they do for the open itself.
  if (::faccessat(AT_FDCWD, name.constData(), R_OK | W_OK, AT_EACCESS) != 0) access.error = errno;
  return access;
}

bool openPseudoTerminal(PseudoTerminal* pty, QString* error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    if (error) *error = systemError(QStringLiteral("posix_openpt"), errno);
    return false;
  }
  char name[PATH_MAX] = {};
#if defined(__linux__)
  const bool named = ::ptsname_r(master, name, sizeof name) == 0;
#else
  const char* found = ::ptsname(master);
  const bool named = found != nullptr;
  if (named) std::strncpy(name, found, sizeof name - 1);
#endif
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !named) {
    if (error) *error = systemError(QStringLiteral("pseudo-terminal set-up"), errno);
    ::close(master);
    return false;
  }
  // Raw: no echo, no line editing, no CR/LF translation, all 256 byte
  // values pass. The program sets the same when it opens the slave.
  termios tio{};
  if (::tcgetattr(master, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(master, TCSANOW, &tio);
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    if (error) *error = systemError(QString::fromLocal8Bit(name), errno);
    ::close(master);
    return false;
  }
  setFlags(master);
  pty->master = master;
  pty->slave = slave;
  pty->slavePath = QString::fromLocal8Bit(name);
  return true;
}

void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

bool readWaiting(int fd, QByteArray* out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, static_cast<qsizetype>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

qint64 writeSome(int fd, const char* data, qint64 size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

namespace {

QString fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("of another kind");
}

}  // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  const auto refuse = [error](const QString& why) -> std::optional<QByteArray> {
    if (error) *error = why;
    return std::nullopt;
  };
  const QByteArray name = QFile::encodeName(path);
  // Looked at before the open, so that no device is opened at all (opening
  // a terminal or a serial port has effects of its own); and again on the
  // open file, which may have been swapped in between. O_NONBLOCK keeps the
  // open of a pipe that appeared meanwhile from waiting for a writer.
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return refuse(QStringLiteral("not a regular file (%1)").arg(fileKind(st.st_mode)));
  int fd = -1;
  do {
    fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
  const auto closeAndRefuse = [&](const QString& why) {
    ::close(fd);
    return refuse(why);
  };
  if (::fstat(fd, &st) != 0) return closeAndRefuse(QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return closeAndRefuse(QStringLiteral("not a regular file (%1)").arg(fileKind(st.st_mode)));
  if (st.st_size > maxBytes) {
    if (tooLarge) *tooLarge = true;
    return closeAndRefuse(QStringLiteral("%1 bytes, more than %2").arg(qint64(st.st_size)).arg(maxBytes));
  }
  // Read to the end, but never past the bound: a file that grows meanwhile
  // is cut off and refused.
  QByteArray content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return closeAndRefuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (n == 0) break;
    content.append(buffer, static_cast<qsizetype>(n));
    if (content.size() > maxBytes) {
      if (tooLarge) *tooLarge = true;
      return closeAndRefuse(QStringLiteral("more than %1 bytes").arg(maxBytes));
    }
  }
  ::close(fd);
  return content;
}

bool catchTermination(QObject* context, std::function<void(int)> onRequest) {
  if (terminationPipe[0] < 0) {
    if (::pipe(terminationPipe) != 0) return false;
    setFlags(terminationPipe[0]);
    setFlags(terminationPipe[1]);
  }
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) return false;
  // The handler only writes one byte to the pipe; everything else happens
  // in the event loop.
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onRequest = std::move(onRequest)] {
    unsigned char byte = 0;
    while (::read(terminationPipe[0], &byte, 1) == 1) onRequest(byte);
  });
  return true;
}

void releaseTermination() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

namespace {

volatile sig_atomic_t endDeferred = 0;
volatile sig_atomic_t endRequested = 0;
int endCode = 1;
unsigned endGraceSeconds = 1;
char endWords[256];
size_t endWordsSize = 0;

[[noreturn]] void endNow() {
  // Nothing but async-signal-safe calls here.
  if (endWordsSize > 0) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, endWords, endWordsSize);
  }
  ::_exit(endCode);
}

void onEndingSignal(int number) {
  if (number == SIGALRM || !endDeferred || endRequested) endNow();
  endRequested = 1;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
  ::alarm(endGraceSeconds);
}

}  // namespace

bool endOnTermination(QObject* context, std::function<void(int)> onRequest, int exitCode, const QByteArray& lastWords,
                      int graceSeconds) {
  if (terminationPipe[0] < 0) {
    if (::pipe(terminationPipe) != 0) return false;
    setFlags(terminationPipe[0]);
    setFlags(terminationPipe[1]);
  }
  endCode = exitCode;
  endGraceSeconds = static_cast<unsigned>(std::max(1, graceSeconds));
  endWordsSize = std::min(sizeof endWords, static_cast<size_t>(lastWords.size()));
  std::memcpy(endWords, lastWords.constData(), endWordsSize);
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal waits for the first to return.
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGALRM);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0 ||
      ::sigaction(SIGALRM, &action, nullptr) != 0)
    return false;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onRequest = std::move(onRequest)] {
    unsigned char byte = 0;
    while (::read(terminationPipe[0], &byte, 1) == 1) onRequest(byte);
  });
  return true;
}

void deferTermination(bool on) {
  endDeferred = on ? 1 : 0;
  // A request that came while the tool could not end by itself has ended
  // it already; one that came while it could is being honoured.
}

bool watchStandardInput(QObject* context, std::function<void(const QByteArray&)> onInput, std::function<void()> onEnd) {
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context,
                   [notifier, onInput = std::move(onInput), onEnd = std::move(onEnd)] {
                     char buffer[512];
                     const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                     if (n < 0 && errno == EINTR) return;
                     if (n <= 0) {
                       // End of input, or none to begin with (/dev/null).
                       notifier->setEnabled(false);
                       onEnd();
                       return;
                     }
                     onInput(QByteArray(buffer, static_cast<qsizetype>(n)));
                   });
  return true;
}

void useFineTimers() {
#if defined(__linux__)
  // The default timer slack of 50 us would add itself to every sleep.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void sleepUntil(std::chrono::steady_clock::time_point t) {
  if (std::chrono::steady_clock::now() >= t) return;
#if defined(__linux__)
  // The steady clock is CLOCK_MONOTONIC here. An absolute deadline does not
  // drift when the sleep is interrupted and resumed.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns / 1000000000);
  at.tv_nsec = static_cast<long>(ns % 1000000000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
#else
  std::this_thread::sleep_until(t);
#endif
}

#else

// ================================ Windows ==================================

namespace {

std::mutex terminationMutex;
QObject* terminationContext = nullptr;
std::function<void(int)> terminationCallback;

// Runs on a thread of its own that the system starts for the event; the
// request is handed to the context's event loop.
BOOL WINAPI onConsoleControl(DWORD type) {
  int number = 0;
  switch (type) {
    case CTRL_C_EVENT:
      number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      number = SIGTERM;
      break;
    default:
      return FALSE;
  }
  const std::lock_guard<std::mutex> lock(terminationMutex);
  if (!terminationContext) return FALSE;
  QMetaObject::invokeMethod(
      terminationContext,
      [number] {
        std::function<void(int)> callback;
        {
          const std::lock_guard<std::mutex> lock(terminationMutex);
          callback = terminationCallback;
        }
        if (callback) callback(number);
      },
      Qt::QueuedConnection);
  return TRUE;
}

}  // namespace

DeviceAccess deviceAccess(const QString&) {
  // A COM port has no owner group here; one that another program holds or
  // that the user may not open fails at the open, which says so.
  DeviceAccess access;
  access.user = qEnvironmentVariable("USERNAME");
  return access;
}

bool openPseudoTerminal(PseudoTerminal*, QString* error) {
  if (error)
    *error = QStringLiteral(
        "pseudo-terminals are not on this system; use the built-in simulated line (flamedesk --simulate)");
  return false;
}

void closeDescriptor(int) {}

bool readWaiting(int, QByteArray*) { return false; }

qint64 writeSome(int, const char*, qint64) { return -1; }

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  // No named pipes or devices among the paths of the file system here; a
  // path to one (\\.\pipe\..., COM1) is no file to QFileInfo.
  const QFileInfo info(path);
  if (!info.exists()) {
    if (error) *error = QStringLiteral("No such file or directory");
    return std::nullopt;
  }
  if (!info.isFile()) {
    if (error) *error = QStringLiteral("not a regular file");
    return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  if (file.size() > maxBytes) {
    if (tooLarge) *tooLarge = true;
    if (error) *error = QStringLiteral("%1 bytes, more than %2").arg(file.size()).arg(maxBytes);
    return std::nullopt;
  }
  QByteArray content = file.read(maxBytes + 1);
  if (content.size() > maxBytes) {
    if (tooLarge) *tooLarge = true;
    if (error) *error = QStringLiteral("more than %1 bytes").arg(maxBytes);
    return std::nullopt;
  }
  return content;
}

bool catchTermination(QObject* context, std::function<void(int)> onRequest) {
  {
    const std::lock_guard<std::mutex> lock(terminationMutex);
    terminationContext = context;
    terminationCallback = std::move(onRequest);
  }
  return SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

namespace {

std::atomic<bool> endDeferred{false};
std::atomic<bool> endRequested{false};
int endCode = 1;
int endGraceSeconds = 1;
std::string endWords;

[[noreturn]] void endNow() {
  std::fwrite(endWords.data(), 1, endWords.size(), stderr);
  std::fflush(stderr);
  std::_Exit(endCode);
}

// Runs on a thread of its own that the system starts for the event, which
// may block: the process ends from here when the tool does not end by
// itself in time.
BOOL WINAPI onEndingControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  if (!endDeferred || endRequested.exchange(true)) endNow();
  onConsoleControl(type);
  Sleep(static_cast<DWORD>(endGraceSeconds) * 1000);
  endNow();
}

}  // namespace

bool endOnTermination(QObject* context, std::function<void(int)> onRequest, int exitCode, const QByteArray& lastWords,
                      int graceSeconds) {
  {
    const std::lock_guard<std::mutex> lock(terminationMutex);
    terminationContext = context;
    terminationCallback = std::move(onRequest);
  }
  endCode = exitCode;
  endGraceSeconds = std::max(1, graceSeconds);
  endWords = lastWords.toStdString();
  return SetConsoleCtrlHandler(onEndingControl, TRUE) != 0;
}

void deferTermination(bool on) { endDeferred = on; }

void releaseTermination() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  const std::lock_guard<std::mutex> lock(terminationMutex);
  terminationContext = nullptr;
  terminationCallback = nullptr;
}

bool watchStandardInput(QObject*, std::function<void(const QByteArray&)>, std::function<void()>) {
  // Not on this system: a console handle cannot be watched by the event
  // loop, and the only reader (flamedesk-sim) needs pseudo-terminals anyway.
  return false;
}

void useFineTimers() {
  // sleepUntil() uses a high-resolution waitable timer, which needs no
  // system-wide timer period.
}

void sleepUntil(std::chrono::steady_clock::time_point t) {
  const auto left = t - std::chrono::steady_clock::now();
  if (left <= left.zero()) return;
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (!timer) {
    // Before Windows 10 1803: the ordinary sleep, which may wake up to a
    // timer period late.
    std::this_thread::sleep_until(t);
    return;
  }
  // Relative, in units of 100 ns.
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
  if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
    WaitForSingleObject(timer, INFINITE);
  else
    std::this_thread::sleep_until(t);
  CloseHandle(timer);
}

#endif

}  // namespace Platform
