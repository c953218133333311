// Saves a picture of the "Traffic" window into the folder named on the
// command line, after a few rounds on a line of three detectors, an empty
// address and a version read, on the virtual clock.
//   xvfb-run -a bin/shoot_traffic docs/screenshots

#include "TrafficLine.h"
#include "shell/ProgramFonts.h"
#include "tests/support/VirtualTime.h"
#include "traffic/ui/StatisticsModel.h"
#include "traffic/ui/TrafficTableModel.h"
#include "traffic/ui/TrafficWindow.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>

int main(int argc, char** argv) {
  VirtualTime::useIdleAwareDispatcher();
  QApplication app(argc, argv);
  VirtualClock clock;
  ProgramFonts::apply();
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(dir);

  TrafficLine l;
  l.add(3, 144, 1203, 20, 2);
  l.add(4, 144, 1204, 25);
  l.add(7, 144, 2007, 30);
  TrafficWindow window(l.comm);
  window.resize(980, 620);
  window.show();
  QTest::qWaitForWindowExposed(&window);
  for (int round = 0; round < 6; ++round) {
    for (int address : {3, 4, 5, 7}) l.ask(address);
    if (round == 2) l.ask(4, Frames::CmdPrimaryVersion);
  }
  VirtualTime::run(StatisticsModel::RefreshMs + TrafficTableModel::BatchMs);
  window.frameModel().flush();
  QCoreApplication::processEvents();
  const QString path = dir + "/traffic.png";
  const bool saved = window.grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
  return saved ? 0 : 1;
}
