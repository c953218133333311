/*
 * Reads and writes the [line] group of the line settings INI file in the data directory, and
 * applies command-line overrides on top of it. load starts from the defaults. A missing file
 * returns them with no message. A file that cannot be opened, that QSettings rejects, or that is
 * non-empty but holds none of the four known keys keeps every default and explains why. Otherwise
 * each key that parses replaces its default, and each key that does not is named in the message.
 * save writes all four values back.
 */
#include "LineSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

const QString Group = QStringLiteral("line");
const QString ReplyEndKey = QStringLiteral("replyEnd");
const QString DirectionKey = QStringLiteral("direction");
const QString ScanWaitKey = QStringLiteral("scanWaitMs");
const QString UsbSilenceKey = QStringLiteral("usbSilenceMs");

// Only whole numbers from low to high inclusive are accepted, after trimming. Against the range
// 1..10, " 7 " gives 7, while "7.5" or "12" gives no value.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

QString LineSettings::filePath(const QString& dataDir) { return QDir(dataDir).filePath(QLatin1String(FileName)); }

QString LineSettings::name(ReplyEnd value) {
  // Every value other than Fast is named fixed.
  return value == ReplyEnd::Fast ? QStringLiteral("fast") : QStringLiteral("fixed");
}

QString LineSettings::name(Direction value) {
  switch (value) {
    case Direction::Driver:
      return QStringLiteral("driver");
    case Direction::Converter:
      return QStringLiteral("converter");
    case Direction::Program:
      break;
  }
  // Program, and any value outside the enum, is named program.
  return QStringLiteral("program");
}

std::optional<LineSettings::ReplyEnd> LineSettings::replyEndFromName(const QString& text) {
  // Case and surrounding spaces are ignored, so " Fast " reads as fast. Any other text gives no
  // value.
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("fixed")) return ReplyEnd::Fixed;
  if (t == QLatin1String("fast")) return ReplyEnd::Fast;
  return std::nullopt;
}

std::optional<LineSettings::Direction> LineSettings::directionFromName(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("program")) return Direction::Program;
  if (t == QLatin1String("driver")) return Direction::Driver;
  if (t == QLatin1String("converter")) return Direction::Converter;
  return std::nullopt;
}

LineSettings::Loaded LineSettings::load(const QString& dataDir) {
  Loaded loaded;
  const QString path = filePath(dataDir);
  const QFileInfo info(path);
  // A missing file is not a fault: the defaults come back with no message set.
  if (!info.exists()) return loaded;
  // Every early return goes through here, so the message both says why the file was not used and
  // that the defaults are in force.
  const auto unusable = [&](const QString& why) {
    loaded.message = QStringLiteral("The line settings file %1 could not be used (%2). The line runs with its "
                                    "default settings: reply end fixed, direction program.")
                         .arg(QDir::toNativeSeparators(path), why);
    return loaded;
  };
  // QSettings reads an unreadable file as an empty one; the operator who
  // wrote it should hear that it was not used.
  QFile probe(path);
  // A directory at that path is treated as unusable as well.
  if (info.isDir() || !probe.open(QIODevice::ReadOnly)) return unusable(probe.errorString());
  probe.close();

  QSettings file(path, QSettings::IniFormat);
  if (file.status() != QSettings::NoError) return unusable(QStringLiteral("it is not a settings file"));
  // Other keys in the group are ignored, as long as at least one of these four is present.
  const QStringList known{ReplyEndKey, DirectionKey, ScanWaitKey, UsbSilenceKey};
  file.beginGroup(Group);
  const QStringList present = file.childKeys();
  file.endGroup();
  bool anyKnown = false;
  for (const QString& key : present) anyKnown = anyKnown || known.contains(key);
  // An empty file counts as all defaults. A non-empty file without a known key under [line] is
  // reported instead of being quietly ignored.
  if (!anyKnown && info.size() > 0) return unusable(QStringLiteral("it holds no [line] settings"));

  QStringList bad;
  file.beginGroup(Group);
  const auto text = [&](const QString& key) { return file.value(key).toString(); };
  // Each key is judged on its own, so a bad replyEnd does not stop a good direction from taking
  // effect.
  if (file.contains(ReplyEndKey)) {
    if (const auto v = replyEndFromName(text(ReplyEndKey)))
      loaded.settings.replyEnd = *v;
    else
      bad << QStringLiteral("replyEnd=%1 (fixed or fast)").arg(text(ReplyEndKey));
  }
  if (file.contains(DirectionKey)) {
    if (const auto v = directionFromName(text(DirectionKey)))
      loaded.settings.direction = *v;
    else
      bad << QStringLiteral("direction=%1 (program, driver or converter)").arg(text(DirectionKey));
  }
  // The numeric keys must fall within their Min and Max bounds, or their defaults stay.
  if (file.contains(ScanWaitKey)) {
    if (const auto v = wholeNumber(text(ScanWaitKey), MinScanWaitMs, MaxScanWaitMs))
      loaded.settings.scanWaitMs = *v;
    else
      bad << QStringLiteral("scanWaitMs=%1 (%2 to %3)").arg(text(ScanWaitKey)).arg(MinScanWaitMs).arg(MaxScanWaitMs);
  }
  if (file.contains(UsbSilenceKey)) {
    if (const auto v = wholeNumber(text(UsbSilenceKey), MinUsbSilenceMs, MaxUsbSilenceMs))
      loaded.settings.usbSilenceMs = *v;
    else
      bad << QStringLiteral("usbSilenceMs=%1 (%2 to %3)")
                 .arg(text(UsbSilenceKey))
                 .arg(MinUsbSilenceMs)
                 .arg(MaxUsbSilenceMs);
  }
  file.endGroup();
  // The message is set only when at least one value was rejected; the accepted values still apply.
  if (!bad.isEmpty())
    loaded.message = QStringLiteral("The line settings file %1 has values the program does not know: %2. Their "
                                    "defaults are used instead.")
                         .arg(QDir::toNativeSeparators(path), bad.join(QStringLiteral("; ")));
  return loaded;
}

bool LineSettings::save(const QString& dataDir, QString* error) const {
  const QString path = filePath(dataDir);
  {
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(Group);
    file.setValue(ReplyEndKey, name(replyEnd));
    file.setValue(DirectionKey, name(direction));
    file.setValue(ScanWaitKey, scanWaitMs);
    file.setValue(UsbSilenceKey, usbSilenceMs);
    file.endGroup();
    // sync writes the file now, so the status that follows reflects the write itself.
    file.sync();
    if (file.status() == QSettings::NoError) return true;
  }
  // Append mode lets the probe open the file without truncating it. If the open succeeds, the
  // cause is unknown and is reported as "not written"; otherwise the open's own error text is
  // given.
  if (error) {
    // QSettings says only that it failed; the file system says why.
    QFile probe(path);
    *error = probe.open(QIODevice::WriteOnly | QIODevice::Append) ? QStringLiteral("not written")
                                                                  : probe.errorString();
  }
  return false;
}

bool LineSettings::applyOverrides(const QString& replyEndText, const QString& directionText, QString* error) {
  std::optional<ReplyEnd> end;
  std::optional<Direction> direction;
  // An empty text means no override for that setting.
  if (!replyEndText.isEmpty() && !(end = replyEndFromName(replyEndText))) {
    if (error) *error = QStringLiteral("--reply-end takes fixed or fast, not '%1'.").arg(replyEndText);
    return false;
  }
  if (!directionText.isEmpty() && !(direction = directionFromName(directionText))) {
    if (error)
      *error = QStringLiteral("--direction takes program, driver or converter, not '%1'.").arg(directionText);
    return false;
  }
  // Both texts are checked before either is applied, so a bad --direction also leaves replyEnd
  // unchanged.
  if (end) replyEnd = *end;
  if (direction) this->direction = *direction;
  return true;
}
