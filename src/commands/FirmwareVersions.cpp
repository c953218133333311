#include "FirmwareVersions.h"

#include "CommandExchanges.h"
#include "VersionText.h"
#include "common/Colors.h"
#include "common/NumberRules.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"

#include <array>

FirmwareVersions::FirmwareVersions(Parameters& params, Communication& comm, CommandView& view)
    : params_(params), comm_(comm), view_(view) {}

bool FirmwareVersions::linkGood() const {
  return view_.linkText() == QLatin1String("Good") && view_.lampColor() == Colors::Green;
}

void FirmwareVersions::cmdVer_Click() {
  // A refused press leaves the status reply in flight to the polling loop.
  if (!linkGood()) return;
  CommandScope scope(comm_);
  params_.g_CmdBusy = 1;
  show(readPrimary().value_or(QString::fromLatin1(VersionText::NoReply)));
  params_.g_CmdBusy = 0;
}

std::optional<QString> FirmwareVersions::readPrimary() {
  CommandScope scope(comm_);
  // The status reply the polling loop is waiting for is taken out of the way.
  comm_.ReceiveReply();
  const auto address = NumberRules::addressByte(view_.addressText());
  if (!address) return std::nullopt;
  const auto text = CommandExchanges::version(comm_, *address, Frames::CmdPrimaryVersion, params_.LongStatusReply);
  if (!text) view_.reportTrouble(QStringLiteral("Version read: ") + troubleText(comm_.lastExchange()));
  return text;
}

void FirmwareVersions::cmdSecVer_Click() {
  CommandScope scope(comm_);
  params_.g_CmdBusy = 1;
  show(readSecondary().value_or(QString::fromLatin1(VersionText::NoReply)));
  params_.g_CmdBusy = 0;
}

std::optional<QString> FirmwareVersions::readSecondary() {
  CommandScope scope(comm_);
  comm_.ReceiveReply();
  // The text comes from the last of the three exchanges that was answered;
  // a later bad reply must not overwrite it.
  std::optional<QString> text;
  for (int i = 0; i < 3; ++i) {
    const auto address = NumberRules::addressByte(view_.addressText());
    if (!address) continue;
    if (auto answered = CommandExchanges::version(comm_, *address, Frames::CmdSecondaryVersion, params_.LongStatusReply))
      text = answered;
  }
  if (!text) view_.reportTrouble(QStringLiteral("Second version read: ") + troubleText(comm_.lastExchange()));
  return text;
}

void FirmwareVersions::show(const QString& text) {
  view_.showVersion(text, true);
  comm_.WaitMs(DisplayMs);
  view_.showVersion(text, false);
}
