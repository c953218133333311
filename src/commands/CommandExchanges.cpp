/*
 * Runs single request-and-reply exchanges on a Communication link and reports what each reply
 * proves: a BIT start, a version text, a setup read or write with its read-back comparison, an
 * address write, and who answers at an address. All of them read the link's shared receive buffer
 * and last exchange. Before using a reply, each one checks that it belongs to its own request. The
 * writes retry up to a fixed count and stop at the first acknowledgement.
 */
#include "CommandExchanges.h"

#include "AddressChange.h"
#include "CommandReply.h"
#include "NewAddress.h"
#include "SetupTable.h"
#include "VersionText.h"
#include "common/NumberRules.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "monitoring/StatusDecoder.h"

namespace CommandExchanges {

// The first member says a valid reply came; the second says it also confirms the BIT command.
Answer bit(Communication& comm, uint8_t address) {
  comm.CmdCode = Frames::CmdBit;
  comm.SendCommand(address, comm.CmdCode);
  // The receive starts only after the request has left the line.
  comm.waitRtsReleased();
  // Only a valid reply of this exchange that carries the command code back
  // is the detector's confirmation; a bad reply or an older one left in the
  // buffer is not.
  const bool valid = comm.ReceiveReply() == 1;
  return {valid, valid && CommandReply::confirms(comm.RxBuf, Frames::CmdBit)};
}

// Nothing when no valid reply came; any command other than the primary version is decoded as a
// secondary version.
std::optional<QString> version(Communication& comm, uint8_t address, uint8_t command, bool longLayout) {
  comm.SendCommand(address, command);
  if (comm.ReceiveReply() != 1) return std::nullopt;
  // Only this command's own reply may speak: an older reply left in the
  // buffer is not the detector's version.
  return command == Frames::CmdPrimaryVersion ? VersionText::primary(comm.RxBuf.data(), comm.RxCount, longLayout)
                                              : VersionText::secondary(comm.RxBuf.data(), comm.RxCount, longLayout);
}

// The reply is awaited for ReadWaitMs after sending, then must be a register-read reply; its eight
// data bytes, four two-byte registers, start at RxBuf[3].
std::optional<std::array<uint8_t, 8>> readSetup(Communication& comm, uint8_t address) {
  comm.SendReadRegisters(address);
  comm.waitRtsReleased();
  comm.WaitMs(SetupTable::ReadWaitMs);
  if (comm.ReceiveReply() != 1) return std::nullopt;
  // A late status reply would otherwise be read as a setup table and could
  // be written back into the detector.
  if (!SetupCodec::IsRegisterReadReply(comm.RxBuf.data(), comm.RxCount)) return std::nullopt;
  std::array<uint8_t, 8> data{};
  for (int i = 0; i < 8; ++i) data[i] = comm.RxBuf[3 + i];
  return data;
}

// choices is called again on every attempt, so each frame carries the controls' current values.
// When no frame can be built, the attempt still waits, receives and counts.
bool writeSetup(Communication& comm, const std::function<SetupChoices()>& choices) {
  bool confirmed = false;
  for (int attempt = 0; attempt < SetupTable::Attempts && !confirmed; ++attempt) {
    const SetupChoices c = choices();
    if (const auto frame = SetupCodec::SendSetupFrame(c)) {
      // 17 bytes are 17.7 ms on the wire; a hold sized for the 14-byte
      // status request before (17 characters) would drop RTS under the
      // last byte, so the hold is sized for this frame.
      comm.sendFrame(*frame, true, true);
    }
    comm.WaitMs(SetupTable::AttemptWaitMs);
    confirmed = comm.ReceiveReply() == 1 && SetupCodec::IsSetupAck(c.family, comm.RxBuf.data(), comm.RxCount);
  }
  return confirmed;
}

// An empty result means the registers match, or that the written address gives no address byte, in
// which case nothing is read.
QString setupReadBack(Communication& comm, const SetupChoices& written) {
  const QByteArray expected = SetupCodec::dataBytes(written);
  const auto address = NumberRules::addressByte(written.address);
  if (!address) return QString();
  const auto holds = readSetup(comm, *address);
  if (!holds) {
    const ExchangeResult& last = comm.lastExchange();
    // A timeout reads as "no reply"; every other failed outcome uses the exchange's own text.
    const QString why = last.outcome == ExchangeOutcome::TimeOut ? QStringLiteral("no reply") : last.text();
    return QStringLiteral("The setup could not be read back (%1): it is not known what the detector holds.").arg(why);
  }
  const auto hex4 = [](int v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); };
  QStringList differences;
  for (int r = 0; r < 4; ++r) {
    // Registers are big-endian pairs: bytes 0x01 and 0x2C give 0x012C, shown as "012C" by hex4
    // with zero padding and upper case.
    const int wrote = uint8_t(expected[2 * r]) * 256 + uint8_t(expected[2 * r + 1]);
    const int held = (*holds)[2 * r] * 256 + (*holds)[2 * r + 1];
    if (wrote != held) differences << QStringLiteral("register %1 holds %2, not %3").arg(r + 1).arg(hex4(held), hex4(wrote));
  }
  if (differences.isEmpty()) return QString();
  return QStringLiteral("The detector confirmed the setup, but read back ") + differences.join(QStringLiteral(", ")) +
         QLatin1Char('.');
}

// Up to AddressChange::Attempts writes, each followed by AttemptWaitMs, ending at the first reply
// that is a new-address acknowledgement.
bool writeAddress(Communication& comm, const QString& currentText, const QString& newText) {
  bool acknowledged = false;
  for (int attempt = 0; attempt < AddressChange::Attempts && !acknowledged; ++attempt) {
    NewAddress::SendNewAddress(comm, currentText, newText);
    comm.WaitMs(AddressChange::AttemptWaitMs);
    acknowledged = comm.ReceiveReply() == 1 && NewAddress::IsNewAddressAck(comm.RxBuf.data(), comm.RxCount);
  }
  return acknowledged;
}

std::optional<Occupant> occupantAt(Communication& comm, uint8_t address) {
  comm.SendCommand(address, Frames::CmdStatus);
  // The reply must also come from the address asked, so an answer from another address is not
  // taken for an occupant there.
  if (comm.ReceiveReply() != 1 || !StatusDecoder::ReplyLongEnough(comm.RxCount) || comm.RxBuf[0] != address)
    return std::nullopt;
  const DecodedStatus d = StatusDecoder::decodeDetached(comm.RxBuf, comm.RxCount);
  return Occupant{d.modelName, d.serialText};
}

bool somethingAnswered(Communication& comm) {
  const ExchangeOutcome o = comm.lastExchange().outcome;
  // These outcomes mean bytes came back that could not be used; a timeout counts as nothing
  // answering.
  return o == ExchangeOutcome::BadCheck || o == ExchangeOutcome::TooLong || o == ExchangeOutcome::Exception;
}

// A readable occupant is named first; an unreadable answer is reported next; the empty result
// means the address is free.
QString occupiedSentence(Communication& comm, uint8_t address) {
  if (const auto found = occupantAt(comm, address))
    return QStringLiteral("Address %1 is taken: %2, serial number %3, answers there.")
        .arg(address)
        .arg(found->model, found->serial);
  if (somethingAnswered(comm))
    return QStringLiteral("Something answers at address %1, but its reply is unreadable (%2).")
        .arg(address)
        .arg(comm.lastExchange().text());
  return QString();
}

// The checks run in order: unreadable answer, no answer, wrong serial, then confirmation. An empty
// changedSerial skips the serial test, so any readable answer confirms.
Verdict addressVerdict(Communication& comm, uint8_t address, const QString& changedSerial) {
  const auto found = occupantAt(comm, address);
  if (!found && somethingAnswered(comm))
    return {QStringLiteral("Address %1 answers, but its reply is unreadable (%2): two detectors may share it now.")
                .arg(address)
                .arg(comm.lastExchange().text()),
            false};
  if (!found)
    return {QStringLiteral("The detector did not answer at its new address %1.\rThe change is not confirmed.").arg(address),
            false};
  if (!changedSerial.isEmpty() && found->serial != changedSerial)
    return {QStringLiteral("Address %1 answers with %2, serial number %3, not the detector with serial number %4 "
                           "that was changed.")
                .arg(address)
                .arg(found->model, found->serial, changedSerial),
            false};
  return {QStringLiteral("The detector now answers at its new address %1: %2, serial number %3.")
              .arg(address)
              .arg(found->model, found->serial),
          true};
}

}  // namespace CommandExchanges
