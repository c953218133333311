/*
 * Switches the Linux kernel's RS-485 mode on a descriptor with one TIOCSRS485 call; on other
 * systems it only reports that the mode is missing.
 */
#include "Rs485Driver.h"

#if defined(Q_OS_LINUX) || defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#endif

namespace Rs485Driver {

bool configure(int fd, bool enabled, int leadMs, int holdMs, QString* reason) {
#if defined(Q_OS_LINUX) || defined(__linux__)
  // Zeroed: with enabled false the call writes no flags and no delays, which switches the mode
  // off.
  serial_rs485 rs485{};
  if (enabled) {
    // RTS high while sending, low otherwise: the receiver is on between
    // frames, as with the program's own switching.
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.delay_rts_before_send = static_cast<__u32>(leadMs);
    rs485.delay_rts_after_send = static_cast<__u32>(holdMs);
  }
  if (fd < 0 || ::ioctl(fd, TIOCSRS485, &rs485) < 0) {
    // A missing descriptor counts as EBADF; ENOTTY or EINVAL from the driver is worded as a port
    // without the mode.
    const int error = fd < 0 ? EBADF : errno;
    if (reason)
      *reason = error == ENOTTY || error == EINVAL
                    ? QStringLiteral("its driver has no RS-485 mode: %1").arg(QString::fromLocal8Bit(std::strerror(error)))
                    : QString::fromLocal8Bit(std::strerror(error));
    return false;
  }
  return true;
#else
  Q_UNUSED(fd);
  Q_UNUSED(enabled);
  Q_UNUSED(leadMs);
  Q_UNUSED(holdMs);
  if (reason) *reason = QStringLiteral("this system has no RS-485 mode in its serial driver");
  return false;
#endif
}

}  // namespace Rs485Driver
