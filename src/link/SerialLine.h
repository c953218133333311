#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Everything that touches a port goes through this interface: a real port or
// pseudo-terminal (QtSerialLine) or the in-process wire to simulated
// detectors (SimulatedLine). 9600 baud, 8 data bits, no parity, 1 stop bit,
// no handshaking; RTS is switched by the program around each frame.
class SerialLine : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~SerialLine() override = default;

  // Opens the line; on failure returns false and the reason in error.
  virtual bool open(QString* error = nullptr) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  // The program's RTS request. rts() reads back what was last set, also on
  // devices that cannot switch the real signal (pseudo-terminals).
  virtual void setRts(bool on) = 0;
  virtual bool rts() const = 0;

  virtual qint64 write(const QByteArray& bytes) = 0;
  virtual qint64 bytesAvailable() const = 0;
  virtual QByteArray readAll() = 0;

  // What this line is, for the operator: "/dev/ttyUSB0 (FT232R USB UART)".
  virtual QString description() const = 0;

 signals:
  // The transmit buffer has drained: the send event that releases RTS.
  void sendEvent();
  // Bytes are waiting to be read.
  void dataArrived();
  // open() succeeded: frames can go out again.
  void opened();
  // The port went away (converter unplugged, pseudo-terminal closed). The
  // line is closed; open() may be tried again.
  void lineLost(const QString& reason);
};
