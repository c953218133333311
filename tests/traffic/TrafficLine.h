#pragma once

#include "link/Communication.h"
#include "link/Frames.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"
#include "sim/DetectorModel.h"

#include <memory>

// Simulated detectors at the far end of the in-process wire, with the RTS
// hold of a line that was never tuned (1000 us a character). A detector
// answers answerDelayMs after the request's last byte, so the first byte of
// its answer arrives 14 x 1.0417 + delay + 1.0417 ms after the status
// request was written: 95.625 ms with the default 80 ms.
struct TrafficLine {
  static constexpr double ByteMs = 1.0416667;

  DetectorBus bus;
  SimulatedLine line;
  Communication comm{&line};

  TrafficLine() {
    bus.serveOn(line);
    line.open();
    comm.g_CharTime = 1000;
  }

  std::shared_ptr<DetectorModel> add(int address, int family, uint32_t serial, int answerDelayMs = 80,
                                     int variant = 0) {
    auto s = DetectorModel::defaultsFor(static_cast<uint8_t>(family), static_cast<uint8_t>(variant));
    s.address = static_cast<uint8_t>(address);
    s.serialNumber = serial;
    s.answerDelayUs = answerDelayMs * 1000;
    auto d = std::make_shared<DetectorModel>(s);
    bus.addDetector(d);
    return d;
  }

  // One exchange as the program's commands make it: the request, then
  // ReceiveReply (the first byte or 0.9 s, then 150 ms).
  uint8_t ask(int address, uint8_t command = Frames::CmdStatus) {
    comm.SendCommand(static_cast<uint8_t>(address), command);
    return comm.ReceiveReply();
  }

  // From writing a status request (14 bytes) to its answer's first byte.
  static double statusLatencyMs(int answerDelayMs) { return 15 * ByteMs + answerDelayMs; }
};
