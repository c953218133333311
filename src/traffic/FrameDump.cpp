/*
 * Installs describe as LinkLogging's frame describer, which turns each dumped frame into words
 * through FrameMeaning. For each thread and each address it keeps the layout and family from that
 * address's last accepted status reply.
 */
#include "FrameDump.h"

#include "FrameMeaning.h"

#include <array>

namespace FrameDump {

void install() { LinkLogging::setFrameDescriber(&describe); }

QString describe(const LinkLogging::DumpedFrame& frame) {
  // There are 256 entries, one per possible uint8_t address, so the index never goes out of range;
  // every entry starts as short layout and family 0.
  thread_local std::array<DetectorContext, 256> contexts{};
  if (frame.sent) return FrameMeaning::describe(FrameDirection::Sent, frame.bytes, frame.bytes, frame.result);
  // An empty frame counts as NoReply only when a result reports zero bytes; an empty frame with no
  // result is still described as Received.
  const FrameDirection direction = frame.bytes.isEmpty() && frame.result && frame.result->byteCount == 0
                                       ? FrameDirection::NoReply
                                       : FrameDirection::Received;
  const uint8_t address = frame.result ? frame.result->address : 0;
  if (direction == FrameDirection::Received && frame.result && frame.result->ok())
    if (const auto context = FrameMeaning::contextFrom(frame.bytes, frame.request)) contexts[address] = *context;
  return FrameMeaning::describe(direction, frame.bytes, frame.request, frame.result, contexts[address]);
}

}  // namespace FrameDump
