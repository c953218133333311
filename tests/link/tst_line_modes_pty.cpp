#include "PtyEnd.h"
#include "ReferenceCrc.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"
#include "link/Rs485Driver.h"

#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// A pseudo-terminal polled with the fast reply end and no RTS switching.
struct FastLine {
  Pty pty;
  QtSerialLine line{pty.slave};
  Communication comm{&line};
  FastLine() {
    LineSettings settings;
    settings.replyEnd = LineSettings::ReplyEnd::Fast;
    settings.direction = LineSettings::Direction::Converter;
    comm.setLineSettings(settings);
  }
};

const QByteArray StatusReply = ReferenceCrc::framedHex("01C8140020000190123400000000000000000000004E");

}  // namespace

// The parts of the line modes that only a real port shows: a pseudo-
// terminal has no RS-485 mode, so the driver's direction control falls back
// to the program's with one notice; QSerialPort's look-ahead leaves the
// bytes waiting; and a reply that pauses in the middle is read whole.
class LineModesPtyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void driverModeFallsBackOnAPseudoTerminal();
  void fastReplyAcrossAPause();
  void staleBytesInTheSystemAreDropped();
};

void LineModesPtyTest::driverModeFallsBackOnAPseudoTerminal() {
  Pty pty;
  QVERIFY(!pty.slave.isEmpty());
  QtSerialLine line(pty.slave);
  Communication comm;
  LineSettings settings;
  settings.direction = LineSettings::Direction::Driver;
  comm.setLineSettings(settings);
  comm.setLine(&line);
  QSignalSpy fallbacks(&comm, &Communication::directionFallback);
  QVERIFY(line.open());
  QCOMPARE(fallbacks.count(), 1);
  QCOMPARE(int(comm.direction()), int(LineSettings::Direction::Program));
  const QString notice = fallbacks.first().first().toString();
  QVERIFY2(notice.startsWith(QStringLiteral("The port %1 cannot switch RTS by itself (its driver has no RS-485 mode: ")
                                 .arg(pty.slave)),
           qPrintable(notice));
  QVERIFY(notice.endsWith(QStringLiteral("). The program switches RTS around each frame as usual.")));
  // The kernel's own answer, without the program around it.
  QString reason;
  QVERIFY(!Rs485Driver::configure(-1, true, 5, 17, &reason));
  QCOMPARE(reason, QString::fromLocal8Bit(strerror(EBADF)));
  line.close();
  QVERIFY(line.open());
  QCOMPARE(fallbacks.count(), 1);
}

void LineModesPtyTest::fastReplyAcrossAPause() {
  FastLine fast;
  Pty& pty = fast.pty;
  QtSerialLine& line = fast.line;
  Communication& comm = fast.comm;
  QVERIFY(line.open());

  const QByteArray& reply = StatusReply;
  QByteArray request;
  QSocketNotifier notifier(pty.master, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
    char buf[64];
    const auto n = ::read(pty.master, buf, sizeof buf);
    if (n > 0) request.append(buf, int(n));
    if (request.size() < Frames::CommandFrameLength) return;
    // Two pieces 12 ms apart, as a USB converter hands them over; the
    // head is no frame yet, so the reply waits for the rest.
    pty.write(reply.left(10));
    QTimer::singleShot(12, &notifier, [&] { pty.write(reply.mid(10)); });
  });
  comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(comm.ReceiveReply()), 1);
  QCOMPARE(request.toHex(' '), Frames::commandFrame(1, Frames::CmdStatus).toHex(' '));
  QCOMPARE(int(comm.RxCount), int(reply.size()));
  // peekAll() looked without taking: nothing is left behind, nothing read twice.
  QCOMPARE(line.bytesAvailable(), qint64(0));
  pty.write(QByteArray::fromHex("0102"));
  QVERIFY(QTest::qWaitFor([&] { return line.bytesAvailable() == 2; }, 2000));
  QCOMPARE(line.peekAll().toHex(), QByteArray("0102"));
  QCOMPARE(line.bytesAvailable(), qint64(2));
}

void LineModesPtyTest::staleBytesInTheSystemAreDropped() {
  // Noise that came while nobody read the port sits in the system's input
  // queue, not yet in QSerialPort's buffer; with the fast reply end it
  // would be taken for the head of the next reply and spoil it.
  FastLine fast;
  Pty& pty = fast.pty;
  QtSerialLine& line = fast.line;
  Communication& comm = fast.comm;
  QVERIFY(line.open());
  pty.write(QByteArray::fromHex("AA55AA"));
  // No event loop runs meanwhile: the bytes are the system's, and only its.
  usleep(20000);
  QCOMPARE(line.bytesAvailable(), qint64(0));

  const QByteArray& reply = StatusReply;
  QSocketNotifier notifier(pty.master, QSocketNotifier::Read);
  QByteArray request;
  QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
    char buf[64];
    const auto n = ::read(pty.master, buf, sizeof buf);
    if (n > 0) request.append(buf, int(n));
    if (request.size() == Frames::CommandFrameLength) pty.write(reply);
  });
  comm.SendCommand(1, Frames::CmdStatus);
  QCOMPARE(int(comm.ReceiveReply()), 1);
  QByteArray read;
  for (int i = 0; i < comm.RxCount; ++i) read += static_cast<char>(comm.RxBuf[i]);
  QCOMPARE(read.toHex(' '), reply.toHex(' '));
}

QTEST_GUILESS_MAIN(LineModesPtyTest)
#include "tst_line_modes_pty.moc"
