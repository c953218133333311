#pragma once

#include "BitRun.h"
#include "alarms/Journal.h"
#include "commands/DetectorSurvey.h"
#include "logging/StatusTimeline.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

class QPagedPaintDevice;

// The service report: what a technician leaves behind after working on a
// line. One page or more per run: the date, the port, who did the work and
// where, the detectors found with their status, a status timeline of the
// line, then each detector in detail (firmware, status, setup in words, the
// BIT confirmed in this run and what became of it, its records from the
// status log).
namespace ServiceReport {

inline constexpr const char* Title = "Service Report";
// Remembered in the data folder: the technician's name, then the site.
inline constexpr const char* TechnicianFile = "ServiceTechnician.txt";

struct Technician {
  QString name, site;
  // A gateway's journal whose status changes stand in for the status log,
  // and the line of it that is this one (empty: the journal's only line).
  // Not remembered: a report of another line need not take them.
  QString journal = {};
  QString journalLine = {};
};
std::optional<Technician> loadTechnician(const QString& path);
bool saveTechnician(const QString& path, const Technician& technician, QString* error = nullptr);

struct Detector {
  SurveyedDetector surveyed;
  bool conflict = false;                  // an address where detectors garble each other
  std::optional<BitRun> bit;              // the last BIT it confirmed in this run
  QList<StatusTimeline::Record> records;  // of its address, blank ones too
};

struct Data {
  QDateTime made;
  QString port;
  Technician technician;
  QList<Detector> detectors;
  StatusTimeline::Timeline timeline;  // of the detectors' addresses
  // The whole log's records, of every address, as the file holds them.
  int logRecords = 0, logBlank = 0, logUnreadable = 0;
  // Where the records come from when not the status log: "journal
  // journal.db" (a gateway's journal).
  QString historySource;
};

// Puts the pieces together: the log's records of each detector's address
// and the timeline over them, the BITs of this run by address.
Data assemble(const QList<SurveyedDetector>& detectors, const QList<uint8_t>& conflicts, const QByteArray& logBytes,
              const QMap<uint8_t, BitRun>& bits, const QDateTime& made, const QString& port,
              const Technician& technician);

// The same with each detector's history taken from a gateway's journal:
// its status changes, at the time the poll saw them (journalName names the
// file in the report).
Data assembleFromJournal(const QList<SurveyedDetector>& detectors, const QList<uint8_t>& conflicts,
                         const QList<Alarms::JournalEntry>& entries, const QMap<uint8_t, BitRun>& bits,
                         const QDateTime& made, const QString& port, const Technician& technician,
                         const QString& journalName);

// Draws the report onto a PDF writer or a printer, page by page; returns
// the number of pages.
int render(const Data& data, QPagedPaintDevice& device);

// A PDF file at path; false with the reason when it cannot be written.
bool writePdf(const Data& data, const QString& path, QString* error = nullptr);

// "service-report-2024-05-17-1403.pdf"
QString suggestedFileName(const QDateTime& made);

}  // namespace ServiceReport
