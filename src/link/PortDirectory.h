#pragma once

#include "common/Platform.h"

#include <QList>
#include <QString>

// Port numbers as the operator knows them. On Windows number n is COMn;
// elsewhere it is the n-th serial port, counted from 1, in the sorted list of
// ports the system reports.
namespace PortDirectory {

struct Port {
  int number = 0;
  QString device;       // what QtSerialLine opens
  QString description;  // "FT232R USB UART", may be empty
};

QList<Port> ports();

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

}  // namespace PortDirectory
