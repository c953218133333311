#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The detector's setup table (holding registers 1..4) and how the setup
// window shows it for each model family and variant.
//
// Setup data bytes: 0 flags, 1 delay code in bits 4..6, 5 heat mode,
// 7 heat-on value; bytes 2, 3, 4 and 6 are written as 0. Flags: bit 0
// alarm latch, 1 accessory relay on warning, 2 automatic BIT, 3 alarm on
// manual BIT, 4 accessory relay on manual BIT, 5..6 sensitivity code, 7
// accessory relay as EOL.

// The six sensitivity lists of the window; one is shown at a time.
enum class SensitivityList { Sens, SensVN, SensSingle, VJ, VK, UVIR };

// The four values the window reads from the register read reply.
struct SetupRecord {
  uint8_t flags = 0;
  uint8_t delay = 0;
  uint8_t heatMode = 0;
  uint8_t heatOn = 0;

  // Data byte i of a read reply stands at index 3 + i; the byte count is
  // not looked at.
  static SetupRecord fromReply(const uint8_t* reply);
};

struct SetupCheck {
  bool visible = true;
  bool checked = false;
};

// Everything the window shows when it opens.
struct SetupWindowState {
  uint8_t family = 0;  // the family the window was filled for
  int32_t modelCode = 0;
  double serialNo = 0;
  QString address, model, serial;
  SensitivityList sensitivityList = SensitivityList::UVIR;
  QString sensitivityText;
  std::optional<QString> heatMode;  // nothing: the list has no choice
  std::optional<QString> heatOn;
  QString delay;
  SetupCheck alarmL, accOnWarn, autoBit, alarmBit, accBit, eol;
};

// What the window's controls hold when Set is pressed. Hidden lists and
// check boxes count with whatever they hold.
struct SetupChoices {
  uint8_t family = 0;
  QString address;  // lblAddress
  QString sens, sensVN, sensSingle, uvir;
  QString heatMode, heatOn, delay;
  bool alarmL = false, accOnWarn = false, autoBit = false, alarmBit = false, accBit = false, eol = false;
};

namespace SetupCodec {

// List contents in their order; cmbUVIR has no items and starts with its
// own name as its text.
QStringList sensItems();
QStringList sensVNItems();
QStringList sensSingleItems();
QStringList vjItems();
QStringList vkItems();
QStringList delayItems();
QStringList heatModeItems();
QStringList heatOnItems();
inline constexpr const char* UvirInitialText = "cmbUVIR";
// Serial numbers from this one on show cmbVJ for the VH and VJ families.
inline constexpr double VjSerialFrom = 40000;

// The window's controls for a read record, a model code (family byte plus
// 256 times the variant), a serial number and the main window's address,
// model and serial captions.
SetupWindowState FillSetupWindow(const SetupRecord& record, int32_t modelCode, double serialNo, const QString& address,
                                 const QString& model, const QString& serial);

// The sensitivity code (0..3) written back from the family's list text.
uint8_t sensitivityCode(const SetupChoices& choices);
uint8_t flagsByte(const SetupChoices& choices);
uint8_t delayByte(const SetupChoices& choices);
uint8_t heatModeByte(const QString& text);
uint8_t heatOnByte(const QString& text);

// The eight data bytes and the 17-byte write request to the address in
// lblAddress; nothing when that address is not a byte.
QByteArray dataBytes(const SetupChoices& choices);
std::optional<QByteArray> SendSetupFrame(const SetupChoices& choices);

// What the setup window's controls hold right after it was filled with
// state, the operator having changed nothing: each list shows its entry of
// that text or, an editable list only, the text itself; a list without the
// text holds nothing; the lists not on show hold what they held at load
// (nothing, cmbUVIR its own name). A setup loaded from a file is written as
// these choices.
SetupChoices choicesShown(const SetupWindowState& state);

// A function-3 reply long enough to hold the four registers (address, 3,
// byte count, eight data bytes, CRC). A late status reply must never be read
// as a setup table, or it could be written back into the detector.
bool IsRegisterReadReply(const uint8_t* reply, int count);

// The detector's confirmation of the write. Families 144..152 answer with
// the shape of a function 6 echo for register 1 (8 bytes, 6, 00 01); the
// others with the standard function 16 reply (8 bytes, 16, ..., 00 04).
bool IsSetupAck(uint8_t family, const uint8_t* reply, int count);

}  // namespace SetupCodec
