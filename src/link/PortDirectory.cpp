/*
 * Lists the system's serial ports in device order, giving each the number the operator knows and
 * the USB identity the system reports. The other functions work on such a list: they match a
 * stored device name, find a converter again by its identity under a new name, and turn a number
 * into a device or a dialog text. For a refused open, lock files, owner and group become one
 * sentence for the user.
 */
#include "PortDirectory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>

namespace PortDirectory {

QList<Port> ports() {
  QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
  // Sorted by system location so that, off Windows, the numbering comes out the same on every call
  // while the set of ports stays the same.
  std::sort(infos.begin(), infos.end(),
            [](const QSerialPortInfo& a, const QSerialPortInfo& b) { return a.systemLocation() < b.systemLocation(); });
  QList<Port> out;
  int n = 0;
  for (const QSerialPortInfo& info : infos) {
#ifdef Q_OS_WIN
    bool ok = false;
    // COM12 gives 12 from the text after the first three letters; a port not named COM with a
    // number after it gets no number and is left out.
    const int number = info.portName().mid(3).toInt(&ok);
    if (!info.portName().startsWith(QLatin1String("COM")) || !ok) continue;
#else
    // Counted in the sorted order: with /dev/ttyS0 and /dev/ttyUSB0 listed, /dev/ttyUSB0 is 2, and
    // a port that sorts before both moves it to 3.
    const int number = ++n;
#endif
    Identity identity;
    identity.known = info.hasVendorIdentifier() && info.hasProductIdentifier();
    if (identity.known) {
      identity.vendorId = info.vendorIdentifier();
      identity.productId = info.productIdentifier();
      identity.serialNumber = info.serialNumber();
    }
    out.append({number, info.systemLocation(), info.description(), identity});
  }
  Q_UNUSED(n);
  return out;
}

QString Identity::text() const {
  if (!known) return QStringLiteral("no identity");
  // Four hex digits each, zero-padded: vendor 0x403 and product 0x6001 give 0403:6001.
  QString t = QStringLiteral("%1:%2").arg(vendorId, 4, 16, QLatin1Char('0')).arg(productId, 4, 16, QLatin1Char('0'));
  if (!serialNumber.isEmpty()) t += QStringLiteral(" serial %1").arg(serialNumber);
  return t;
}

namespace {
class SystemLister : public Lister {
 public:
  QList<Port> ports() const override { return PortDirectory::ports(); }
};
}  // namespace

const Lister& systemPorts() {
  static const SystemLister lister;
  return lister;
}

bool sameDevice(const Port& port, const QString& device) {
  if (device.isEmpty()) return false;
  // A match on the full path or on its last part either way round, so /dev/ttyUSB0 matches a bare
  // ttyUSB0, and a port listed by bare name matches a full path.
  return port.device == device || port.device.section(QLatin1Char('/'), -1) == device ||
         port.device == device.section(QLatin1Char('/'), -1);
}

Identity identityOf(const QList<Port>& ports, const QString& device) {
  for (const Port& p : ports)
    if (sameDevice(p, device)) return p.identity;
  return {};
}

QString deviceWithIdentity(const QList<Port>& ports, const Identity& identity, const QString& previousDevice) {
  if (!identity.known) return {};
  QStringList matches;
  for (const Port& p : ports)
    if (p.identity == identity) {
      // Among ports with the identity, the one already in use wins at once, and previousDevice is
      // returned as given, bare or full.
      if (sameDevice(p, previousDevice)) return previousDevice;
      matches << p.device;
    }
  // Two matches with no previous device among them give an empty string rather than a pick.
  return matches.size() == 1 ? matches.first() : QString();
}

QString deviceForNumber(int number) {
#ifdef Q_OS_WIN
  // Built from the number alone, whether or not such a port exists; zero or a negative number
  // gives nothing.
  return number > 0 ? QStringLiteral("COM%1").arg(number) : QString();
#else
  for (const Port& p : ports())
    if (p.number == number) return p.device;
  return {};
#endif
}

QString describeNumber(int number) { return describeNumber(number, ports()); }

QString describeNumber(int number, const QList<Port>& ports) {
  for (const Port& p : ports)
    if (p.number == number)
      return p.description.isEmpty() ? p.device : QStringLiteral("%1 (%2)").arg(p.device, p.description);
  return QStringLiteral("no serial port with this number");
}

QString accessAdvice(const QString& device, const Platform::DeviceAccess& access) {
  // Advice only for a check that ran and found the open refused (EACCES or EPERM); any other
  // outcome is left to the caller.
  if (!access.checked || (access.error != EACCES && access.error != EPERM)) return {};
  const QString refused = QStringLiteral("You may not open %1 (permission denied). ").arg(device);
  const QString user = access.user.isEmpty() ? QStringLiteral("$USER") : access.user;
  // A device of root's own group, or one its group may not open either: no
  // membership helps, the device itself must be given to a group.
  const bool groupHelps = !access.group.isEmpty() && access.group != QLatin1String("root") && access.groupMayOpen &&
                          !access.sessionHasGroup;
  if (!groupHelps) {
    const QString owner = access.owner.isEmpty() ? QStringLiteral("its owner") : access.owner;
    return refused + QStringLiteral(
                         "Only %1 may open it: ask the administrator to give the device to a group of "
                         "yours, then log out and in again.")
                         .arg(owner);
  }
  if (access.userListedInGroup)
    return refused + QStringLiteral(
                         "You are a member of its group %1, but this session began before you were "
                         "made one: log out and in again (or restart the computer).")
                         .arg(access.group);
  return refused + QStringLiteral(
                       "It belongs to the group %1, whose members may open it. Ask for membership "
                       "(sudo usermod -aG %1 %2), then log out and in again.")
                       .arg(access.group, user);
}

QString inUseBy(const QString& device) {
#ifdef Q_OS_WIN
  Q_UNUSED(device);
  return {};
#else
  // Where serial programs keep their locks, named after the device below
  // /dev with its slashes as underscores.
  QString name = device;
  if (name.startsWith(QLatin1String("/dev/"))) name = name.mid(5);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  for (const char* dir : {"/var/lock", "/run/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                          "/var/tmp", "/var/lock/lockdev"}) {
    const QString path = QString::fromLatin1(dir) + QStringLiteral("/LCK..") + name;
    if (!QFileInfo::exists(path)) continue;
    QLockFile lock(path);
    qint64 pid = 0;
    QString host, program;
    if (!lock.getLockInfo(&pid, &host, &program) || pid <= 0) continue;
    // A lock left by a process that is gone does not hold the port.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) continue;
    if (pid == QCoreApplication::applicationPid())
      return QStringLiteral("The port %1 is already in use by this program.").arg(device);
    if (program.isEmpty()) program = QStringLiteral("another program");
    return QStringLiteral("The port %1 is already in use by %2 (process %3).").arg(device, program).arg(pid);
  }
  return {};
#endif
}

QString permissionDeniedAdvice(const QString& device) {
#ifdef Q_OS_WIN
  return QStringLiteral("%1 is in use by another program, or you may not open it: close the program that holds it.")
      .arg(device);
#else
  const Platform::DeviceAccess access = Platform::deviceAccess(device);
  QString advice = accessAdvice(device, access);
  // root, or an access list the check does not see: the open's own word.
  if (advice.isEmpty() && access.error == 0)
    advice = QStringLiteral("You may not open %1 (permission denied).").arg(device);
  return advice;
#endif
}

}  // namespace PortDirectory
