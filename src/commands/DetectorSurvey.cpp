/*
 * Asks one detector, in order, for its status, primary version, secondary version and setup
 * registers, stamping each answer or give-up with the time. ask() is shared by the status and both
 * version requests, and the long-layout flag found when decoding the status picks how both version
 * texts are cut. complete() either asks a scanned detector again or keeps the scan's entry as all
 * there is.
 */
#include "DetectorSurvey.h"

#include "CommandView.h"
#include "SetupCodec.h"
#include "VersionText.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "monitoring/StatusDecoder.h"

bool DetectorSurvey::ask(uint8_t address, uint8_t command) {
  comm_.SendCommand(address, command);
  comm_.waitRtsReleased();
  // Only a passing reply (result 1) whose first byte is the asked address counts; a reply from
  // another address is taken as no answer.
  return comm_.receiveUntilQuiet(LineScan::FullTimeoutMs, LineScan::SilenceMs) == 1 && comm_.RxBuf[0] == address;
}

SurveyedDetector DetectorSurvey::survey(uint8_t address) {
  SurveyedDetector d;
  d.address = address;
  const bool answered = ask(address, Frames::CmdStatus);
  d.at = now();
  // Without a long-enough status reply, nothing more is asked: the record keeps only address, time
  // and answered false.
  if (!answered || !StatusDecoder::ReplyLongEnough(comm_.RxCount)) return d;
  d.answered = true;
  // Decoded aside: the main window's values belong to the polling loop.
  const DecodedStatus s = StatusDecoder::decodeDetached(comm_.RxBuf, comm_.RxCount, &d.longLayout);
  d.modelCode = s.modelCode;
  d.serialNo = s.serialNo;
  d.model = s.modelName;
  d.serial = s.serialText;
  d.status = s.letter + s.number;
  d.statusPair = StatusDecoder::statusPair(comm_.RxBuf, d.longLayout);
  d.description = s.description.value_or(QString());
  d.primaryVersion = ask(address, Frames::CmdPrimaryVersion)
                         ? VersionText::primary(comm_.RxBuf.data(), comm_.RxCount, d.longLayout)
                         : QString::fromLatin1(VersionText::NoReply);
  d.primaryAt = now();
  readRest(d);
  return d;
}

SurveyedDetector DetectorSurvey::complete(const ScanEntry& found) {
  if (found.kind == ScanEntry::Kind::Detector) {
    SurveyedDetector d = survey(found.address);
    // The scan's entry is kept only when the detector no longer answers, so the report still tells
    // what the scan saw.
    if (!d.answered) d.foundByScan = found;
    return d;
  }
  // Conflicts and refusals are not asked again; their time is the scan's.
  SurveyedDetector d;
  d.address = found.address;
  d.at = found.answeredAt;
  d.foundByScan = found;
  return d;
}

void DetectorSurvey::readRest(SurveyedDetector& d) {
  d.secondaryVersion = ask(d.address, Frames::CmdSecondaryVersion)
                           ? VersionText::secondary(comm_.RxBuf.data(), comm_.RxCount, d.longLayout)
                           : QString::fromLatin1(VersionText::NoReply);
  d.secondaryAt = now();
  comm_.SendReadRegisters(d.address);
  comm_.waitRtsReleased();
  // Address, function, byte count, four registers, CRC: its length is
  // known, so it ends with its last byte.
  constexpr int ReadReplyLength = 3 + 8 + 2;
  const bool read = comm_.receiveUntilQuiet(LineScan::FullTimeoutMs, LineScan::SilenceMs, ReadReplyLength) == 1 &&
                    comm_.RxBuf[0] == d.address && SetupCodec::IsRegisterReadReply(comm_.RxBuf.data(), comm_.RxCount);
  d.setupAt = now();
  if (read) {
    std::array<uint8_t, 8> data{};
    // The eight data bytes follow address, function and byte count, hence offset 3.
    for (int i = 0; i < 8; ++i) data[i] = comm_.RxBuf[3 + i];
    d.setup = data;
  } else {
    // An exchange that passed its check but was no register read reply from this address reads "no
    // setup in the reply"; otherwise the link's reason.
    d.setupTrouble =
        comm_.lastExchange().ok() ? QStringLiteral("no setup in the reply") : troubleText(comm_.lastExchange());
  }
}

QDateTime DetectorSurvey::now() { return TimeSource::current().currentDateTime(); }
