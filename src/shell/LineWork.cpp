/*
 * Drives the whole-line work behind the main window: the line-scan window, the addresses to
 * recheck after address changes, the BIT confirmations with the statuses seen afterwards, and the
 * service report. Both report entry points hand report() a collector of survey results. report()
 * then asks for the technician, opens any named journal, asks for a file, collects, assembles and
 * writes the PDF, and offers printing. The three operator steps go through replaceable function
 * members that the constructor fills with dialogs. Those dialogs attach to the first visible
 * window of scan window and main window, else to the active window.
 */
#include "LineWork.h"

#include "ReportDialog.h"
#include "alarms/Journal.h"
#include "commands/AddressChange.h"
#include "commands/CommandView.h"
#include "common/NumberRules.h"
#include "common/Parameters.h"
#include "detector/DetectorLine.h"
#include "link/CommandScope.h"
#include "link/Communication.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <utility>

LineWork::LineWork(Parameters& params, Communication& comm, DetectorLine& line, CommandView& view,
                   QWidget* windowParent)
    : QObject(windowParent), params_(params), comm_(comm), line_(line), view_(view), windowParent_(windowParent), scan_(comm) {
  // By default the dialog is prefilled from the kept technician file, or with an empty Technician
  // when that cannot be loaded; Cancel yields nullopt, which stops the report.
  askTechnician_ = [this]() -> std::optional<ServiceReport::Technician> {
    const QString path = params_.filePath(QString::fromLatin1(ServiceReport::TechnicianFile));
    ReportDialog dialog(ServiceReport::loadTechnician(path).value_or(ServiceReport::Technician{}), dialogParent());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.technician();
  };
  chooseFile_ = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(dialogParent(), QStringLiteral("Save the service report"), suggested,
                                        QStringLiteral("PDF files (*.pdf)"));
  };
  printDialog_ = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, dialogParent());
    return dialog.exec() == QDialog::Accepted;
  };
}

QWidget* LineWork::dialogParent() const {
  // QPointer turns null once its window is deleted, so a destroyed scan window falls through to
  // the next choice.
  if (scanWindow_ && scanWindow_->isVisible()) return scanWindow_;
  if (windowParent_ && windowParent_->isVisible()) return windowParent_;
  return QApplication::activeWindow();
}

void LineWork::openLineScan() {
  if (params_.g_CmdBusy != 0) return;
  if (scanWindow_ && scanWindow_->isVisible()) {
    scanWindow_->raise();
    scanWindow_->activateWindow();
    return;
  }
  view_.hideMain();
  // A new window each time, while scan_ and its last list belong to LineWork and outlive it.
  scanWindow_ = new LineScanWindow(scan_, params_, comm_, view_, windowParent_.data());
  connect(scanWindow_, &LineScanWindow::reportRequested, this, &LineWork::writeLineReport);
  // std::exchange hands over the queued addresses and empties toCheck_, so each change is
  // rechecked at one opening only.
  scanWindow_->setAddressesToCheck(std::exchange(toCheck_, {}));
  scanWindow_->show();
}

void LineWork::followAddressChanges(AddressChange& change) {
  change.setLineScan(&scan_);
  connect(&change, &AddressChange::newAddressSent, this, [this](int from, int to) {
    // Without a list there is nothing to bring up to date.
    if (!scan_.hasRun()) return;
    // Both the old and the new address are queued, each only if inside the scan's range and not
    // already listed; a change from 3 to 7 queues 3 and 7 when both are in range.
    for (const int address : {from, to})
      if (address >= LineScan::FirstAddress && address <= LineScan::LastAddress &&
          !toCheck_.contains(static_cast<uint8_t>(address)))
        toCheck_ << static_cast<uint8_t>(address);
  });
}

void LineWork::bitConfirmed(const QString& addressText) {
  const auto address = NumberRules::addressByte(addressText);
  if (!address) return;
  // A later confirmation at the same address replaces the earlier run; both the TimeSource's
  // date-time and its now() are recorded.
  bitRuns_[*address] = BitRun(TimeSource::current().currentDateTime(), TimeSource::current().now());
}

QMap<uint8_t, QDateTime> LineWork::bitTimes() const {
  QMap<uint8_t, QDateTime> times;
  for (auto run = bitRuns_.begin(); run != bitRuns_.end(); ++run) times[run.key()] = run->startedAt();
  return times;
}

void LineWork::statusShown(uint8_t address, const std::array<uint8_t, 2>& pair) {
  const auto run = bitRuns_.find(address);
  // Statuses of an address with no confirmed BIT are ignored.
  if (run == bitRuns_.end()) return;
  run->statusSeen(pair, TimeSource::current().now(), TimeSource::current().currentDateTime());
}

void LineWork::writeReport() {
  const auto address = NumberRules::addressByte(view_.addressText());
  // Address 0 is refused along with text that does not parse.
  if (!address || *address == 0) return;
  report(
      [this, a = *address] {
        DetectorRequest request;
        request.kind = DetectorRequest::Kind::Survey;
        request.address = a;
        return QList<SurveyedDetector>{*line_.run(request).survey};
      },
      {});
}

void LineWork::writeLineReport(const QList<ScanEntry>& entries) {
  QList<uint8_t> conflicts;
  // Only entries the scan marked as conflicts go to the conflict list; every entry is still
  // surveyed.
  for (const ScanEntry& e : entries)
    if (e.kind == ScanEntry::Kind::Conflict) conflicts << e.address;
  report(
      [this, entries] {
        QList<SurveyedDetector> out;
        for (const ScanEntry& e : entries) {
          DetectorRequest request;
          request.kind = DetectorRequest::Kind::Survey;
          request.address = e.address;
          request.scanned = e;
          out << *line_.run(request).survey;
        }
        return out;
      },
      conflicts);
}

void LineWork::report(const std::function<QList<SurveyedDetector>()>& collect, const QList<uint8_t>& conflicts) {
  // Checked here as well as in openLineScan(), because both F7 and the scan window's button lead
  // here.
  if (params_.g_CmdBusy != 0) return;
  // Polling holds still from the first question to the last page; the
  // poll's reply in flight comes in first, so that the report's first
  // request is never answered together with it.
  const WholeExchange scope(comm_);
  const QString title = QString::fromLatin1(ServiceReport::Title);

  // Asked each time, offered as the last report gave them, and kept for
  // the next one in the data folder.
  const auto technician = askTechnician_();
  // Cancelling the technician dialog ends the report before anything is saved.
  if (!technician) return;
  QString keepError;
  // Failing to keep the technician is reported but does not stop the report.
  if (!ServiceReport::saveTechnician(params_.filePath(QString::fromLatin1(ServiceReport::TechnicianFile)), *technician,
                                     &keepError))
    view_.reportTrouble(QStringLiteral("Technician not remembered: ") + keepError);

  // A journal asked for must be read, or the report is not made: a report
  // that quietly took the status log instead would say something else
  // than was asked.
  std::unique_ptr<Alarms::JournalReader> journal;
  if (!technician->journal.isEmpty()) {
    QString why;
    journal = Alarms::JournalReader::open(technician->journal, &why);
    if (!journal) {
      view_.message(QStringLiteral("The journal %1 cannot be read: %2.").arg(technician->journal, why), title,
                    CommandView::MsgCritical);
      return;
    }
  }

  const QDateTime made = TimeSource::current().currentDateTime();
  // The suggested name comes from the report's timestamp and sits in the data folder; an empty
  // path means the file dialog was cancelled.
  const QString path = chooseFile_(params_.filePath(ServiceReport::suggestedFileName(made)));
  if (path.isEmpty()) return;

  // Detectors are asked only after every dialog is answered, so a cancel costs no line traffic.
  const QList<SurveyedDetector> detectors = collect();
  // The statuses just read are the latest word on a BIT; a test still not
  // over within its bounds is over, unseen.
  for (const SurveyedDetector& d : detectors)
    if (d.answered) statusShown(d.address, d.statusPair);
  // Runs after the fresh statuses are fed in, so they count before anything expires at the current
  // time.
  for (BitRun& run : bitRuns_) run.expireIfDue(TimeSource::current().now());
  QByteArray log;
  QFile logFile(params_.filePath(QString::fromLatin1(DataFiles::DetectorLog)));
  // A log that cannot be opened leaves log empty, and the report goes on without it.
  if (logFile.open(QIODevice::ReadOnly)) log = logFile.readAll();
  const QString port = comm_.line() ? comm_.line()->description() : QString();
  ServiceReport::Data data;
  if (journal) {
    Alarms::JournalReader::Filter filter;
    if (!technician->journalLine.isEmpty()) filter.line = technician->journalLine;
    QString why;
    const QList<Alarms::JournalEntry> entries = journal->query(filter, &why);
    // A query failure shows only as a non-empty why, since an empty entry list is a valid answer.
    if (!why.isEmpty()) {
      view_.message(QStringLiteral("The journal %1 cannot be read: %2.").arg(technician->journal, why), title,
                    CommandView::MsgCritical);
      return;
    }
    QString name = QFileInfo(technician->journal).fileName();
    if (!technician->journalLine.isEmpty()) name += QStringLiteral(", line ") + technician->journalLine;
    data = ServiceReport::assembleFromJournal(detectors, conflicts, entries, bitRuns_, made, port, *technician, name);
  } else {
    data = ServiceReport::assemble(detectors, conflicts, log, bitRuns_, made, port, *technician);
  }

  QString error;
  if (!ServiceReport::writePdf(data, path, &error)) {
    view_.message(QStringLiteral("The report could not be written to %1: %2.").arg(path, error), title,
                  CommandView::MsgCritical);
    return;
  }
  emit reportWritten(path);
  // Printing is offered only once the PDF is on disk; any answer but Yes ends here.
  if (view_.message(QStringLiteral("The report is saved in %1.\rPrint it now?").arg(path), title, MsgYesNoQuestion) !=
      CommandView::AnswerYes)
    return;
  QPrinter printer(QPrinter::HighResolution);
  // The same assembled data is rendered again for the printer; a cancelled print dialog prints
  // nothing.
  if (printDialog_(printer)) ServiceReport::render(data, printer);
}
