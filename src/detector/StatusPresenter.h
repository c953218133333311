#pragma once

#include "DetectorSnapshot.h"

#include <QString>
#include <cstdint>
#include <optional>

// What a window shows of a detector's last status reply, from the line's
// snapshot alone: the captions and colours of the status labels, the
// serial number and the model. The desktop's main window draws it; nothing
// here reads reply bytes.
struct StatusPresentation {
  // Master mode: the detector that answered goes into the address box.
  std::optional<QString> addressText;
  QString letter;  // "T" for a received "G" or "J"
  QString number;  // in decimal
  // Empty for a code without a description: the old one must not stay
  // beside a status it does not describe.
  QString description;
  std::optional<uint32_t> letterBackground;
  // Nothing: the text colour stays as it was.
  std::optional<uint32_t> letterForeground;
  QString serial;
  QString model;
};

namespace StatusPresenter {

StatusPresentation present(const DetectorSnapshot& snapshot, bool masterMode);

}  // namespace StatusPresenter
