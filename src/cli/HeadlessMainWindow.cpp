/*
 * Holds, without a window, the labels a decoded status reply would set, and records each message
 * box and status-line sentence along with which kind came last, so lastWord can give the tool one
 * line to print.
 */
#include "HeadlessMainWindow.h"

void HeadlessMainWindow::showStatus(const DecodedStatus& status) {
  if (status.addressText) address_ = *status.addressText;
  letter_ = status.letter;
  number_ = status.number;
  // A code without a table entry leaves the description as it was.
  if (status.description) description_ = *status.description;
  serial_ = status.serialText;
  model_ = status.modelName;
  lamp_ = Colors::Green;
  link_ = QStringLiteral("Good");
}

int HeadlessMainWindow::message(const QString& text, const QString& title, int style) {
  messages_ << Message{text, title, style};
  lastWasMessage_ = true;
  // Nobody can answer, so a Yes/No critical question gets No and any other style gets Ok.
  return style == MsgYesNoCritical ? AnswerNo : AnswerOk;
}

void HeadlessMainWindow::reportTrouble(const QString& sentence) {
  troubles_ << sentence;
  lastWasMessage_ = false;
}

QString HeadlessMainWindow::lastWord() const {
  QString text;
  // Prefers whichever kind was recorded last, falling back to the other list when that one is
  // empty.
  if (lastWasMessage_ && !messages_.isEmpty())
    text = messages_.constLast().text;
  else if (!troubles_.isEmpty())
    text = troubles_.constLast();
  else if (!messages_.isEmpty())
    text = messages_.constLast().text;
  return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}
