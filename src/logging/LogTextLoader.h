#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Reads a file in chunks on a thread of its own and hands the chunks to the
// window's thread one per pass of its event loop, so that opening a log of
// tens of megabytes (or one on a slow network share) never freezes the
// window: timers and input get their turn between any two chunks. At most a
// few chunks wait to be taken, so the reader never runs far ahead.
class LogTextLoader : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 ChunkBytes = 1 << 20;
  static constexpr int MaxChunksWaiting = 4;

  explicit LogTextLoader(QObject* parent = nullptr);
  ~LogTextLoader() override;

  // Reads the first length bytes of the file (what it held when it was
  // asked for; records appended meanwhile are not shown). A load still
  // running is cancelled first.
  void start(const QString& path, qint64 length) { start(path, 0, length, QByteArray()); }
  // Reads length bytes from the offset from on: the part appended to a
  // file of which the first from bytes are already shown. Those shown
  // bytes must end in shownTail; when the file holds something else there
  // (it was replaced meanwhile), nothing is read and the load fails.
  void start(const QString& path, qint64 from, qint64 length, const QByteArray& shownTail);
  // Stops the reader and waits for it; no further signals arrive from the
  // load that ran. The file is closed when this returns.
  void cancel();
  bool isRunning() const { return running_; }

 signals:
  void chunkRead(const QByteArray& bytes);
  // complete: all length bytes were handed over; otherwise error says why
  // the rest could not be read.
  void finished(bool complete, const QString& error);

 private:
  // A chunk, or the end of the load with its outcome.
  struct Item {
    QByteArray bytes;
    bool last = false;
    bool complete = false;
    QString error;

    static Item chunk(QByteArray bytes) { return {std::move(bytes), false, false, QString()}; }
    static Item end(bool complete, const QString& error) { return {QByteArray(), true, complete, error}; }
  };

  void read(QString path, qint64 from, qint64 length, QByteArray shownTail);
  void put(Item item);
  void handOver();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Item> waiting_;
  bool stop_ = false;
  // Runs handOver on the window's thread, one chunk per event-loop pass.
  QTimer pump_;
  bool running_ = false;
};
