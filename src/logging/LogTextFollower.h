#pragma once

#include "LogTextLoader.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Keeps the log viewer up with a file that grows while it is shown, as
// `tail -f` does: records appended by this program's log or by anything
// else are handed over as they come. Only the appended part is read, in the
// loader's chunks and off the window's thread, so a 50 MB log costs no more
// per new record than a small one. A file cut short or replaced is read
// again from its start; a file that is gone, empty or unreadable is
// reported, and the viewer shows nothing until it is back.
class LogTextFollower : public QObject {
  Q_OBJECT

 public:
  // How often the file is looked at when no change notice arrives.
  static constexpr int CheckIntervalMs = 500;
  // How much of the end of what is shown is compared with the file before
  // anything past it is read: a file replaced by another, even a longer
  // one, then reads as replaced, not as grown.
  static constexpr qsizetype TailBytes = 4096;

  explicit LogTextFollower(QObject* parent = nullptr);
  ~LogTextFollower() override;

  // Follows the file at path, of which the first shown bytes are on screen,
  // ending in shownTail (their last TailBytes or fewer).
  void start(const QString& path, qint64 shown, const QByteArray& shownTail);
  void stop();
  bool isFollowing() const { return following_; }
  // Bytes of the file handed over so far.
  qint64 shown() const { return shown_; }
  // No look at the file is due and nothing is being read: until the next
  // notice or the timer, nothing changes.
  bool isIdle() const { return !checkPosted_ && !loader_.isRunning(); }
  // Off: the file is only looked at on the timer, as on a share that sends
  // no change notices.
  void setWatcherEnabled(bool enabled);

  // Looks at the file now; done on every change notice and on the timer.
  void check();

 signals:
  // The file's bytes from offset on. Whatever was handed over before past
  // offset is no longer in the file (offset 0: the file was read again).
  void read(qint64 offset, const QByteArray& bytes);
  // The file is gone, empty or cannot be read: nothing of it is shown.
  void emptied();

 private:
  void checkSoon();
  void watch();
  void rewatchFile();
  void readFrom(qint64 from, qint64 length);
  void showEmpty();
  void onChunk(const QByteArray& bytes);
  void onFinished(bool complete);

  QString path_;
  bool following_ = false;
  bool watcherEnabled_ = true;
  qint64 shown_ = 0;
  QByteArray tail_;
  bool emptyShown_ = true;
  // The file no longer continues what is shown: read it from the start.
  bool reload_ = false;
  // The file as last looked at; unchanged, it is not read again.
  QDateTime modified_;
  // A file that could not be read from its start, as it was then: tried
  // again only once it changes (its content, or its permissions).
  qint64 failedSize_ = -1;
  QDateTime failedChanged_;

  LogTextLoader loader_;
  qint64 readingFrom_ = 0;
  qint64 next_ = 0;
  bool checkPosted_ = false;
  bool checkAgain_ = false;

  QFileSystemWatcher watcher_;
  QTimer poll_;
};
