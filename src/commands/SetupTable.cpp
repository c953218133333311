/*
 * Runs the setup command over the link. It reads the four setup registers into the setup window's
 * state, writes the operator's choices until the detector confirms, and saves or loads setup files
 * through SetupCopy. Each link exchange runs inside a CommandScope on comm_, and trouble goes to
 * the view's status line or to a critical message box. A loaded file must be of the shown
 * detector's family and is shown with that detector's own identity, so only its setup bytes carry
 * over.
 */
#include "SetupTable.h"

#include "CommandExchanges.h"
#include "SetupCodec.h"
#include "SetupCopy.h"

#include "common/Colors.h"
#include "common/NumberRules.h"
#include "common/Platform.h"
#include "common/TimeSource.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

SetupTable::SetupTable(Parameters& params, Communication& comm, CommandView& view, QObject* parent)
    : QObject(parent), params_(params), comm_(comm), view_(view) {}

void SetupTable::cmdSetio_Click() {
  // Does nothing while params_.g_CmdBusy is nonzero.
  if (params_.g_CmdBusy != 0) return;
  CommandScope scope(comm_);
  // The status reply the polling loop has in flight, and anything behind it.
  comm_.ReceiveReply();
  comm_.ReceiveReply();
  const auto read = readSetup();
  // With no read, the main window stays and no setup window is asked for.
  if (!read) return;
  // Hidden before the request; Form_Unload shows it again when the setup window closes.
  view_.hideMain();
  emit setupWindowRequested(read->state);
}

std::optional<SetupTable::Read> SetupTable::readSetup() {
  CommandScope scope(comm_);
  // Reads only while the view's lamp is green and the address text gives a valid address byte.
  if (view_.lampColor() != Colors::Green) return std::nullopt;
  const auto address = NumberRules::addressByte(view_.addressText());
  if (!address) return std::nullopt;
  const auto data = CommandExchanges::readSetup(comm_, *address);
  if (!data) {
    // A read that failed as an exchange is reported; any other empty result returns quietly.
    if (!comm_.lastExchange().ok())
      view_.reportTrouble(QStringLiteral("Setup read: ") + troubleText(comm_.lastExchange()));
    return std::nullopt;
  }
  Read read;
  read.data = *data;
  // The state is parsed from the reply still held in comm_.RxBuf and is filled with the polled
  // model code, the serial number and the view's texts.
  read.state = SetupCodec::FillSetupWindow(SetupRecord::fromReply(comm_.RxBuf.data()), params_.g_ModelCode,
                                           params_.g_SerialNo, view_.addressText(), view_.modelText(),
                                           view_.serialText());
  return read;
}

bool SetupTable::cmdOK_Click(SetupWindowView& window) {
  CommandScope scope(comm_);
  // Sets the setup command code and takes in a pending reply before the write starts.
  comm_.CmdCode = Frames::CmdSetup;
  comm_.ReceiveReply();
  window.showBurning(true);
  // The choices go as a callable, so writeSetup reads the controls itself; the Burning label is up
  // only while it runs.
  const bool confirmed = CommandExchanges::writeSetup(comm_, [&window] { return window.choices(); });
  window.showBurning(false);
  // Reads back only after a confirmed write, and only when the window asks for it.
  if (confirmed && window.readBackWanted()) readBack(window.choices());
  if (!confirmed) {
    view_.reportTrouble(QStringLiteral("Setup write: not confirmed"));
    view_.message(QString::fromLatin1(NotConfirmedText), QString::fromLatin1(Title), CommandView::MsgCritical);
  }
  return confirmed;
}

void SetupTable::Form_Unload() { view_.showMain(); }

void SetupTable::readBack(const SetupChoices& written) {
  const QString difference = CommandExchanges::setupReadBack(comm_, written);
  if (!difference.isEmpty()) view_.message(difference, QString::fromLatin1(Title), CommandView::MsgCritical);
}

bool SetupTable::saveCopy(const QString& path, const SetupWindowState& shown, const SetupChoices& choices) {
  SetupCopy::File file;
  file.family = shown.family;
  file.modelCode = shown.modelCode;
  file.model = shown.model;
  file.serial = shown.serial;
  file.address = shown.address;
  file.saved = TimeSource::current().currentDateTime();
  // The choices are encoded as Set would write them, and toData keeps the first eight bytes.
  file.data = SetupCopy::toData(SetupCodec::dataBytes(choices));
  const QByteArray json = SetupCopy::toJson(file, shown.serialNo);
  QSaveFile out(path);
  // QSaveFile replaces the target only on commit after a full write, so a failure leaves any
  // earlier file as it was.
  if (out.open(QIODevice::WriteOnly) && out.write(json) == json.size() && out.commit()) return true;
  view_.message(QStringLiteral("The setup could not be saved in %1: %2").arg(path, out.errorString()),
                QString::fromLatin1(CopyTitle), CommandView::MsgCritical);
  return false;
}

SetupCopy::Read SetupTable::readCopy(const QString& path) {
  // A setup file is a few hundred bytes; anything much larger is not one.
  // Only a regular file is opened: a named pipe or a device given as the
  // file would hold the open or the read for as long as nobody writes.
  constexpr qint64 MostBytes = 64 * 1024;
  QString error;
  bool tooLarge = false;
  const std::optional<QByteArray> content = Platform::readRegularFile(path, MostBytes, &error, &tooLarge);
  // The size in the message comes from the file system, not from what was read.
  if (tooLarge) return {std::nullopt, QStringLiteral("not a setup file (%1 bytes)").arg(QFileInfo(path).size())};
  if (!content) return {std::nullopt, error};
  return SetupCopy::fromJson(*content);
}

std::optional<SetupWindowState> SetupTable::loadCopy(const QString& path, const SetupWindowState& shown) {
  const SetupCopy::Read read = readCopy(path);
  if (!read.file) {
    view_.message(QStringLiteral("%1 is not loaded: %2.").arg(path, read.error), QString::fromLatin1(CopyTitle),
                  CommandView::MsgCritical);
    return std::nullopt;
  }
  // A file of another family is refused with both families named; a different model code within
  // the same family is accepted.
  if (read.file->family != shown.family) {
    view_.message(SetupCopy::familyRefusal(read.file->family, shown.family), QString::fromLatin1(CopyTitle),
                  CommandView::MsgCritical);
    return std::nullopt;
  }
  // Shown with this detector's own identity and variant, for the operator
  // to check before Set.
  return SetupCodec::FillSetupWindow(SetupCopy::record(read.file->data), shown.modelCode, shown.serialNo,
                                     shown.address, shown.model, shown.serial);
}
