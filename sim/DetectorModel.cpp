/*
 * Builds the replies of one simulated detector: the vendor command frame (status, BIT, primary and
 * secondary version) and Modbus reads and writes over a five-register map. answer() filters by
 * address, counts the request, applies any configured exception, then dispatches on the request
 * kind. Each reply builder fills a zeroed buffer, putIdentity writes the shared header, and finish
 * adds the CRC. The address and setup bytes live in address_ and setup_, copied from the settings
 * at construction and changed by writes, while settings_ keeps its initial values. validate checks
 * settings against the lengths the reading program expects, using the same offsets the builders
 * use.
 */
#include "DetectorModel.h"

#include "link/Frames.h"

#include <algorithm>

namespace {

// ORed into the function byte of every exception reply.
constexpr uint8_t ExceptionBit = 0x80;
// Standard Modbus exception codes.
constexpr uint8_t IllegalFunction = 1;
constexpr uint8_t IllegalDataAddress = 2;
constexpr uint8_t IllegalDataValue = 3;

// Register 0 reads address_; register n in 1..4 reads setup_ bytes 2(n-1) and 2(n-1)+1.
constexpr int RegisterCount = 5;  // 0: address, 1..4: setup
constexpr int HighestAddress = 247;

bool isLong(const DetectorModel::Settings& s) { return s.layout == ReplyLayout::Long; }
// The header is 7 bytes plus a 2-byte (short) or 4-byte (long) serial number, so text and status
// fields start at 9 or 11.
int textStart(const DetectorModel::Settings& s) { return isLong(s) ? 11 : 9; }

// The program reads the primary version text up to the 17th byte from the
// end: 14 bytes that are not text, then the CRC.
constexpr int PrimaryTrailer = 16;
// ... and the secondary text up to byte 28 whatever the length.
constexpr int SecondaryTextEnd = 28;

}  // namespace

DetectorModel::Settings DetectorModel::defaultsFor(uint8_t family, uint8_t variant) {
  Settings s;
  s.family = family;
  s.variant = variant;
  // For families without BIT, answer() stays silent on BIT requests.
  s.bitSupported = family != 147 && family != 148 && family != 151;
  s.setupAck = (family >= 144 && family <= 152) ? SetupAckShape::Function6 : SetupAckShape::Function16;
  return s;
}

// For example, family 145 gives 42, family 150 gives 44, and families 149 or 160 give 49.
int DetectorModel::longStatusThreshold(uint8_t family) {
  if (family == 145) return 42;
  if (family >= 146 && family <= 153 && family != 149) return 44;
  return 49;
}

int DetectorModel::statusLength() const {
  // An explicit length is raised to the layout minimum, so a short layout with statusLength 10
  // still yields 13 bytes, enough for the letter and the CRC.
  if (settings_.statusLength > 0)
    return std::max(settings_.statusLength, isLong(settings_) ? MinLongStatusLength : MinShortStatusLength);
  // A short reply of 25 bytes stays below every family's long threshold; a
  // long one of 49 bytes reaches every family's.
  return isLong(settings_) ? 49 : 25;
}

int DetectorModel::primaryVersionLength() const {
  // With the 16-character default text, the short layout gives 9 + 16 + 16 = 41, below the 43
  // threshold; the long layout gives 43, exactly the threshold.
  const int natural = textStart(settings_) + static_cast<int>(settings_.primaryVersion.size()) + PrimaryTrailer;
  if (settings_.primaryVersionLength > 0) return std::max(settings_.primaryVersionLength, textStart(settings_) + 2);
  return isLong(settings_) ? std::max(natural, LongVersionThreshold) : natural;
}

int DetectorModel::secondaryVersionLength() const {
  // A setting of 0 yields the minimum of 31.
  return std::max(settings_.secondaryVersionLength, MinSecondaryVersionLength);
}

QString DetectorModel::validate(const Settings& s) {
  const bool longLayout = isLong(s);
  const int threshold = longStatusThreshold(s.family);
  // Checks run in order, and only the first failure is reported.
  if (s.address < 1 || s.address > HighestAddress) return QStringLiteral("address: must be 1 to 247");
  if (!longLayout && s.serialNumber > 0xFFFF)
    return QStringLiteral("serial: the short layout carries 16 bits, at most 65535");
  if (s.statusLength != 0) {
    if (s.statusLength > MaxReplyLength) return QStringLiteral("statusLength: at most %1").arg(MaxReplyLength);
    // For family 145 (threshold 42), a long layout needs statusLength of at least 42, and a short
    // layout must stay at 41 or below.
    if (longLayout && s.statusLength < threshold)
      return QStringLiteral("statusLength: the long layout of family %1 needs at least %2 bytes")
          .arg(s.family)
          .arg(threshold);
    if (!longLayout && s.statusLength >= threshold)
      return QStringLiteral("statusLength: the short layout of family %1 needs fewer than %2 bytes")
          .arg(s.family)
          .arg(threshold);
    if (!longLayout && s.statusLength < MinShortStatusLength)
      return QStringLiteral("statusLength: the short layout needs at least %1 bytes").arg(MinShortStatusLength);
  }
  const int start = longLayout ? 11 : 9;
  if (s.primaryVersionLength != 0) {
    // Clamped at 0 so the room is never negative; for example, a short reply of 40 bytes leaves 40
    // - 16 - 9 = 15 characters of text.
    const int textRoom = std::max(0, s.primaryVersionLength - PrimaryTrailer - start);
    if (s.primaryVersionLength > MaxReplyLength)
      return QStringLiteral("primaryVersionLength: at most %1").arg(MaxReplyLength);
    if (longLayout && s.primaryVersionLength < LongVersionThreshold)
      return QStringLiteral("primaryVersionLength: the long layout needs at least %1 bytes").arg(LongVersionThreshold);
    if (!longLayout && s.primaryVersionLength >= LongVersionThreshold)
      return QStringLiteral("primaryVersionLength: the short layout needs fewer than %1 bytes")
          .arg(LongVersionThreshold);
    if (s.primaryVersionLength < start + 2)
      return QStringLiteral("primaryVersionLength: at least %1 bytes").arg(start + 2);
    if (s.primaryVersion.size() > textRoom)
      return QStringLiteral("primaryVersion: a reply of %1 bytes holds at most %2 characters")
          .arg(s.primaryVersionLength)
          .arg(textRoom);
  } else if (!longLayout && start + s.primaryVersion.size() + PrimaryTrailer >= LongVersionThreshold) {
    // At default length, a short reply reaches the threshold when 9 + n + 16 >= 43, so the most is
    // n = 17.
    return QStringLiteral("primaryVersion: the short layout holds at most %1 characters")
        .arg(LongVersionThreshold - 1 - PrimaryTrailer - start);
  } else if (start + s.primaryVersion.size() + PrimaryTrailer > MaxReplyLength) {
    return QStringLiteral("primaryVersion: too long");
  }
  if (s.secondaryVersionLength != 0 &&
      (s.secondaryVersionLength < MinSecondaryVersionLength || s.secondaryVersionLength > MaxReplyLength))
    return QStringLiteral("secondaryVersionLength: must be %1 to %2")
        .arg(MinSecondaryVersionLength)
        .arg(MaxReplyLength);
  // Secondary text runs from start through byte 28: 20 characters in the short layout and 18 in
  // the long one.
  if (s.secondaryVersion.size() > SecondaryTextEnd + 1 - start)
    return QStringLiteral("secondaryVersion: the %1 layout holds at most %2 characters")
        .arg(longLayout ? QStringLiteral("long") : QStringLiteral("short"))
        .arg(SecondaryTextEnd + 1 - start);
  if (s.answerDelayUs < 0) return QStringLiteral("answerDelayUs: must not be negative");
  return {};
}

// address_ and setup_ are separate copies, so register writes leave settings_ and
// settings().address as they were.
DetectorModel::DetectorModel(const Settings& settings, SimClock clock)
    : settings_(settings),
      address_(settings.address),
      setup_(settings.setup),
      script_(settings.statusScript, std::move(clock)) {}

quint64 DetectorModel::requestCount(RequestKind kind) const {
  const auto it = requests_.find(kind);
  return it == requests_.end() ? 0 : it->second;
}

QByteArray DetectorModel::finish(QByteArray reply) const {
  // Every builder sizes its buffer with the CRC bytes already included and passes it through here.
  Frames::appendCrc(reply, static_cast<int>(reply.size()) - 1);
  return reply;
}

void DetectorModel::putIdentity(QByteArray& r, uint8_t command) const {
  r[0] = static_cast<char>(address_);
  r[1] = static_cast<char>(Frames::FunctionCommand);
  // The bytes between this count and the CRC.
  r[2] = static_cast<char>(r.size() - 5);
  r[3] = 0;
  r[4] = static_cast<char>(command);
  r[5] = static_cast<char>(settings_.variant);
  r[6] = static_cast<char>(settings_.family);
  const uint32_t serial = settings_.serialNumber;
  if (isLong(settings_)) {
    // The long layout stores the serial lowest byte first; the short layout stores only the low 16
    // bits, high byte first. validate refuses larger serials for the short layout.
    for (int i = 0; i < 4; ++i) r[7 + i] = static_cast<char>((serial >> (8 * i)) & 0xFF);
  } else {
    r[7] = static_cast<char>((serial >> 8) & 0xFF);
    r[8] = static_cast<char>(serial & 0xFF);
  }
}

QByteArray DetectorModel::statusReply(const DetectorStatus& status) const {
  QByteArray r(statusLength(), '\0');
  putIdentity(r, Frames::CmdStatus);
  const int at = isLong(settings_) ? 11 : 9;
  // The number comes before the letter, at bytes 9 and 10 (short) or 11 and 12 (long), which
  // matches the minimum lengths.
  r[at] = static_cast<char>(status.number);
  r[at + 1] = status.letter;
  return finish(r);
}

QByteArray DetectorModel::versionReply(uint8_t command) const {
  const bool primary = command == Frames::CmdPrimaryVersion;
  const int length = primary ? primaryVersionLength() : secondaryVersionLength();
  QByteArray r(length, '\0');
  putIdentity(r, command);
  const int start = textStart(settings_);
  // The primary text ends 17 bytes from the end, so a 41-byte reply holds text at 9..24; secondary
  // text always ends at byte 28.
  const int end = primary ? length - PrimaryTrailer - 1 : SecondaryTextEnd;
  const QByteArray& text = primary ? settings_.primaryVersion : settings_.secondaryVersion;
  // The program shows every byte of the text field; blanks pad it.
  for (int i = start; i <= end; ++i) r[i] = i - start < text.size() ? text[i - start] : ' ';
  return finish(r);
}

QByteArray DetectorModel::exceptionReply(uint8_t function, uint8_t code) const {
  // For the command frame the exception bit is already part of function
  // 200, so its exception reply looks like a short normal reply; the
  // program rejects it only for being too short.
  QByteArray r(5, '\0');
  r[0] = static_cast<char>(address_);
  r[1] = static_cast<char>(function | ExceptionBit);
  r[2] = static_cast<char>(code);
  return finish(r);
}

uint16_t DetectorModel::registerValue(int reg) const {
  if (reg == 0) return address_;
  // For example, register 1 is setup_[0] << 8 | setup_[1].
  return static_cast<uint16_t>(setup_[2 * (reg - 1)] << 8 | setup_[2 * (reg - 1) + 1]);
}

std::optional<QByteArray> DetectorModel::answer(const Request& request) {
  const bool broadcast = request.address == 0;
  // A request for another address is neither counted nor answered.
  if (!broadcast && request.address != address_) return std::nullopt;
  ++requests_[request.kind];

  // A configured exception takes precedence over the frame length check and the dispatch; on a
  // broadcast, only the command frame gets it.
  if (const auto it = settings_.exceptions.find(request.kind); it != settings_.exceptions.end()) {
    if (broadcast && request.function != Frames::FunctionCommand) return std::nullopt;
    return exceptionReply(request.function, it->second);
  }

  const bool commandFrame = request.function == Frames::FunctionCommand;
  if (commandFrame && request.frame.size() != Frames::CommandFrameLength) return std::nullopt;

  switch (request.kind) {
    case RequestKind::Status: {
      const DetectorStatus status = script_.current();
      // Only status replies move answeredChanges_; the first reply counts because lastAnswered_
      // starts empty.
      if (!lastAnswered_ || !(*lastAnswered_ == status)) ++answeredChanges_;
      lastAnswered_ = status;
      return statusReply(status);
    }
    case RequestKind::Bit: {
      if (!settings_.bitSupported) return std::nullopt;
      // A BIT replaces the status script with bitSteps for one run.
      script_.runOnce(settings_.bitSteps);
      ++bitRuns_;
      // The acknowledgement repeats the request from this detector's address.
      QByteArray r = request.frame;
      // Rewriting byte 0 before recomputing the CRC makes a broadcast BIT acknowledgement come
      // from this detector's own address.
      r[0] = static_cast<char>(address_);
      return finish(r);
    }
    case RequestKind::PrimaryVersion:
    case RequestKind::SecondaryVersion:
      return versionReply(request.command);
    case RequestKind::OtherCommand:
      // Unknown vendor commands are ignored, not refused.
      return std::nullopt;
    case RequestKind::ReadRegisters:
      if (broadcast) return std::nullopt;
      return readRegisters(request);
    case RequestKind::AddressWrite:
      return writeSingle(request, broadcast);
    case RequestKind::SetupWrite:
      return writeMultiple(request, broadcast);
    case RequestKind::OtherFunction:
      if (broadcast) return std::nullopt;
      return exceptionReply(request.function, IllegalFunction);
  }
  return std::nullopt;
}

std::optional<QByteArray> DetectorModel::readRegisters(const Request& request) const {
  if (request.frame.size() != Frames::ReadFrameLength) return std::nullopt;
  const int first = request.word(2);
  const int count = request.word(4);
  // For example, first 3 with count 2 reads registers 3 and 4; first 4 with count 2 reaches 6 > 5
  // and is refused.
  if (count < 1 || first + count > RegisterCount) return exceptionReply(request.function, IllegalDataAddress);
  // The reply is 3 header bytes, 2 per register and 2 CRC bytes, so reading all 5 registers gives
  // 15 bytes.
  QByteArray r(3 + 2 * count + 2, '\0');
  r[0] = static_cast<char>(address_);
  r[1] = static_cast<char>(request.function);
  r[2] = static_cast<char>(2 * count);
  for (int i = 0; i < count; ++i) {
    const uint16_t v = registerValue(first + i);
    r[3 + 2 * i] = static_cast<char>(v >> 8);
    r[4 + 2 * i] = static_cast<char>(v & 0xFF);
  }
  return finish(r);
}

std::optional<QByteArray> DetectorModel::writeSingle(const Request& request, bool broadcast) {
  if (request.frame.size() != Frames::SetAddressFrameLength) return std::nullopt;
  const int reg = request.word(2);
  const int value = request.word(4);
  std::optional<QByteArray> refusal;
  // Every check runs before anything changes, so a refused write leaves the registers as they
  // were; on a broadcast, the refusal is silent.
  if (reg >= RegisterCount)
    refusal = exceptionReply(request.function, IllegalDataAddress);
  else if (reg == 0 && (value < 1 || value > HighestAddress))
    refusal = exceptionReply(request.function, IllegalDataValue);
  if (refusal) return broadcast ? std::nullopt : refusal;

  // The echo is the request itself, so it comes from the old address.
  const QByteArray echo = request.frame;
  // The new address applies from the next request on; the bus has already chosen who is addressed.
  if (reg == 0) {
    address_ = static_cast<uint8_t>(value);
  } else {
    setup_[2 * (reg - 1)] = static_cast<uint8_t>(value >> 8);
    setup_[2 * (reg - 1) + 1] = static_cast<uint8_t>(value & 0xFF);
  }
  if (broadcast) return std::nullopt;
  return echo;
}

std::optional<QByteArray> DetectorModel::writeMultiple(const Request& request, bool broadcast) {
  // 9 bytes is the smallest frame with a header and CRC: 7 header bytes and a zero byte count.
  if (request.frame.size() < 9) return std::nullopt;
  const int first = request.word(2);
  const int count = request.word(4);
  const int byteCount = request.byte(6);
  // The declared byte count must match the frame; writing 4 registers means byteCount 8 and a
  // 17-byte frame.
  if (request.frame.size() != 7 + byteCount + 2) return std::nullopt;
  std::optional<QByteArray> refusal;
  if (count < 1 || byteCount != 2 * count)
    refusal = exceptionReply(request.function, IllegalDataValue);
  else if (first + count > RegisterCount)
    refusal = exceptionReply(request.function, IllegalDataAddress);
  else if (first == 0 && (request.word(7) < 1 || request.word(7) > HighestAddress))
    refusal = exceptionReply(request.function, IllegalDataValue);
  if (refusal) return broadcast ? std::nullopt : refusal;

  // The acknowledgement comes from the address the request reached, even if register 0 was
  // rewritten.
  const uint8_t oldAddress = address_;
  for (int i = 0; i < count; ++i) {
    const int reg = first + i;
    const uint16_t v = request.word(7 + 2 * i);
    if (reg == 0) {
      address_ = static_cast<uint8_t>(v);
    } else {
      setup_[2 * (reg - 1)] = static_cast<uint8_t>(v >> 8);
      setup_[2 * (reg - 1) + 1] = static_cast<uint8_t>(v & 0xFF);
    }
  }
  if (broadcast) return std::nullopt;

  QByteArray r(8, '\0');
  r[0] = static_cast<char>(oldAddress);
  r[2] = static_cast<char>(first >> 8);
  r[3] = static_cast<char>(first & 0xFF);
  if (settings_.setupAck == SetupAckShape::Function6) {
    r[1] = static_cast<char>(Frames::FunctionWriteSingle);
    r[4] = static_cast<char>(request.byte(7));
    r[5] = static_cast<char>(request.byte(8));
  } else {
    r[1] = static_cast<char>(Frames::FunctionWriteMultiple);
    r[4] = static_cast<char>(count >> 8);
    r[5] = static_cast<char>(count & 0xFF);
  }
  return finish(r);
}
