// Saves pictures of the setup window (a QF VA, a QF VN and a QD family) and
// the new-address dialog, as they open, into the folder named on the
// command line. Run under a real display server (xvfb-run) to see the
// platform's own drawing:
//   xvfb-run -a bin/shoot_command_windows docs/screenshots

#include "FakeMainWindow.h"
#include "commands/AddressChange.h"
#include "commands/SetupTable.h"
#include "commands/ui/frmNewAddr.h"
#include "commands/ui/frmSetup.h"
#include "link/Communication.h"
#include "monitoring/ModelTable.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>

namespace {

bool save(QWidget* window, const QString& path) {
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return false;
  QTest::qWait(200);
  const bool ok = window->grab().save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(dir);

  Parameters params;
  Communication comm;
  FakeMainWindow view;
  SetupTable table(params, comm, view);
  AddressChange change(params, comm, view);

  struct Shot {
    const char* file;
    int modelCode;
    double serialNo;
    SetupRecord record;
  };
  // A VA-4 with latch, automatic BIT and sensitivity 45, delay 3, AUTO 10;
  // a VN-4 at 60 with bits 3 and 4 set (hidden for the VN); a QD WC.
  const Shot shots[] = {
      {"setup-qf-va.png", ModelTable::VA + 3 * 256, 12345, {0x45, 0x20, 1, 10}},
      {"setup-qf-vn.png", ModelTable::VN + 3 * 256, 23456, {0x58, 0x40, 2, 25}},
      {"setup-qd-wc.png", ModelTable::WC, 34567, {0x85, 0x10, 0, 0}},
  };
  bool ok = true;
  for (const Shot& s : shots) {
    const SetupWindowState state = SetupCodec::FillSetupWindow(
        s.record, s.modelCode, s.serialNo, "1", ModelTable::name(s.modelCode), QString::number(s.serialNo));
    auto* w = new frmSetup(table, state);
    ok = save(w, dir + '/' + s.file) && ok;
    w->close();
  }
  view.address = "12";
  auto* d = new frmNewAddr(change);
  ok = save(d, dir + "/new-address.png") && ok;
  d->close();
  return ok ? 0 : 1;
}
