#include "GatewayCommandView.h"

#include "commands/VersionText.h"
#include "common/Colors.h"

GatewayCommandView::GatewayCommandView(const DetectorState& state, Outcome outcome)
    : state_(state), outcome_(std::move(outcome)) {}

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

void GatewayCommandView::showBitConfirmation(bool visible) {
  if (visible) report(true, QStringLiteral("BIT is performed!"));
}

void GatewayCommandView::showVersion(const QString& text, bool visible) {
  if (visible) report(text != QLatin1String(VersionText::NoReply), text);
}

int GatewayCommandView::message(const QString& text, const QString&, int style) {
  report(false, text);
  // Yes/No questions are answered No: a command from afar never confirms a
  // risk the operator was to weigh.
  return style == MsgYesNoCritical ? 7 : 1;
}

void GatewayCommandView::reportTrouble(const QString& sentence) { report(false, sentence); }

void GatewayCommandView::report(bool ok, const QString& text) {
  if (answered_) return;
  answered_ = true;
  if (outcome_) outcome_(ok, text);
}
