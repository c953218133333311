#include "LogViewer.h"

#include "common/FileExists.h"
#include "common/Parameters.h"
#include "link/CommandScope.h"

LogViewer::LogViewer(Parameters& params, Communication& comm, LogView& view, QObject* parent)
    : QObject(parent), params_(params), comm_(comm), view_(view) {}

LogViewer::~LogViewer() {
  // The viewer reads and writes this owner's values and view; an open one
  // must not outlive them.
  delete frmCusLog_.data();
}

void LogViewer::cmdViewLog_Click() {
  if (!FileExists(params_.filePath(DataFiles::DetectorLog))) {
    CommandScope scope(comm_);
    view_.message(QStringLiteral("File does not exsist - first record to a file and then open it!"),
                     QStringLiteral("MISSING FILE"), LogView::StyleCritical);
    return;
  }
  if (frmCusLog_ && frmCusLog_->isVisible()) {
    // Only reachable while the main window is hidden through a shortcut of
    // another window; the one viewer comes to the front. A viewer that has
    // closed and waits to be deleted does not count.
    frmCusLog_->raise();
    frmCusLog_->activateWindow();
    return;
  }
  view_.hideMain();
  frmCusLog_ = new frmCusLog(params_, comm_, view_);
  frmCusLog_->show();
  emit viewerOpened(frmCusLog_);
}
