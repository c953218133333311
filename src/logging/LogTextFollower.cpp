#include "LogTextFollower.h"

#include <QFileInfo>
#include <QMetaObject>

LogTextFollower::LogTextFollower(QObject* parent) : QObject(parent) {
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &LogTextFollower::checkSoon);
  // A change of the folder's entries (the file deleted, created, or another
  // renamed over it) may leave the file's notices on a file no longer there.
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    rewatchFile();
    checkSoon();
  });

  // Change notices do not arrive from every file system (network shares,
  // some mounted devices), so the file is also looked at twice a second: a
  // status call, and a read only when it changed. This is a QTimer on the
  // real clock, not a ClockTimer: it waits for the outside world, which
  // keeps real time, and on a test's virtual clock a timer that is always
  // armed would be the next deadline whenever the window waits for its
  // reader thread, so virtual time would race ahead while nothing happens.
  poll_.setInterval(CheckIntervalMs);
  connect(&poll_, &QTimer::timeout, this, &LogTextFollower::check);

  connect(&loader_, &LogTextLoader::chunkRead, this, &LogTextFollower::onChunk);
  connect(&loader_, &LogTextLoader::finished, this, [this](bool complete) { onFinished(complete); });
}

LogTextFollower::~LogTextFollower() { stop(); }

void LogTextFollower::start(const QString& path, qint64 shown, const QByteArray& shownTail) {
  stop();
  path_ = path;
  shown_ = shown;
  tail_ = shownTail.right(TailBytes);
  emptyShown_ = shown == 0;
  reload_ = false;
  // Unknown: the first look compares the end of what is shown with the
  // file, in case it changed between its reading and now.
  modified_ = QDateTime();
  failedSize_ = -1;
  following_ = true;
  watch();
  poll_.start();
  checkSoon();
}

void LogTextFollower::stop() {
  following_ = false;
  poll_.stop();
  loader_.cancel();
  checkAgain_ = false;
  if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
}

void LogTextFollower::setWatcherEnabled(bool enabled) {
  watcherEnabled_ = enabled;
  if (!enabled) {
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  } else if (following_) {
    watch();
  }
}

void LogTextFollower::watch() {
  if (!watcherEnabled_ || !following_) return;
  const QString folder = QFileInfo(path_).absolutePath();
  if (!watcher_.directories().contains(folder) && QFileInfo(folder).isDir()) watcher_.addPath(folder);
  if (!watcher_.files().contains(path_) && QFileInfo(path_).isFile()) watcher_.addPath(path_);
}

void LogTextFollower::rewatchFile() {
  if (watcher_.files().contains(path_)) watcher_.removePath(path_);
  watch();
}

void LogTextFollower::checkSoon() {
  // A burst of notices (one record can bring several) costs one look.
  if (checkPosted_) return;
  checkPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        checkPosted_ = false;
        check();
      },
      Qt::QueuedConnection);
}

void LogTextFollower::check() {
  if (!following_) return;
  if (loader_.isRunning()) {
    checkAgain_ = true;
    return;
  }
  watch();
  const QFileInfo info(path_);
  if (!info.isFile()) return showEmpty();
  const qint64 size = info.size();
  const QDateTime modified = info.lastModified();
  if (size == 0) return showEmpty();
  if (!reload_ && size == shown_ && modified == modified_) return;
  if (size == failedSize_ && info.metadataChangeTime() == failedChanged_) return;
  modified_ = modified;
  if (reload_ || size < shown_) {
    readFrom(0, size);
  } else {
    // Also when only the time changed: the end of what is shown is
    // compared, so a file rewritten at the same length is read again.
    readFrom(shown_, size - shown_);
  }
}

void LogTextFollower::readFrom(qint64 from, qint64 length) {
  // A file read again may be another one under the same name; its notices
  // come from the file there now.
  if (from == 0) {
    rewatchFile();
    reload_ = false;
  }
  readingFrom_ = from;
  next_ = from;
  checkAgain_ = false;
  loader_.start(path_, from, length, from > 0 ? tail_ : QByteArray());
}

void LogTextFollower::showEmpty() {
  shown_ = 0;
  tail_.clear();
  reload_ = false;
  modified_ = QDateTime();
  if (emptyShown_) return;
  emptyShown_ = true;
  emit emptied();
}

void LogTextFollower::onChunk(const QByteArray& bytes) {
  emit read(next_, bytes);
  tail_ = next_ == 0 || bytes.size() >= TailBytes ? bytes.right(TailBytes) : (tail_ + bytes).right(TailBytes);
  next_ += bytes.size();
  shown_ = next_;
  emptyShown_ = false;
}

void LogTextFollower::onFinished(bool complete) {
  bool again = checkAgain_;
  checkAgain_ = false;
  if (complete) {
    failedSize_ = -1;
    // Whatever was appended while this was read is read next.
    again = true;
  } else if (readingFrom_ > 0) {
    // Replaced, cut short while read, or gone: what is shown no longer
    // leads to the rest of the file.
    reload_ = true;
    again = true;
  } else {
    if (next_ == 0) {
      // Not even its start could be read: as good as missing, as it is
      // when the viewer opens. Read again once the file changes.
      const QFileInfo info(path_);
      failedSize_ = info.size();
      failedChanged_ = info.metadataChangeTime();
      showEmpty();
    } else {
      reload_ = true;
    }
    // No look straight away: a file that keeps failing is tried again on
    // the next notice or the timer, not in a loop.
  }
  if (again) checkSoon();
}
