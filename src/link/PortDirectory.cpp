#include "PortDirectory.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace PortDirectory {

QList<Port> ports() {
  QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
  std::sort(infos.begin(), infos.end(),
            [](const QSerialPortInfo& a, const QSerialPortInfo& b) { return a.systemLocation() < b.systemLocation(); });
  QList<Port> out;
  int n = 0;
  for (const QSerialPortInfo& info : infos) {
#ifdef Q_OS_WIN
    bool ok = false;
    const int number = info.portName().mid(3).toInt(&ok);
    if (!info.portName().startsWith(QLatin1String("COM")) || !ok) continue;
#else
    const int number = ++n;
#endif
    out.append({number, info.systemLocation(), info.description()});
  }
  Q_UNUSED(n);
  return out;
}

QString deviceForNumber(int number) {
#ifdef Q_OS_WIN
  return number > 0 ? QStringLiteral("COM%1").arg(number) : QString();
#else
  for (const Port& p : ports())
    if (p.number == number) return p.device;
  return {};
#endif
}

QString describeNumber(int number) {
  for (const Port& p : ports())
    if (p.number == number)
      return p.description.isEmpty() ? p.device : QStringLiteral("%1 (%2)").arg(p.device, p.description);
  return QStringLiteral("no serial port with this number");
}

}  // namespace PortDirectory
