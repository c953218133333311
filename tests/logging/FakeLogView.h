#pragma once

#include "common/Colors.h"
#include "link/Communication.h"
#include "logging/LogView.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

// The main window as the log sees it: its labels, its button caption, and
// scripted answers for the input box and the message boxes. Each dialog
// records whether the polling loop was held (a command scope open) while
// it was up. A GUI test can hook a real widget to mainShown, so that hiding
// and showing the main window are real.
class FakeLogView : public LogView {
 public:
  struct Message {
    QString text;
    QString title;
    int style = -1;
    int commandsActive = -1;
  };
  struct Input {
    QString prompt;
    QString title;
    QString proposed;
    int commandsActive = -1;
  };

  explicit FakeLogView(Communication* comm = nullptr) : comm_(comm) {}

  // Window contents.
  QString address = "1";
  QString letter = "N";
  QString number = "0";
  QString serial = "12345";
  QString logButton = "start &Log";
  QString logLabel;
  bool logLabelVisible = false;
  QList<uint32_t> logLabelColours;

  // Scripted answers, taken in order; when they run out the input box is
  // cancelled and a message box answers OK (or No for a question).
  QList<std::optional<QString>> inputAnswers;
  QList<int> messageAnswers;
  QList<Input> inputs;
  QList<Message> messages;

  std::function<void(bool)> mainShown;
  int hides = 0;
  int shows = 0;
  bool mainVisible = true;

  QString addressText() const override { return address; }
  QString statusLetter() const override { return letter; }
  QString statusNumber() const override { return number; }
  QString serialText() const override { return serial; }
  void setLogButtonCaption(const QString& caption) override { logButton = caption; }
  void setLogLabelText(const QString& text) override { logLabel = text; }
  void setLogLabelVisible(bool visible) override { logLabelVisible = visible; }
  void setLogLabelBackground(uint32_t bbggrr) override { logLabelColours << bbggrr; }

  std::optional<QString> inputBox(const QString& prompt, const QString& title, const QString& proposed) override {
    inputs << Input{prompt, title, proposed, active()};
    return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.takeFirst();
  }
  int message(const QString& text, const QString& title, int style) override {
    messages << Message{text, title, style, active()};
    if (!messageAnswers.isEmpty()) return messageAnswers.takeFirst();
    return style == StyleYesNoCritical ? AnswerNo : AnswerOk;
  }
  void hideMain() override {
    ++hides;
    mainVisible = false;
    if (mainShown) mainShown(false);
  }
  void showMain() override {
    ++shows;
    mainVisible = true;
    if (mainShown) mainShown(true);
  }

 private:
  int active() const { return comm_ ? comm_->activeCommands() : -1; }
  Communication* comm_;
};
