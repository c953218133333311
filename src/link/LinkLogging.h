#pragma once

#include "ExchangeOutcome.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <optional>

// Link events (port opened, lost, RTS not switchable) and a hex dump of every
// frame. The dump is off by default; switch it on with
//   QT_LOGGING_RULES="flamedesk.link.frames.debug=true"
Q_DECLARE_LOGGING_CATEGORY(lcLink)
Q_DECLARE_LOGGING_CATEGORY(lcFrames)

namespace LinkLogging {

// One line of the frame dump as the describer sees it.
struct DumpedFrame {
  bool sent = false;   // a request on its way out, or what came back
  QByteArray bytes;    // empty when nothing came (or too much to print)
  QByteArray request;  // with what came back: the last request of this thread
  // With what came back: how the exchange ended. With a request: a line
  // closed when it could not go out.
  std::optional<ExchangeResult> result;
};

// Words for a frame ("status request to 3"); an empty text adds nothing.
using FrameDescriber = std::function<QString(const DumpedFrame& frame)>;

// The link cannot know what a status reply or a setup table means; the
// program hands it a describer at start, and every line of the frame dump
// then carries the frame's meaning after the bytes:
//   TX 03 C8 09 00 20 D1 5B 05 06 04 07 0E 5E 8B  | status request to 3
// An empty describer takes the hook away: the dump is as plain as before.
void setFrameDescriber(FrameDescriber describer);
bool hasFrameDescriber();

// The dump line with the meaning added, or the line as it is when it is
// not a frame line or no describer is installed. Exposed for the tests.
QString describedLine(const QString& line);

}  // namespace LinkLogging
