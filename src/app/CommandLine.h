#pragma once

#include <QString>
#include <QStringList>

// The program's options:
//   --port DEVICE      open this device path instead of a COM number
//   --simulate [FILE]  the built-in simulated line, with the detectors of a
//                      scenario file or one detector answering at address 1
//   --data-dir DIR     where CommPortNo.txt, CommTune.txt, NetFile.txt and
//                      the log live (default: defaultDataFolder())
//   --reply-end fixed|fast, --direction program|driver|converter
//                      the line settings of LineSettings.ini, for one run
//   --help, --version
class CommandLine {
 public:
  static constexpr int UsageExitCode = 2;
  // Beside an installed executable (in .../bin), the tree it was installed
  // in holds this folder (.../share/flamedesk).
  static constexpr const char* InstalledShareFolder = "../share/flamedesk";

  struct DataFolder {
    enum class Kind { BesideExecutable, UserFolder };
    Kind kind = Kind::BesideExecutable;
    QString path;  // absolute; may not exist yet
  };

  struct Options {
    QString port;
    bool simulate = false;
    QString scenario;  // empty: the built-in single detector
    QString dataDir;   // absolute
    // As given (validated); empty when not given: LineSettings.ini decides.
    QString replyEnd;
    QString direction;
  };

  enum class Action { Run, ShowHelp, ShowVersion, Fail };

  struct Result {
    Action action = Action::Run;
    Options options;
    QString error;  // for Fail, one line for the operator
  };

  // arguments as QCoreApplication::arguments() gives them, the program
  // first. Relative paths are taken from the current folder. For ShowHelp
  // the options hold the data folder that would be used.
  static Result parse(const QStringList& arguments, const QString& defaultDataDir);

  // The data folder without --data-dir. Beside the executable when its
  // folder can be written (a build folder, a portable copy). An installed
  // program's folder is shared by every user and, except for root, cannot
  // be written: its files then live in the user's application data folder
  // (QStandardPaths::AppDataLocation, ~/.local/share/flamedesk), which the
  // first start creates; nothing is copied there. An executable in the bin
  // folder of an installed tree counts as installed even when root runs
  // it, so that no settings file ever lands in /usr/bin.
  static DataFolder defaultDataFolder(const QString& executableDir);

  // The options; with a data folder, where the files are kept.
  static QString helpText(const QString& dataDir = QString());
  // "flamedesk 1.0" and a line feed.
  static QString versionText();
};
