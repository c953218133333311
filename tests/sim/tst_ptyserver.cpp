/*
 * Runs the detector simulator behind a pseudo-terminal and talks to it through QtSerialLine and
 * Communication. The checks cover exact reply bytes, the frame record file, answer timing, how the
 * server cuts incoming bytes into frames, fault traffic, and the life cycle of the device path and
 * its symbolic link. Each test builds a DetectorBus, either the default one or one parsed from
 * inline JSON, and hands it to a PtySimServer. It calls plugIn and only then opens a line on
 * slavePath or on the link. Tests that wait on a condition first call wakeWaitsOn, so EventWait
 * checks again whenever the line or the bus signals.
 */
#include "common/EventWait.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/QtSerialLine.h"
#include "link/RTDelay.h"
#include "sim/DetectorBus.h"
#include "sim/PtySimServer.h"
#include "sim/Scenario.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

namespace {

// Turns spaced text such as "01 C8" into the bytes 0x01 0xC8, so expected frames can be written
// readably in the rows.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Copies only the first RxCount bytes of RxBuf, so a whole reply compares with hex() while
// anything in the buffer past RxCount is ignored.
QByteArray rx(const Communication& comm) {
  return QByteArray(reinterpret_cast<const char*>(comm.RxBuf.data()), comm.RxCount);
}

// Waits look at their condition again when something they watch happened.
void wakeWaitsOn(SerialLine& line, DetectorBus& bus) {
  // Queued connections run wakeAll later from the event loop instead of inside the emitting call;
  // with &line as context object, all three connections are dropped when the line is destroyed.
  QObject::connect(
      &line, &SerialLine::dataArrived, &line, [] { EventWait::wakeAll(); }, Qt::QueuedConnection);
  QObject::connect(
      &line, &SerialLine::lineLost, &line, [] { EventWait::wakeAll(); }, Qt::QueuedConnection);
  QObject::connect(
      &bus, &DetectorBus::frameReceived, &line, [] { EventWait::wakeAll(); }, Qt::QueuedConnection);
}

// Parses an inline scenario; a bad literal stops the whole test program through qFatal with the
// parser's message, so callers never get a null bus.
std::unique_ptr<DetectorBus> bus(const char* json) {
  QString error;
  auto b = Scenario::parse(json, &error);
  if (!b) qFatal("%s", qPrintable(error));
  return b;
}

}  // namespace

// The simulator served on a pseudo-terminal, reached through the program's
// real serial port code (QSerialPort inside QtSerialLine). Real time, on
// the steady clock: every exchange costs its answer delay and the settle.
class TestPtyServer : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }

  // Sets the record file before plugIn, then checks one status poll end to end: the 25-byte reply,
  // the single spaced-hex line the record file holds afterwards, and that the bus saw exactly the
  // one command frame.
  void statusPollThroughTheSerialPort() {
    auto b = Scenario::defaultBus();
    PtySimServer server(*b);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("frames.txt"));
    QVERIFY(server.setRecordFile(record));
    QString error;
    QVERIFY2(server.plugIn(&error), qPrintable(error));
    QVERIFY(server.slavePath().startsWith(QLatin1String("/dev/pts/")));
    QCOMPARE(server.devicePath(), server.slavePath());

    QtSerialLine line(server.slavePath());
    QVERIFY2(line.open(&error), qPrintable(error));
    Communication comm(&line);
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));
    QCOMPARE(rx(comm), hex("01 C8 14 00 20 00 90 03 E9 00 4E 00 00 00 00 00 00 00 00 00 00 00 00 F3 93"));

    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("01 C8 09 00 20 D1 5B 05 06 04 07 0E 5F 0E\n"));
    QCOMPARE(b->receivedFrames(), QList<QByteArray>{Frames::commandFrame(1, Frames::CmdStatus)});
  }

  // Each row pairs a request with the exact reply. Detector 1 (VA) answers a setup write in the
  // function 6 shape and detector 2 (VK) in the function 16 shape, the defaults tst_scenario shows
  // for those families. The data bytes 45 20 00 00 00 01 00 0A in the register-read reply are
  // detector 1's setup [69, 32, 0, 0, 0, 1, 0, 10] from the scenario in exchanges().
  void exchanges_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("register read") << hex("01 03 00 01 00 04 15 C9") << hex("01 03 08 45 20 00 00 00 01 00 0A A1 DD");
    QTest::newRow("setup write, function 6 shape")
        << hex("01 10 00 01 00 04 08 45 20 00 00 00 01 00 0A 7F B3") << hex("01 06 00 01 45 20 EB 42");
    QTest::newRow("setup write, function 16 shape")
        << hex("02 10 00 01 00 04 08 45 20 00 00 00 01 00 0A") << hex("02 10 00 01 00 04");
    QTest::newRow("address write") << hex("01 06 00 00 00 0C") << hex("01 06 00 00 00 0C");
    QTest::newRow("address 0 refused") << hex("01 06 00 00 00 00") << hex("01 86 03");
    QTest::newRow("BIT") << Frames::commandFrame(1, Frames::CmdBit) << hex("01 C8 09 00 11 D1 5B 05 06 04 07 0E 9D D6");
  }
  void exchanges() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    // Frames written above without their CRC get it here.
    for (QByteArray* f : {&request, &reply}) {
      // Two zero bytes are appended first and appendCrc gets the index of the last one, e.g. a
      // 6-byte row grows to 8 and appendCrc receives 7.
      if (Frames::hasValidCrc(*f)) continue;
      f->append(2, '\0');
      Frames::appendCrc(*f, int(f->size()) - 1);
    }
    // Quick detectors: these rows are about the bytes, and every one of
    // them costs its answer delay and the settle in real time.
    auto b = bus(R"({"detectors": [
        {"address": 1, "family": "VA", "setup": [69, 32, 0, 0, 0, 1, 0, 10], "answerDelayMs": 20},
        {"address": 2, "family": "VK", "answerDelayMs": 20}]})");
    PtySimServer server(*b);
    QVERIFY(server.plugIn());
    QtSerialLine line(server.slavePath());
    QVERIFY(line.open());
    Communication comm(&line);
    // TxBuf is set directly, so the request bytes go out exactly as the row gives them.
    comm.FrameLen = Frames::CommandFrameLength;
    comm.TxBuf = request;
    comm.transmitTxBuf(true);
    // The expected result follows isAcceptedFunction of the reply's second byte rather than a
    // fixed per-row value, so the exception reply of 'address 0 refused' is judged by the same
    // rule as the rest.
    QCOMPARE(comm.ReceiveReply(), uint8_t(Frames::isAcceptedFunction(uint8_t(reply[1])) ? 1 : 0));
    QCOMPARE(rx(comm), reply);
  }

  // Times a status poll from just before the write to the arrival of the first reply byte.
  void answersAfterTheDetectorsDelay() {
    auto b = bus(R"({"detectors": [{"address": 1, "family": "VA", "answerDelayMs": 300}]})");
    PtySimServer server(*b);
    QVERIFY(server.plugIn());
    QtSerialLine line(server.slavePath());
    QVERIFY(line.open());
    wakeWaitsOn(line, *b);
    QByteArray arrived;
    EventWait::Clock::time_point firstByte{};
    // firstByte is stamped only while nothing has arrived yet, so later chunks of the same reply
    // do not move it.
    connect(&line, &SerialLine::dataArrived, this, [&] {
      if (arrived.isEmpty()) firstByte = EventWait::Clock::now();
      arrived += line.readAll();
    });
    const auto sent = EventWait::Clock::now();
    line.write(Frames::commandFrame(1, Frames::CmdStatus));
    QVERIFY(EventWait::forMs(2000, [&] { return arrived.size() >= 25; }));
    // The pseudo-terminal delivers at once: only the lower bound is the
    // detector's, the rest is scheduling.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(firstByte - sent).count();
    QVERIFY2(ms >= 300, qPrintable(QString::number(ms)));
    QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
    QCOMPARE(arrived.size(), 25);
  }

  // Shows that two complete requests written back to back stay one frame, and that a gap between
  // them splits them.
  void framesEndAtSilence() {
    auto b = Scenario::defaultBus();
    PtySimServer server(*b);
    QVERIFY(server.plugIn());
    QtSerialLine line(server.slavePath());
    QVERIFY(line.open());
    wakeWaitsOn(line, *b);
    const QByteArray poll = Frames::commandFrame(1, Frames::CmdStatus);
    const QByteArray read = Frames::readRegistersFrame(1);

    // Back to back, as one burst: one frame of 22 bytes, not for anybody.
    line.write(poll + read);
    QVERIFY(EventWait::forMs(2000, [&] { return b->receivedFrames().size() == 1; }));
    QCOMPARE(b->receivedFrames().first(), poll + read);

    // With 20 ms of silence between them: two frames, two answers.
    b->clearReceivedFrames();
    // Drops whatever the line received so far, so the answers counted below belong only to the two
    // separate frames.
    line.readAll();
    line.write(poll);
    // Used without a condition here, only to leave 20 ms of silence between the writes.
    EventWait::forMs(20);
    line.write(read);
    QVERIFY(EventWait::forMs(2000, [&] { return b->receivedFrames().size() == 2; }));
    QCOMPARE(b->receivedFrames(), (QList<QByteArray>{poll, read}));
    QByteArray answers;
    QVERIFY(EventWait::forMs(2000, [&] {
      answers += line.readAll();
      // 25 bytes of status reply plus 13 of register-read reply, the length of the 'register read'
      // reply in exchanges_data.
      return answers.size() >= 25 + 13;
    }));
    QCOMPARE(answers.size(), 25 + 13);
    // The register-read answer starts at offset 25, so the answers came in the order the frames
    // were sent.
    QCOMPARE(answers.mid(25, 3), hex("01 03 08"));
  }

  // Sends 40 chunks of 64 bytes, 2560 in all, with 1 ms waits. It checks that the bus still gets
  // them in frames of bounded size.
  void endlessStreamIsCutIntoFrames() {
    auto b = Scenario::defaultBus();
    PtySimServer server(*b);
    QVERIFY(server.plugIn());
    QtSerialLine line(server.slavePath());
    QVERIFY(line.open());
    wakeWaitsOn(line, *b);
    // 64 bytes every millisecond: the line never stays silent for 3.6 ms.
    QByteArray sent;
    for (int i = 0; i < 40; ++i) {
      // Each chunk is filled with its own index, so a lost, doubled or reordered chunk changes the
      // joined bytes compared at the end.
      const QByteArray chunk(64, static_cast<char>(i));
      line.write(chunk);
      sent += chunk;
      EventWait::forMs(1);
    }
    int total = 0;
    QVERIFY(EventWait::forMs(2000, [&] {
      total = 0;
      for (const QByteArray& f : b->receivedFrames()) total += int(f.size());
      return total == sent.size();
    }));
    // Frames may overrun MaxFrameBytes by up to one 64-byte chunk; with that as the largest size,
    // 2560 bytes need at least 2560 / (MaxFrameBytes + 64) frames.
    QVERIFY(b->receivedFrames().size() >= sent.size() / (PtySimServer::MaxFrameBytes + 64));
    for (const QByteArray& f : b->receivedFrames()) QVERIFY(f.size() <= PtySimServer::MaxFrameBytes + 64);
    QCOMPARE(b->receivedFrames().join(), sent);
  }

  // With no detectors, the poll to address 7 gets no detector answer, yet the babble fault with
  // every 1 still puts exactly its 500 bytes on the line.
  void babbleReachesTheProgram() {
    auto b = bus(R"({"detectors": [], "faults": [{"type": "babble", "every": 1, "bytes": 500}]})");
    PtySimServer server(*b);
    QVERIFY(server.plugIn());
    QtSerialLine line(server.slavePath());
    QVERIFY(line.open());
    wakeWaitsOn(line, *b);
    QByteArray arrived;
    connect(&line, &SerialLine::dataArrived, this, [&] { arrived += line.readAll(); });
    line.write(Frames::commandFrame(7, Frames::CmdStatus));
    QVERIFY(EventWait::forMs(2000, [&] { return arrived.size() >= 500; }));
    QCOMPARE(arrived.size(), 500);
  }

  void unplugAndPlugInAgain() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    auto b = Scenario::defaultBus();
    PtySimServer server(*b);
    server.setLinkPath(link);
    QSignalSpy plugged(&server, &PtySimServer::pluggedIn);
    QSignalSpy unplugged(&server, &PtySimServer::unplugged);
    QVERIFY(server.plugIn());
    QCOMPARE(server.devicePath(), link);
    // devicePath reports the link, and the link points at the current pseudo-terminal node.
    QCOMPARE(QFileInfo(link).symLinkTarget(), server.slavePath());
    QCOMPARE(plugged.count(), 1);

    QtSerialLine line(link);
    QVERIFY(line.open());
    wakeWaitsOn(line, *b);
    QSignalSpy lost(&line, &SerialLine::lineLost);
    Communication comm(&line);
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));

    server.unplug();
    QCOMPARE(unplugged.count(), 1);
    QVERIFY(!server.isPlugged());
    // Both checks are needed: QFileInfo::exists follows the link and is false for a dangling one,
    // while isSymLink is still true for it.
    QVERIFY(!QFileInfo::exists(link));
    QVERIFY(!QFileInfo(link).isSymLink());
    // The program's port notices at its next read.
    QVERIFY(EventWait::forMs(3000, [&] { return lost.count() > 0; }));
    QVERIFY(!line.isOpen());
    QVERIFY(!line.open());

    QVERIFY(server.plugIn());
    QCOMPARE(plugged.count(), 2);
    // After plugging in again, the link points at the new slavePath, and the same line and
    // Communication objects work through it.
    QCOMPARE(QFileInfo(link).symLinkTarget(), server.slavePath());
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    comm.SendCommand(1, Frames::CmdStatus);
    QCOMPARE(comm.ReceiveReply(), uint8_t(1));
    QCOMPARE(comm.RxBuf[0], uint8_t(1));
  }

  // An existing regular file at the link path makes plugIn fail with an error. Neither plugIn nor
  // the server's destruction at the end of the inner scope changes its content.
  void linkNeverReplacesAFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("precious"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    auto b = Scenario::defaultBus();
    {
      PtySimServer server(*b);
      server.setLinkPath(path);
      QString error;
      QVERIFY(!server.plugIn(&error));
      QVERIFY2(error.contains(QStringLiteral("not a symbolic link")), qPrintable(error));
      QVERIFY(!server.isPlugged());
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
  }

  // Destroying a plugged-in server without calling unplug still removes the link.
  void linkIsRemovedAtTheEnd() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    auto b = Scenario::defaultBus();
    {
      PtySimServer server(*b);
      server.setLinkPath(link);
      QVERIFY(server.plugIn());
      QVERIFY(QFileInfo(link).isSymLink());
    }
    QVERIFY(!QFileInfo(link).isSymLink());
  }
};

QTEST_GUILESS_MAIN(TestPtyServer)
#include "tst_ptyserver.moc"
