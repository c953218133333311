/*
 * Translates between the detector's setup registers and the setup window's controls. A read reply
 * becomes a SetupRecord, FillSetupWindow turns it and the model into a SetupWindowState by family
 * and variant, choicesShown reads that state back as SetupChoices, and the byte functions pack
 * those choices into the eight data bytes of the write. For most lists, an item's position is the
 * code the register holds.
 */
#include "SetupCodec.h"

#include "common/NumberRules.h"
#include "link/Frames.h"
#include "monitoring/ModelTable.h"

// Data bytes 0, 1, 5 and 7 sit at reply indexes 3, 4, 8 and 10, so the reply must hold at least 11
// bytes, as IsRegisterReadReply ensures.
SetupRecord SetupRecord::fromReply(const uint8_t* reply) { return {reply[3], reply[4], reply[8], reply[10]}; }

namespace SetupCodec {
namespace {

using namespace ModelTable;

// Sensitivity takes flag bits 5..6, and the delay code takes bits 4..6 of its own byte.
constexpr uint8_t SensitivityShift = 5;
constexpr uint8_t SensitivityMask = 0x60;
constexpr uint8_t DelayShift = 4;

// Families without a manual BIT have no BIT options either.
bool withoutManualBit(uint8_t family) { return !ModelTable::hasManualBit(family); }
// Families whose BIT options are not theirs to have, whatever the bits say.
bool withoutBitOptions(uint8_t family) { return family == VN || family == VK; }

// Index of text in items, or 0 when it is none of them.
uint8_t indexOr0(const QStringList& items, const QString& text) {
  // A text that is not an item gives -1, which maps to 0, so an unknown choice writes the first
  // item's code.
  const auto i = items.indexOf(text);
  return i < 0 ? 0 : static_cast<uint8_t>(i);
}

// "5" is the low and "15" the high sensitivity of the single-step lists.
uint8_t singleStepCode(const QString& text) { return text == QLatin1String("15") ? 1 : 0; }

bool bit(uint8_t flags, int n) { return (flags >> n) & 1; }

}  // namespace

// Item order is the encoding for every list but heatOnItems, whose text is the value itself, so
// reordering items changes what is read and written.
QStringList sensItems() { return {"15", "30", "45", "65"}; }
QStringList sensVNItems() { return {"20", "40", "60", "90"}; }
QStringList sensSingleItems() { return {"5", "15"}; }
QStringList vjItems() { return {"28"}; }
QStringList vkItems() { return {"20"}; }
QStringList delayItems() { return {"0", "A", "3", "5", "10", "15", "20", "30"}; }
QStringList heatModeItems() { return {"OFF", "AUTO", "ON"}; }
QStringList heatOnItems() { return {"0", "5", "10", "15", "20", "25", "30"}; }

SetupWindowState FillSetupWindow(const SetupRecord& record, int32_t modelCode, double serialNo, const QString& address,
                                 const QString& model, const QString& serial) {
  SetupWindowState s;
  const uint8_t family = familyOf(modelCode);
  const uint8_t flags = record.flags;
  // For example, flags 0x45 mask to 0x40, giving code 2, which shows "45" for VA and VF and "60"
  // for VN.
  const int code = (flags & SensitivityMask) >> SensitivityShift;
  s.family = family;
  s.modelCode = modelCode;
  s.serialNo = serialNo;
  s.address = address;
  s.model = model;
  s.serial = serial;

  // A heat mode out of range, or a heat-on value not in the list, leaves the optional empty, and
  // the list then shows no choice.
  if (record.heatMode < heatModeItems().size()) s.heatMode = heatModeItems()[record.heatMode];
  const QString heatOn = QString::number(record.heatOn);
  if (heatOnItems().contains(heatOn)) s.heatOn = heatOn;

  switch (family) {
    case VB:
      // One sensitivity bit only; bit 6 means nothing here.
      s.sensitivityList = SensitivityList::SensSingle;
      s.sensitivityText = bit(flags, 5) ? "15" : "5";
      break;
    case VA:
    case VF:
      s.sensitivityList = SensitivityList::Sens;
      s.sensitivityText = sensItems()[code];
      break;
    case VN:
      s.sensitivityList = SensitivityList::SensVN;
      s.sensitivityText = sensVNItems()[code];
      break;
    case VK:
      s.sensitivityList = SensitivityList::VK;
      s.sensitivityText = "20";
      break;
    case VC:
    case VD:
    case VE:
    case VG:
      s.sensitivityList = SensitivityList::UVIR;
      s.sensitivityText = "15";
      break;
    case VH:
    case VJ:
      if (serialNo >= VjSerialFrom) {
        s.sensitivityList = SensitivityList::VJ;
        s.sensitivityText = "28";
      } else {
        s.sensitivityList = SensitivityList::UVIR;
        s.sensitivityText = "20";
      }
      break;
    default:
      s.sensitivityList = SensitivityList::UVIR;
      s.sensitivityText = "20";
      break;
  }

  // The mask keeps the index within the eight delay items; for example, a delay byte of 0x30 gives
  // index 3, "5".
  s.delay = delayItems()[(record.delay >> DelayShift) & 0x07];

  s.autoBit.visible = !withoutManualBit(family);
  s.alarmBit.visible = s.accBit.visible = !withoutManualBit(family) && !withoutBitOptions(family);
  s.alarmL.checked = bit(flags, 0);
  s.accOnWarn.checked = bit(flags, 1);
  s.autoBit.checked = bit(flags, 2);
  s.eol.checked = bit(flags, 7);
  // For VN and VK, the alarm and accessory BIT boxes stay unchecked whatever bits 3 and 4 hold.
  if (!withoutBitOptions(family)) {
    s.alarmBit.checked = bit(flags, 3);
    s.accBit.checked = bit(flags, 4);
  }
  // Variants -1 to -3 have no accessory relay.
  if (variantOf(modelCode) < 3) {
    // accBit is also unchecked, so flags built from this state through choicesShown leave bit 4
    // clear; alarmBit keeps what was read.
    s.accOnWarn.visible = s.accBit.visible = s.eol.visible = false;
    s.accBit.checked = false;
  }
  return s;
}

// Each family reads only its own list's text; VB and the UV/IR families turn "15" into 1 and any
// other text into 0.
uint8_t sensitivityCode(const SetupChoices& c) {
  switch (c.family) {
    case VB:
      return singleStepCode(c.sensSingle);
    case VA:
    case VF:
      return indexOr0(sensItems(), c.sens);
    case VN:
      return indexOr0(sensVNItems(), c.sensVN);
    case VC:
    case VD:
    case VE:
    case VG:
    case VH:
      // VH reads cmbUVIR even when cmbVJ is the list on show.
      return singleStepCode(c.uvir);
    default:
      // VK and VJ have one sensitivity only; another family (the QD series
      // and unknown ones) has no list of its own and keeps code 0.
      return 0;
  }
}

uint8_t flagsByte(const SetupChoices& c) {
  // For example, VA with "45", alarm latch and EOL gives (2 << 5) | 0x01 | 0x80 = 0xC1.
  return static_cast<uint8_t>((sensitivityCode(c) << SensitivityShift) | (c.alarmL ? 0x01 : 0) |
                              (c.accOnWarn ? 0x02 : 0) | (c.autoBit ? 0x04 : 0) | (c.alarmBit ? 0x08 : 0) |
                              (c.accBit ? 0x10 : 0) | (c.eol ? 0x80 : 0));
}

// For example, "10" is index 4, so the delay byte is 0x40.
uint8_t delayByte(const SetupChoices& c) { return static_cast<uint8_t>(indexOr0(delayItems(), c.delay) << DelayShift); }

uint8_t heatModeByte(const QString& text) { return indexOr0(heatModeItems(), text); }

uint8_t heatOnByte(const QString& text) {
  // The item text is also the value, so "15" writes 15, and a text outside the list writes 0.
  return heatOnItems().contains(text) ? static_cast<uint8_t>(text.toInt()) : 0;
}

QByteArray dataBytes(const SetupChoices& c) {
  QByteArray data(8, '\0');
  data[0] = static_cast<char>(flagsByte(c));
  data[1] = static_cast<char>(delayByte(c));
  data[5] = static_cast<char>(heatModeByte(c.heatMode));
  data[7] = static_cast<char>(heatOnByte(c.heatOn));
  return data;
}

// This only builds the frame; it takes no Communication, so the caller sends it.
std::optional<QByteArray> SendSetupFrame(const SetupChoices& c) {
  const auto address = NumberRules::addressByte(c.address);
  if (!address) return std::nullopt;
  return Frames::setupWriteFrame(*address, dataBytes(c));
}

bool IsRegisterReadReply(const uint8_t* reply, int count) {
  // Three header bytes, eight data bytes and a two-byte CRC make 13; longer replies pass, while
  // shorter ones or any other function fail.
  constexpr int ReadReplyLength = 3 + 8 + 2;
  return count >= ReadReplyLength && reply[1] == Frames::FunctionReadHolding;
}

bool IsSetupAck(uint8_t family, const uint8_t* reply, int count) {
  if (count != 8) return false;
  // The address byte and the CRC are not compared; only the function code and the register or
  // quantity bytes decide.
  if (family >= VA && family <= VJ) return reply[1] == Frames::FunctionWriteSingle && reply[2] == 0 && reply[3] == 1;
  return reply[1] == Frames::FunctionWriteMultiple && reply[4] == 0 && reply[5] == 4;
}

}  // namespace SetupCodec

namespace {

// A list filled with items, left at no entry: findText, then the entry or
// nothing.
QString pick(const QStringList& items, const QString& text) { return items.contains(text) ? text : QString(); }

}  // namespace

namespace SetupCodec {

SetupChoices choicesShown(const SetupWindowState& state) {
  SetupChoices c;
  c.family = state.family;
  c.address = state.address;
  // cmbUVIR starts at its initial text, so it keeps that text unless the UVIR list is the one on
  // show.
  c.uvir = QString::fromLatin1(UvirInitialText);
  const QString& sens = state.sensitivityText;
  switch (state.sensitivityList) {
    case SensitivityList::Sens:
      c.sens = pick(sensItems(), sens);
      break;
    case SensitivityList::SensVN:
      c.sensVN = pick(sensVNItems(), sens);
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
  // An empty optional reads back as empty text, which heatModeByte and heatOnByte encode as 0.
  c.heatMode = state.heatMode ? pick(heatModeItems(), *state.heatMode) : QString();
  c.heatOn = state.heatOn ? pick(heatOnItems(), *state.heatOn) : QString();
  c.delay = pick(delayItems(), state.delay);
  c.alarmL = state.alarmL.checked;
  c.accOnWarn = state.accOnWarn.checked;
  c.autoBit = state.autoBit.checked;
  c.alarmBit = state.alarmBit.checked;
  c.accBit = state.accBit.checked;
  c.eol = state.eol.checked;
  return c;
}

}  // namespace SetupCodec
