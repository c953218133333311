/*
 * Builds what the window shows from a detector snapshot. The address is filled only in master
 * mode, the number is the second raw byte in decimal, and the letter colours are chosen from the
 * first raw byte.
 */
#include "StatusPresenter.h"

#include "monitoring/StatusDecoder.h"

namespace StatusPresenter {

StatusPresentation present(const DetectorSnapshot& snapshot, bool masterMode) {
  StatusPresentation shown;
  if (masterMode) shown.addressText = QString::number(snapshot.replyAddress);
  shown.letter = snapshot.letter;
  shown.number = QString::number(snapshot.raw[1]);
  shown.description = snapshot.description;
  const StatusDecoder::LetterColours colours = StatusDecoder::letterColours(snapshot.raw[0]);
  shown.letterBackground = colours.background;
  shown.letterForeground = colours.foreground;
  shown.serial = snapshot.serial;
  shown.model = snapshot.model;
  return shown;
}

}  // namespace StatusPresenter
