#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

// The far end of a pseudo-terminal: what the program writes to the slave
// comes out of the master side, and what is written here reaches the
// program.
struct Pty {
  int master = -1;
  QString slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = QString::fromLocal8Bit(ptsname(master));
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void write(const QByteArray& bytes) const { QCOMPARE(::write(master, bytes.constData(), bytes.size()), bytes.size()); }

  // Reads what the program wrote, without running any event loop, until
  // count bytes came or nothing more came for waitMs.
  QByteArray read(qsizetype count, int waitMs = 1000) const {
    QByteArray got;
    while (got.size() < count) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) break;
      char buf[4096];
      const auto n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, n);
    }
    return got;
  }
};
