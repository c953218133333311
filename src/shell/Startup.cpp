#include "Startup.h"

#include "app/LineSetup.h"
#include "SingleInstance.h"
#include "UnwrittenSettings.h"
#include "frmMain.h"
#include "frmOpening.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/SerialLine.h"
#include "link/ui/frmComsetup.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdio>

Startup::Startup(Parameters& params, Communication& comm, const LineSetup& lineSetup, SingleInstance& instance,
                 EndProgram endProgram, QObject* parent)
    : QObject(parent),
      params_(params),
      comm_(comm),
      lineSetup_(lineSetup),
      instance_(instance),
      endProgram_(std::move(endProgram)),
      lineSettings_(lineSetup.lineSettings()) {}

Startup::~Startup() {
  // The window goes before the line it talks on.
  mainWindow_.reset();
  comm_.setLine(nullptr);
}

void Startup::begin() {
  splash_ = std::make_unique<frmOpening>(params_);
  connect(splash_.get(), &frmOpening::finished, this, &Startup::splashFinished);
  splash_->show();
  splash_->activateWindow();
}

void Startup::splashFinished() {
  // The splash's timer handler is still on the stack; the window goes once
  // it has returned.
  splash_.release()->deleteLater();

  if (!instance_.tryAcquire()) {
    refuseSecondCopy();
    return;
  }
  comSetup_ = std::make_unique<frmComsetup>(params_.filePath(DataFiles::CommPortNo), lineSetup_.dialogNote(),
                                            [this] { endProgram_(0); });
  connect(comSetup_.get(), &frmComsetup::connectRequested, this, &Startup::connectRequested);
  connect(comSetup_.get(), &frmComsetup::lineSettingsSaved, this,
          [this](const LineSettings& saved) { lineSettings_ = lineSetup_.withOverrides(saved); });
  comSetup_->show();
  comSetup_->activateWindow();
}

void Startup::refuseSecondCopy() {
  // Also said on the terminal: a copy started from a script has no one to
  // read the box.
  std::fprintf(stderr, "flamedesk: %s (another copy uses the data folder %s)\n", SecondCopyText,
               qPrintable(params_.dataDir));
  std::fflush(stderr);
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(MessageTitle), QString::fromLatin1(SecondCopyText),
                  QMessageBox::Ok);
  box.setObjectName(QStringLiteral("msgSecondCopy"));
  box.exec();
  endProgram_(SecondCopyExitCode);
}

void Startup::connectRequested() {
  line_ = lineSetup_.createLine(comSetup_->PortNo());
  // Before the load step opens the port, so that the driver is asked for
  // the direction control as the port opens.
  comm_.setLineSettings(lineSettings_);
  comm_.setLine(line_.get());
  mainWindow_ = std::make_unique<frmMain>(params_, comm_, endProgram_);
  if (!mainWindow_->Form_Load()) return;
  emit mainWindowLoaded(mainWindow_.get());
  UnwrittenSettings::report(params_, comSetup_->portFileError(), comm_, mainWindow_.get());
  reportLineNotices();
}

QString Startup::lineNoticeText() const {
  QStringList parts;
  if (!lineSetup_.lineSettingsMessage().isEmpty()) parts << lineSetup_.lineSettingsMessage();
  if (!comm_.directionNotice().isEmpty()) parts << comm_.directionNotice();
  return parts.join(QStringLiteral("\n\n"));
}

void Startup::reportLineNotices() {
  const QString text = lineNoticeText();
  if (text.isEmpty()) return;
  const CommandScope scope(comm_);
  QMessageBox box(QMessageBox::Information, QString::fromLatin1(MessageTitle), text, QMessageBox::Ok,
                  mainWindow_.get());
  box.setObjectName(QStringLiteral("msgLineSettings"));
  box.exec();
}
