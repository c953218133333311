#pragma once

#include "StatusDecoder.h"

#include <QString>

// What the polling loop needs from the main window. The window implements
// it; tests use a recording fake.
class MonitorView {
 public:
  virtual ~MonitorView() = default;

  // The address box; an empty box ends polling.
  virtual QString addressText() const = 0;
  virtual void setAddressText(const QString& text) = 0;

  // Fill the status labels, serial number and model from a decoded reply.
  virtual void showStatus(const DecodedStatus& status) = 0;
  // Lamp and its text green, "Good".
  virtual void showLinkGood() = 0;
  // Lamp and its text red, "Bad"; "D", "D" on white; serial number and model
  // empty; "Disconnection".
  virtual void showDisconnection() = 0;
  // First contact: the five status labels are emptied once.
  virtual void clearStatusLabels() = 0;

  virtual void setTitle(const QString& title) = 0;
  virtual void setTuningLabelVisible(bool visible) = 0;
};
