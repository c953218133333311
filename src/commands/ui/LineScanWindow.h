#pragma once

#include "commands/LineScan.h"
#include "link/CommandScope.h"

#include <QDialog>
#include <functional>
#include <memory>

class CommandView;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
struct Parameters;

// "Line Scan": asks every address of a range for its status and lists who
// answers. It scans as soon as it is first shown; opened again, it shows the
// list the last scan left (Rescan starts a new one) and checks again, alone,
// the addresses it is given (those an address change has touched). Polling
// holds still from its opening to its closing; Enter or a double click on a
// row makes that address the main window's address and closes the window,
// and polling goes on there. When a scan ends, the list has the focus on
// its first detector, so that Enter takes it. Opened non-modal while the
// main window is hidden; deletes itself when it closes, and every way out
// brings the main window back.
class LineScanWindow : public QDialog {
  Q_OBJECT

 public:
  enum Column {
    AddressColumn,
    ModelColumn,
    SerialColumn,
    StatusColumn,
    DescriptionColumn,
    VersionColumn,
    TimeColumn,
    // What a conflict means and what to do about it.
    NoteColumn,
  };

  // Asked for the file to save the list in; an empty answer cancels.
  using FileChooser = std::function<QString(const QString& suggested)>;

  LineScanWindow(LineScan& scan, Parameters& params, Communication& comm, CommandView& view, QWidget* parent = nullptr);
  ~LineScanWindow() override;

  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  // Addresses to check again, alone, once the window is shown over a list
  // that a scan left.
  void setAddressesToCheck(const QList<uint8_t>& addresses) { toCheck_ = addresses; }

  // Scan: the range and wait as the boxes hold them. Returns when the scan
  // has ended.
  void scanButton_Click();
  void stopButton_Click();
  // Asks the chosen row's address again and updates its row.
  void checkAgainButton_Click();
  // Asks each address again, alone. Returns when done or stopped.
  void checkAgain(const QList<uint8_t>& addresses);
  void saveCsvButton_Click();
  // Makes the row's address the current address and closes the window.
  void useRow(int row);

  QSpinBox* firstAddress;
  QSpinBox* lastAddress;
  QSpinBox* waitMs;
  QPushButton* scanButton;
  QPushButton* stopButton;
  QPushButton* checkAgainButton;
  // The list's context menu: the same as checkAgainButton.
  QAction* checkAgainAction;
  QProgressBar* progress;
  QLabel* progressText;
  QTableWidget* foundTable;
  QPushButton* saveCsvButton;
  QPushButton* reportButton;
  QPushButton* closeButton;

 signals:
  // The service report of the line as found.
  void reportRequested(const QList<ScanEntry>& entries);

 public slots:
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void addressTried(int address, double remainingMs);
  void showEntry(const ScanEntry& entry);
  void removeEntry(int address);
  void fillRow(int row, const ScanEntry& entry);
  int rowOf(uint8_t address) const;
  void showList();
  QString summary() const;
  void scanFinished();
  int firstDetectorRow() const;
  // Once a scan or a check has returned: a row chosen or a close asked for
  // meanwhile is carried out; otherwise the list takes the focus.
  void workReturned(int currentRow);
  void setScanning(bool scanning);
  void updateCheckAgain();
  void Form_Unload();

  LineScan& scan_;
  Parameters& params_;
  CommandView& view_;
  // Polling holds still while the window is open.
  std::unique_ptr<WholeExchange> hold_;
  FileChooser chooseFile_;
  QList<uint8_t> toCheck_;
  bool scannedOnce_ = false;
  bool unloaded_ = false;
  // What to do once a running scan has returned: close the window with
  // closeResult_, or use a row (-1: none).
  bool closeAfterScan_ = false;
  int rowAfterScan_ = -1;
  int closeResult_ = 0;
};
