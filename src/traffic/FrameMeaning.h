#pragma once

#include "link/ExchangeOutcome.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Which way a recorded frame went. NoReply stands for an exchange that
// ended without a frame to show: a time-out, or a request that could not
// go out.
enum class FrameDirection : uint8_t { Sent, Received, NoReply };

// What the program asked for with a request frame. A frame is only called
// a status request (and so on) when it is byte for byte the frame the
// program builds for it (link/Frames), so a corrupted or foreign frame is
// never given a meaning it does not have.
enum class RequestPurpose : uint8_t {
  Status,
  Bit,
  SetupCommand,  // the command code the setup window leaves for the polls
  PrimaryVersion,
  SecondaryVersion,
  OtherCommand,
  ReadRegisters,
  SetAddress,
  SetupWrite,
  OtherFunction,
  Unknown,  // too short to be a Modbus frame, or a bad CRC
};

struct RequestInfo {
  RequestPurpose kind = RequestPurpose::Unknown;
  uint8_t address = 0;
  uint8_t function = 0;
  uint8_t command = 0;     // command frames
  uint8_t newAddress = 0;  // SetAddress
};

// What is known about the detector beside the frame: the reply layout and
// model family of its last status reply. The version texts and the setup
// acknowledgement depend on them, as they do in the program.
struct DetectorContext {
  bool longLayout = false;
  uint8_t family = 0;
};

namespace FrameMeaning {

RequestInfo readRequest(const QByteArray& frame);

// "status request to 3", "set address 3 to 12", ...
QString request(const QByteArray& frame);

// A frame (or its absence) in words. request is the request the frame
// answers (for Sent: the frame itself may be passed again or left empty);
// result is how the exchange ended (Received and NoReply; with Sent only a
// closed line matters).
QString describe(FrameDirection direction, const QByteArray& bytes, const QByteArray& request,
                 const std::optional<ExchangeResult>& result, const DetectorContext& context = {});

// What a status reply tells about its detector's layout and family; nothing
// for frames that are not a whole status reply.
std::optional<DetectorContext> contextFrom(const QByteArray& reply, const QByteArray& request);

// "illegal data address" for 2; empty for codes without a standard name.
QString exceptionName(uint8_t code);

}  // namespace FrameMeaning
