/*
 * Puts Modbus request and reply frames into words for the frame dump. readRequest first checks a
 * request's length and CRC, then classifies it by rebuilding the program's own frames from
 * link/Frames and comparing them byte for byte. request() names the class it finds. describe()
 * combines that class with how the exchange ended, and sends accepted replies to acceptedReply,
 * which picks a decoder by what was asked. contextFrom pulls out the layout and family that later
 * version and setup-acknowledgement decoding depend on.
 */
#include "FrameMeaning.h"

#include "commands/CommandReply.h"
#include "commands/NewAddress.h"
#include "commands/SetupCodec.h"
#include "commands/VersionText.h"
#include "link/Frames.h"
#include "monitoring/StatusDecoder.h"

#include <algorithm>
#include <array>
#include <functional>

namespace FrameMeaning {

namespace {

// The byte b for which build(b) gives the frame, if any.
std::optional<uint8_t> builtWith(const QByteArray& frame, const std::function<QByteArray(uint8_t)>& build) {
  // Tries every byte value and returns the first one that rebuilds the frame, which costs up to
  // 256 frame builds per call.
  for (int b = 0; b < 256; ++b)
    if (build(static_cast<uint8_t>(b)) == frame) return static_cast<uint8_t>(b);
  return std::nullopt;
}

StatusDecoder::RxBuffer asReply(const QByteArray& bytes) {
  StatusDecoder::RxBuffer rx{};
  // The copy is clipped to the buffer size: a longer reply is cut off, and a shorter one leaves
  // the rest of rx at zero from rx{}.
  const int n = std::min<int>(static_cast<int>(bytes.size()), static_cast<int>(rx.size()));
  std::copy_n(reinterpret_cast<const uint8_t*>(bytes.constData()), n, rx.begin());
  return rx;
}

QString hexByte(uint8_t b) {
  // Only the digits are made upper case, so 10 becomes "0x0A" and 255 becomes "0xFF".
  return QStringLiteral("0x") + QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

bool answersLikeStatus(RequestPurpose kind) {
  // A reply to the setup command is read as a status reply, the same way acceptedReply treats it.
  return kind == RequestPurpose::Status || kind == RequestPurpose::SetupCommand;
}

QString statusReply(const QByteArray& bytes, uint8_t from) {
  const auto rx = asReply(bytes);
  const int count = static_cast<int>(bytes.size());
  // The length is checked before decoding, so a short reply is reported with its byte count
  // instead of being decoded.
  if (!StatusDecoder::ReplyLongEnough(count))
    return QStringLiteral("reply from %1 too short for a status (%2 bytes)").arg(from).arg(count);
  const DecodedStatus d = StatusDecoder::decodeDetached(rx, count);
  QString status = d.letter + d.number;
  if (d.description) status += QLatin1Char(' ') + *d.description;
  // The status is the letter and number joined, followed by the description when there is one.
  return QStringLiteral("status reply from %1: %2, %3, serial %4").arg(from).arg(status, d.modelName, d.serialText);
}

QString acceptedReply(const RequestInfo& asked, const QByteArray& bytes, const DetectorContext& context) {
  const auto rx = asReply(bytes);
  const int count = static_cast<int>(bytes.size());
  // The sender is read from the reply bytes, not from the request.
  const uint8_t from = StatusDecoder::replyAddress(rx);
  switch (asked.kind) {
    case RequestPurpose::Status:
    case RequestPurpose::SetupCommand:
      return statusReply(bytes, from);
    case RequestPurpose::Bit:
      return CommandReply::confirms(rx, Frames::CmdBit) ? QStringLiteral("BIT confirmed by %1").arg(from)
                                                        : QStringLiteral("BIT reply from %1, not confirmed").arg(from);
    case RequestPurpose::PrimaryVersion:
    case RequestPurpose::SecondaryVersion: {
      const bool primary = asked.kind == RequestPurpose::PrimaryVersion;
      // The layout comes from the stored context; an address with no status reply yet uses the
      // default short layout.
      const QString text = primary ? VersionText::primary(rx.data(), count, context.longLayout)
                                   : VersionText::secondary(rx.data(), count, context.longLayout);
      const QString what = primary ? QStringLiteral("version reply") : QStringLiteral("second version reply");
      // A version text that is empty or only whitespace is reported as "without text".
      if (text.trimmed().isEmpty()) return QStringLiteral("%1 from %2 without text").arg(what).arg(from);
      return QStringLiteral("%1 from %2: %3").arg(what).arg(from).arg(text.trimmed());
    }
    case RequestPurpose::ReadRegisters: {
      // The reply's shape is checked before SetupRecord::fromReply reads its fields from rx.
      if (!SetupCodec::IsRegisterReadReply(rx.data(), count))
        return QStringLiteral("register read reply from %1, not a setup table (%2 bytes)").arg(from).arg(count);
      const SetupRecord r = SetupRecord::fromReply(rx.data());
      return QStringLiteral("register read reply from %1: flags %2, delay %3, heat mode %4, heat on %5")
          .arg(from)
          .arg(hexByte(r.flags), hexByte(r.delay), hexByte(r.heatMode), hexByte(r.heatOn));
    }
    case RequestPurpose::SetupWrite:
      // Whether a reply confirms the write depends on the family remembered from the last status
      // reply.
      return SetupCodec::IsSetupAck(context.family, rx.data(), count)
                 ? QStringLiteral("setup write confirmed by %1").arg(from)
                 : QStringLiteral("setup write reply from %1, not a confirmation").arg(from);
    case RequestPurpose::SetAddress:
      return NewAddress::IsNewAddressAck(rx.data(), count)
                 ? QStringLiteral("set address confirmed by %1").arg(from)
                 : QStringLiteral("set address reply from %1, not the echo").arg(from);
    case RequestPurpose::OtherCommand:
    case RequestPurpose::OtherFunction:
    case RequestPurpose::Unknown:
      break;
  }
  // Other commands, other functions and unknown requests reach this line and are described only by
  // sender and byte count.
  return QStringLiteral("reply from %1 (%2 bytes)").arg(from).arg(count);
}

QString toRequest(const QByteArray& request) {
  // An empty request gives "no request"; otherwise readRequest would call it "unknown frame (0
  // bytes)".
  return request.isEmpty() ? QStringLiteral("no request") : FrameMeaning::request(request);
}

}  // namespace

RequestInfo readRequest(const QByteArray& frame) {
  RequestInfo info;
  // A frame shorter than 4 bytes, or one with a bad CRC, stays Unknown, with address and function
  // both 0.
  if (frame.size() < 4 || !Frames::hasValidCrc(frame)) return info;
  // Address and function open every Modbus frame; the rest is recognised
  // by building the program's own frame and comparing.
  info.address = static_cast<uint8_t>(frame[0]);
  info.function = static_cast<uint8_t>(frame[1]);
  // Once the CRC is good, a frame that matches nothing below is at least named by its function
  // code.
  info.kind = RequestPurpose::OtherFunction;
  const uint8_t a = info.address;
  if (info.function == Frames::FunctionCommand && frame.size() == Frames::CommandFrameLength) {
    static constexpr std::array<std::pair<uint8_t, RequestPurpose>, 5> known{{
        {Frames::CmdStatus, RequestPurpose::Status},
        {Frames::CmdBit, RequestPurpose::Bit},
        {Frames::CmdSetup, RequestPurpose::SetupCommand},
        {Frames::CmdPrimaryVersion, RequestPurpose::PrimaryVersion},
        {Frames::CmdSecondaryVersion, RequestPurpose::SecondaryVersion},
    }};
    for (const auto& [command, kind] : known) {
      // The comparison covers the whole frame, address and CRC included, so only the exact frame
      // the program builds matches.
      if (Frames::commandFrame(a, command) == frame) {
        info.command = command;
        info.kind = kind;
        return info;
      }
    }
    if (const auto command = builtWith(frame, [a](uint8_t c) { return Frames::commandFrame(a, c); })) {
      info.command = *command;
      info.kind = RequestPurpose::OtherCommand;
    }
    // If no command byte rebuilds the frame, the kind stays OtherFunction.
    return info;
  }
  // This is a whole-frame comparison, so the function code needs no separate check.
  if (frame == Frames::readRegistersFrame(a)) {
    info.kind = RequestPurpose::ReadRegisters;
    return info;
  }
  if (info.function == Frames::FunctionWriteSingle && frame.size() == Frames::SetAddressFrameLength) {
    // The new address is found by rebuilding the frame with each candidate value; if none matches,
    // the kind stays OtherFunction.
    if (const auto to = builtWith(frame, [a](uint8_t n) { return Frames::setAddressFrame(a, n); })) {
      info.kind = RequestPurpose::SetAddress;
      info.newAddress = *to;
    }
    return info;
  }
  // A setup write is recognised by function code and length alone; its contents are not compared.
  if (info.function == Frames::FunctionWriteMultiple && frame.size() == Frames::SetupWriteFrameLength)
    info.kind = RequestPurpose::SetupWrite;
  return info;
}

QString request(const QByteArray& frame) {
  const RequestInfo r = readRequest(frame);
  const uint8_t a = r.address;
  switch (r.kind) {
    case RequestPurpose::Status:
      return QStringLiteral("status request to %1").arg(a);
    case RequestPurpose::Bit:
      return QStringLiteral("BIT request to %1").arg(a);
    case RequestPurpose::SetupCommand:
      return QStringLiteral("setup command to %1").arg(a);
    case RequestPurpose::PrimaryVersion:
      return QStringLiteral("version read to %1").arg(a);
    case RequestPurpose::SecondaryVersion:
      return QStringLiteral("second version read to %1").arg(a);
    case RequestPurpose::OtherCommand:
      return QStringLiteral("command %1 to %2").arg(hexByte(r.command)).arg(a);
    case RequestPurpose::ReadRegisters:
      return QStringLiteral("register read to %1").arg(a);
    case RequestPurpose::SetAddress:
      return QStringLiteral("set address %1 to %2").arg(a).arg(r.newAddress);
    case RequestPurpose::SetupWrite:
      return QStringLiteral("setup write to %1").arg(a);
    case RequestPurpose::OtherFunction:
      return QStringLiteral("function %1 to %2").arg(r.function).arg(a);
    case RequestPurpose::Unknown:
      break;
  }
  // Only an Unknown frame reaches this line, for example "unknown frame (3 bytes)".
  return QStringLiteral("unknown frame (%1 bytes)").arg(frame.size());
}

QString describe(FrameDirection direction, const QByteArray& bytes, const QByteArray& asked,
                 const std::optional<ExchangeResult>& result, const DetectorContext& context) {
  if (direction == FrameDirection::Sent) {
    QString text = request(bytes);
    // For a sent frame, only a closed line adds anything; every other outcome is ignored.
    if (result && result->outcome == ExchangeOutcome::LineClosed) text += QStringLiteral(", not sent: line closed");
    return text;
  }
  // A missing result is treated as Accepted.
  const ExchangeResult r = result.value_or(ExchangeResult{ExchangeOutcome::Accepted});
  switch (r.outcome) {
    case ExchangeOutcome::Accepted:
      // An accepted but empty reply breaks out of the switch and ends as "empty reply".
      if (bytes.isEmpty()) break;
      return acceptedReply(readRequest(asked), bytes, context);
    case ExchangeOutcome::Exception: {
      // With no reply bytes, the address comes from the result instead of from the frame.
      const uint8_t from = bytes.isEmpty() ? r.address : StatusDecoder::replyAddress(asReply(bytes));
      QString text = QStringLiteral("exception %1 from %2").arg(r.exceptionCode).arg(from);
      const QString name = exceptionName(r.exceptionCode);
      // Codes that have no name get no parentheses. For example, code 2 from 3 gives "exception 2
      // from 3 (illegal data address) to the status request to 3".
      if (!name.isEmpty()) text += QStringLiteral(" (%1)").arg(name);
      return text + QStringLiteral(" to the ") + toRequest(asked);
    }
    case ExchangeOutcome::BadCheck:
    case ExchangeOutcome::TooLong:
      // The outcome's own text and the byte count are shown, since the bytes cannot be decoded.
      return QStringLiteral("%1: %2 bytes in reply to the %3").arg(r.text()).arg(r.byteCount).arg(toRequest(asked));
    case ExchangeOutcome::TimeOut:
      return QStringLiteral("time-out: no reply to the %1").arg(toRequest(asked));
    case ExchangeOutcome::LineClosed:
      return QStringLiteral("line closed: the %1 was not sent").arg(toRequest(asked));
  }
  return QStringLiteral("empty reply");
}

std::optional<DetectorContext> contextFrom(const QByteArray& reply, const QByteArray& asked) {
  const int count = static_cast<int>(reply.size());
  // Only a reply to a Status or SetupCommand request, long enough to be a status reply, yields a
  // context.
  if (!answersLikeStatus(readRequest(asked).kind) || !StatusDecoder::ReplyLongEnough(count)) return std::nullopt;
  const auto rx = asReply(reply);
  const uint8_t family = StatusDecoder::familyByte(rx);
  // The long layout is decided from both the family byte and the reply length.
  return DetectorContext{StatusDecoder::isLongLayout(family, count), family};
}

QString exceptionName(uint8_t code) {
  // Codes 1 to 6, 8, 10 and 11 have names; every other code, including 7 and 9, gives an empty
  // string.
  switch (code) {
    case 1:
      return QStringLiteral("illegal function");
    case 2:
      return QStringLiteral("illegal data address");
    case 3:
      return QStringLiteral("illegal data value");
    case 4:
      return QStringLiteral("server device failure");
    case 5:
      return QStringLiteral("acknowledge");
    case 6:
      return QStringLiteral("server device busy");
    case 8:
      return QStringLiteral("memory parity error");
    case 10:
      return QStringLiteral("gateway path unavailable");
    case 11:
      return QStringLiteral("gateway target failed to respond");
    default:
      return QString();
  }
}

}  // namespace FrameMeaning
