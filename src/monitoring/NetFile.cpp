#include "NetFile.h"

#include "common/FileExists.h"
#include "common/NumberRules.h"
#include "common/TextFile.h"

namespace {

// A line with no numeric field, or one that does not fit a byte, yields nothing.
std::optional<uint8_t> flag(const QString& line) {
  const auto value = NumberRules::numericField(line);
  if (!value) return std::nullopt;
  return NumberRules::toByte(*value);
}

}  // namespace

std::optional<NetFile::Content> NetFile::read(const QString& path) {
  const auto lines = TextFile::readLines(path);
  if (!lines || lines->size() < LineCount) return std::nullopt;
  Content c;
  const auto mode = flag(lines->at(0));
  if (!mode) return std::nullopt;
  c.netMode = *mode;
  for (int i = 0; i < SelectionLines; ++i) {
    const auto sel = flag(lines->at(1 + i));
    if (!sel) return std::nullopt;
    c.selected[i] = *sel;
  }
  // Only the exact True or False word, after trimming, is accepted.
  const QString b = lines->at(249).trimmed();
  if (b == QLatin1String(TextFile::True))
    c.unusedFlag = true;
  else if (b != QLatin1String(TextFile::False))
    return std::nullopt;
  const auto period = NumberRules::numericField(lines->at(250));
  if (!period) return std::nullopt;
  c.logPeriod = *period;
  return c;
}

QStringList NetFile::defaultLines() {
  QStringList lines;
  for (int i = 0; i < 1 + SelectionLines; ++i) lines << QStringLiteral("0");
  lines << QString::fromLatin1(TextFile::False) << QStringLiteral("0");
  return lines;
}

bool NetFile::writeDefault(const QString& path, QString* error) {
  return TextFile::writeLines(path, defaultLines(), error);
}

bool NetFile::loadAtStartup(Parameters& params, QString* error) {
  const QString path = params.filePath(DataFiles::NetFile);
  // Parameters stay as they are here, and the result is whether the default file could be written.
  if (!FileExists(path)) return writeDefault(path, error);
  const auto content = read(path);
  if (!content) {
    // Whatever this file is, it is not a list we can poll from.
    params.NetMode = 0;
    // Startup goes on, and NetSel keeps its previous values.
    return true;
  }
  params.NetMode = content->netMode;
  for (int i = 0; i < SelectionLines; ++i) params.NetSel[i] = content->selected[i];
  return true;
}
