#pragma once

#include "commands/DetectorSurvey.h"
#include "common/MessageStyle.h"
#include "commands/LineScan.h"
#include "commands/ui/LineScanWindow.h"
#include "report/BitRun.h"
#include "report/ServiceReport.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>

class AddressChange;
class CommandView;
class Communication;
class DetectorLine;
class QPrinter;
class QWidget;
struct Parameters;

// The work on the whole line that the main window's keys start: the line
// scan (F5) and the service report (F7, and the scan window's button for
// the whole line). It keeps one scan window at a time; the window takes
// the main window's place while it is open.
class LineWork : public QObject {
  Q_OBJECT

 public:
  // Yes and No with a question icon.
  static constexpr int MsgYesNoQuestion = MessageStyle::YesNo | MessageStyle::Question;

  LineWork(Parameters& params, Communication& comm, DetectorLine& line, CommandView& view, QWidget* windowParent);

  // F5: opens "Line Scan", which scans at once the first time; later it
  // shows the last list and checks again, alone, the addresses an address
  // change has touched since. Nothing while a version read runs; a window
  // already open comes to the front.
  void openLineScan();

  // The new-address dialog's logic: it learns the last scan's verdict
  // (a conflict refuses the change), and the addresses it changes are
  // checked again at the next F5.
  void followAddressChanges(AddressChange& change);

  // F7: the service report of the detector at the main window's address.
  void writeReport();
  // The scan window's button: the report of the addresses the scan listed,
  // each asked again.
  void writeLineReport(const QList<ScanEntry>& entries);
  // The detector confirmed a BIT (the main window shows "BIT is
  // performed!"): the report tells when, and what the detector's status
  // said of the test afterwards.
  void bitConfirmed(const QString& addressText);
  // The polling loop showed a status of the detector at address.
  void statusShown(uint8_t address, const std::array<uint8_t, 2>& pair);
  // When each address last confirmed a BIT in this run.
  QMap<uint8_t, QDateTime> bitTimes() const;

  // How the report asks the operator (by default the report dialog, offered
  // as ServiceTechnician.txt in the data folder holds the last answer, and
  // a file dialog); tests may answer without dialogs.
  using AskTechnician = std::function<std::optional<ServiceReport::Technician>()>;
  using ChooseFile = std::function<QString(const QString& suggested)>;
  using PrintDialog = std::function<bool(QPrinter& printer)>;
  void setAskTechnician(AskTechnician f) { askTechnician_ = std::move(f); }
  void setChooseReportFile(ChooseFile f) { chooseFile_ = std::move(f); }
  void setPrintDialog(PrintDialog f) { printDialog_ = std::move(f); }

  LineScan& scan() { return scan_; }
  LineScanWindow* scanWindow() const { return scanWindow_; }

 signals:
  void reportWritten(const QString& path);

 private:
  void report(const std::function<QList<SurveyedDetector>()>& collect, const QList<uint8_t>& conflicts);
  QWidget* dialogParent() const;

  Parameters& params_;
  Communication& comm_;
  // The report asks each detector by survey requests.
  DetectorLine& line_;
  CommandView& view_;
  QPointer<QWidget> windowParent_;
  LineScan scan_;
  QPointer<LineScanWindow> scanWindow_;
  // Addresses changed since the scan window was last open.
  QList<uint8_t> toCheck_;
  QMap<uint8_t, BitRun> bitRuns_;
  AskTechnician askTechnician_;
  ChooseFile chooseFile_;
  PrintDialog printDialog_;
};
