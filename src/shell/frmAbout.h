#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

// The About box: which program and which release is running, and which
// folder holds its files. Not modal, so the main window and the polling go
// on behind it; it reads nothing and changes nothing. OK, Enter and Esc
// unload it.
class frmAbout : public QDialog {
  Q_OBJECT

 public:
  // The application's property that names the data folder in use; main()
  // sets it once the folder is chosen.
  static constexpr const char* DataFolderProperty = "flamedeskDataFolder";

  // dataDir: the data folder in use; empty: the application's
  // DataFolderProperty. Without either the box names no folder.
  explicit frmAbout(QWidget* parent = nullptr, const QString& dataDir = QString());

  // cmdAboutSoftware: loads the box into loaded when it is not loaded and
  // shows it; while it is open, shows the same window again.
  static frmAbout* Show(QPointer<frmAbout>& loaded, QWidget* parent, const QString& dataDir = QString());

 private:
  void cmdOK_Click();

  QLabel* lblTitle;
  QLabel* lblVersion;
  QLabel* lblDescription;
  QLabel* Label1;
  QLabel* Label2;
  QWidget* Line1;
  QLabel* lblDataFolder;
  QPushButton* cmdOK;
};
