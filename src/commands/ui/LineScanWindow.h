#pragma once

#include "commands/LineScan.h"
#include "link/CommandScope.h"

#include <QDialog>
#include <functional>
#include <memory>

class CommandView;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
struct Parameters;

// "Line Scan": asks every address of a range for its status and lists who
// answers. It scans as soon as it is first shown. Polling holds still from
// its opening to its closing; Enter or a double click on a row makes that
// address the main window's address and closes the window, and polling goes
// on there. Opened non-modal while the main window is hidden; deletes
// itself when it closes, and every way out brings the main window back.
class LineScanWindow : public QDialog {
  Q_OBJECT

 public:
  enum Column { AddressColumn, ModelColumn, SerialColumn, StatusColumn, DescriptionColumn, VersionColumn, TimeColumn };

  // Asked for the file to save the list in; an empty answer cancels.
  using FileChooser = std::function<QString(const QString& suggested)>;

  LineScanWindow(LineScan& scan, Parameters& params, Communication& comm, CommandView& view, QWidget* parent = nullptr);
  ~LineScanWindow() override;

  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

  // Scan: the range and wait as the boxes hold them. Returns when the scan
  // has ended.
  void scanButton_Click();
  void stopButton_Click();
  void saveCsvButton_Click();
  // Makes the row's address the current address and closes the window.
  void useRow(int row);

  QSpinBox* firstAddress;
  QSpinBox* lastAddress;
  QSpinBox* waitMs;
  QPushButton* scanButton;
  QPushButton* stopButton;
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
  void fillRow(int row, const ScanEntry& entry);
  int rowOf(uint8_t address) const;
  void scanFinished(bool complete);
  void setScanning(bool scanning);
  void Form_Unload();

  LineScan& scan_;
  Parameters& params_;
  CommandView& view_;
  // Polling holds still while the window is open.
  std::unique_ptr<CommandScope> hold_;
  FileChooser chooseFile_;
  bool scannedOnce_ = false;
  bool unloaded_ = false;
  // What to do once a running scan has returned: close the window with
  // closeResult_, or use a row (-1: none).
  bool closeAfterScan_ = false;
  int rowAfterScan_ = -1;
  int closeResult_ = 0;
  TimeSource::TimePoint scanStart_{};
};
