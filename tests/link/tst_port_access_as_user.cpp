// The system's own refusal: a device that the user running the program may
// not open. The suite runs as root, whom nothing refuses, so a small probe
// (port_access_probe) is run as the user nobody through setpriv; it prints
// what the COM dialog would say and what the line's open reports. Real
// world: another process and the system's users and groups (realtime).

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class PortAccessAsUserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void refusedDeviceIsExplained_data();
  void refusedDeviceIsExplained();

 private:
  QTemporaryDir work_;
  QString probe_;
  QString setpriv_;
  gid_t dialout_ = 0;
  QString user_;
};

void PortAccessAsUserTest::initTestCase() {
  if (::geteuid() != 0) QSKIP("needs root to run the probe as another user");
  setpriv_ = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  QVERIFY2(!setpriv_.isEmpty(), "setpriv (util-linux) is missing");
  const group* g = ::getgrnam("dialout");
  QVERIFY2(g, "no group dialout on this system");
  dialout_ = g->gr_gid;
  const passwd* nobody = ::getpwnam("nobody");
  QVERIFY2(nobody, "no user nobody on this system");
  user_ = QString::fromLocal8Bit(nobody->pw_name);
  // nobody may not be allowed into the build folder; a copy of the probe
  // in a folder open to all is reachable wherever the build is.
  QVERIFY(::chmod(QFile::encodeName(work_.path()).constData(), 0755) == 0);
  probe_ = work_.filePath(QStringLiteral("port_access_probe"));
  QVERIFY(QFile::copy(QStringLiteral(PORT_ACCESS_PROBE), probe_));
}

void PortAccessAsUserTest::refusedDeviceIsExplained_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("withDialout");  // the probe runs with the group dialout
  QTest::addColumn<QString>("expected");  // %1: the device, %2: the user
  const QString join = QStringLiteral(
      "You may not open %1 (permission denied). It belongs to the group dialout, whose members may open it. Ask for "
      "membership (sudo usermod -aG dialout %2), then log out and in again.");
  const QString onlyRoot = QStringLiteral(
      "You may not open %1 (permission denied). Only root may open it: ask the administrator to give the device to "
      "a group of yours, then log out and in again.");
  QTest::newRow("root:dialout 0660, not a member") << 0660 << false << join;
  QTest::newRow("root:dialout 0600, not a member") << 0600 << false << onlyRoot;
  QTest::newRow("root:dialout 0600, member") << 0600 << true << onlyRoot;
  QTest::newRow("root:dialout 0660, member") << 0660 << true << QString();
}

void PortAccessAsUserTest::refusedDeviceIsExplained() {
  QFETCH(int, mode);
  QFETCH(bool, withDialout);
  QFETCH(QString, expected);

  QTemporaryDir dir;
  QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
  const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
  QFile file(device);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  QVERIFY(::chown(QFile::encodeName(device).constData(), 0, dialout_) == 0);
  QVERIFY(::chmod(QFile::encodeName(device).constData(), mode_t(mode)) == 0);

  QStringList args{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup")};
  args << (withDialout ? QStringLiteral("--groups=%1").arg(dialout_) : QStringLiteral("--clear-groups"));
  args << probe_ << device;
  QProcess probe;
  probe.start(setpriv_, args);
  QVERIFY(probe.waitForFinished(10000));
  const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput());
  QVERIFY2(probe.exitCode() == 0, qPrintable(out + probe.readAllStandardError()));
  const QString advice = expected.isEmpty() ? QString() : expected.arg(device, user_);
  QCOMPARE(out.section('\n', 0, 0), QStringLiteral("dialog: ") + advice);
  // The line's open says the same instead of the system's short reason.
  // (A file that may be opened is no serial port: its open fails for
  // another reason, which is the system's own.)
  if (!advice.isEmpty())
    QCOMPARE(out.section('\n', 1, 1), QStringLiteral("open: ") + advice);
  else
    QVERIFY2(!out.section('\n', 1, 1).contains(QLatin1String("permission denied")), qPrintable(out));
}

QTEST_GUILESS_MAIN(PortAccessAsUserTest)
#include "tst_port_access_as_user.moc"
