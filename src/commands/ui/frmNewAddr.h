#pragma once

#include <QDialog>

class AddressChange;
class QLabel;
class QLineEdit;
class QPushButton;

// "Set New Address": gives the connected detector a new network address.
// Opened non-modal while the main window is hidden; deletes itself when it
// closes, and every way out (Set, Cancel, Esc, the close box) brings the
// main window back.
class frmNewAddr : public QDialog {
  Q_OBJECT

 public:
  explicit frmNewAddr(AddressChange& addressChange, QWidget* parent = nullptr);

  QLabel* lblHeadAddr;
  QLineEdit* txtNewAddr;
  QPushButton* cmdSend;
  QPushButton* Command1;

 public slots:
  void done(int result) override;

 private:
  void Form_Load();
  void txtNewAddr_Change(const QString& text);
  void cmdSend_Click();
  void Command1_Click();
  void Form_Unload();

  AddressChange& addressChange_;
  bool sending_ = false;
  bool unloaded_ = false;
};
