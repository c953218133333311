// Not a test: run by tst_port_access_as_user.cpp as another user, it tells
// what the COM dialog and the line's open say about one device.
//   port_access_probe DEVICE
// prints "dialog: <advice>" and "open: <the open's error>" lines.

#include "common/Platform.h"
#include "link/PortDirectory.h"
#include "link/QtSerialLine.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  const QString device = QString::fromLocal8Bit(argv[1]);
  const QString advice = PortDirectory::accessAdvice(device, Platform::deviceAccess(device));
  QtSerialLine line(device);
  QString error;
  const bool opened = line.open(&error);
  std::printf("dialog: %s\nopen: %s\n", qPrintable(advice), opened ? "opened" : qPrintable(error));
  return 0;
}
