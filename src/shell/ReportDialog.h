#pragma once

#include "report/ServiceReport.h"

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

// Who makes the service report and where, asked each time a report is
// made: a technician who works on another site, or hands the laptop to a
// colleague, sees what the last report said and can change it. The
// technician's name is needed; the site may stay empty.
class ReportDialog : public QDialog {
  Q_OBJECT

 public:
  // last: what the last report said (empty fields the first time).
  explicit ReportDialog(const ServiceReport::Technician& last, QWidget* parent = nullptr);

  // The fields as the operator left them, without leading and trailing
  // blanks.
  ServiceReport::Technician technician() const;

  QLineEdit* txtTechnician;
  QLineEdit* txtSite;
  // Optional: a gateway's journal (and its line) to take the detectors'
  // history from instead of this computer's status log.
  QLineEdit* txtJournal;
  QLineEdit* txtJournalLine;
  QDialogButtonBox* buttons;
};
