#pragma once

#include "FakeMainWindow.h"
#include "TestDetector.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"

#include <QSignalSpy>
#include <chrono>

// One detector on the simulated wire, the link, the shared values and a
// main window that starts with a good link, as the commands find them
// while a detector answers.
struct CommandRig {
  TestDetector detector;
  SimulatedLine line{&detector};
  Communication comm{&line};
  Parameters params;
  FakeMainWindow view;
  QSignalSpy sent{&comm, &Communication::frameSent};
  QList<TimeSource::TimePoint> sentAt;  // when each frame was written

  CommandRig() {
    QObject::connect(&comm, &Communication::frameSent, &comm, [this] { sentAt << TimeSource::current().now(); });
    line.open();
    // The polling loop has sent status requests before any command: the
    // RTS hold after a frame that leaves FrameLen alone is sized by it.
    comm.FrameLen = Frames::CommandFrameLength;
    view.linkGood();
    view.letter = "N";
  }

  // A status request whose reply is still on its way, as when a button is
  // pressed while the poll waits.
  void pollInFlight() { comm.SendCommand(detector.address, Frames::CmdStatus); }

  // A whole status exchange: its reply (model family at byte 6) stands in
  // RxBuf, as the poll leaves it.
  bool statusExchange() {
    comm.SendCommand(detector.address, Frames::CmdStatus);
    return comm.ReceiveReply() == 1;
  }

  QList<QByteArray> sentFrames() const {
    QList<QByteArray> out;
    for (const auto& args : sent) out << args.at(0).toByteArray();
    return out;
  }

  // When the first byte of the detector's answer to the i-th frame written
  // since the rig was made is whole at our end: the request's last stop bit,
  // the detector's pause, one byte on the wire.
  TimeSource::TimePoint answerArrives(int i) const {
    return line.transmissions().at(size_t(i)).lastEnd + std::chrono::microseconds(detector.answerDelayUs) +
           SimulatedLine::ByteTime;
  }

  // The RTS hold after the send event of a frame of frameLen bytes.
  std::chrono::microseconds hold(int frameLen) const {
    return std::chrono::microseconds(qRound64(comm.g_CharTime * (frameLen + 3)));
  }

  int sentCommands(uint8_t command) const {
    int n = 0;
    for (const QByteArray& f : sentFrames())
      if (f.size() == Frames::CommandFrameLength && static_cast<uint8_t>(f[4]) == command) ++n;
    return n;
  }
};

inline QByteArray hexBytes(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Whole microseconds between two points of the (virtual) clock, for exact
// comparisons.
inline qint64 usBetween(TimeSource::TimePoint from, TimeSource::TimePoint to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// What a missing reply costs: "more than 0.9 s" from the start of the wait.
constexpr qint64 NoReplyUs = Communication::FirstByteTimeoutMs * 1000 + 1;
