#include "LogFileAppender.h"

#include <QFile>

namespace LogFileAppender {

namespace {

bool fail(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

bool append(const QString& path, const QByteArray& block, QString* error) {
  QFile file(path);
  // Unbuffered: the block goes to the system in as few writes as it takes,
  // and the size check below sees what really reached the file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
    return fail(error, file.errorString());
  const qint64 before = file.size();

  qint64 done = 0;
  QString reason;
  while (done < block.size()) {
    // A short write is followed by one more try, which then fails with the
    // system's reason (no space left, file too large, ...).
    const qint64 n = file.write(block.constData() + done, block.size() - done);
    if (n <= 0) {
      reason = file.errorString();
      break;
    }
    done += n;
  }

  if (done < block.size()) {
    if (file.size() > before) file.resize(before);
    file.close();
    return fail(error, reason);
  }

  file.close();
  if (file.error() != QFileDevice::NoError) {
    // The system may report a failed write only when the file is closed (a
    // network share, a removed stick); the block may be partly there.
    reason = file.errorString();
    QFile reopened(path);
    if (reopened.size() > before) reopened.resize(before);
    return fail(error, reason);
  }
  return true;
}

}  // namespace LogFileAppender
