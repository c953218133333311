/*
 * Stands in for the main window as a MonitorView, keeping every value the polling loop hands it in
 * public fields for a test to read back. Each of showStatus, showLinkGood, showDisconnection and
 * clearStatusLabels also appends its tag to events, so a test can check the order of the calls as
 * well as the final state; clears and disconnections count two of them.
 */
#pragma once

#include "common/Colors.h"
#include "monitoring/MonitorView.h"

#include <QStringList>

// Keeps what the polling loop showed, the way the main window would.
class RecordingView : public MonitorView {
 public:
  QString address = "1";
  QString letter = "D", number = "D", description, serial, model, linkText;
  uint32_t lamp = Colors::White;
  QString title;
  bool tuningLabel = false;
  int clears = 0;
  int disconnections = 0;
  QStringList events;  // "good", "bad", "status N0", "clear" in order

  QString addressText() const override { return address; }
  void setAddressText(const QString& text) override { address = text; }
  void showStatus(const DecodedStatus& s) override {
    // The address changes only when the decoded status carries address text; otherwise the typed
    // one stays.
    if (s.addressText) address = *s.addressText;
    letter = s.letter;
    number = s.number;
    description = s.description.value_or(QString());
    serial = s.serialText;
    model = s.modelName;
    events << "status " + s.eventCode;
  }
  void showLinkGood() override {
    lamp = Colors::Green;
    linkText = "Good";
    events << "good";
  }
  void showDisconnection() override {
    lamp = Colors::Red;
    linkText = "Bad";
    letter = number = "D";
    serial.clear();
    model.clear();
    description = "Disconnection";
    ++disconnections;
    events << "bad";
  }
  void clearStatusLabels() override {
    letter = number = description = serial = model = QString();
    ++clears;
    events << "clear";
  }
  void setTitle(const QString& t) override { title = t; }
  void setTuningLabelVisible(bool visible) override { tuningLabel = visible; }
};
