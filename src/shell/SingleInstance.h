#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// One copy of the program per data folder. The lock file lives in the
// session's runtime folder (or the temporary folder), named after a hash of
// the data folder's canonical path, because the data folder itself may be
// read-only. A lock left behind by a copy that crashed names a process that
// no longer runs; it is taken over.
class SingleInstance {
 public:
  explicit SingleInstance(const QString& dataDir);

  // False when another running copy holds the lock (or it cannot be made).
  bool tryAcquire();
  void release();
  bool held() const { return held_; }

  QString lockPath() const { return path_; }
  static QString lockPathFor(const QString& dataDir);

 private:
  QString path_;
  std::unique_ptr<QLockFile> lock_;
  bool held_ = false;
};
