#pragma once

#include "link/LinePeer.h"

#include <QByteArray>
#include <QList>
#include <functional>

// The far end of a SimulatedLine in a test: records every frame that got
// across and answers with whatever the test chose.
class ScriptedPeer : public LinePeer {
 public:
  using Responder = std::function<QList<Answer>(const QByteArray& frame)>;

  QList<Answer> onFrame(const QByteArray& frame) override;
  int requiredHoldUs() const override { return holdUs; }

  // Every frame is answered with these bytes, delayUs after its last byte.
  void answerEveryFrame(const QByteArray& bytes, int delayUs = DefaultDelayUs);
  // Nothing is answered.
  void stayQuiet();

  // The hold after a 14-byte frame at 1000 us per character ends 2.4 ms
  // after its last byte; on a loaded machine RTS may drop several ms later
  // still. An answer this late is never clipped by that.
  static constexpr int DefaultDelayUs = 30000;

  QList<QByteArray> frames;
  Responder respond;
  int holdUs = 0;
};
