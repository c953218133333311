#include "CommandMessageBox.h"

#include "common/ProgramName.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

// The button set is the low nibble of the style, the icon the next one.
constexpr int ButtonsMask = 0x0F;
constexpr int YesNo = 4;
constexpr int IconMask = 0x70;
constexpr int Critical = 16;
constexpr int Question = 32;
constexpr int Exclamation = 48;
constexpr int Information = 64;

QMessageBox::Icon iconFor(int style) {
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
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

int CommandMessageBox::show(QWidget* parent, const QString& text, const QString& title, int style) {
  const bool yesNo = (style & ButtonsMask) == YesNo;
  QMessageBox box(iconFor(style), title.isEmpty() ? QString::fromLatin1(ProgramName::Display) : title,
                  displayText(text), yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("CommandMessageBox"));
  box.setTextFormat(Qt::PlainText);
  const int answer = box.exec();
  if (!yesNo) return AnswerOk;
  return answer == QMessageBox::Yes ? AnswerYes : AnswerNo;
}
