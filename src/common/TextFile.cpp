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
  bool ok = file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
  ok = ok ? file.commit() : (file.cancelWriting(), false);
  if (!ok && error) *error = file.errorString();
  return ok;
}

}  // namespace TextFile
