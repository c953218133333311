#include "LineWork.h"

#include "commands/CommandView.h"
#include "commands/ui/LineScanWindow.h"
#include "common/Parameters.h"

LineWork::LineWork(Parameters& params, Communication& comm, CommandView& view, QWidget* windowParent)
    : QObject(windowParent), params_(params), comm_(comm), view_(view), windowParent_(windowParent), scan_(comm) {}

void LineWork::openLineScan() {
  if (params_.g_CmdBusy != 0) return;
  if (scanWindow_ && scanWindow_->isVisible()) {
    scanWindow_->raise();
    scanWindow_->activateWindow();
    return;
  }
  view_.hideMain();
  scanWindow_ = new LineScanWindow(scan_, params_, comm_, view_, windowParent_.data());
  scanWindow_->show();
}
