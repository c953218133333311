/*
 * Records each frame it is sent, then answers through the test's responder, or with nothing when
 * none is set.
 */
#include "ScriptedPeer.h"

QList<LinePeer::Answer> ScriptedPeer::onFrame(const QByteArray& frame) {
  frames << frame;
  return respond ? respond(frame) : QList<Answer>{};
}

void ScriptedPeer::answerEveryFrame(const QByteArray& bytes, int delayUs) {
  respond = [bytes, delayUs](const QByteArray&) { return QList<Answer>{{bytes, delayUs}}; };
}

void ScriptedPeer::stayQuiet() { respond = nullptr; }
