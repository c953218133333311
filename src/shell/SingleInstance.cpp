#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SingleInstance::SingleInstance(const QString& dataDir)
    : path_(lockPathFor(dataDir)), lock_(std::make_unique<QLockFile>(path_)) {
  // Only a dead owner makes the lock stale. The default (30 s since the
  // file was written) would let a second copy in beside a long-running one.
  lock_->setStaleLockTime(0);
}

bool SingleInstance::tryAcquire() {
  if (!held_) held_ = lock_->tryLock(0);
  return held_;
}

void SingleInstance::release() {
  if (!held_) return;
  lock_->unlock();
  held_ = false;
}

QString SingleInstance::lockPathFor(const QString& dataDir) {
  const QFileInfo info(dataDir);
  QString key = info.canonicalFilePath();
  if (key.isEmpty()) key = QDir::cleanPath(info.absoluteFilePath());
  const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
  // Asking for the runtime folder without XDG_RUNTIME_DIR only makes Qt warn
  // and fall back to a folder under /tmp; the temporary folder does as well.
  QString folder;
  if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QDir(folder).filePath(QStringLiteral("flamedesk-%1.lock").arg(QString::fromLatin1(hash)));
}
