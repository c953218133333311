/*
 * Builds a form whose combo boxes carry each enum value as item data and whose spin boxes are
 * bounded by LineSettings' limits, fills it from the settings given, and reads it back through
 * settings() whenever the hint or a save needs it. The hint is rebuilt from the current choices on
 * every combo change. Save writes through LineSettings::save into the data folder; on failure the
 * error label shows the file path and the reason and the dialog stays open, and on success saved
 * is emitted before accept().
 */
#include "LineSettingsDialog.h"

#include "common/ColorsQt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

LineSettingsDialog::LineSettingsDialog(const QString& dataDir, const LineSettings& shown, QWidget* parent)
    : QDialog(parent), dataDir_(dataDir) {
  setObjectName(QStringLiteral("lineSettingsDialog"));
  setWindowTitle(QStringLiteral("Line Settings"));

  replyEndBox_ = new QComboBox(this);
  replyEndBox_->setObjectName(QStringLiteral("replyEndBox"));
  // The enum's integer is the item data; settings() casts it back, so the order of the items does
  // not matter.
  replyEndBox_->addItem(QStringLiteral("Fixed: first byte within 0.9 s, then 150 ms"),
                        int(LineSettings::ReplyEnd::Fixed));
  replyEndBox_->addItem(QStringLiteral("Fast: at the reply's end"), int(LineSettings::ReplyEnd::Fast));

  directionBox_ = new QComboBox(this);
  directionBox_->setObjectName(QStringLiteral("directionBox"));
  directionBox_->addItem(QStringLiteral("Program switches RTS"), int(LineSettings::Direction::Program));
  directionBox_->addItem(QStringLiteral("Port driver switches RTS (RS-485 mode)"),
                         int(LineSettings::Direction::Driver));
  directionBox_->addItem(QStringLiteral("Automatic converter, no RTS"), int(LineSettings::Direction::Converter));

  scanWaitBox_ = new QSpinBox(this);
  scanWaitBox_->setObjectName(QStringLiteral("scanWaitBox"));
  // QSpinBox clamps, so a shown value outside these limits appears, and is saved, as the nearest
  // limit.
  scanWaitBox_->setRange(LineSettings::MinScanWaitMs, LineSettings::MaxScanWaitMs);
  scanWaitBox_->setSuffix(QStringLiteral(" ms"));

  usbSilenceBox_ = new QSpinBox(this);
  usbSilenceBox_->setObjectName(QStringLiteral("usbSilenceBox"));
  usbSilenceBox_->setRange(LineSettings::MinUsbSilenceMs, LineSettings::MaxUsbSilenceMs);
  usbSilenceBox_->setSuffix(QStringLiteral(" ms"));

  hintLabel_ = new QLabel(this);
  hintLabel_->setObjectName(QStringLiteral("hintLabel"));
  hintLabel_->setWordWrap(true);

  errorLabel_ = new QLabel(this);
  errorLabel_->setObjectName(QStringLiteral("errorLabel"));
  errorLabel_->setWordWrap(true);
  QPalette warning = errorLabel_->palette();
  warning.setColor(QPalette::WindowText, Colors::toQColor(Colors::Red));
  // Red text only; the label stays hidden until a save fails.
  errorLabel_->setPalette(warning);
  errorLabel_->hide();

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Reply end"), replyEndBox_);
  form->addRow(QStringLiteral("Direction"), directionBox_);
  form->addRow(QStringLiteral("Scan wait"), scanWaitBox_);
  form->addRow(QStringLiteral("USB silence"), usbSilenceBox_);

  auto* buttons = new QDialogButtonBox(this);
  saveButton_ = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
  saveButton_->setObjectName(QStringLiteral("saveButton"));
  cancelButton_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(hintLabel_);
  layout->addWidget(errorLabel_);
  layout->addWidget(buttons);
  setMinimumWidth(380);

  // Filled before the connects below, so setting the initial values fires no hint updates; the
  // single showHint call that follows makes the hint match them.
  replyEndBox_->setCurrentIndex(replyEndBox_->findData(int(shown.replyEnd)));
  directionBox_->setCurrentIndex(directionBox_->findData(int(shown.direction)));
  scanWaitBox_->setValue(shown.scanWaitMs);
  usbSilenceBox_->setValue(shown.usbSilenceMs);
  showHint();

  connect(replyEndBox_, &QComboBox::currentIndexChanged, this, &LineSettingsDialog::showHint);
  connect(directionBox_, &QComboBox::currentIndexChanged, this, &LineSettingsDialog::showHint);
  connect(saveButton_, &QPushButton::clicked, this, &LineSettingsDialog::save);
  // Cancel only rejects; nothing is written.
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

LineSettings LineSettingsDialog::settings() const {
  // Any LineSettings field without a control here keeps its default-constructed value in the
  // result and in the saved file.
  LineSettings s;
  s.replyEnd = LineSettings::ReplyEnd(replyEndBox_->currentData().toInt());
  s.direction = LineSettings::Direction(directionBox_->currentData().toInt());
  s.scanWaitMs = scanWaitBox_->value();
  s.usbSilenceMs = usbSilenceBox_->value();
  return s;
}

void LineSettingsDialog::showHint() {
  const LineSettings s = settings();
  QString hint;
  // One sentence for the direction, plus one more when replies end fast.
  switch (s.direction) {
    case LineSettings::Direction::Program:
      hint = QStringLiteral("RTS goes up 5 ms before each frame and down after the tuned hold.");
      break;
    case LineSettings::Direction::Driver:
      hint = QStringLiteral("The port's driver keeps the same 5 ms and hold. Where the port cannot, the program "
                            "says so once and switches RTS itself.");
      break;
    case LineSettings::Direction::Converter:
      hint = QStringLiteral("For converters that switch by themselves: RTS stays down, no lead, no hold.");
      break;
  }
  if (s.replyEnd == LineSettings::ReplyEnd::Fast)
    hint += QStringLiteral(" A reply ends 3.5 characters after a whole frame, or after the USB silence.");
  hintLabel_->setText(hint);
}

void LineSettingsDialog::save() {
  QString error;
  const LineSettings s = settings();
  // The settings are written before saved is emitted, so listeners see only values already on
  // disk; a failure returns with the dialog still open.
  if (!s.save(dataDir_, &error)) {
    errorLabel_->setText(QStringLiteral("%1 could not be written: %2").arg(LineSettings::filePath(dataDir_), error));
    errorLabel_->show();
    return;
  }
  // Hidden again so a success after an earlier failure leaves no stale reason.
  errorLabel_->hide();
  emit saved(s);
  accept();
}
