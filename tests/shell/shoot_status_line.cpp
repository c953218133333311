// Saves pictures of the main window with its status line in each of its
// states (time-out, failing checks, port lost, port back, tuned, tuning hint)
// into the folder named on the command line. The program runs on the
// simulated line and a virtual clock, so each state is reached exactly.
//   xvfb-run -a bin/shoot_status_line docs/screenshots

#include "common/ClockTimer.h"
#include "common/EventWait.h"
#include "common/VirtualClock.h"
#include "link/Communication.h"
#include "link/SimulatedLine.h"
#include "shell/ProgramFonts.h"
#include "shell/frmMain.h"
#include "sim/Scenario.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <functional>

namespace {

// Each picture gets its own data folder, scenario bus, line, communication and window, so no state
// carries over from one picture to the next.
bool shoot(const QString& dir, const QString& name, const char* scenario,
           const std::function<void(frmMain&, SimulatedLine&)>& act, const QString& waitFor) {
  QTemporaryDir data;
  Parameters params;
  params.dataDir = data.path();
  QString error;
  auto bus = Scenario::parse(scenario, &error);
  if (!bus) {
    std::printf("FAILED %s: %s\n", qPrintable(name), qPrintable(error));
    return false;
  }
  SimulatedLine line(bus.get());
  // The bus is set to answer on the line before Communication starts using that line.
  bus->serveOn(line);
  Communication comm(&line);
  bool ok = false;
  {
    // The window lives in an inner block, so it is destroyed before the line is detached from
    // comm.
    frmMain window(params, comm, [](int) {});
    // If loading fails, this returns without printing a saved or FAILED line for the picture.
    if (!window.Form_Load()) return false;
    QTest::qWaitForWindowExposed(&window);
    // Waits until the link reads "Good" before acting, so each act starts from a working
    // connection; a time-out here is not checked.
    EventWait::forMs(3000, [&] { return window.lblCom->text() == QLatin1String("Good"); });
    act(window, line);
    // The long limit costs little, since the clock is virtual.
    EventWait::forMs(60000, [&] { return window.statusLine->text().contains(waitFor); });
    const QString path = dir + "/main-window-status-" + name + ".png";
    // The text is checked again because the wait above can end on its time-out without a match.
    ok = window.statusLine->text().contains(waitFor) && window.grab().save(path);
    std::printf("%s %s  [%s]\n", ok ? "saved" : "FAILED", qPrintable(path), qPrintable(window.statusLine->text()));
  }
  // Detaches the line from comm before the locals are destroyed.
  comm.setLine(nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ProgramFonts::apply();
  // Created before any window, so the timers and waits below run on virtual time.
  VirtualClock clock;
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(dir);
  const char* one = R"({"detectors": [{"address": 1, "family": 144, "serial": 20417}]})";
  bool ok = true;
  ok &= shoot(dir, "timeout", one, [](frmMain& w, SimulatedLine&) { w.cmdUp->click(); }, "No reply");
  ok &= shoot(dir, "badcheck",
              R"({"detectors": [{"address": 1, "family": 144}], "faults": [{"type": "badCrc", "every": 1}]})",
              [](frmMain&, SimulatedLine&) {}, "two detectors");
  ok &= shoot(dir, "port-lost", one, [](frmMain&, SimulatedLine& line) { line.unplug(); }, "lost");
  ok &= shoot(
      dir, "port-back", one,
      [](frmMain& w, SimulatedLine& line) {
        line.unplug();
        // Plugs the line back in 1200 ms after unplugging it, so the status line passes through
        // the lost state before it shows "back".
        ClockTimer::singleShot(1200, &w, [&line] { line.plugIn(); });
      },
      "back");
  ok &= shoot(dir, "tuned", one, [](frmMain& w, SimulatedLine&) { QTest::keyClick(&w, Qt::Key_F12); }, "tuned");
  // A scenario where some requests get no answer, which should lead the status line to a hint
  // naming F12.
  ok &= shoot(dir, "hint",
              R"({"detectors": [{"address": 1, "family": 144}], "faults": [{"type": "noAnswer", "every": 4}]})",
              [](frmMain&, SimulatedLine&) {}, "F12");
  return ok ? 0 : 1;
}
