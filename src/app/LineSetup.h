#pragma once

#include "CommandLine.h"
#include "link/LineSettings.h"

#include <QString>
#include <memory>

class DetectorBus;
class SerialLine;

// Which line the program talks on: the simulated detectors of --simulate,
// the device given with --port, or the port the operator numbered in the
// COM dialog.
class LineSetup {
 public:
  ~LineSetup();

  // Null with the reason in error when the scenario file of --simulate FILE
  // cannot be used.
  static std::unique_ptr<LineSetup> fromOptions(const CommandLine::Options& options, QString* error);

  // What the COM dialog shows beside the number when the number does not
  // decide the line; empty when it does.
  QString dialogNote() const;

  // A new line, not yet opened: the simulated one, the device given, or the
  // device the number stands for on this system (one that cannot be opened
  // when there is none).
  std::unique_ptr<SerialLine> createLine(int portNo) const;

  // LineSettings.ini of the data folder with --reply-end and --direction
  // laid over it, and what the operator is to be told about the file
  // (empty when nothing).
  const LineSettings& lineSettings() const { return lineSettings_; }
  const QString& lineSettingsMessage() const { return lineSettingsMessage_; }
  // Settings saved during the run (the COM dialog's "Line..."), with the
  // command line's values laid over them.
  LineSettings withOverrides(LineSettings fromFile) const;

  bool simulated() const { return bus_ != nullptr; }
  DetectorBus* bus() const { return bus_.get(); }

 private:
  LineSetup() = default;

  QString device_;
  QString dataDir_;
  QString scenario_;
  std::unique_ptr<DetectorBus> bus_;
  LineSettings lineSettings_;
  QString lineSettingsMessage_;
  QString replyEndOverride_;
  QString directionOverride_;
};
