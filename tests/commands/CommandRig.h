#pragma once

#include "FakeMainWindow.h"
#include "TestDetector.h"
#include "common/Parameters.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"

#include <QSignalSpy>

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

  CommandRig() {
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

  int sentCommands(uint8_t command) const {
    int n = 0;
    for (const QByteArray& f : sentFrames())
      if (f.size() == Frames::CommandFrameLength && static_cast<uint8_t>(f[4]) == command) ++n;
    return n;
  }
};

inline QByteArray hexBytes(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
