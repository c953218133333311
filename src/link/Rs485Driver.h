#pragma once

#include <QString>

// The kernel's own RS-485 direction control on a serial port's descriptor
// (Linux TIOCSRS485): the driver raises RTS before each frame and drops it
// after the frame's last bit, with the given delays in whole milliseconds
// (the kernel's unit; the caller rounds up). Ports whose driver has no
// RS-485 mode (pseudo-terminals, most USB converters) refuse it.
namespace Rs485Driver {

// enabled false switches the mode off again. False with the system's reason
// when the port refuses; on systems without the mode, always false.
bool configure(int fd, bool enabled, int leadMs, int holdMs, QString* reason = nullptr);

// Microseconds to the kernel's milliseconds, never shorter.
constexpr int toKernelMs(int us) { return us <= 0 ? 0 : (us + 999) / 1000; }

}  // namespace Rs485Driver
