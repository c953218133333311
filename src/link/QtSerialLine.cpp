#include "QtSerialLine.h"

#include "LinkLogging.h"
#include "PortDirectory.h"
#include "Rs485Driver.h"

#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

QtSerialLine::QtSerialLine(const QString& device, QObject* parent) : SerialLine(parent), device_(device) {
  connect(&port_, &QSerialPort::readyRead, this, &SerialLine::dataArrived);
  connect(&port_, &QSerialPort::bytesWritten, this, &QtSerialLine::onBytesWritten);
  connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLine::onError);
}

QtSerialLine::~QtSerialLine() { close(); }

bool QtSerialLine::open(QString* error) {
  if (port_.isOpen()) return true;
  port_.setPortName(device_);
  minorErrorReason_.clear();
  minorError_ = QSerialPort::NoError;
  if (!port_.open(QIODevice::ReadWrite)) {
    // The error handler has already taken the reason and cleared the error.
    if (error) {
      *error = minorErrorReason_.isEmpty() ? port_.errorString() : minorErrorReason_;
      // The system's word alone ("Permission denied") leaves a technician
      // stuck; what fixes it is read from the device.
      // A port another program holds is refused the same way, and no
      // group membership would help.
      if (minorError_ == QSerialPort::PermissionError || port_.error() == QSerialPort::PermissionError) {
        QString advice = PortDirectory::inUseBy(device_);
        if (advice.isEmpty()) advice = PortDirectory::permissionDeniedAdvice(device_);
        if (!advice.isEmpty()) *error = advice;
      }
    }
    port_.clearError();
    return false;
  }
  const bool configured = port_.setBaudRate(QSerialPort::Baud9600) && port_.setDataBits(QSerialPort::Data8) &&
                          port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::OneStop) &&
                          port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!configured) {
    if (error) *error = port_.errorString();
    port_.close();
    port_.clearError();
    return false;
  }
  qCInfo(lcLink) << "opened" << device_;
  setRts(false);
  emit opened();
  return true;
}

void QtSerialLine::close() {
  rts_ = false;
  // A send event still on its way belongs to the frame of this opening.
  ++openings_;
  // A UART keeps its RS-485 mode after the descriptor is closed; the next
  // program to open it expects a plain port.
  if (driverDirection_ && port_.isOpen()) Rs485Driver::configure(static_cast<int>(port_.handle()), false, 0, 0);
  driverDirection_ = false;
  if (port_.isOpen()) port_.close();
}

bool QtSerialLine::setDevice(const QString& device) {
  if (port_.isOpen()) return false;
  device_ = device;
  return true;
}

QByteArray QtSerialLine::peekAll() const {
  if (!port_.isOpen()) return {};
  // peek() is not const in QIODevice, though it leaves the bytes waiting.
  auto& port = const_cast<QSerialPort&>(port_);
  return port.peek(port.bytesAvailable());
}

bool QtSerialLine::setDriverDirection(bool enabled, int leadUs, int holdUs, QString* reason) {
  if (!port_.isOpen()) {
    if (reason) *reason = QStringLiteral("the port is not open");
    return false;
  }
#ifdef Q_OS_WIN
  // A HANDLE, no descriptor; Rs485Driver says this system has no such mode.
  const int fd = -1;
#else
  const int fd = static_cast<int>(port_.handle());
#endif
  const bool ok = Rs485Driver::configure(fd, enabled, Rs485Driver::toKernelMs(leadUs), Rs485Driver::toKernelMs(holdUs),
                                         reason);
  if (ok) {
    driverDirection_ = enabled;
    qCInfo(lcLink) << "RS-485 mode of the driver" << (enabled ? "on" : "off") << "for" << device_ << "lead" << leadUs
                   << "us hold" << holdUs << "us";
  }
  return ok;
}

void QtSerialLine::setRts(bool on) {
  rts_ = on;
  if (!port_.isOpen() || rtsUnsupported_) return;
  if (!port_.setRequestToSend(on)) {
    rtsUnsupported_ = true;
    qCWarning(lcLink) << "RTS cannot be switched on" << device_ << "(" << minorErrorReason_
                      << "); the line is used without direction control";
    port_.clearError();
  }
}

qint64 QtSerialLine::write(const QByteArray& bytes) {
  if (!port_.isOpen()) return -1;
#ifdef Q_OS_UNIX
  // QSerialPort hands bytes to the system only when the event loop next
  // finds the port writable, and tells of them one pass later still: two
  // more passes of the loop, with their system calls, for every frame. A
  // frame fits the system's output queue, so it is written here at once and
  // the send event follows on the next pass. What the system does not take
  // (a full queue, an error) goes the usual way, where errors are reported.
  if (port_.bytesToWrite() == 0 && !bytes.isEmpty()) {
    const ssize_t written = ::write(static_cast<int>(port_.handle()), bytes.constData(), size_t(bytes.size()));
    if (written == bytes.size()) {
      QMetaObject::invokeMethod(
          this,
          [this, opening = openings_] {
            if (opening == openings_ && port_.isOpen()) emit sendEvent();
          },
          Qt::QueuedConnection);
      return written;
    }
    const qint64 taken = written > 0 ? written : 0;
    const qint64 rest = port_.write(bytes.constData() + taken, bytes.size() - taken);
    if (rest < 0) return taken > 0 ? taken : -1;
    return taken + rest;
  }
#endif
  return port_.write(bytes);
}

qint64 QtSerialLine::bytesAvailable() const { return port_.isOpen() ? port_.bytesAvailable() : 0; }

QByteArray QtSerialLine::readAll() { return port_.isOpen() ? port_.readAll() : QByteArray(); }

void QtSerialLine::discardInput() {
  if (!port_.isOpen()) return;
#ifdef Q_OS_UNIX
  // On the descriptor itself: a refusal here is no reason to report the
  // port in trouble, which QSerialPort::clear() would do.
  ::tcflush(static_cast<int>(port_.handle()), TCIFLUSH);
#else
  port_.clear(QSerialPort::Input);
#endif
}

QString QtSerialLine::description() const {
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    if (info.systemLocation() == device_ || info.portName() == device_)
      return info.description().isEmpty() ? info.systemLocation()
                                          : QStringLiteral("%1 (%2)").arg(info.systemLocation(), info.description());
  return device_;
}

void QtSerialLine::onBytesWritten() {
  if (port_.bytesToWrite() == 0) emit sendEvent();
}

void QtSerialLine::onError(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::NoError:
      return;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError: {
      const QString reason = port_.errorString();
      qCWarning(lcLink) << "line lost on" << device_ << ":" << reason;
      port_.clearError();
      close();
      emit lineLost(reason);
      return;
    }
    default:
      // Unsupported operations (RTS on a pseudo-terminal) and timeouts leave
      // the line usable. The error is cleared here, inside the failing call,
      // so its reason is kept for the caller's report.
      minorErrorReason_ = port_.errorString();
      minorError_ = error;
      port_.clearError();
      return;
  }
}
