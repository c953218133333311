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
  QDialogButtonBox* buttons;
};
