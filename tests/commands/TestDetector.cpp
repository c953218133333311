/*
 * Builds the simulated detector's replies and chooses, frame by frame, which one goes back after
 * answerDelayUs. onFrame records every frame that arrives and then drops it if the detector is
 * silent, the CRC fails, it is shorter than 4 bytes or it is addressed elsewhere. It then
 * dispatches on the function code and the exact frame length to statusReply, versionReply or
 * readReply, or builds the address echo and setup acknowledgement itself. The public flags decide
 * whether each kind answers and in which shape. An address write moves the detector, so later
 * frames must carry the new address.
 */
#include "TestDetector.h"

#include "link/Frames.h"

namespace {

// Every built reply passes through here before it is answered, so the CRC that Frames computes is
// in place; a reply whose bytes change afterwards has to pass through again.
QByteArray finish(QByteArray reply) {
  Frames::appendCrc(reply, reply.size() - 1);
  return reply;
}

}  // namespace

// Zero-filled buffer of statusLength bytes (20 by default). The serial goes high byte first: 12345
// becomes 48 at byte 7 and 57 at byte 8. Bytes not set stay zero until finish adds the CRC.
QByteArray TestDetector::statusReply() const {
  QByteArray r(statusLength, '\0');
  r[0] = static_cast<char>(address);
  r[1] = static_cast<char>(Frames::FunctionCommand);
  r[4] = Frames::CmdStatus;
  r[5] = static_cast<char>(variant);
  r[6] = static_cast<char>(family);
  r[7] = static_cast<char>(serial >> 8);
  r[8] = static_cast<char>(serial & 0xFF);
  r[9] = static_cast<char>(number);
  r[10] = letter;
  return finish(r);
}

// The copy stops two bytes short of the end and cuts longer text. The default secondary text of 20
// bytes in a 31-byte reply fills bytes 9 to 28 exactly (9 + 19 < 29); the primary text fills 9 to
// 24 of 40.
QByteArray TestDetector::versionReply(uint8_t command, int length, int textStart) const {
  QByteArray r(length, '#');
  r[0] = static_cast<char>(address);
  r[1] = static_cast<char>(Frames::FunctionCommand);
  r[2] = 0x09;
  r[3] = 0;
  r[4] = static_cast<char>(command);
  const QByteArray& text = command == Frames::CmdPrimaryVersion ? primaryText : secondaryText;
  for (int i = 0; i < text.size() && textStart + i < length - 2; ++i) r[textStart + i] = text[i];
  return finish(r);
}

// Thirteen bytes: address, function, the count 8 at byte 2, then the eight setup bytes at 3 to 10,
// which are the values the last setup write stored.
QByteArray TestDetector::readReply() const {
  QByteArray r(13, '\0');
  r[0] = static_cast<char>(address);
  r[1] = Frames::FunctionReadHolding;
  r[2] = 8;
  for (int i = 0; i < 8; ++i) r[3 + i] = static_cast<char>(setup[i]);
  return finish(r);
}

// The frame is recorded before any check, so tests also see frames the detector ignored for a bad
// CRC, a short length or another address.
QList<LinePeer::Answer> TestDetector::onFrame(const QByteArray& frame) {
  frames << frame;
  if (silent || !Frames::hasValidCrc(frame) || frame.size() < 4) return {};
  if (static_cast<uint8_t>(frame[0]) != address) return {};
  const uint8_t function = static_cast<uint8_t>(frame[1]);
  // Every answer is one reply sent answerDelayUs after the request.
  auto answer = [this](const QByteArray& bytes) { return QList<Answer>{{bytes, answerDelayUs}}; };

  // A command is recognised only at exactly CommandFrameLength; any other length falls through to
  // the later checks and ends with no answer.
  if (function == Frames::FunctionCommand && frame.size() == Frames::CommandFrameLength) {
    const uint8_t command = static_cast<uint8_t>(frame[4]);
    switch (command) {
      case Frames::CmdStatus:
        return answerStatus ? answer(statusReply()) : QList<Answer>{};
      // The BIT reply is the status reply with byte 4 set to bitEcho, finished again so its CRC
      // matches. bitReplyBadCrc then XORs the last byte with a fixed nonzero mask, so the CRC no
      // longer matches.
      case Frames::CmdBit: {
        if (!answerBit) return {};
        QByteArray r = statusReply();
        r[4] = static_cast<char>(bitEcho);
        r = finish(r);
        if (bitReplyBadCrc) r[r.size() - 1] = static_cast<char>(r[r.size() - 1] ^ 0x5A);
        return answer(r);
      }
      case Frames::CmdPrimaryVersion:
        return answerVersions ? answer(versionReply(command, primaryLength)) : QList<Answer>{};
      case Frames::CmdSecondaryVersion:
        return answerVersions ? answer(versionReply(command, secondaryLength)) : QList<Answer>{};
      default:
        return {};
    }
  }
  // A register read gets the eight setup bytes or, with answerReadWithStatus, a status reply in
  // their place.
  if (function == Frames::FunctionReadHolding && frame.size() == Frames::ReadFrameLength)
    return answerRead ? answer(answerReadWithStatus ? statusReply() : readReply()) : QList<Answer>{};
  // The echo is copied before the address changes. Byte 5 of the request becomes the new address,
  // so from here on only frames sent to it are answered.
  if (function == Frames::FunctionWriteSingle && frame.size() == Frames::SetAddressFrameLength) {
    if (!echoAddressWrite) return {};
    const QByteArray echo = frame;
    address = static_cast<uint8_t>(frame[5]);
    return answer(echo);
  }
  // The eight values are stored before setupAck is consulted, so even with SetupAck::None a later
  // read returns them. Function6 echoes request bytes 7 and 8 at 4 and 5; Function16 gives a fixed
  // reply.
  if (function == Frames::FunctionWriteMultiple && frame.size() == Frames::SetupWriteFrameLength) {
    for (int i = 0; i < 8; ++i) setup[i] = static_cast<uint8_t>(frame[7 + i]);
    QByteArray r(8, '\0');
    r[0] = static_cast<char>(address);
    switch (setupAck) {
      case SetupAck::None:
        return {};
      case SetupAck::Function6:
        r[1] = Frames::FunctionWriteSingle;
        r[2] = 0;
        r[3] = 1;
        r[4] = frame[7];
        r[5] = frame[8];
        break;
      case SetupAck::Function16:
        r[1] = Frames::FunctionWriteMultiple;
        r[2] = 0;
        r[3] = 1;
        r[4] = 0;
        r[5] = 4;
        break;
    }
    return answer(finish(r));
  }
  return {};
}

// Counts only recorded frames of full command length, command function and the given command code,
// whether or not they were answered.
int TestDetector::countCommands(uint8_t command) const {
  int n = 0;
  for (const QByteArray& f : frames)
    if (f.size() == Frames::CommandFrameLength && static_cast<uint8_t>(f[1]) == Frames::FunctionCommand &&
        static_cast<uint8_t>(f[4]) == command)
      ++n;
  return n;
}

// Any recorded frame of at least two bytes counts, including ones dropped for a bad CRC or another
// address.
QList<QByteArray> TestDetector::framesWithFunction(uint8_t function) const {
  QList<QByteArray> out;
  for (const QByteArray& f : frames)
    if (f.size() >= 2 && static_cast<uint8_t>(f[1]) == function) out << f;
  return out;
}
