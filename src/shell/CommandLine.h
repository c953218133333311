#pragma once

#include <QString>
#include <QStringList>

// The program's options:
//   --port DEVICE      open this device path instead of a COM number
//   --simulate [FILE]  the built-in simulated line, with the detectors of a
//                      scenario file or one detector answering at address 1
//   --data-dir DIR     where CommPortNo.txt, CommTune.txt, NetFile.txt and
//                      the log live (default: the executable's folder)
//   --help, --version
class CommandLine {
 public:
  static constexpr int UsageExitCode = 2;

  struct Options {
    QString port;
    bool simulate = false;
    QString scenario;  // empty: the built-in single detector
    QString dataDir;   // absolute
  };

  enum class Action { Run, ShowHelp, ShowVersion, Fail };

  struct Result {
    Action action = Action::Run;
    Options options;
    QString error;  // for Fail, one line for the operator
  };

  // arguments as QCoreApplication::arguments() gives them, the program
  // first. Relative paths are taken from the current folder.
  static Result parse(const QStringList& arguments, const QString& defaultDataDir);

  static QString helpText();
  // "flamedesk 1.0" and a line feed.
  static QString versionText();
};
