#pragma once

#include "SerialLine.h"

#include <QSerialPort>

// A real serial port or pseudo-terminal through QSerialPort.
//
// Two things QSerialPort does not do for us:
//  - RTS cannot be switched on a pseudo-terminal; that is reported once and
//    the line works without it (rts() still reads back the request).
//  - A port that disappears (USB converter pulled out) can leave its read
//    notifier firing endlessly while the port still claims to be open. The
//    first read, write or resource error therefore closes the port and
//    reports the line as lost; nothing is thrown.
class QtSerialLine : public SerialLine {
  Q_OBJECT

 public:
  // device: a system location (/dev/ttyUSB0, /dev/pts/3, COM3) or port name.
  explicit QtSerialLine(const QString& device, QObject* parent = nullptr);
  ~QtSerialLine() override;

  bool open(QString* error = nullptr) override;
  void close() override;
  bool isOpen() const override { return port_.isOpen(); }
  void setRts(bool on) override;
  bool rts() const override { return rts_; }
  qint64 write(const QByteArray& bytes) override;
  qint64 bytesAvailable() const override;
  QByteArray readAll() override;
  void discardInput() override;
  QString description() const override;
  QByteArray peekAll() const override;
  bool setDriverDirection(bool enabled, int leadUs, int holdUs, QString* reason = nullptr) override;

  QString device() const override { return device_; }
  bool setDevice(const QString& device) override;
  bool rtsSwitchable() const { return !rtsUnsupported_; }

 private:
  void onError(QSerialPort::SerialPortError error);
  void onBytesWritten();

  QString device_;
  QSerialPort port_;
  bool rts_ = false;
  bool rtsUnsupported_ = false;
  bool driverDirection_ = false;
  // Counts the closes, so that a send event queued before one is dropped.
  quint64 openings_ = 0;
  QString minorErrorReason_;
  QSerialPort::SerialPortError minorError_ = QSerialPort::NoError;
};
