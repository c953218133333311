#pragma once

#include "common/MessageStyle.h"

#include <QString>

class QWidget;

// The message box behind CommandView::message: the style codes of the
// commands (0 OK, 16 OK with a critical icon, 20 Yes and No with a critical
// icon, 64 OK with an information icon), the application's own title when
// the title is empty, and a carriage return taken as a new line. Returns 1
// for OK, 6 for Yes and 7 for No.
class CommandMessageBox {
 public:
  static constexpr int AnswerOk = MessageStyle::AnswerOk;
  static constexpr int AnswerYes = MessageStyle::AnswerYes;
  static constexpr int AnswerNo = MessageStyle::AnswerNo;

  static int show(QWidget* parent, const QString& text, const QString& title, int style);

  // The text as the box shows it: lone carriage returns become line feeds.
  static QString displayText(const QString& text);
};
