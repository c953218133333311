#pragma once

#include "common/EventWait.h"
#include "link/SimulatedLine.h"
#include "monitoring/StatusPoller.h"
#include "shell/frmMain.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include <QTemporaryDir>
#include <memory>

// The real main window on the in-process simulated line, with the
// detectors of a scenario (the simulator's JSON) and a data folder of its
// own. A wait of the test looks at its condition again after every poll.
struct MainWindowRig {
  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus;
  std::unique_ptr<SimulatedLine> line;
  Communication comm;
  Parameters params;
  std::unique_ptr<frmMain> window;

  explicit MainWindowRig(const QByteArray& scenario) {
    QString error;
    bus = Scenario::parse(scenario, &error);
    if (!bus) qFatal("%s", qPrintable(error));
    params.dataDir = dir.path();
    line = std::make_unique<SimulatedLine>(bus.get());
    bus->serveOn(*line);
    comm.setLine(line.get());
    window = std::make_unique<frmMain>(params, comm, [](int) {});
    QObject::connect(&window->poller(), &StatusPoller::cycleFinished, [] { EventWait::wakeAll(); });
  }
  ~MainWindowRig() {
    window.reset();
    comm.setLine(nullptr);
  }
};
