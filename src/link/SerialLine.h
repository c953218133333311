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
  // Throws away what the system has received but not yet handed over (a
  // line that keeps nothing of its own does nothing).
  virtual void discardInput() {}

  // What this line is, for the operator: "/dev/ttyUSB0 (FT232R USB UART)".
  virtual QString description() const = 0;

  // The bytes waiting, left waiting. A line that cannot look ahead returns
  // nothing; a reply on it then ends only on silence.
  virtual QByteArray peekAll() const { return {}; }

  // Hands the direction control to the port's driver: it raises RTS leadUs
  // before each frame and drops it holdUs after the frame's last byte, and
  // the program no longer switches RTS. enabled false gives RTS back to the
  // program. False, with the reason, where the port cannot do it.
  virtual bool setDriverDirection(bool enabled, int leadUs, int holdUs, QString* reason = nullptr) {
    Q_UNUSED(enabled);
    Q_UNUSED(leadUs);
    Q_UNUSED(holdUs);
    if (reason) *reason = QStringLiteral("this line cannot switch RTS by itself");
    return false;
  }

  // The system's name of the device this line opens ("/dev/ttyUSB0"); empty
  // for a line that is no device. setDevice points a closed line at another
  // device (the same converter, plugged in again under a new name); false
  // where the line has no device name.
  virtual QString device() const { return {}; }
  virtual bool setDevice(const QString& device) {
    Q_UNUSED(device);
    return false;
  }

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
