/*
 * Builds a top-level viewer for the frames recorded from one Communication line, showing them
 * through two table models that both read the TrafficRecorder the window owns. The toolbar drives
 * the recorder (pause, clear) and the frame model's address filter, and the models' signals
 * (rowsInserted, rowsRemoved, modelReset) feed back into the summary label, the address combo and
 * the automatic scrolling. open reuses a window already shown for the same Communication, found by
 * scanning the top-level widgets, and ties a new window's life to an owner. Saving asks
 * chooseFile_ for a path and writes the recorder's ring through TrafficText::save under a progress
 * dialog, with saving_ marking that span so the owner's destruction can be put off.
 */
#include "TrafficWindow.h"

#include "StatisticsModel.h"
#include "TrafficTableModel.h"
#include "link/Communication.h"
#include "link/SerialLine.h"
#include "traffic/TrafficText.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Shared by both tables: whole rows are selected, nothing is editable, there are no row numbers,
// and every row is one unwrapped line of a fixed height.
void setUpTable(QTableView* view) {
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  // Fixed row heights: the view never measures 100,000 rows.
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The row height is the font's height plus 4 pixels, e.g. 17 pixels for a 13-pixel font; the
  // statistics strip's height below is derived from it.
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->setWordWrap(false);
}

}  // namespace

// The Qt::Window flag makes this a separate top-level window even when a parent is given;
// recorder_ is built from the same Communication as comm_.
TrafficWindow::TrafficWindow(Communication& comm, QWidget* parent)
    : QWidget(parent, Qt::Window), comm_(comm), recorder_(comm) {
  setObjectName(QStringLiteral("trafficWindow"));
  setWindowTitle(QString::fromLatin1(Title));
  resize(900, 600);

  // Both models read the one recorder_, so pausing or clearing it affects both lists.
  frameModel_ = new TrafficTableModel(recorder_, this);
  statisticsModel_ = new StatisticsModel(recorder_, this);

  pauseButton = new QPushButton(QStringLiteral("Pause"), this);
  pauseButton->setObjectName(QStringLiteral("pauseButton"));
  pauseButton->setCheckable(true);
  clearButton = new QPushButton(QStringLiteral("Clear"), this);
  clearButton->setObjectName(QStringLiteral("clearButton"));
  saveButton = new QPushButton(QStringLiteral("Save..."), this);
  saveButton->setObjectName(QStringLiteral("saveButton"));
  addressFilter = new QComboBox(this);
  addressFilter->setObjectName(QStringLiteral("addressFilter"));
  addressFilter->addItem(QStringLiteral("All addresses"));
  addressFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  summaryLabel = new QLabel(this);
  summaryLabel->setObjectName(QStringLiteral("summaryLabel"));

  statisticsView = new QTableView(this);
  statisticsView->setObjectName(QStringLiteral("statisticsView"));
  statisticsView->setModel(statisticsModel_);
  setUpTable(statisticsView);
  // Columns share the width equally; the cap below is five rows plus the header plus 4 pixels,
  // e.g. 5*17+20+4 = 109 pixels with 17-pixel rows and a 20-pixel header.
  statisticsView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // A strip: a few addresses show, more scroll.
  statisticsView->setMaximumHeight(statisticsView->verticalHeader()->defaultSectionSize() * 5 +
                                   statisticsView->horizontalHeader()->sizeHint().height() + 4);

  framesView = new QTableView(this);
  framesView->setObjectName(QStringLiteral("framesView"));
  framesView->setModel(frameModel_);
  setUpTable(framesView);
  framesView->horizontalHeader()->setStretchLastSection(true);
  // Pixel widths for the fixed columns; the last column stretches to fill whatever remains.
  framesView->setColumnWidth(TrafficTableModel::TimeColumn, 100);
  framesView->setColumnWidth(TrafficTableModel::DirectionColumn, 40);
  framesView->setColumnWidth(TrafficTableModel::AddressColumn, 60);
  framesView->setColumnWidth(TrafficTableModel::BytesColumn, 330);

  auto* bar = new QHBoxLayout;
  bar->addWidget(pauseButton);
  bar->addWidget(clearButton);
  bar->addWidget(new QLabel(QStringLiteral("Show:"), this));
  bar->addWidget(addressFilter);
  bar->addWidget(saveButton);
  bar->addWidget(summaryLabel, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(statisticsView);
  layout->addWidget(framesView, 1);

  // Default path chooser; setChooseFile can replace it, and an empty string from either cancels
  // the save.
  chooseFile_ = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save the traffic"), suggested,
                                        QStringLiteral("Text files (*.txt)"));
  };

  connect(pauseButton, &QPushButton::toggled, this, &TrafficWindow::pauseClicked);
  connect(clearButton, &QPushButton::clicked, this, &TrafficWindow::clearClicked);
  connect(saveButton, &QPushButton::clicked, this, &TrafficWindow::saveClicked);
  // activated is emitted only for a user's choice, so updateAddressList refilling the combo and
  // setting its index does not apply a filter again.
  connect(addressFilter, &QComboBox::activated, this, &TrafficWindow::filterChosen);
  // Only new rows may scroll the list; removals and resets just refresh the counts.
  connect(frameModel_, &QAbstractItemModel::rowsInserted, this, &TrafficWindow::rowsArrived);
  connect(frameModel_, &QAbstractItemModel::rowsRemoved, this, &TrafficWindow::updateSummary);
  connect(frameModel_, &QAbstractItemModel::modelReset, this, &TrafficWindow::updateSummary);
  // The address combo is rebuilt only when the statistics model resets.
  connect(statisticsModel_, &QAbstractItemModel::modelReset, this, &TrafficWindow::updateAddressList);
  // Every scroll position change decides whether the list keeps following new frames.
  connect(framesView->verticalScrollBar(), &QScrollBar::valueChanged, this, &TrafficWindow::scrolled);
  // While paused nothing reaches the list; the count of frames let go does.
  connect(&recorder_, &TrafficRecorder::statisticsChanged, this, [this] {
    // While recording, rowsInserted already refreshes the summary, so this only acts while paused.
    if (recorder_.isPaused()) updateSummary();
  });
  // Fills the label before any frame arrives.
  updateSummary();
}

TrafficWindow::~TrafficWindow() = default;

// Matches by the Communication's address, not by its contents; returns the first top-level match
// or nullptr.
TrafficWindow* TrafficWindow::find(Communication& comm) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<TrafficWindow*>(w); t && &t->comm_ == &comm) return t;
  return nullptr;
}

TrafficWindow* TrafficWindow::open(Communication& comm, QWidget* owner) {
  // An existing window is brought forward instead of opening a second recorder on the same line.
  if (TrafficWindow* open = find(comm)) {
    open->show();
    open->raise();
    open->activateWindow();
    return open;
  }
  // A window of its own, not the main window's child: it is not kept above
  // the main window and stays when the main window makes way for the scan.
  auto* window = new TrafficWindow(comm);
  // Closing deletes the window and with it recorder_, so recording ends when the window closes.
  window->setAttribute(Qt::WA_DeleteOnClose);
  if (owner)
    connect(owner, &QObject::destroyed, window, [window] {
      // A save's progress lets events run, and the owner may go meanwhile:
      // the window then goes once the save has returned.
      if (window->saving_) {
        // Deleting here would free the window while TrafficText::save is still running in
        // saveClicked's frame on the stack.
        window->hide();
        window->deleteLater();
      } else {
        delete window;
      }
    });
  window->show();
  return window;
}

// toggled passes the new checked state; the button's text names what the next click does.
void TrafficWindow::pauseClicked(bool paused) {
  recorder_.setPaused(paused);
  pauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  updateSummary();
}

// Both models are reset after the recorder so neither keeps rows for frames the ring no longer
// holds; following is switched back on so new frames show at once.
void TrafficWindow::clearClicked() {
  recorder_.clear();
  frameModel_->reset();
  statisticsModel_->refresh();
  follow_ = true;
  updateSummary();
}

// Item 0 is "All addresses", which does not parse as a number; the index > 0 check together with
// ok selects no filter for it, while an item such as "12" gives AddressFilter(12).
void TrafficWindow::filterChosen(int index) {
  bool ok = false;
  const int address = addressFilter->itemText(index).toInt(&ok);
  frameModel_->setAddressFilter(ok && index > 0 ? TrafficText::AddressFilter(static_cast<uint8_t>(address))
                                                : TrafficText::AddressFilter());
  follow_ = true;
  framesView->scrollToBottom();
}

// Wanted list: the "All addresses" item, one item per statistics row, and the active filter's
// address even when it has no statistics (e.g. after Clear, {"All addresses","12"}), so the chosen
// filter stays listed.
void TrafficWindow::updateAddressList() {
  // The addresses asked so far, after "All addresses"; the choice stays.
  const QString current = addressFilter->currentText();
  QStringList wanted{addressFilter->itemText(0)};
  for (const AddressStatistics& s : statisticsModel_->rows()) wanted << QString::number(s.address);
  const auto filter = frameModel_->addressFilter();
  if (filter && !wanted.contains(QString::number(*filter))) wanted << QString::number(*filter);
  QStringList have;
  for (int i = 0; i < addressFilter->count(); ++i) have << addressFilter->itemText(i);
  // Leaving an unchanged combo alone avoids clearing it, which would drop the current choice and
  // flicker.
  if (have == wanted) return;
  addressFilter->clear();
  addressFilter->addItems(wanted);
  // indexOf gives -1 when the previous text is gone, and max turns that into item 0.
  addressFilter->setCurrentIndex(std::max(0, static_cast<int>(wanted.indexOf(current))));
}

// "shown" counts rows after the address filter and "kept" counts the ring, e.g. "40 frames shown,
// 120 kept of at most 1000"; while paused the number of frames let go is appended.
void TrafficWindow::updateSummary() {
  QString text = QStringLiteral("%1 frames shown, %2 kept of at most %3")
                     .arg(frameModel_->rowCount())
                     .arg(recorder_.ring().size())
                     .arg(recorder_.ring().capacity());
  if (recorder_.isPaused()) text += QStringLiteral("; paused, %1 frames not kept").arg(recorder_.missedWhilePaused());
  summaryLabel->setText(text);
}

void TrafficWindow::rowsArrived() {
  updateSummary();
  if (follow_) framesView->scrollToBottom();
}

// When all rows fit, the maximum is 0, so the value 0 keeps following switched on.
void TrafficWindow::scrolled(int value) {
  // At the bottom the list follows new frames; scrolled up it holds still.
  follow_ = value >= framesView->verticalScrollBar()->maximum();
}

// The frame model is flushed before any reading; the suggested name comes from the recorder's
// start time as yyyyMMdd-HHmmss in the home folder.
void TrafficWindow::saveClicked() {
  frameModel_->flush();
  const QString lineName = comm_.line() ? comm_.line()->description() : QStringLiteral("no line");
  const QString suggested = QDir::home().filePath(
      QStringLiteral("traffic-%1.txt").arg(recorder_.startedAtDate().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
  const QString path = chooseFile_(suggested);
  if (path.isEmpty()) return;

  // The range starts at the ring's size, and the callback below resets the maximum to the total
  // that save reports; with a minimum duration of 500 ms a short save shows no dialog, and
  // WindowModal blocks only this window.
  QProgressDialog progress(QStringLiteral("Saving the traffic..."), QStringLiteral("Stop"), 0, recorder_.ring().size(),
                           this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  QString error;
  int written = 0;
  // While set, an owner destroyed during the dialog's event processing hides this window and
  // defers its deletion (see open).
  saving_ = true;
  const bool ok =
      TrafficText::save(recorder_.ring(), frameModel_->addressFilter(), path,
                        TrafficText::heading(recorder_.startedAtDate(), lineName, frameModel_->addressFilter()), &error,
                        [&progress](int done, int total) {
                          progress.setMaximum(total);
                          progress.setValue(done);
                          // Returning false asks save to stop; it then reports failure, and
                          // wasCanceled below tells a stop apart from a write error.
                          return !progress.wasCanceled();
                        },
                        &written);
  saving_ = false;
  if (!ok) {
    if (progress.wasCanceled()) {
      summaryLabel->setText(QStringLiteral("Saving stopped; %1 not written").arg(QDir::toNativeSeparators(path)));
      return;
    }
    QMessageBox::critical(
        this, QString::fromLatin1(Title),
        QStringLiteral("The traffic could not be saved in %1: %2.").arg(QDir::toNativeSeparators(path), error));
    return;
  }
  summaryLabel->setText(
      QStringLiteral("Saved %1 frames in %2").arg(written).arg(QDir::toNativeSeparators(path)));
  // Emitted only after a successful save, with the path the chooser returned.
  emit saved(path);
}
