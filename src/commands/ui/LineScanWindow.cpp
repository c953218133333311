/*
 * Hosts a LineScan in a dialog. The operator picks an address range and a wait time, runs the
 * scan, and sees progress and a table of answers kept in address order. From that table the
 * operator can check a row again, save it as CSV, ask for a service report, or choose a row as the
 * polled address. The scan and the checks run on the stack of a handler, so a close or a row
 * choice made meanwhile is kept in closeAfterScan_ or rowAfterScan_, the scan is stopped, and
 * workReturned carries out the request once the work returns. hold_ keeps polling held for as long
 * as the window lives, up to Form_Unload.
 */
#include "LineScanWindow.h"

#include "commands/CommandView.h"
#include "common/Parameters.h"
#include "link/Communication.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace {

// A conflict must stand out from the detectors around it.
const QColor ConflictBackground(255, 192, 192);

// QSpinBox clamps the starting value into min..max.
QSpinBox* spin(QWidget* parent, const char* name, int min, int max, int value) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QLatin1String(name));
  s->setRange(min, max);
  s->setValue(value);
  return s;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  // Enter belongs to the list: it takes the chosen address.
  b->setAutoDefault(false);
  return b;
}

// Rounds to the nearest whole second: 2600 ms gives "3".
QString secondsText(double ms) { return QString::number(std::lround(ms / 1000.0)); }

}  // namespace

LineScanWindow::LineScanWindow(LineScan& scan, Parameters& params, Communication& comm, CommandView& view,
                               QWidget* parent)
    : QDialog(parent), scan_(scan), params_(params), view_(view), hold_(std::make_unique<WholeExchange>(comm)) {
  setObjectName(QStringLiteral("lineScanWindow"));
  setWindowTitle(QStringLiteral("Line Scan"));
  // Closing deletes the window, so each opening builds it again from scan_'s settings and list.
  setAttribute(Qt::WA_DeleteOnClose);
  // It stands in for the hidden main window; closing it must not end the
  // program.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(980, 460);

  // The ranges are LineScan's limits; the starting values are the scan's last settings.
  firstAddress = spin(this, "firstAddress", LineScan::FirstAddress, LineScan::LastAddress, scan_.first());
  lastAddress = spin(this, "lastAddress", LineScan::FirstAddress, LineScan::LastAddress, scan_.last());
  waitMs = spin(this, "waitMs", LineScan::MinWaitMs, LineScan::MaxWaitMs, scan_.waitMs());
  waitMs->setSuffix(QStringLiteral(" ms"));
  waitMs->setToolTip(QStringLiteral("How long an address gets to answer after the RTS hold"));
  scanButton = button(this, "scanButton", QStringLiteral("Scan"));
  stopButton = button(this, "stopButton", QStringLiteral("Stop"));
  checkAgainButton = button(this, "checkAgainButton", QStringLiteral("Check again"));
  checkAgainButton->setToolTip(QStringLiteral("Ask the chosen address again, alone"));
  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("progress"));
  progress->setTextVisible(false);
  progressText = new QLabel(this);
  progressText->setObjectName(QStringLiteral("progressText"));

  // Eight columns, one for each text fillRow writes; the column constants index them.
  foundTable = new QTableWidget(0, 8, this);
  foundTable->setObjectName(QStringLiteral("foundTable"));
  foundTable->setHorizontalHeaderLabels(
      {QStringLiteral("Address"), QStringLiteral("Model"), QStringLiteral("Serial No."), QStringLiteral("Status"),
       QStringLiteral("Description"), QStringLiteral("Version"), QStringLiteral("Time"), QStringLiteral("Note")});
  foundTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  foundTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  foundTable->setSelectionMode(QAbstractItemView::SingleSelection);
  foundTable->verticalHeader()->hide();
  foundTable->horizontalHeader()->setStretchLastSection(true);
  foundTable->setColumnWidth(AddressColumn, 60);
  foundTable->setColumnWidth(ModelColumn, 100);
  foundTable->setColumnWidth(SerialColumn, 90);
  foundTable->setColumnWidth(StatusColumn, 50);
  foundTable->setColumnWidth(DescriptionColumn, 200);
  foundTable->setColumnWidth(VersionColumn, 140);
  foundTable->setColumnWidth(TimeColumn, 70);
  // A conflict's note is long: its row grows to show all of it.
  foundTable->setWordWrap(true);
  checkAgainAction = new QAction(QStringLiteral("Check again"), foundTable);
  checkAgainAction->setObjectName(QStringLiteral("checkAgainAction"));
  foundTable->addAction(checkAgainAction);
  // A right click offers Check again through the table's own actions.
  foundTable->setContextMenuPolicy(Qt::ActionsContextMenu);

  saveCsvButton = button(this, "saveCsvButton", QStringLiteral("Save CSV..."));
  reportButton = button(this, "reportButton", QStringLiteral("Service Report..."));
  closeButton = button(this, "closeButton", QStringLiteral("Close"));

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("First"), this));
  top->addWidget(firstAddress);
  top->addWidget(new QLabel(QStringLiteral("Last"), this));
  top->addWidget(lastAddress);
  top->addSpacing(12);
  top->addWidget(new QLabel(QStringLiteral("Wait for an answer"), this));
  top->addWidget(waitMs);
  top->addStretch();
  top->addWidget(scanButton);
  top->addWidget(stopButton);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(checkAgainButton);
  bottom->addWidget(saveCsvButton);
  bottom->addWidget(reportButton);
  bottom->addStretch();
  bottom->addWidget(new QLabel(QStringLiteral("Enter or a double click polls the chosen address"), this));
  bottom->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(progress);
  layout->addWidget(progressText);
  layout->addWidget(foundTable);
  layout->addLayout(bottom);

  connect(scanButton, &QPushButton::clicked, this, &LineScanWindow::scanButton_Click);
  connect(stopButton, &QPushButton::clicked, this, &LineScanWindow::stopButton_Click);
  connect(checkAgainButton, &QPushButton::clicked, this, &LineScanWindow::checkAgainButton_Click);
  connect(checkAgainAction, &QAction::triggered, this, &LineScanWindow::checkAgainButton_Click);
  connect(foundTable, &QTableWidget::currentCellChanged, this, &LineScanWindow::updateCheckAgain);
  connect(saveCsvButton, &QPushButton::clicked, this, &LineScanWindow::saveCsvButton_Click);
  // The report gets the scan's list as it stands at the click.
  connect(reportButton, &QPushButton::clicked, this, [this] { emit reportRequested(scan_.found()); });
  // Close goes through reject and so through done, which holds the close back while a scan runs.
  connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
  // Enter on a row, or a double click (the view's activation).
  connect(foundTable, &QTableWidget::activated, this, [this](const QModelIndex& index) { useRow(index.row()); });
  // Found and changed entries both go to showEntry, which updates an existing row or inserts a new
  // one.
  connect(&scan_, &LineScan::addressTried, this, &LineScanWindow::addressTried);
  connect(&scan_, &LineScan::entryFound, this, &LineScanWindow::showEntry);
  connect(&scan_, &LineScan::entryChanged, this, &LineScanWindow::showEntry);
  connect(&scan_, &LineScan::entryGone, this, &LineScanWindow::removeEntry);

  setScanning(false);
  // Reopened after a scan: the old list is shown, and scannedOnce_ being set keeps showEvent from
  // starting a new scan.
  if (scan_.hasRun()) {
    // The list the last scan left, as it stood.
    scannedOnce_ = true;
    showList();
    progressText->setText(summary());
    // The range starts one below the first address, so an untried scan shows empty; the value at
    // last shows it full.
    progress->setRange(scan_.first() - 1, scan_.last());
    progress->setValue(scan_.last());
    // Enter takes the first detector again, as after the scan.
    const int first = firstDetectorRow();
    if (first >= 0) {
      foundTable->setCurrentCell(first, AddressColumn);
      foundTable->setFocus();
    }
  } else {
    // Before any scan, the time one empty address costs is shown, rounded to whole milliseconds.
    progressText->setText(QStringLiteral("Each empty address costs %1 ms.").arg(std::lround(scan_.emptyAddressMs())));
  }
  // Save CSV asks for its path through chooseFile_, a save dialog filtered to CSV files.
  chooseFile_ = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save the found detectors"), suggested,
                                        QStringLiteral("CSV files (*.csv)"));
  };
}

// Deleted without closing (its parent going): the hold on polling goes with
// it, the main window is not asked for anything any more.
LineScanWindow::~LineScanWindow() = default;

void LineScanWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first show starts a scan; later shows only check the addresses queued in toCheck_.
  if (!scannedOnce_) {
    scannedOnce_ = true;
    // Scans at once, after the window has been drawn.
    QTimer::singleShot(0, this, [this] {
      // unloaded_ catches a window closed before the timer fires.
      if (!unloaded_) scanButton_Click();
    });
    return;
  }
  if (toCheck_.isEmpty()) return;
  QTimer::singleShot(0, this, [this] {
    // toCheck_ is emptied before the checks start, so a further show does not run them twice.
    const QList<uint8_t> addresses = std::exchange(toCheck_, {});
    checkAgain(addresses);
  });
}

void LineScanWindow::setScanning(bool scanning) {
  scanButton->setEnabled(!scanning);
  // Once a scan has run, the button reads Rescan.
  scanButton->setText(scan_.hasRun() ? QStringLiteral("Rescan") : QStringLiteral("Scan"));
  stopButton->setEnabled(scanning);
  firstAddress->setEnabled(!scanning);
  lastAddress->setEnabled(!scanning);
  waitMs->setEnabled(!scanning);
  saveCsvButton->setEnabled(!scanning);
  reportButton->setEnabled(!scanning);
  updateCheckAgain();
}

void LineScanWindow::updateCheckAgain() {
  // Check again needs an idle scan and a current row; this runs on every row change and on every
  // setScanning call.
  const bool can = !scan_.isRunning() && foundTable->currentRow() >= 0;
  checkAgainButton->setEnabled(can);
  checkAgainAction->setEnabled(can);
}

void LineScanWindow::scanButton_Click() {
  // Ignored during a run or after unloading. A reversed range is swapped: First 20 and Last 5 scan
  // 5 to 20.
  if (scan_.isRunning() || unloaded_) return;
  int first = firstAddress->value(), last = lastAddress->value();
  if (first > last) std::swap(first, last);
  scan_.setRange(first, last);
  scan_.setWaitMs(waitMs->value());
  // The old rows go before the run; scan signals refill the table as detectors answer.
  foundTable->setRowCount(0);
  progress->setRange(first - 1, last);
  progress->setValue(first - 1);
  setScanning(true);
  // run() returns only when the scan ends or is stopped, and only a complete run fills the bar.
  const bool complete = scan_.run();
  if (complete) progress->setValue(progress->maximum());
  // scanFinished also carries out a close or a row choice asked for during the run.
  scanFinished();
}

void LineScanWindow::stopButton_Click() { scan_.stop(); }

// The bar follows the address just asked, and remainingMs is shown rounded to seconds.
void LineScanWindow::addressTried(int address, double remainingMs) {
  progress->setValue(address);
  progressText->setText(QStringLiteral("Asking address %1 of %2 to %3, about %4 s left")
                            .arg(address)
                            .arg(scan_.first())
                            .arg(scan_.last())
                            .arg(secondsText(remainingMs)));
}

// A linear search on the Address column text; gives -1 when no row has the address.
int LineScanWindow::rowOf(uint8_t address) const {
  for (int row = 0; row < foundTable->rowCount(); ++row)
    if (foundTable->item(row, AddressColumn)->text().toInt() == address) return row;
  return -1;
}

void LineScanWindow::showList() {
  foundTable->setRowCount(0);
  for (const ScanEntry& e : scan_.found()) showEntry(e);
}

void LineScanWindow::showEntry(const ScanEntry& entry) {
  int row = rowOf(entry.address);
  if (row < 0) {
    // In address order, also for a detector found late.
    row = 0;
    while (row < foundTable->rowCount() && foundTable->item(row, AddressColumn)->text().toInt() < entry.address) ++row;
    foundTable->insertRow(row);
  }
  fillRow(row, entry);
}

// An address without a row is ignored.
void LineScanWindow::removeEntry(int address) {
  const int row = rowOf(static_cast<uint8_t>(address));
  if (row >= 0) foundTable->removeRow(row);
}

// Every kind other than Detector gets the highlight colour, but only a conflict gets the note and
// its tooltip.
void LineScanWindow::fillRow(int row, const ScanEntry& entry) {
  const bool conflict = entry.kind == ScanEntry::Kind::Conflict;
  const QString note = conflict ? LineScan::conflictNote(entry) : QString();
  const QStringList texts{QString::number(entry.address),
                          entry.model,
                          entry.serial,
                          entry.status,
                          entry.description,
                          entry.version,
                          entry.answeredAt.toString(QStringLiteral("HH:mm:ss")),
                          note};
  for (int column = 0; column < texts.size(); ++column) {
    auto* item = new QTableWidgetItem(texts[column]);
    if (entry.kind != ScanEntry::Kind::Detector) item->setBackground(ConflictBackground);
    if (conflict) item->setToolTip(note);
    foundTable->setItem(row, column, item);
  }
  // With word wrap on, this lets a long conflict note show in full.
  foundTable->resizeRowToContents(row);
}

// Counts only Detector and Conflict entries, giving for example "Scanned 1 to 32 in 4.2 s: 1
// detector, 2 address conflicts."; a stopped run gives its running time in place of the range.
QString LineScanWindow::summary() const {
  const auto& found = scan_.found();
  int detectors = 0, conflicts = 0;
  for (const ScanEntry& e : found) {
    if (e.kind == ScanEntry::Kind::Detector) ++detectors;
    if (e.kind == ScanEntry::Kind::Conflict) ++conflicts;
  }
  const QString seconds = QString::number(scan_.lastRunMs() / 1000.0, 'f', 1);
  QString text = !scan_.lastRunComplete()
                     ? QStringLiteral("Stopped after %1 s").arg(seconds)
                     : QStringLiteral("Scanned %1 to %2 in %3 s").arg(scan_.first()).arg(scan_.last()).arg(seconds);
  text += QStringLiteral(": %1 detector%2").arg(detectors).arg(detectors == 1 ? "" : "s");
  if (conflicts > 0) text += QStringLiteral(", %1 address conflict%2").arg(conflicts).arg(conflicts == 1 ? "" : "s");
  return text + QLatin1Char('.');
}

void LineScanWindow::scanFinished() {
  setScanning(false);
  progressText->setText(summary());
  workReturned(firstDetectorRow());
}

// The row of the first Detector entry in scan_.found().
int LineScanWindow::firstDetectorRow() const {
  for (const ScanEntry& e : scan_.found())
    if (e.kind == ScanEntry::Kind::Detector) return rowOf(e.address);
  // None answered clean: the first row, whatever it is.
  return foundTable->rowCount() > 0 ? 0 : -1;
}

void LineScanWindow::workReturned(int currentRow) {
  // A row chosen during the work wins over a requested close, because using the row closes the
  // window anyway.
  if (rowAfterScan_ >= 0) {
    const int row = rowAfterScan_;
    rowAfterScan_ = -1;
    closeAfterScan_ = false;
    useRow(row);
    return;
  }
  // A close asked for during the scan is carried out now, with the result it was asked with.
  if (closeAfterScan_) {
    closeAfterScan_ = false;
    done(closeResult_);
    return;
  }
  // There is nothing to focus after unloading or in an empty table.
  if (unloaded_ || currentRow < 0) return;
  foundTable->setCurrentCell(currentRow, AddressColumn);
  foundTable->setFocus();
}

void LineScanWindow::checkAgainButton_Click() {
  const int row = foundTable->currentRow();
  if (row < 0 || scan_.isRunning() || unloaded_) return;
  // The row's address comes from its Address text.
  checkAgain({static_cast<uint8_t>(foundTable->item(row, AddressColumn)->text().toInt())});
}

void LineScanWindow::checkAgain(const QList<uint8_t>& addresses) {
  // Ignored while a scan runs, after unloading, or when no address is given.
  if (scan_.isRunning() || unloaded_ || addresses.isEmpty()) return;
  setScanning(true);
  QStringList said;
  for (uint8_t address : addresses) {
    // A close or a row choice made during an earlier check ends the loop, and workReturned then
    // carries it out.
    if (closeAfterScan_ || rowAfterScan_ >= 0) break;
    progressText->setText(QStringLiteral("Checking address %1 again").arg(address));
    const std::optional<ScanEntry> now = scan_.checkAgain(address);
    // A stop ends the loop, and the answers gathered so far are not shown.
    if (scan_.wasStopped()) break;
    if (!now)
      said << QStringLiteral("Address %1: nobody answers.").arg(address);
    else if (now->kind == ScanEntry::Kind::Detector)
      said << QStringLiteral("Address %1: %2, serial number %3.").arg(address).arg(now->model, now->serial);
    else if (now->kind == ScanEntry::Kind::Conflict)
      said << QStringLiteral("Address %1: %2.").arg(address).arg(LineScan::conflictNote(*now));
    else
      said << QStringLiteral("Address %1: %2.").arg(address).arg(now->description);
  }
  setScanning(false);
  progressText->setText(scan_.wasStopped() ? QStringLiteral("Checking stopped.") : said.join(QLatin1Char(' ')));
  int current = -1;
  // Focus goes to the row of the last listed address that still has one: for addresses 4 and 9 it
  // is 9's row, unless 9 left the table; with none, the current row stays.
  for (auto it = addresses.rbegin(); it != addresses.rend() && current < 0; ++it) current = rowOf(*it);
  workReturned(current >= 0 ? current : foundTable->currentRow());
}

void LineScanWindow::useRow(int row) {
  if (unloaded_ || row < 0 || row >= foundTable->rowCount()) return;
  // While a scan runs, the row is kept in rowAfterScan_ and used when workReturned runs.
  if (scan_.isRunning()) {
    // The scan returns at once; the row is used then.
    rowAfterScan_ = row;
    scan_.stop();
    return;
  }
  const QString address = foundTable->item(row, AddressColumn)->text();
  // As the step buttons do: the chosen address is polled, not address 0.
  params_.MasterMode = false;
  view_.setMasterModeOff();
  // The address goes to both address fields before accept, which ends in Form_Unload through done.
  view_.setAddressText(address);
  view_.setChangeAddrText(address);
  accept();
}

void LineScanWindow::saveCsvButton_Click() {
  // An empty path means the dialog was cancelled, and nothing is written.
  const QString path = chooseFile_(QStringLiteral("line-scan.csv"));
  if (path.isEmpty()) return;
  QSaveFile file(path);
  const QByteArray bytes = LineScan::toCsv(scan_.found()).toUtf8();
  // QSaveFile keeps any earlier file unless every byte was written and committed.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    view_.message(QStringLiteral("The list could not be saved in %1: %2").arg(path, file.errorString()),
                  QStringLiteral("Line Scan"), CommandView::MsgCritical);
}

void LineScanWindow::keyPressEvent(QKeyEvent* event) {
  // Esc ends a running scan and keeps the window with what was found; a
  // second Esc closes it.
  if (event->key() == Qt::Key_Escape && scan_.isRunning()) {
    scan_.stop();
    return;
  }
  QDialog::keyPressEvent(event);
}

void LineScanWindow::done(int result) {
  if (scan_.isRunning()) {
    // The scan is still on the stack of this window's handler: it is
    // stopped, and the window closes once it has returned.
    closeAfterScan_ = true;
    closeResult_ = result;
    scan_.stop();
    return;
  }
  // The dialog ends first; Form_Unload then releases polling and shows the main window.
  QDialog::done(result);
  Form_Unload();
}

void LineScanWindow::Form_Unload() {
  // Runs once: any later call finds unloaded_ set.
  if (unloaded_) return;
  unloaded_ = true;
  // Polling is free again before the main window comes back and starts it.
  hold_.reset();
  view_.showMain();
}
