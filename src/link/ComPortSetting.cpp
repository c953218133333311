#include "ComPortSetting.h"

#include "LinkLogging.h"
#include "common/FileExists.h"
#include "common/NumberRules.h"
#include "common/TextFile.h"

ComPortSetting::ComPortSetting(QString filePath) : filePath_(std::move(filePath)) {}

QString ComPortSetting::load() {
  if (FileExists(filePath_)) {
    const auto lines = TextFile::readLines(filePath_);
    std::optional<uint8_t> stored;
    if (lines && !lines->isEmpty()) {
      if (const auto value = NumberRules::numericField(lines->first())) stored = NumberRules::toByte(*value);
    }
    // Whatever else the file holds, it names no port we could open: start
    // from 0 as on a first start. The text set next rewrites the file.
    portNo_ = stored.value_or(0);
  } else {
    save();
  }
  return QString::number(portNo_);
}

QString ComPortSetting::textChanged(const QString& text) {
  QString shown = text;
  if (!NumberRules::isNumeric(text) || NumberRules::numericValue(text) > LargestText) shown = QStringLiteral("1");
  if (const auto value = NumberRules::toByte(NumberRules::numericValue(shown))) portNo_ = *value;
  save();
  return shown;
}

void ComPortSetting::itemClicked(const QString& text) {
  if (const auto value = NumberRules::toByte(NumberRules::numericValue(text))) portNo_ = *value;
  save();
}

void ComPortSetting::save() {
  // A folder that cannot be written costs only the memory of the choice;
  // the dialog goes on, and the start-up tells the operator once.
  writeError_.clear();
  if (TextFile::writeLines(filePath_, {QString::number(portNo_)}, &writeError_)) return;
  if (writeError_.isEmpty()) writeError_ = QStringLiteral("not written");
  qCWarning(lcLink).noquote() << "cannot write" << filePath_ << ":" << writeError_;
}
