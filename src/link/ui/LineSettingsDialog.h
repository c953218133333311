#pragma once

#include "link/LineSettings.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

// "Line Settings": how replies end, who switches RTS, the line scan's wait
// and the silence a USB converter may leave in a reply. Save writes
// LineSettings.ini in the data folder and closes; Cancel leaves the file as
// it was. A file that cannot be written keeps the dialog open with the
// system's reason.
class LineSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  LineSettingsDialog(const QString& dataDir, const LineSettings& shown, QWidget* parent = nullptr);

  // What the controls show now.
  LineSettings settings() const;

 signals:
  void saved(const LineSettings& settings);

 private:
  void save();
  void showHint();

  QString dataDir_;
  QComboBox* replyEndBox_;
  QComboBox* directionBox_;
  QSpinBox* scanWaitBox_;
  QSpinBox* usbSilenceBox_;
  QLabel* hintLabel_;
  QLabel* errorLabel_;
  QPushButton* saveButton_;
  QPushButton* cancelButton_;
};
