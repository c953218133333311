#pragma once

#include "logging/LogTextFollower.h"
#include "logging/LogTextLoader.h"
#include "logging/LogView.h"

#include <QWidget>
#include <functional>

class Communication;
class LogTextView;
class QPrinter;
class QPushButton;
class QStackedWidget;
class TimelineView;
struct Parameters;

// "Log file viewer": shows FlameDetectorLog.txt, prints an image of the
// window, or deletes the file. It never writes the file. The text arrives in
// pieces from a reader thread, so a large log does not hold up the window;
// the pointer shows the wait until it is all in. Records appended while the
// window is open (by the detector log or anything else) are added as they
// come, and a view at its last row stays there. The letter keys C, D and P
// act as the buttons whatever has the focus. Every way of closing the window
// shows the main window again.
class frmCusLog : public QWidget {
  Q_OBJECT

 public:
  // The print dialog: fills in the printer and the number of copies; false
  // when the operator cancels.
  using PrintDialog = std::function<bool(QPrinter& printer, QWidget* parent)>;

  frmCusLog(Parameters& params, Communication& comm, LogView& view, QWidget* parent = nullptr);
  ~frmCusLog() override;

  void setPrintDialog(PrintDialog dialog) { printDialog_ = std::move(dialog); }

  // Puts the whole content of the file into txtopen, followed by CR LF.
  // Leaves txtopen as it is when the file cannot be opened, is empty, or
  // the status letter label shows a single blank.
  void GetTextFromFile(const QString& txtFile, LogTextView* txtopen);
  bool isLoading() const { return loader_.isRunning(); }
  // Follows the file's growth once the text is in.
  LogTextFollower& follower() { return follower_; }

  void cmdDel_Click();
  void cmdPrint_Click();
  void cmdExit_Click();
  // The second view: the records of the log shown as a status timeline,
  // one band per address; pressed again, the text.
  void timelineButton_Click();
  TimelineView* timeline() const { return timeline_; }

 signals:
  // The file's text is all in txtLog.
  void textLoaded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Form_Load();
  bool Form_KeyPress(QKeyEvent* event);
  void Form_Unload();
  void onChunk(const QByteArray& bytes);
  void onLoadFinished(bool complete);
  void onFollowed(qint64 offset, const QByteArray& bytes);
  void setBusy(bool busy);
  QString logPath() const;

  Parameters& params_;
  Communication& comm_;
  LogView& view_;
  PrintDialog printDialog_;
  LogTextLoader loader_;
  LogTextView* loadTarget_ = nullptr;
  LogTextFollower follower_;
  // Off while the status label hides the log: then nothing of it is shown,
  // appended records neither.
  bool followFile_ = false;
  bool busy_ = false;
  bool unloaded_ = false;

  LogTextView* txtLog;
  QPushButton* cmdDel;
  QPushButton* cmdPrint;
  QPushButton* cmdExit;

 public:
  // Added to the design: the timeline view and its button.
  QPushButton* timelineButton;

 private:
  void refreshTimeline();
  QStackedWidget* views_;
  TimelineView* timeline_;
};
