#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

// The About box: which program and which release is running. Not modal, so
// the main window and the polling go on behind it; it reads nothing and
// changes nothing. OK, Enter and Esc unload it.
class frmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit frmAbout(QWidget* parent = nullptr);

  // cmdAboutSoftware: loads the box into loaded when it is not loaded and
  // shows it; while it is open, shows the same window again.
  static frmAbout* Show(QPointer<frmAbout>& loaded, QWidget* parent);

 private:
  void cmdOK_Click();

  QLabel* lblTitle;
  QLabel* lblVersion;
  QLabel* lblDescription;
  QLabel* Label1;
  QLabel* Label2;
  QWidget* Line1;
  QPushButton* cmdOK;
};
