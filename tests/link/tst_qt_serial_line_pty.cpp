#include "PtyEnd.h"
#include "ReferenceCrc.h"
#include "link/QtSerialLine.h"

#include <QSignalSpy>
#include <QSocketNotifier>
#include <QtTest>

// How a real port takes a frame. A frame goes to the system at once, inside
// write(), and the send event (the moment the program's RTS hold starts
// from) follows on the next pass of the event loop, exactly once. What the
// system will not take whole waits in QSerialPort's queue, in order, and
// the send event then comes when that queue has drained.
class QtSerialLinePtyTest : public QObject {
  Q_OBJECT

 private slots:
  void frameGoesOutAtOnce_data();
  void frameGoesOutAtOnce();
  void sendEventOfAnEarlierOpeningIsDropped_data();
  void sendEventOfAnEarlierOpeningIsDropped();
  void whatTheSystemWillNotTakeWaitsInOrder();
  void closedLineTakesNothing();
  void portHeldByAnotherOpenIsNamed();
};

void QtSerialLinePtyTest::frameGoesOutAtOnce_data() {
  QTest::addColumn<QByteArray>("frame");
  QTest::newRow("status request") << ReferenceCrc::framedHex("01C8090020D15B050604070E");
  QTest::newRow("read request") << ReferenceCrc::framedHex("010300010004");
  QByteArray longest(254, '\x5A');
  longest[0] = '\x01';
  QTest::newRow("longest frame") << ReferenceCrc::framed(longest);
}

void QtSerialLinePtyTest::frameGoesOutAtOnce() {
  QFETCH(QByteArray, frame);
  Pty pty;
  QVERIFY(!pty.slave.isEmpty());
  QtSerialLine line(pty.slave);
  QVERIFY(line.open());
  QSignalSpy sent(&line, &SerialLine::sendEvent);

  QCOMPARE(line.write(frame), frame.size());
  // No event loop has run: the bytes are already the system's.
  QCOMPARE(pty.read(frame.size()), frame);
  QCOMPARE(sent.count(), 0);

  QVERIFY(sent.wait(1000));
  QTest::qWait(50);
  QCOMPARE(sent.count(), 1);
}

void QtSerialLinePtyTest::sendEventOfAnEarlierOpeningIsDropped_data() {
  QTest::addColumn<bool>("openAgain");
  QTest::newRow("closed") << false;
  QTest::newRow("closed and opened again") << true;
}

void QtSerialLinePtyTest::sendEventOfAnEarlierOpeningIsDropped() {
  QFETCH(bool, openAgain);
  Pty pty;
  QtSerialLine line(pty.slave);
  QVERIFY(line.open());
  QSignalSpy sent(&line, &SerialLine::sendEvent);
  const QByteArray frame = ReferenceCrc::framedHex("01C8090020D15B050604070E");

  QCOMPARE(line.write(frame), frame.size());
  line.close();
  if (openAgain) QVERIFY(line.open());
  QTest::qWait(50);
  // A send event now would drop RTS under a frame that was never sent on
  // this opening.
  QCOMPARE(sent.count(), 0);
  QCOMPARE(pty.read(frame.size()), frame);
}

void QtSerialLinePtyTest::whatTheSystemWillNotTakeWaitsInOrder() {
  Pty pty;
  QtSerialLine line(pty.slave);
  QVERIFY(line.open());
  QSignalSpy sent(&line, &SerialLine::sendEvent);

  // Far more than a pseudo-terminal's queue holds, so the system takes only
  // a part; then a frame that must not overtake the rest.
  QByteArray bulk(256 * 1024, '\0');
  for (int i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i * 7 + i / 251);
  const QByteArray frame = ReferenceCrc::framedHex("01C8090020D15B050604070E");
  QCOMPARE(line.write(bulk), bulk.size());
  QCOMPARE(line.write(frame), frame.size());

  QByteArray got;
  QSocketNotifier notifier(pty.master, QSocketNotifier::Read);
  connect(&notifier, &QSocketNotifier::activated, this, [&] {
    char buf[8192];
    const auto n = ::read(pty.master, buf, sizeof buf);
    if (n > 0) got.append(buf, n);
  });
  QTRY_COMPARE_WITH_TIMEOUT(got.size(), bulk.size() + frame.size(), 10000);
  QVERIFY(got == bulk + frame);
  QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 2000);
  QTest::qWait(50);
  QCOMPARE(sent.count(), 1);
}

void QtSerialLinePtyTest::closedLineTakesNothing() {
  Pty pty;
  QtSerialLine line(pty.slave);
  QSignalSpy sent(&line, &SerialLine::sendEvent);
  QCOMPARE(line.write(QByteArray::fromHex("0102")), qint64(-1));
  QTest::qWait(20);
  QCOMPARE(sent.count(), 0);
  QCOMPARE(pty.read(1, 50), QByteArray());
}

// A port already open elsewhere is refused as in use, with who holds it,
// not as a permission a group membership would give.
void QtSerialLinePtyTest::portHeldByAnotherOpenIsNamed() {
  Pty pty;
  QtSerialLine first(pty.slave);
  QString error;
  QVERIFY2(first.open(&error), qPrintable(error));
  QtSerialLine second(pty.slave);
  QVERIFY(!second.open(&error));
  QCOMPARE(error, QStringLiteral("The port %1 is already in use by this program.").arg(pty.slave));
  first.close();
  QVERIFY2(second.open(&error), qPrintable(error));
}

QTEST_GUILESS_MAIN(QtSerialLinePtyTest)
#include "tst_qt_serial_line_pty.moc"
