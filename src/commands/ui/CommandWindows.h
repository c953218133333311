#pragma once

#include <QObject>
#include <QPointer>

class AddressChange;
class SetupTable;
class QWidget;
struct SetupWindowState;

// Opens the setup window and the new-address dialog when their commands ask
// for them (it connects itself to both requests). Each opens non-modal and
// deletes itself when it closes. Only one of each is open at a time: a
// request while one is on screen brings that one to the front.
class CommandWindows : public QObject {
  Q_OBJECT

 public:
  // windowParent (normally the main window) keeps the windows over it and
  // out of the task bar; they stay usable while it is hidden.
  CommandWindows(AddressChange& addressChange, SetupTable& setupTable, QWidget* windowParent = nullptr,
                 QObject* parent = nullptr);

  void openNewAddress();
  void openSetup(const SetupWindowState& state);

 private:
  AddressChange& addressChange_;
  SetupTable& setupTable_;
  QPointer<QWidget> windowParent_;
  QPointer<QWidget> newAddress_;
  QPointer<QWidget> setup_;
};
