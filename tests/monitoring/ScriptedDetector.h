#pragma once

#include "link/LinePeer.h"

#include <QByteArray>
#include <QList>

// A detector far simpler than the simulator's, whose every answer the test
// controls: status replies of either layout and any length, version
// replies, silence, and a record of every frame that reached it.
class ScriptedDetector : public LinePeer {
 public:
  uint8_t address = 1;
  uint8_t family = 144;
  uint8_t variant = 0;
  uint32_t serial = 12345;
  bool longLayout = false;
  int statusLength = 20;  // short layout unless longLayout
  char letter = 'N';
  uint8_t number = 0;
  int versionLength = 40;
  bool silent = false;
  bool anyAddress = false;  // answers every address, as itself
  int holdNeededUs = 0;
  // A detector answers some milliseconds after the request; sooner than the
  // program's RTS hold (17 characters after the send event) and it would
  // talk into a line that is still held.
  int answerDelayUs = 20000;
  // A status reply that stops after its first pauseAfter bytes and goes on
  // pauseUs later (a USB converter handing bytes over in bursts).
  int pauseAfter = 0;
  int pauseUs = 0;
  // When the last piece of a status reply starts, after the request's end.
  int lastPieceDelayUs() const;

  QList<QByteArray> frames;  // every frame that arrived, as it arrived

  QList<Answer> onFrame(const QByteArray& frame) override;
  int requiredHoldUs() const override { return holdNeededUs; }

  QByteArray statusReply() const;
  int countCommands(uint8_t command) const;
  QList<int> polledAddresses() const;  // addresses of the status requests
};
