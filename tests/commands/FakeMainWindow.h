#pragma once

#include "commands/CommandView.h"
#include "common/Colors.h"
#include "common/TimeSource.h"
#include "monitoring/MonitorView.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

// Stands in for the main window towards both the polling loop and the
// commands, keeping what each showed the way the real labels would, so that
// a command sees the lamp and the status the poll left.
class FakeMainWindow : public CommandView, public MonitorView {
 public:
  struct Message {
    QString text, title;
    int style;
  };

  // When set, hideMain and showMain hide and show this widget for real.
  QPointer<QWidget> window;

  QString address = "1";
  QString changeAddr = "1";
  QString letter = "D", number = "D", description, serial, model, link;
  uint32_t lamp = Colors::White;
  QString title;
  bool masterModeOffShown = false;
  bool bitVisible = false;
  bool versionVisible = false;
  QString versionText;
  QList<Message> messages;
  QStringList lettersShown;  // the status letter of every decoded reply
  int beeps = 0, hides = 0, shows = 0, disconnections = 0;
  // In order: "bit on", "bit off", "version on <text>", "version off",
  // "message <text>", "beep", "hide", "show", "good", "bad", "clear model".
  QStringList events;
  // When each event happened, on the time source the program reads: a test
  // on the virtual clock compares them exactly.
  QList<TimeSource::TimePoint> eventAt;
  int answer = 1;  // what message() returns
  std::function<void(const Message&)> onMessage;

  void note(const QString& event) {
    events << event;
    eventAt << TimeSource::current().now();
  }
  // When the first such event happened; the epoch when it never did.
  TimeSource::TimePoint at(const QString& event) const {
    const auto i = events.indexOf(event);
    return i < 0 ? TimeSource::TimePoint{} : eventAt[i];
  }

  void linkGood() {
    lamp = Colors::Green;
    link = "Good";
  }

  // CommandView
  QString addressText() const override { return address; }
  void setAddressText(const QString& text) override { address = text; }
  QString changeAddrText() const override { return changeAddr; }
  void setChangeAddrText(const QString& text) override { changeAddr = text; }
  QString statusLetter() const override { return letter; }
  QString linkText() const override { return link; }
  uint32_t lampColor() const override { return lamp; }
  QString modelText() const override { return model; }
  QString serialText() const override { return serial; }
  void clearModelAndSerial() override {
    model.clear();
    serial.clear();
    note("clear model");
  }
  void showBitConfirmation(bool visible) override {
    bitVisible = visible;
    note((visible ? "bit on" : "bit off"));
  }
  void showVersion(const QString& text, bool visible) override {
    versionText = text;
    versionVisible = visible;
    note((visible ? "version on " + text : QStringLiteral("version off")));
  }
  void setMasterModeOff() override { masterModeOffShown = true; }
  int message(const QString& text, const QString& t, int style) override {
    const Message m{text, t, style};
    messages << m;
    note("message " + text);
    if (onMessage) onMessage(m);
    return answer;
  }
  void beep() override {
    ++beeps;
    note("beep");
  }
  void hideMain() override {
    ++hides;
    note("hide");
    if (window) window->hide();
  }
  void showMain() override {
    ++shows;
    note("show");
    if (window) window->show();
  }

  // MonitorView
  void showStatus(const DecodedStatus& s) override {
    if (s.addressText) address = *s.addressText;
    letter = s.letter;
    lettersShown << s.letter;
    number = s.number;
    description = s.description.value_or(QString());
    serial = s.serialText;
    model = s.modelName;
  }
  void showLinkGood() override {
    linkGood();
    note("good");
  }
  void showDisconnection() override {
    lamp = Colors::Red;
    link = "Bad";
    letter = number = "D";
    serial.clear();
    model.clear();
    description = "Disconnection";
    ++disconnections;
    note("bad");
  }
  void clearStatusLabels() override { letter = number = description = serial = model = QString(); }
  void setTitle(const QString& t) override { title = t; }
  void setTuningLabelVisible(bool) override {}
};
