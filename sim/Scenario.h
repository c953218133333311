#pragma once

#include "DetectorBus.h"
#include "SimClock.h"

#include <QByteArray>
#include <QString>
#include <memory>

// Scenario files: a line of simulated detectors with their faults, written
// in JSON (the format is described in sim/README.md). `flamedesk-sim
// --scenario FILE` and the program's `--simulate FILE` read the same files.
namespace Scenario {

// Null, with the reason in error, for a file that cannot be read or does
// not describe a line: a syntax error gives its line and column, a wrong
// field its path ("detectors[1].family: ...").
std::unique_ptr<DetectorBus> load(const QString& jsonPath, QString* error, SimClock clock = {});

// The same from the text of a file.
std::unique_ptr<DetectorBus> parse(const QByteArray& json, QString* error, SimClock clock = {});

// One QF VA-1 (model code 144) at address 1 that reports "N" 0 and answers
// every request: the line the program simulates when no file is given.
std::unique_ptr<DetectorBus> defaultBus(SimClock clock = {});

// A family byte from its number or its name ("QF VA", "VA", "QD WC").
std::optional<uint8_t> familyFromName(const QString& name);

}  // namespace Scenario
