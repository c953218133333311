/*
 * Checks that a file opens for reading and closes cleanly.
 */
#include "FileExists.h"

#include <QFile>

bool FileExists(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  file.close();
  return file.error() == QFileDevice::NoError;
}
