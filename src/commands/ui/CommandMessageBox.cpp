/*
 * Shows a modal QMessageBox for a command's numeric style code and maps the button pressed back to
 * an answer code.
 */
#include "CommandMessageBox.h"

#include "common/MessageStyle.h"
#include "common/ProgramName.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

using namespace MessageStyle;

QMessageBox::Icon iconFor(int style) {
  // Only the icon bits choose the icon; a value not listed shows none.
  switch (style & IconMask) {
    case Critical:
      return QMessageBox::Critical;
    case Question:
      return QMessageBox::Question;
    case Exclamation:
      return QMessageBox::Warning;
    case Information:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

QString CommandMessageBox::displayText(const QString& text) {
  QString out = text;
  // Pairs are replaced first, so CR LF becomes one line break and not two.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

int CommandMessageBox::show(QWidget* parent, const QString& text, const QString& title, int style) {
  const bool yesNo = (style & ButtonsMask) == YesNo;
  QMessageBox box(iconFor(style), title.isEmpty() ? QString::fromLatin1(ProgramName::Display) : title,
                  displayText(text), yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("CommandMessageBox"));
  // Plain text, so nothing in the message is read as markup.
  box.setTextFormat(Qt::PlainText);
  const int answer = box.exec();
  // An OK box gives AnswerOk however it was closed.
  if (!yesNo) return AnswerOk;
  return answer == QMessageBox::Yes ? AnswerYes : AnswerNo;
}
