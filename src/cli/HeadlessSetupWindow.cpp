#include "HeadlessSetupWindow.h"

namespace {

// A list filled with items, left at no entry: findText, then the entry or
// nothing.
QString pick(const QStringList& items, const QString& text) { return items.contains(text) ? text : QString(); }

}  // namespace

SetupChoices HeadlessSetupWindow::choicesShown(const SetupWindowState& state) {
  SetupChoices c;
  c.family = state.family;
  c.address = state.address;
  c.uvir = QString::fromLatin1(SetupCodec::UvirInitialText);
  const QString& sens = state.sensitivityText;
  switch (state.sensitivityList) {
    case SensitivityList::Sens:
      c.sens = pick(SetupCodec::sensItems(), sens);
      break;
    case SensitivityList::SensVN:
      c.sensVN = pick(SetupCodec::sensVNItems(), sens);
      break;
    case SensitivityList::SensSingle:
      // Editable: a text that is not an entry stands in the edit field.
      c.sensSingle = sens;
      break;
    case SensitivityList::UVIR:
      c.uvir = sens;
      break;
    case SensitivityList::VJ:
    case SensitivityList::VK:
      // One sensitivity each; the write does not read these lists.
      break;
  }
  c.heatMode = state.heatMode ? pick(SetupCodec::heatModeItems(), *state.heatMode) : QString();
  c.heatOn = state.heatOn ? pick(SetupCodec::heatOnItems(), *state.heatOn) : QString();
  c.delay = pick(SetupCodec::delayItems(), state.delay);
  c.alarmL = state.alarmL.checked;
  c.accOnWarn = state.accOnWarn.checked;
  c.autoBit = state.autoBit.checked;
  c.alarmBit = state.alarmBit.checked;
  c.accBit = state.accBit.checked;
  c.eol = state.eol.checked;
  return c;
}
