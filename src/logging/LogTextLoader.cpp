/*
 * A reader thread puts chunks, then one end item, into a queue guarded by mutex_. Each put posts a
 * wake-up to the owner's thread, where the zero-interval single-shot pump_ runs handOver. handOver
 * takes one item per pass and restarts the pump while more wait. The reader blocks while
 * MaxChunksWaiting items wait, and each handOver wakes it. cancel sets stop_ and joins the thread.
 */
#include "LogTextLoader.h"

#include <QFile>
#include <QMetaObject>

LogTextLoader::LogTextLoader(QObject* parent) : QObject(parent) {
  pump_.setSingleShot(true);
  pump_.setInterval(0);
  connect(&pump_, &QTimer::timeout, this, &LogTextLoader::handOver);
}

LogTextLoader::~LogTextLoader() { cancel(); }

void LogTextLoader::start(const QString& path, qint64 from, qint64 length, const QByteArray& shownTail) {
  // Joining any earlier reader and emptying the queue before stop_ is cleared means the new thread
  // never meets a leftover chunk or stop request.
  cancel();
  stop_ = false;
  running_ = true;
  thread_ = std::thread(&LogTextLoader::read, this, path, from, length, shownTail);
}

void LogTextLoader::cancel() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    // Wakes a reader blocked on a full queue so it sees stop_ and returns, letting the join
    // finish.
    room_.notify_all();
    thread_.join();
  }
  waiting_.clear();
  pump_.stop();
  running_ = false;
}

void LogTextLoader::read(QString path, qint64 from, qint64 length, QByteArray shownTail) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    put(Item::end(false, file.errorString()));
    return;
  }
  if (from > 0) {
    // With from 10000 and a 4096-byte tail, bytes 5904 to 9999 are compared, and the read leaves
    // the file positioned at from for the chunks.
    const qint64 tailStart = from - shownTail.size();
    if (tailStart < 0 || !file.seek(tailStart) || file.read(shownTail.size()) != shownTail) {
      put(Item::end(false, QStringLiteral("the file no longer starts as shown")));
      return;
    }
  }
  qint64 done = 0;
  while (done < length) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return stop_ || waiting_.size() < MaxChunksWaiting; });
      if (stop_) return;
    }
    QByteArray chunk = file.read(std::min(ChunkBytes, length - done));
    if (chunk.isEmpty()) {
      // The file became shorter (or unreadable) after it was measured.
      put(Item::end(
          false, file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the file ended early")));
      return;
    }
    done += chunk.size();
    put(Item::chunk(std::move(chunk)));
  }
  put(Item::end(true, QString()));
}

void LogTextLoader::put(Item item) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    waiting_.push_back(std::move(item));
  }
  // A wake-up left over from a cancelled load only finds an empty queue or
  // the next load's chunks, which are due anyway.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!pump_.isActive()) pump_.start();
      },
      Qt::QueuedConnection);
}

void LogTextLoader::handOver() {
  Item item;
  bool more;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    item = std::move(waiting_.front());
    waiting_.pop_front();
    more = !waiting_.empty();
  }
  room_.notify_all();
  // One item per timer pass lets timers and input run between chunks.
  if (more) pump_.start();
  if (!item.last) {
    emit chunkRead(item.bytes);
    return;
  }
  if (thread_.joinable()) thread_.join();
  running_ = false;
  emit finished(item.complete, item.error);
}
