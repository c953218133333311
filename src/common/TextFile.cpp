#include "TextFile.h"

#include <QFile>
#include <QSaveFile>

namespace TextFile {

std::optional<QStringList> readLines(const QString& path, qint64 maxBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (file.size() > maxBytes) return std::nullopt;
  const QByteArray data = file.read(maxBytes + 1);
  if (file.error() != QFileDevice::NoError || data.size() > maxBytes) return std::nullopt;
  QStringList lines = QString::fromLatin1(data).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& line : lines)
    if (line.endsWith('\r')) line.chop(1);
  return lines;
}

bool writeLines(const QString& path, const QStringList& lines, QString* error) {
  QByteArray data;
  for (const QString& line : lines) data += line.toLatin1() + "\r\n";
  QSaveFile file(path);
  // The bytes sit in the device's buffer until they are flushed, and
  // QSaveFile's commit() does not see a flush that fails inside it: on a
  // full disk it would put an empty file in place of the old one and call
  // that success. Flushing here brings the failure out while the old file
  // is still untouched.
  if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush()) {
    if (file.commit()) return true;
    if (error) *error = file.errorString();
    return false;
  }
  // The reason is read before cancelling, which puts its own in its place.
  if (error) *error = file.errorString();
  file.cancelWriting();
  return false;
}

}  // namespace TextFile
