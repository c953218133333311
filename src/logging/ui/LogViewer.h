#pragma once

#include "frmCusLog.h"

#include <QObject>
#include <QPointer>

// What the main window's cmdViewLog does: the missing-file message, or the
// viewer in place of the main window.
class LogViewer : public QObject {
  Q_OBJECT

 public:
  LogViewer(Parameters& params, Communication& comm, LogView& view, QObject* parent = nullptr);
  ~LogViewer() override;

  void cmdViewLog_Click();

  // The open viewer, or null.
  frmCusLog* viewer() const { return frmCusLog_; }

 signals:
  void viewerOpened(frmCusLog* viewer);

 private:
  Parameters& params_;
  Communication& comm_;
  LogView& view_;
  QPointer<frmCusLog> frmCusLog_;
};
