#pragma once

#include "LineCheck.h"
#include "commands/SetupCopy.h"
#include "common/Parameters.h"
#include "detector/DetectorRequest.h"
#include "app/CommandLine.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <optional>

class DetectorLine;
class LineSetup;

// flamedesk-cli: one command to the detectors of a line, without a window.
// The options are the program's own (the same line, data folder and
// simulated detectors); each command asks the line's detector once for its
// status and then makes its request, as whole exchanges.
//
// run() takes the arguments and writes the result to out and, when
// something went wrong, one line to err; its return value is the exit
// status.
class CliRunner : public QObject {
  Q_OBJECT

 public:
  enum ExitCode {
    Done = 0,
    Refused = 1,     // the detector or the command refused, or a read-back differed
    Usage = 2,       // bad options, command or file
    NoAnswer = 3,    // nobody answered
    PortFailed = 4,  // the line could not be opened
    Differs = 5,     // check: the line is not as listed, or a detector is not normal
    Stopped = 130,   // Ctrl+C or SIGTERM, as a shell reports SIGINT
  };

  static constexpr const char* Name = "flamedesk-cli";

  // defaultDataDir: the data folder without --data-dir.
  CliRunner(QTextStream& out, QTextStream& err, QString defaultDataDir, QObject* parent = nullptr);
  ~CliRunner() override;

  // arguments as QCoreApplication::arguments() gives them, the program
  // first.
  int run(const QStringList& arguments);

  // A scan tells on err where it has got to, on one line it rewrites
  // (for a terminal).
  void setShowProgress(bool on) { showProgress_ = on; }

  // Ends a running scan (what was found is printed), a check, or the wait
  // for a BIT's end, or refuses to start one. The executable ends every
  // other command at once (see stopsByItself).
  void stop();

  // The line's simulated detectors and their bus with --simulate, for the
  // tests; null before the line was opened.
  const LineSetup* lineSetup() const { return lineSetup_.get(); }

  static QString helpText(const QString& dataDir);
  static QString versionText();

 signals:
  // Every frame put on the line, for the tests.
  void frameSent(const QByteArray& frame);
  // The line is open and the command about to start.
  void lineReady();
  // From now on the command ends by itself at stop() (a scan, a BIT being
  // followed), or no longer does; elsewhere a stop request ends the process.
  void stopsByItself(bool on);

 private:
  struct Command;
  struct StopsByItself;
  int usage(const QString& why);
  int fail(int code, const QString& why);
  // A line on err that is no error: the command goes on.
  void note(const QString& text);
  std::optional<int> openLine(const CommandLine::Options& options);
  int dispatch(const Command& command);

  // One status request to address. False when no status reply came.
  bool poll(uint8_t address);
  int noAnswer(uint8_t address, const DetectorResult& result);
  // After a request failed: Refused for an exception reply or a valid reply
  // that is not the one wanted, else NoAnswer.
  static int troubleCode(const DetectorResult& result);

  int status(uint8_t address);
  int scan(int first, int last);
  // The line's scan over first..last, telling its progress. reached: the
  // address asked last.
  DetectorResult runScan(int first, int last, int* reached);
  int versions(uint8_t address);
  int bit(uint8_t address);
  int setupGet(uint8_t address);
  int setupSet(uint8_t address, const SetupCopy::File& copy);
  int address(uint8_t from, uint8_t to);
  int check(const LineCheck::LineList& list, const QString& file);

  void printFields(const QList<std::pair<QString, QString>>& fields);
  void printJson(const QJsonObject& object);

  QTextStream& out_;
  QTextStream& err_;
  QString defaultDataDir_;
  bool json_ = false;
  bool showProgress_ = false;
  bool stopRequested_ = false;
  // The data folder's file names.
  Parameters params_;
  std::unique_ptr<LineSetup> lineSetup_;
  std::unique_ptr<DetectorLine> line_;
  // The last status request's result.
  DetectorResult polled_;
  bool scanning_ = false;
};
