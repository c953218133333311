#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>

class DetectorBus;
class QSocketNotifier;

// Serves a DetectorBus on a pseudo-terminal, so that the program opens the
// slave side like a serial port and its real QSerialPort path is used.
//
// A pseudo-terminal carries bytes at once, with no baud rate and no RTS:
// requests are framed by 3.5 characters of silence at 9600 baud, as on the
// wire; each answer goes out after its delay from the request's last byte;
// RTS and the converter's required hold do not exist here.
//
// The converter can be pulled out (unplug: the master side is closed, the
// program's port reports an I/O error, the device disappears) and put back
// (plugIn: a new pseudo-terminal). With a link path set, a symbolic link
// there always points at the current device, so that the program can open
// the same name again.
class PtySimServer : public QObject {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;
  // 3.5 characters of 10 bits at 9600 baud.
  static constexpr std::chrono::microseconds FrameGap{3646};
  static constexpr int MaxFrameBytes = 512;

  explicit PtySimServer(DetectorBus& bus, QObject* parent = nullptr);
  ~PtySimServer() override;

  // Before plugIn(); an existing symbolic link there is replaced, anything
  // else there is left alone and plugIn() fails.
  void setLinkPath(const QString& path) { linkPath_ = path; }
  QString linkPath() const { return linkPath_; }

  // Every received frame goes to this file as one line of hexadecimal bytes
  // ("01 C8 09 00 20 ..."), written at once.
  bool setRecordFile(const QString& path, QString* error = nullptr);

  bool plugIn(QString* error = nullptr);
  void unplug();
  bool isPlugged() const { return masterFd_ >= 0; }

  // The pseudo-terminal's slave device, empty while unplugged.
  QString slavePath() const { return slavePath_; }
  // What the program should open: the link path when there is one.
  QString devicePath() const { return linkPath_.isEmpty() ? slavePath_ : linkPath_; }

 signals:
  void pluggedIn(const QString& slavePath);
  void unplugged();

 private:
  struct Outgoing {
    Clock::time_point at;
    QByteArray bytes;
  };

  void onReadable();
  void onGapTimer();
  void frameComplete(const QByteArray& frame, Clock::time_point end);
  void send(const QByteArray& bytes, Clock::time_point at);
  void onWriteTimer();
  void armWriteTimer();
  bool pointLink(QString* error);
  void removeLink();
  void closePty();

  DetectorBus& bus_;
  int masterFd_ = -1;
  // The server keeps the slave side open itself, so that the master never
  // sees a hang-up while the program has the port closed.
  int slaveFd_ = -1;
  QString slavePath_;
  QString linkPath_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QByteArray pending_;
  Clock::time_point lastByteAt_{};
  QTimer gapTimer_;
  QTimer writeTimer_;
  std::deque<Outgoing> outgoing_;
  QFile record_;
};
