#pragma once

#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"

#include <memory>

// A line of simulated detectors at the far end of the in-process wire, as
// the line scan finds it. The RTS hold is that of a line that was never
// tuned: 1000 us a character, 17 ms after the 14-byte status request.
struct ScanLine {
  DetectorBus bus;
  SimulatedLine line;
  Communication comm{&line};

  ScanLine() {
    bus.serveOn(line);
    line.open();
    comm.g_CharTime = 1000;
    comm.FrameLen = Frames::CommandFrameLength;
  }

  std::shared_ptr<DetectorModel> add(int address, int family, uint32_t serial, bool longLayout = false,
                                     int answerDelayMs = 80, int variant = 0, int statusLength = 0,
                                     const QByteArray& primaryVersion = {}) {
    auto s = DetectorModel::defaultsFor(static_cast<uint8_t>(family), static_cast<uint8_t>(variant));
    s.address = static_cast<uint8_t>(address);
    s.serialNumber = serial;
    s.layout = longLayout ? ReplyLayout::Long : ReplyLayout::Short;
    s.statusLength = statusLength;
    s.answerDelayUs = answerDelayMs * 1000;
    if (!primaryVersion.isEmpty()) s.primaryVersion = primaryVersion;
    auto d = std::make_shared<DetectorModel>(s);
    bus.addDetector(d);
    return d;
  }

  // Scattered detectors, a long empty stretch (65..199), two detectors
  // left at one address (9) and one that answers 100 ms after a request,
  // after the scan's short wait (40).
  void commissioningLine() {
    add(3, 144, 1203, false, 80, 2, 0, "VA 2.14 11/2019");
    add(9, 144, 2001);
    add(9, 144, 2002);
    add(17, 145, 67305985, true, 80, 3, 42, "VB 3.02 05/2020 R2");
    add(40, 147, 40040, true, 100, 0, 44);
    add(64, 113, 5000064, true, 80, 0, 49);
    add(200, 153, 200);
  }

  static QByteArray status(int address) {
    return Frames::commandFrame(static_cast<uint8_t>(address), Frames::CmdStatus);
  }
  static QByteArray version(int address) {
    return Frames::commandFrame(static_cast<uint8_t>(address), Frames::CmdPrimaryVersion);
  }
};
