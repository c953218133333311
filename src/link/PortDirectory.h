#pragma once

#include "common/Platform.h"

#include <QList>
#include <QString>

// Port numbers as the operator knows them. On Windows number n is COMn;
// elsewhere it is the n-th serial port, counted from 1, in the sorted list of
// ports the system reports.
namespace PortDirectory {

// Who a port is, as the system reports it for USB converters: the same
// converter plugged in again carries the same identity under whatever name
// it gets. Built-in UARTs and pseudo-terminals have none.
struct Identity {
  bool known = false;  // the system reports a vendor and product
  quint16 vendorId = 0;
  quint16 productId = 0;
  QString serialNumber;  // may be empty for cheap converters

  bool operator==(const Identity&) const = default;
  // "0403:6001 serial A10K3XYZ", for the log.
  QString text() const;
};

struct Port {
  int number = 0;
  QString device;       // what QtSerialLine opens
  QString description;  // "FT232R USB UART", may be empty
  Identity identity;
};

QList<Port> ports();

// Where the list of ports comes from: the system, or a test's own list that
// it changes under the program.
class Lister {
 public:
  virtual ~Lister() = default;
  virtual QList<Port> ports() const = 0;
};

// The system's ports (ports() above).
const Lister& systemPorts();

// Whether device (a system location or a bare port name) is this port.
bool sameDevice(const Port& port, const QString& device);

// The identity of device in the list; not known when it is not listed or
// the system tells nothing about it.
Identity identityOf(const QList<Port>& ports, const QString& device);

// The device that now carries identity: the only port with it, or, when
// several have it (two converters of a kind without serial numbers),
// previousDevice if it is one of them. Empty when none does or the choice
// would be a guess.
QString deviceWithIdentity(const QList<Port>& ports, const Identity& identity, const QString& previousDevice);

// The device for a port number, or an empty string when there is none.
QString deviceForNumber(int number);

// "COM3: /dev/ttyUSB0 (FT232R USB UART)" style text for the COM dialog.
QString describeNumber(int number);
// The same from a list already read.
QString describeNumber(int number, const QList<Port>& ports);

// What a user who may not open device is told: that the system refuses it,
// and what fixes it here, read from the device's owner and group (for
// example: membership of its group dialout, then a new login). Empty when
// the user may open it, or when the system has no check before the open.
QString accessAdvice(const QString& device, const Platform::DeviceAccess& access);

// For an open that the system refused (permission denied): the advice for
// device on this system. On Windows, where a port's refusal means another
// program holds it, says so.
QString permissionDeniedAdvice(const QString& device);

// When another open of the device holds its lock file (the serial port's
// "LCK.." file, as Qt and other serial programs take it): "The port
// /dev/ttyUSB0 is already in use by minicom (process 4711)." Empty when
// no live process holds it.
QString inUseBy(const QString& device);

}  // namespace PortDirectory
