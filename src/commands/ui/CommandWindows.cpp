/*
 * Opens the new-address dialog and the setup window when AddressChange and SetupTable signal for
 * them. Each window is kept in a QPointer, which Qt clears when the window is deleted, so a later
 * request opens a fresh one.
 */
#include "CommandWindows.h"

#include "commands/AddressChange.h"
#include "commands/SetupTable.h"
#include "frmNewAddr.h"
#include "frmSetup.h"

CommandWindows::CommandWindows(AddressChange& addressChange, SetupTable& setupTable, QWidget* windowParent,
                               QObject* parent)
    : QObject(parent), addressChange_(addressChange), setupTable_(setupTable), windowParent_(windowParent) {
  connect(&addressChange_, &AddressChange::newAddressDialogRequested, this, &CommandWindows::openNewAddress);
  connect(&setupTable_, &SetupTable::setupWindowRequested, this, &CommandWindows::openSetup);
}

namespace {

// A window that has closed may still wait for its deletion; it does not
// count.
bool onScreen(const QPointer<QWidget>& window) { return window && window->isVisible(); }

void bringForward(QWidget* window) {
  window->raise();
  window->activateWindow();
}

}  // namespace

void CommandWindows::openNewAddress() {
  if (onScreen(newAddress_)) return bringForward(newAddress_);
  // data() is null once the parent is gone, and the dialog then opens on its own.
  newAddress_ = new frmNewAddr(addressChange_, windowParent_.data());
  newAddress_->show();
}

void CommandWindows::openSetup(const SetupWindowState& state) {
  // A visible setup window is only brought forward, and the new state is not shown in it.
  if (onScreen(setup_)) return bringForward(setup_);
  setup_ = new frmSetup(setupTable_, state, windowParent_.data());
  setup_->show();
}
