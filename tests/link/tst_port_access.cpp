// A port the user may not open: what the COM dialog tells the technician,
// read from the device's owner and group, and what the system check reads.
// The system's refusal itself (this suite runs as root, whom nothing
// refuses) is in tst_port_access_as_user.cpp.

#include "common/ColorsQt.h"
#include "common/Platform.h"
#include "link/PortDirectory.h"
#include "link/ui/frmComsetup.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

// Lets DeviceAccess serve as a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(Platform::DeviceAccess)

namespace {

// Builds a checked DeviceAccess for a device owned by root. By default it describes the usual
// refusal: EACCES, the user not listed in the group, a session without the group, and a group that
// may open the device. Each row changes one of these; an error of 0 means the open would succeed.
Platform::DeviceAccess refused(const QString& group, const QString& user, bool listed = false, bool session = false,
                               bool groupMayOpen = true, int error = EACCES) {
  Platform::DeviceAccess a;
  a.checked = true;
  a.error = error;
  a.owner = QStringLiteral("root");
  a.group = group;
  a.user = user;
  a.userListedInGroup = listed;
  a.sessionHasGroup = session;
  a.groupMayOpen = groupMayOpen;
  return a;
}

// The advice when the group may open the device but the user is not a member: it names the device,
// the group and a usermod command with the user's name.
const QString JoinDialout = QStringLiteral(
    "You may not open /dev/ttyUSB0 (permission denied). It belongs to the group dialout, whose members may open "
    "it. Ask for membership (sudo usermod -aG dialout alice), then log out and in again.");

}  // namespace

class PortAccessTest : public QObject {
  Q_OBJECT

 private slots:
  void advice_data();
  void advice();
  void dialogShowsTheAdviceForTheNumberedPort();
  void dialogShowsNoAdviceForASimulatedLine();
  void systemCheckReadsOwnerGroupAndMode_data();
  void systemCheckReadsOwnerGroupAndMode();
};

void PortAccessTest::advice_data() {
  QTest::addColumn<Platform::DeviceAccess>("access");
  QTest::addColumn<QString>("expected");

  QTest::newRow("not a member of dialout") << refused("dialout", "alice") << JoinDialout;
  // EPERM gives the same "permission denied" text as EACCES.
  QTest::newRow("operation not permitted counts the same")
      << refused("dialout", "alice", false, false, true, EPERM) << JoinDialout;
  QTest::newRow("uucp, as some systems name it")
      << refused("uucp", "bob")
      << "You may not open /dev/ttyUSB0 (permission denied). It belongs to the group uucp, whose members may open "
         "it. Ask for membership (sudo usermod -aG uucp bob), then log out and in again.";
  // The user is listed in the group but the session lacks it, so the advice is only to log in
  // again, with no usermod.
  QTest::newRow("member since this session began")
      << refused("dialout", "alice", true, false)
      << "You may not open /dev/ttyUSB0 (permission denied). You are a member of its group dialout, but this "
         "session began before you were made one: log out and in again (or restart the computer).";
  // A device whose group is root gets the only-root advice, even though groupMayOpen is true.
  QTest::newRow("root's own group: no membership helps")
      << refused("root", "alice")
      << "You may not open /dev/ttyUSB0 (permission denied). Only root may open it: ask the administrator to give "
         "the device to a group of yours, then log out and in again.";
  QTest::newRow("its group may not open it either")
      << refused("dialout", "alice", false, false, false)
      << "You may not open /dev/ttyUSB0 (permission denied). Only root may open it: ask the administrator to give "
         "the device to a group of yours, then log out and in again.";
  // Listed, with the group in the session, and still refused: membership cannot help, so the
  // only-root advice is given.
  QTest::newRow("already running with the group, still refused")
      << refused("dialout", "alice", true, true)
      << "You may not open /dev/ttyUSB0 (permission denied). Only root may open it: ask the administrator to give "
         "the device to a group of yours, then log out and in again.";
  // An empty group name also leads to the only-root advice.
  QTest::newRow("group unknown")
      << refused("", "alice")
      << "You may not open /dev/ttyUSB0 (permission denied). Only root may open it: ask the administrator to give "
         "the device to a group of yours, then log out and in again.";
  // With no user name, the command falls back to $USER.
  QTest::newRow("user unknown") << refused("dialout", "")
                                << "You may not open /dev/ttyUSB0 (permission denied). It belongs to the group "
                                   "dialout, whose members may open it. Ask for membership (sudo usermod -aG dialout "
                                   "$USER), then log out and in again.";
  QTest::newRow("allowed") << refused("dialout", "alice", false, false, true, 0) << "";
  // The open reports a missing device itself.
  QTest::newRow("no such device") << refused("dialout", "alice", false, false, true, ENOENT) << "";
  // The default DeviceAccess has checked false.
  Platform::DeviceAccess unchecked;  // Windows: no check before the open
  unchecked.error = EACCES;
  // With checked false there is no advice, even though error is EACCES.
  QTest::newRow("system without the check") << unchecked << "";
}

void PortAccessTest::advice() {
  QFETCH(Platform::DeviceAccess, access);
  QFETCH(QString, expected);
  QCOMPARE(PortDirectory::accessAdvice(QStringLiteral("/dev/ttyUSB0"), access), expected);
}

// The port file selects 1. setSystem swaps in a fake port list and a fake access check, so the
// dialog reads only what the lambdas return.
void PortAccessTest::dialogShowsTheAdviceForTheNumberedPort() {
  QTemporaryDir dir;
  const QString portFile = dir.filePath(QStringLiteral("CommPortNo.txt"));
  QFile file(portFile);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("1\r\n");
  file.close();

  frmComsetup dialog(portFile, QString(), [] {});
  QStringList asked;
  frmComsetup::System system;
  system.ports = [] {
    return QList<PortDirectory::Port>{{1, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")},
                                      {2, QStringLiteral("/dev/ttyS0"), QString()}};
  };
  // Records each device it is asked about, so the test can see which ports actually get checked.
  system.access = [&asked](const QString& device) {
    asked << device;
    return device == QLatin1String("/dev/ttyUSB0") ? refused("dialout", "alice")
                                                   : refused("dialout", "alice", false, false, true, 0);
  };
  dialog.setSystem(system);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));

  auto* device = dialog.findChild<QLabel*>(QStringLiteral("lblDevice"));
  auto* advice = dialog.findChild<QLabel*>(QStringLiteral("lblAccess"));
  auto* number = dialog.findChild<QComboBox*>(QStringLiteral("cmbComNumber"));
  QVERIFY(device && advice && number);
  QCOMPARE(int(dialog.PortNo()), 1);
  QCOMPARE(device->text(), QStringLiteral("COM1: /dev/ttyUSB0 (FT232R USB UART)"));
  // Only /dev/ttyUSB0 has been asked about, so the check runs for the selected port, not for every
  // listed port.
  QCOMPARE(asked, QStringList{"/dev/ttyUSB0"});
  QVERIFY(advice->isVisible());
  QCOMPARE(advice->text(), JoinDialout);
  QCOMPARE(advice->palette().color(QPalette::WindowText), Colors::toQColor(Colors::Red));
  // The dialog grows to hold all of the advice, below the buttons.
  QCOMPARE(dialog.width(), frmComsetup::Width);
  QVERIFY(dialog.height() > frmComsetup::Height);
  // The height is the advice's bottom edge, plus 1 because bottom() is inclusive, plus a 12-pixel
  // margin.
  QCOMPARE(dialog.height(), advice->geometry().bottom() + 1 + 12);
  QVERIFY(dialog.rect().contains(advice->geometry()));
  QVERIFY(advice->geometry().top() > dialog.findChild<QWidget*>(QStringLiteral("OKButton"))->geometry().bottom());
  // heightForWidth at the label's width must not exceed its height, so the wrapped advice is shown
  // in full.
  QVERIFY2(advice->heightForWidth(advice->width()) <= advice->height(),
           qPrintable(QString::number(advice->heightForWidth(advice->width()))));

  // A port this user may open: the advice goes, the dialog is its own size.
  number->setEditText(QStringLiteral("2"));
  QCOMPARE(device->text(), QStringLiteral("COM2: /dev/ttyS0"));
  QVERIFY(advice->isHidden());
  // Hiding the advice brings the dialog back to exactly Width by Height.
  QCOMPARE(dialog.size(), QSize(frmComsetup::Width, frmComsetup::Height));

  // A number with no port asks nothing.
  asked.clear();
  // 7 is not in the port list, so no access check runs and the device label says so.
  number->setEditText(QStringLiteral("7"));
  QCOMPARE(device->text(), QStringLiteral("COM7: no serial port with this number"));
  QVERIFY(asked.isEmpty());
  QVERIFY(advice->isHidden());

  // Going back to 1 shows the same advice again.
  number->setEditText(QStringLiteral("1"));
  QVERIFY(advice->isVisible());
  QCOMPARE(advice->text(), JoinDialout);
}

// A non-empty second constructor string is shown as the device label. No access check runs, the
// advice stays hidden and the dialog keeps its base size.
void PortAccessTest::dialogShowsNoAdviceForASimulatedLine() {
  QTemporaryDir dir;
  frmComsetup dialog(dir.filePath(QStringLiteral("CommPortNo.txt")), QStringLiteral("Simulated line in use."), [] {});
  frmComsetup::System system;
  bool asked = false;
  system.ports = [] { return QList<PortDirectory::Port>{{1, QStringLiteral("/dev/ttyUSB0"), QString()}}; };
  system.access = [&asked](const QString&) {
    asked = true;
    return refused("dialout", "alice");
  };
  dialog.setSystem(system);
  QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblDevice"))->text(), QStringLiteral("Simulated line in use."));
  QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("lblAccess"))->isHidden());
  QVERIFY(!asked);
  QCOMPARE(dialog.size(), QSize(frmComsetup::Width, frmComsetup::Height));
}

// Mode bits: 0660 gives the group read and write, 0640 read only and 0600 nothing, so only 0660
// counts as groupMayOpen.
void PortAccessTest::systemCheckReadsOwnerGroupAndMode_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("groupMayOpen");
  QTest::newRow("0660") << 0660 << true;
  QTest::newRow("0640") << 0640 << false;
  QTest::newRow("0600") << 0600 << false;
}

void PortAccessTest::systemCheckReadsOwnerGroupAndMode() {
  QFETCH(int, mode);
  QFETCH(bool, groupMayOpen);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ttyFAKE0"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  // The group serial devices have here when there is one, else any other
  // group than the user's own.
  const group* dialout = ::getgrnam("dialout");
  const gid_t gid = dialout ? dialout->gr_gid : ::getegid() + 1;
  // Giving the file to a group the user is not in requires root, which is how this suite runs.
  QVERIFY(::chown(QFile::encodeName(path).constData(), ::geteuid(), gid) == 0);
  QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);

  const Platform::DeviceAccess access = Platform::deviceAccess(path);
  const QFileInfo info(path);
  QVERIFY(access.checked);
  QCOMPARE(access.owner, info.owner());
  QCOMPARE(access.group, info.group());
  if (dialout) QCOMPARE(access.group, QStringLiteral("dialout"));
  QCOMPARE(access.groupMayOpen, groupMayOpen);
  QCOMPARE(access.user, info.owner());  // the file was made by who runs this
  // Root may open anything; otherwise the owner needs both read and write bits. All three modes
  // give the owner both (0660 & 0600, 0640 & 0600 and 0600 & 0600 all equal 0600), so every row
  // here expects 0.
  QCOMPARE(access.error, (::geteuid() == 0 || (mode & 0600) == 0600) ? 0 : EACCES);
  QCOMPARE(access.sessionHasGroup, false);

  // A path that does not exist is still checked and reports ENOENT. accessAdvice gives no text for
  // it, leaving the open to report the missing device.
  const Platform::DeviceAccess missing = Platform::deviceAccess(dir.filePath(QStringLiteral("ttyNONE")));
  QVERIFY(missing.checked);
  QCOMPARE(missing.error, ENOENT);
  QCOMPARE(PortDirectory::accessAdvice(QStringLiteral("/dev/ttyNONE"), missing), QString());
}

// Needs a full widget application, because the tests create dialogs.
QTEST_MAIN(PortAccessTest)
#include "tst_port_access.moc"
