/*
 * Wraps Linux unshare and mount. enter() gives the process its own mount namespace with every
 * mount private, and available() reports whether that worked. The helpers report failures as
 * strerror text through an optional error string.
 */
#include "PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace PrivateMounts {

namespace {

bool entered = false;

bool fail(QString* error) {
  if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

}  // namespace

bool enter() {
  if (entered) return true;
  // A failure leaves entered false, so a later call tries again.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Nothing mounted here may show outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  entered = true;
  return true;
}

bool available() { return entered; }

bool mountTmpfs(const QString& dir, qint64 bytes, QString* error) {
  // Example: 65536 bytes gives "size=65536,mode=0755".
  const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
  if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
    return fail(error);
  return true;
}

bool bindReadOnly(const QString& path, QString* error) {
  const QByteArray p = QFile::encodeName(path);
  if (::mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) != 0) return fail(error);
  // Read-only takes a second remount step. If it fails, the bind is detached, and errno is
  // restored so that umount2 cannot change the reason given.
  if (::mount(nullptr, p.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    const int saved = errno;
    ::umount2(p.constData(), MNT_DETACH);
    errno = saved;
    return fail(error);
  }
  return true;
}

bool unmount(const QString& path) { return ::umount2(QFile::encodeName(path).constData(), MNT_DETACH) == 0; }

}  // namespace PrivateMounts
