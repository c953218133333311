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
  QByteArray request;  // with what came back: the request it answers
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

// Writes one line of the frame dump when the dump is switched on: line as
// the link words it, and after it the describer's words for frame. The
// frame is handed over as the exchange knows it, so nothing has to be read
// back out of the text.
void dump(const QString& line, const DumpedFrame& frame);
// Whether the dump is switched on: callers word a line only then.
inline bool dumping() { return lcFrames().isDebugEnabled(); }

}  // namespace LinkLogging
