#include "GatewayCommandView.h"

#include "common/Colors.h"

GatewayCommandView::GatewayCommandView(const DetectorState& state) : state_(state) {}

QString GatewayCommandView::statusLetter() const {
  // As lblDetStatus shows it: G and J read "T".
  if (state_.letter == QLatin1String("G") || state_.letter == QLatin1String("J")) return QStringLiteral("T");
  return state_.letter;
}

QString GatewayCommandView::linkText() const {
  return state_.link == DetectorState::Link::Good ? QStringLiteral("Good") : QStringLiteral("Bad");
}

uint32_t GatewayCommandView::lampColor() const {
  return state_.link == DetectorState::Link::Good ? Colors::Green : Colors::Red;
}

int GatewayCommandView::message(const QString& text, const QString&, int style) {
  tell(text);
  // Yes/No questions are answered No: a command from afar never confirms a
  // risk the operator was to weigh.
  return style == MsgYesNoCritical ? 7 : 1;
}

void GatewayCommandView::reportTrouble(const QString& sentence) { tell(sentence); }

void GatewayCommandView::tell(const QString& text) {
  if (said_.isEmpty()) said_ = text;
}
