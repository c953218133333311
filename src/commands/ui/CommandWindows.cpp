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

void CommandWindows::openNewAddress() { (new frmNewAddr(addressChange_, windowParent_.data()))->show(); }

void CommandWindows::openSetup(const SetupWindowState& state) {
  (new frmSetup(setupTable_, state, windowParent_.data()))->show();
}
