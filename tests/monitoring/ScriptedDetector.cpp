/*
 * Answers the frames a scripted detector receives and logs each one. onFrame logs every frame
 * first. It answers only when the detector is not silent and the frame is command-length with a
 * valid check, sent to its address, to 0, or to any address with anyAddress. Status requests get
 * statusReply, maybe in two timed pieces; version requests get a filler reply.
 */
#include "ScriptedDetector.h"

#include "link/Frames.h"

// The long layout stores four serial bytes, low first, at 7 to 10; the short one keeps only the
// low two, high first, so serial 12345 (0x3039) gives 0x30 at 7 and 0x39 at 8.
QByteArray ScriptedDetector::statusReply() const {
  QByteArray r(statusLength, '\0');
  r[0] = static_cast<char>(address);
  r[1] = static_cast<char>(200);
  r[4] = 0x20;
  r[5] = static_cast<char>(variant);
  r[6] = static_cast<char>(family);
  if (longLayout) {
    for (int i = 0; i < 4; ++i) r[7 + i] = static_cast<char>((serial >> (8 * i)) & 0xFF);
    r[11] = static_cast<char>(number);
    r[12] = letter;
  } else {
    r[7] = static_cast<char>((serial >> 8) & 0xFF);
    r[8] = static_cast<char>(serial & 0xFF);
    r[9] = static_cast<char>(number);
    r[10] = letter;
  }
  Frames::appendCrc(r, statusLength - 1);
  return r;
}

QList<LinePeer::Answer> ScriptedDetector::onFrame(const QByteArray& frame) {
  frames << frame;
  if (silent || !Frames::hasValidCrc(frame) || frame.size() != Frames::CommandFrameLength) return {};
  const uint8_t to = static_cast<uint8_t>(frame[0]);
  if (to != address && to != 0 && !anyAddress) return {};
  const uint8_t command = static_cast<uint8_t>(frame[4]);
  if (command == Frames::CmdStatus) {
    QByteArray r = statusReply();
    if (anyAddress && to != 0) {
      r[0] = static_cast<char>(to);
      Frames::appendCrc(r, r.size() - 1);
    }
    // With pauseAfter 5, a 20-byte reply goes as 5 bytes and then 15; a pauseAfter of 0, or one at
    // least the reply's size, sends it whole.
    if (pauseAfter > 0 && pauseAfter < r.size())
      return {{r.left(pauseAfter), answerDelayUs}, {r.mid(pauseAfter), lastPieceDelayUs()}};
    return {{r, answerDelayUs}};
  }
  if (command == Frames::CmdPrimaryVersion) {
    QByteArray r(versionLength, 'v');
    r[0] = static_cast<char>(address);
    r[1] = static_cast<char>(200);
    Frames::appendCrc(r, versionLength - 1);
    return {{r, answerDelayUs}};
  }
  return {};
}

int ScriptedDetector::lastPieceDelayUs() const {
  if (pauseAfter <= 0) return answerDelayUs;
  // The first piece's bytes take 10 bits at 9600 baud each, rounded up to
  // whole microseconds.
  return answerDelayUs + (pauseAfter * 10'000'000 + 9599) / 9600 + pauseUs;
}

int ScriptedDetector::countCommands(uint8_t command) const {
  int n = 0;
  for (const QByteArray& f : frames)
    if (f.size() == Frames::CommandFrameLength && static_cast<uint8_t>(f[4]) == command) ++n;
  return n;
}

QList<int> ScriptedDetector::polledAddresses() const {
  QList<int> out;
  for (const QByteArray& f : frames)
    if (f.size() == Frames::CommandFrameLength && static_cast<uint8_t>(f[4]) == Frames::CmdStatus)
      out << static_cast<uint8_t>(f[0]);
  return out;
}
