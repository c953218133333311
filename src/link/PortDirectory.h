#pragma once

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

}  // namespace PortDirectory
