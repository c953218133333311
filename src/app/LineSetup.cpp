/*
 * Decides once, from the parsed options, which line the program talks on and with which line
 * settings. fromOptions loads LineSettings.ini from the data folder, lays --reply-end and
 * --direction over it, and for --simulate loads the scenario's bus or the default one. createLine
 * then builds a new, unopened line each time it is called: a simulated line served by that bus, or
 * a serial line on the --port device or the numbered port.
 */
#include "LineSetup.h"

#include "link/PortDirectory.h"
#include "link/QtSerialLine.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"

#include <QFileInfo>

// Defined here rather than in the header, where DetectorBus is only declared, because unique_ptr
// needs the complete type to delete it.
LineSetup::~LineSetup() = default;

std::unique_ptr<LineSetup> LineSetup::fromOptions(const CommandLine::Options& options, QString* error) {
  std::unique_ptr<LineSetup> setup(new LineSetup);
  setup->device_ = options.port;
  setup->dataDir_ = options.dataDir;
  if (!options.dataDir.isEmpty()) {
    LineSettings::Loaded loaded = LineSettings::load(options.dataDir);
    setup->lineSettings_ = loaded.settings;
    setup->lineSettingsMessage_ = loaded.message;
  }
  setup->replyEndOverride_ = options.replyEnd;
  setup->directionOverride_ = options.direction;
  // The overrides are laid even when no data folder was given, over default-constructed settings.
  setup->lineSettings_ = setup->withOverrides(setup->lineSettings_);
  if (options.simulate) {
    setup->scenario_ = options.scenario;
    QString reason;
    // When this fails, the reason is given prefixed with the scenario's file name.
    setup->bus_ = options.scenario.isEmpty() ? Scenario::defaultBus() : Scenario::load(options.scenario, &reason);
    if (!setup->bus_) {
      if (error) *error = QStringLiteral("%1: %2").arg(options.scenario, reason);
      return nullptr;
    }
  }
  return setup;
}

LineSettings LineSetup::withOverrides(LineSettings fromFile) const {
  // The parser has checked the values already.
  fromFile.applyOverrides(replyEndOverride_, directionOverride_);
  return fromFile;
}

QString LineSetup::dialogNote() const {
  if (bus_) {
    return scenario_.isEmpty()
               ? QStringLiteral("Simulated line in use: one detector answers at address 1.")
               : QStringLiteral("Simulated line in use: detectors of %1.").arg(QFileInfo(scenario_).fileName());
  }
  if (!device_.isEmpty()) return QStringLiteral("Device in use: %1 (given with --port).").arg(device_);
  return {};
}

std::unique_ptr<SerialLine> LineSetup::createLine(int portNo) const {
  if (bus_) {
    auto line = std::make_unique<SimulatedLine>(bus_.get());
    bus_->serveOn(*line);
    // The simulated converter is the kind the line settings name, as saved
    // now (the Line... dialog may have changed them since the start).
    const LineSettings settings =
        dataDir_.isEmpty() ? lineSettings_ : withOverrides(LineSettings::load(dataDir_).settings);
    line->setAutomaticConverter(settings.direction == LineSettings::Direction::Converter);
    return line;
  }
  // A --port device wins, and portNo is then not used.
  return std::make_unique<QtSerialLine>(device_.isEmpty() ? PortDirectory::deviceForNumber(portNo) : device_);
}
