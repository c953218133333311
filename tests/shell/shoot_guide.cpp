// Saves the pictures the technician's guide (docs/user-guide.md) adds to
// docs/screenshots: the COM dialog telling a user who may not open the port
// what fixes it, and the About box naming the data folder in use.
//   QT_QPA_PLATFORM=offscreen bin/shoot_guide docs/screenshots

#include "common/Platform.h"
#include "link/PortDirectory.h"
#include "link/ui/frmComsetup.h"
#include "shell/ProgramFonts.h"
#include "shell/frmAbout.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstdio>

namespace {

bool save(QWidget* window, const QString& path) {
  QTest::qWaitForWindowExposed(window);
  const bool ok = window->grab().save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ProgramFonts::apply();
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);
  bool ok = true;

  // A technician who is not in dialout picks the USB converter.
  QTemporaryDir data;
  QFile portFile(data.filePath(QStringLiteral("CommPortNo.txt")));
  if (!portFile.open(QIODevice::WriteOnly)) return 1;
  portFile.write("1\r\n");
  portFile.close();
  frmComsetup dialog(portFile.fileName(), QString(), [] {});
  frmComsetup::System system;
  system.ports = [] {
    return QList<PortDirectory::Port>{{1, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")}};
  };
  system.access = [](const QString&) {
    Platform::DeviceAccess access;
    access.checked = true;
    access.error = EACCES;
    access.owner = QStringLiteral("root");
    access.group = QStringLiteral("dialout");
    access.groupMayOpen = true;
    access.user = QStringLiteral("technician");
    return access;
  };
  dialog.setSystem(system);
  dialog.show();
  ok &= save(&dialog, out + QStringLiteral("/com-setup-permission.png"));
  dialog.hide();

  QWidget mainWindow;
  mainWindow.resize(683, 393);
  QPointer<frmAbout> about;
  frmAbout::Show(about, &mainWindow, QStringLiteral("/home/technician/.local/share/flamedesk"));
  ok &= save(about, out + QStringLiteral("/about-box-data-folder.png"));
  about->close();
  return ok ? 0 : 1;
}
