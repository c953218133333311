#pragma once

#include "commands/CommandView.h"
#include "common/Colors.h"
#include "monitoring/StatusDecoder.h"

#include <QList>
#include <QString>

// The main window's part that the commands read and write, without a
// window: the address box, the status letter, the lamp, the model and serial
// labels. A command's message boxes and status-line sentences are kept for
// the tool to print; nobody is there to answer, so a Yes/No question is
// answered No and nothing is done that needs a Yes.
class HeadlessMainWindow : public CommandView {
 public:
  struct Message {
    QString text, title;
    int style = MsgOk;
  };
  static constexpr int AnswerOk = 1;
  static constexpr int AnswerNo = 7;

  // What the polling loop shows after a status reply was decoded: the
  // labels as they would stand, and the lamp green with "Good".
  void showStatus(const DecodedStatus& status);

  QString addressText() const override { return address_; }
  void setAddressText(const QString& text) override { address_ = text; }
  QString changeAddrText() const override { return changeAddr_; }
  void setChangeAddrText(const QString& text) override { changeAddr_ = text; }
  QString statusLetter() const override { return letter_; }
  QString linkText() const override { return link_; }
  uint32_t lampColor() const override { return lamp_; }
  QString modelText() const override { return model_; }
  QString serialText() const override { return serial_; }
  void clearModelAndSerial() override {
    model_.clear();
    serial_.clear();
  }
  // The tool prints a confirmation and the versions when the command
  // returns them; there is no label to show for three seconds.
  void showBitConfirmation(bool) override {}
  void showVersion(const QString&, bool) override {}
  void setMasterModeOff() override {}
  int message(const QString& text, const QString& title, int style) override;
  void beep() override {}
  void reportTrouble(const QString& sentence) override;
  void hideMain() override {}
  void showMain() override {}

  QString statusNumber() const { return number_; }
  QString description() const { return description_; }

  const QList<Message>& messages() const { return messages_; }
  const QStringList& troubles() const { return troubles_; }
  // The last message or status-line sentence, on one line (a carriage
  // return in a message box text starts a new line there).
  QString lastWord() const;
  void clearWords() {
    messages_.clear();
    troubles_.clear();
  }

 private:
  QString address_, changeAddr_;
  QString letter_, number_, description_, model_, serial_;
  QString link_;
  uint32_t lamp_ = Colors::White;
  QList<Message> messages_;
  QStringList troubles_;
  // Which came last, a message (true) or a status-line sentence.
  bool lastWasMessage_ = false;
};
