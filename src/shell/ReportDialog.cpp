/*
 * Builds the form that asks who makes the service report. Name and site are prefilled from the
 * last report, while the journal file and journal line start empty with placeholders. A note names
 * the file that keeps the values, and OK and Cancel close the dialog. OK stays disabled until the
 * trimmed name is non-empty, and this is checked again on every edit. technician() returns all
 * four fields trimmed.
 */
#include "ReportDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ReportDialog::ReportDialog(const ServiceReport::Technician& last, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("reportDialog"));
  setWindowTitle(QString::fromLatin1(ServiceReport::Title));

  txtTechnician = new QLineEdit(last.name, this);
  txtTechnician->setObjectName(QStringLiteral("txtTechnician"));
  txtSite = new QLineEdit(last.site, this);
  txtSite->setObjectName(QStringLiteral("txtSite"));
  txtJournal = new QLineEdit(this);
  txtJournal->setObjectName(QStringLiteral("txtJournal"));
  txtJournal->setPlaceholderText(QStringLiteral("the status log of this computer"));
  txtJournalLine = new QLineEdit(this);
  txtJournalLine->setObjectName(QStringLiteral("txtJournalLine"));
  txtJournalLine->setPlaceholderText(QStringLiteral("its only line"));
  // Where the values come from, so that nobody wonders why the dialog
  // knows them.
  auto* note = new QLabel(QStringLiteral("Kept for the next report in %1 in the data folder.")
                              .arg(QLatin1String(ServiceReport::TechnicianFile)),
                          this);
  note->setObjectName(QStringLiteral("lblKept"));
  note->setWordWrap(true);
  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("buttons"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Technician's name:"), txtTechnician);
  form->addRow(QStringLiteral("Site:"), txtSite);
  form->addRow(QStringLiteral("History from journal:"), txtJournal);
  form->addRow(QStringLiteral("Line in the journal:"), txtJournalLine);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addWidget(buttons);
  setMinimumWidth(360);

  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  // A name made only of blanks counts as empty, matching the trimming in technician().
  const auto needName = [this, ok] { ok->setEnabled(!txtTechnician->text().trimmed().isEmpty()); };
  connect(txtTechnician, &QLineEdit::textChanged, this, needName);
  // Called once by hand: the initial text was set before the connection, so a first-time empty
  // name disables OK at once.
  needName();
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Typing replaces what the last report said; Tab keeps it.
  txtTechnician->setFocus();
  txtTechnician->selectAll();
}

ServiceReport::Technician ReportDialog::technician() const {
  // Aggregate initialisation fills Technician's fields in declaration order, so this list follows
  // that order: name, site, journal, journal line.
  return {txtTechnician->text().trimmed(), txtSite->text().trimmed(), txtJournal->text().trimmed(),
          txtJournalLine->text().trimmed()};
}
