/*
 * Converts a detector's eight setup data bytes to and from a small JSON setup file. toJson packs
 * the bytes into four registers, high byte first, and adds the setup in words. words() gets those
 * words by running SetupCodec::FillSetupWindow on a reply buffer that record() builds around the
 * bytes. fromJson checks format, version, family byte, model code and registers in that order and
 * stops at the first failure; it then recomputes the words from the registers and refuses the file
 * when a word it carries disagrees. familyName and familyRefusal supply the texts for the family
 * check that callers make before loading.
 */
#include "SetupCopy.h"

#include "monitoring/ModelTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace SetupCopy {
namespace {

// Paired by index with flags(): key i names flags()[i], so both lists must keep the same order and
// length for toJson and fromJson to agree.
const char* const FlagKeys[] = {"alarmLatch",       "accessoryRelayOnWarning",   "automaticBit",
                                "alarmOnManualBit", "accessoryRelayOnManualBit", "accessoryRelayAsEol"};

std::array<bool, 6> flags(const Words& w) {
  return {w.alarmLatch,       w.accessoryRelayOnWarning,   w.automaticBit,
          w.alarmOnManualBit, w.accessoryRelayOnManualBit, w.accessoryRelayAsEol};
}

// Errors about the file's content, from the family check on, carry this prefix.
QString damaged(const QString& why) { return QStringLiteral("damaged: ") + why; }

}  // namespace

// Takes ModelTable's name and drops a trailing hyphen with a single digit, so a name like "QF
// VA-3" becomes "QF VA"; a byte the table does not know gives "family" and the number, e.g.
// "family 99".
QString familyName(uint8_t family) {
  const QString name = ModelTable::name(family);
  if (name == QLatin1String(ModelTable::Unknown)) return QStringLiteral("family %1").arg(family);
  // The QF names carry the variant as a suffix; a family has none.
  static const QRegularExpression variant(QStringLiteral("-\\d$"));
  return QString(name).remove(variant);
}

// FillSetupWindow wants a record parsed from a register reply, so the eight bytes go at offset 3
// of an otherwise zeroed 11-byte reply.
SetupRecord record(const std::array<uint8_t, 8>& data) {
  uint8_t reply[3 + 8] = {};
  for (int i = 0; i < 8; ++i) reply[3 + i] = data[i];
  return SetupRecord::fromReply(reply);
}

// Copies at most eight bytes; a shorter array leaves the rest zero, and bytes past the eighth are
// ignored.
std::array<uint8_t, 8> toData(const QByteArray& eightBytes) {
  std::array<uint8_t, 8> data{};
  for (int i = 0; i < 8 && i < eightBytes.size(); ++i) data[i] = static_cast<uint8_t>(eightBytes[i]);
  return data;
}

Words words(const std::array<uint8_t, 8>& data, int32_t modelCode, double serialNo) {
  // Empty address, model and serial texts: only the setup fields of the state are read below.
  const SetupWindowState s = SetupCodec::FillSetupWindow(record(data), modelCode, serialNo, {}, {}, {});
  Words w;
  w.sensitivity = s.sensitivityText;
  w.delay = s.delay;
  // A state without heat texts gives empty strings, which is also what fromJson compares against.
  w.heatMode = s.heatMode.value_or(QString());
  w.heatOn = s.heatOn.value_or(QString());
  w.alarmLatch = s.alarmL.checked;
  w.accessoryRelayOnWarning = s.accOnWarn.checked;
  w.automaticBit = s.autoBit.checked;
  w.alarmOnManualBit = s.alarmBit.checked;
  w.accessoryRelayOnManualBit = s.accBit.checked;
  w.accessoryRelayAsEol = s.eol.checked;
  return w;
}

// The words use serialNo as passed, while fromJson checks them against the number in file.serial.
QByteArray toJson(const File& file, double serialNo) {
  QJsonObject root;
  root[QStringLiteral("format")] = QString::fromLatin1(Format);
  root[QStringLiteral("version")] = Version;
  root[QStringLiteral("family")] = file.family;
  root[QStringLiteral("familyName")] = familyName(file.family);
  root[QStringLiteral("model")] = file.model;
  root[QStringLiteral("modelCode")] = file.modelCode;
  root[QStringLiteral("serial")] = file.serial;
  root[QStringLiteral("address")] = file.address;
  root[QStringLiteral("saved")] = file.saved.toString(Qt::ISODate);
  QJsonArray registers;
  // Register r is bytes 2r and 2r+1 as one 16-bit number, high byte first: 0x45 and 0x20 give 69 *
  // 256 + 32 = 17696.
  for (int r = 0; r < 4; ++r) registers.append(file.data[2 * r] * 256 + file.data[2 * r + 1]);
  root[QStringLiteral("registers")] = registers;

  const Words w = words(file.data, file.modelCode, serialNo);
  QJsonObject setup;
  setup[QStringLiteral("sensitivity")] = w.sensitivity;
  setup[QStringLiteral("delay")] = w.delay;
  setup[QStringLiteral("heatMode")] = w.heatMode;
  setup[QStringLiteral("heatOn")] = w.heatOn;
  const auto f = flags(w);
  for (int i = 0; i < 6; ++i) setup[QLatin1String(FlagKeys[i])] = f[i];
  root[QStringLiteral("setup")] = setup;
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

Read fromJson(const QByteArray& json) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  // A syntax error reports Qt's reason and the character offset where parsing stopped.
  if (parseError.error != QJsonParseError::NoError)
    return {
        std::nullopt,
        QStringLiteral("not a setup file (%1 at character %2)").arg(parseError.errorString()).arg(parseError.offset)};
  // doc.object() is empty for a document that is not an object, so an array fails the isObject
  // test and an object without the right format fails the comparison.
  const QJsonObject root = doc.object();
  if (!doc.isObject() || root.value(QStringLiteral("format")).toString() != QLatin1String(Format))
    return {std::nullopt, QStringLiteral("not a setup file (no \"format\": \"%1\")").arg(QLatin1String(Format))};
  // A missing or non-integer version reads as -1 and is reported as that number.
  const int version = root.value(QStringLiteral("version")).toInt(-1);
  if (version != Version)
    return {std::nullopt, QStringLiteral("version %1 of the setup file is not known here").arg(version)};

  File file;
  const QJsonValue family = root.value(QStringLiteral("family"));
  const double familyValue = family.toDouble(-1);
  // The family must be a JSON number with no fraction from 0 to 255: 144 passes; 144.5, -1, 256
  // and the string "144" do not.
  if (!family.isDouble() || familyValue != static_cast<int>(familyValue) || familyValue < 0 || familyValue > 255)
    return {std::nullopt, damaged(QStringLiteral("\"family\" must be a family byte 0 to 255"))};
  file.family = static_cast<uint8_t>(familyValue);
  // Without a usable modelCode the family byte is taken as the code; either way ModelTable must
  // place the code in the file's family.
  file.modelCode = root.value(QStringLiteral("modelCode")).toInt(file.family);
  if (ModelTable::familyOf(file.modelCode) != file.family)
    return {std::nullopt,
            damaged(QStringLiteral("\"modelCode\" %1 is not of family %2").arg(file.modelCode).arg(file.family))};
  file.model = root.value(QStringLiteral("model")).toString();
  file.serial = root.value(QStringLiteral("serial")).toString();
  file.address = root.value(QStringLiteral("address")).toString();
  // A missing or malformed time leaves an invalid QDateTime; this does not refuse the file.
  file.saved = QDateTime::fromString(root.value(QStringLiteral("saved")).toString(), Qt::ISODate);

  const QJsonArray registers = root.value(QStringLiteral("registers")).toArray();
  if (registers.size() != 4)
    return {std::nullopt, damaged(QStringLiteral("\"registers\" must list the four registers"))};
  for (int r = 0; r < 4; ++r) {
    const double v = registers[r].toDouble(-1);
    if (!registers[r].isDouble() || v != static_cast<int>(v) || v < 0 || v > 65535)
      return {std::nullopt, damaged(QStringLiteral("register %1 must be a number from 0 to 65535").arg(r + 1))};
    // The register splits back into its two bytes, high first: 17696 gives 0x45 and 0x20.
    file.data[2 * r] = static_cast<uint8_t>(static_cast<int>(v) >> 8);
    file.data[2 * r + 1] = static_cast<uint8_t>(static_cast<int>(v) & 0xFF);
  }

  // The words are there for people; if they say something else than the
  // registers, one of the two was changed by hand and neither is trusted.
  const QJsonObject setup = root.value(QStringLiteral("setup")).toObject();
  // Serial text that is not a number converts to 0 here.
  const Words w = words(file.data, file.modelCode, file.serial.toDouble());
  const QList<std::pair<QString, QString>> texts{{QStringLiteral("sensitivity"), w.sensitivity},
                                                 {QStringLiteral("delay"), w.delay},
                                                 {QStringLiteral("heatMode"), w.heatMode},
                                                 {QStringLiteral("heatOn"), w.heatOn}};
  // Only words the file carries are compared, so a file with no setup object still loads; a value
  // that is not a string reads as empty.
  for (const auto& [key, expected] : texts)
    if (setup.contains(key) && setup.value(key).toString() != expected)
      return {std::nullopt, damaged(QStringLiteral("\"%1\" says \"%2\" where the registers say \"%3\"")
                                        .arg(key, setup.value(key).toString(), expected))};
  const auto f = flags(w);
  for (int i = 0; i < 6; ++i) {
    const QString key = QLatin1String(FlagKeys[i]);
    // The default for toBool is the opposite of the expected flag, so a value that is not a
    // boolean always counts as a mismatch.
    if (setup.contains(key) && setup.value(key).toBool(!f[i]) != f[i])
      return {std::nullopt,
              damaged(QStringLiteral("\"%1\" says %2 where the registers say %3")
                          .arg(key, setup.value(key).toBool() ? "true" : "false", f[i] ? "true" : "false"))};
  }
  return {file, {}};
}

QString familyRefusal(uint8_t fileFamily, uint8_t detectorFamily) {
  // The carriage return splits the text into two lines once CommandMessageBox shows it.
  return QStringLiteral(
             "This setup was saved from a %1 detector (family %2); this detector is a %3 (family %4).\r"
             "A setup is only loaded onto a detector of its own family.")
      .arg(familyName(fileFamily))
      .arg(fileFamily)
      .arg(familyName(detectorFamily))
      .arg(detectorFamily);
}

}  // namespace SetupCopy
