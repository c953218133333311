#pragma once

#include "commands/LineScan.h"
#include "commands/ui/LineScanWindow.h"

#include <QObject>
#include <QPointer>

class CommandView;
class Communication;
class QWidget;
struct Parameters;

// The work on the whole line that the main window's keys start: the line
// scan (F5). It keeps one scan window at a time; the window takes the main
// window's place while it is open.
class LineWork : public QObject {
  Q_OBJECT

 public:
  LineWork(Parameters& params, Communication& comm, CommandView& view, QWidget* windowParent);

  // F5: opens "Line Scan", which scans at once. Nothing while a version
  // read runs; a window already open comes to the front.
  void openLineScan();

  LineScan& scan() { return scan_; }
  LineScanWindow* scanWindow() const { return scanWindow_; }

 private:
  Parameters& params_;
  Communication& comm_;
  CommandView& view_;
  QPointer<QWidget> windowParent_;
  LineScan scan_;
  QPointer<LineScanWindow> scanWindow_;
};
