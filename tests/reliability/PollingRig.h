#pragma once

#include "CheckingWindow.h"
#include "WireWitness.h"
#include "commands/FirmwareVersions.h"
#include "commands/ManualBit.h"
#include "commands/SetupTable.h"
#include "common/EventWait.h"
#include "common/TextFile.h"
#include "link/CommTuning.h"
#include "link/Communication.h"
#include "link/LineKeeper.h"
#include "link/SimulatedLine.h"
#include "logging/DetectorLog.h"
#include "monitoring/NetFile.h"
#include "monitoring/StatusPoller.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

// A line of simulated detectors (a scenario in JSON, faults included) at
// the far end of the in-process wire, watched by a WireWitness, and the
// program's own polling loop, commands and log in front of a
// CheckingWindow, wired the way the main window wires them. Everything in
// it reads the current time source: on the virtual clock a cycle costs no
// real time.
struct PollingRig {
  static std::unique_ptr<DetectorBus> busFrom(const QByteArray& json) {
    QString error;
    auto bus = Scenario::parse(json, &error);
    if (!bus) qFatal("scenario: %s", qPrintable(error));
    return bus;
  }

  QTemporaryDir dir;
  std::unique_ptr<DetectorBus> bus;
  WireWitness witness{*bus};
  SimulatedLine line;
  Communication comm{&line};
  Parameters params;
  CommTuning tuning{params, comm};
  CheckingWindow window{comm, &witness};
  StatusPoller poller{params, comm, tuning, window};
  DetectorLog log{params, comm, window};
  FirmwareVersions versions{params, comm, window};
  ManualBit bit{params, comm, window};
  SetupTable setup{params, comm, window};
  LineKeeper keeper{&line};
  QSignalSpy cycles{&poller, &StatusPoller::cycleFinished};

  // models: what lblDetType must show for the detector at each address.
  PollingRig(const QByteArray& scenario, const QHash<uint8_t, QString>& models) : bus(busFrom(scenario)) {
    params.dataDir = dir.path();
    witness.serveOn(line);
    line.open();
    for (const auto& d : bus->detectors()) {
      const DetectorModel::Settings& s = d->settings();
      DetectorTruth t;
      t.modelCode = d->modelCode();
      t.serialNo = s.serialNumber;
      t.model = models.value(d->address());
      t.longLayout = s.layout == ReplyLayout::Long;
      const QList<StatusStep> script = s.statusScript.isEmpty() ? QList<StatusStep>{StatusStep{}} : s.statusScript;
      for (const QList<StatusStep>& steps : {script, s.bitSteps})
        for (const StatusStep& step : steps)
          t.statuses << QString(QLatin1Char(step.status.letter)) + QString::number(step.status.number);
      t.versions << QString::fromLatin1(s.primaryVersion);
      t.versions << QString::fromLatin1(s.secondaryVersion).leftJustified(t.longLayout ? 18 : 20, ' ');
      t.setup = s.setup;
      window.addDetector(d->address(), t);
    }
    QObject::connect(&poller, &StatusPoller::cycleFinished, &poller, [this](bool success) {
      window.cycleEnded(success, params.DetAddr);
      // A wait for cycles ends on the cycle that completes it.
      EventWait::wakeAll();
    });
    QObject::connect(&poller, &StatusPoller::logRecordDue, &log, &DetectorLog::WriteLogRecord);
    QObject::connect(&setup, &SetupTable::setupWindowRequested, &setup, [this](const SetupWindowState& state) {
      window.setupWindowOpened(state);
      setup.Form_Unload();
    });
  }

  // Network mode over these addresses.
  void networkOf(const QList<int>& addresses) {
    QStringList lines = NetFile::defaultLines();
    lines[0] = QStringLiteral("1");
    for (int a : addresses) lines[a] = QStringLiteral("1");
    TextFile::writeLines(params.filePath(DataFiles::NetFile), lines);
  }

  // Waits for n more cycles (a cycle takes 1.2 s at most, more while a
  // command holds it); returns their outcomes.
  QList<bool> run(int n, int slackMs = 3000) {
    const int start = cycles.count();
    EventWait::forMs(n * 1300.0 + slackMs, [&] { return cycles.count() >= start + n; });
    QList<bool> out;
    for (int i = start; i < cycles.count() && i < start + n; ++i) out << cycles.at(i).at(0).toBool();
    return out;
  }

  QList<bool> outcomes() const {
    QList<bool> out;
    for (const auto& c : cycles) out << c.at(0).toBool();
    return out;
  }

  QByteArray logFile() const {
    QFile f(log.logPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};
