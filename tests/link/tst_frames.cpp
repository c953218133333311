/*
 * Checks every request frame the program builds, byte for byte, and how the frames go out on the
 * wire. Some expected frames are written out in hex. Others are built by the tests' own CRC over a
 * body assembled here, so a fault in the program's CRC cannot hide in both sides. A second table
 * pins down which function codes Frames accepts. The last test sends through Communication over a
 * SimulatedLine and compares TxBuf, FrameLen, the single recorded transmission and the bytes the
 * far end received.
 */
#include "ReferenceCrc.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/RTDelay.h"
#include "link/SimulatedLine.h"

#include "tests/support/VirtualTime.h"

#include <QtTest>

// Every request the program sends, byte for byte, as built and as it goes
// onto the wire.
class FramesTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this once before the first test slot, so RTDelay is set up before any
  // Communication in sentOnTheWire sends.
  void initTestCase() { RTDelay::Init(); }
  void bytes_data();
  void bytes();
  void acceptedFunctions_data();
  void acceptedFunctions();
  void sentOnTheWire_data();
  void sentOnTheWire();
};

namespace {
// Seven bytes that follow the command byte in every command frame, as the literal rows at 44 and
// 46 show.
const QByteArray Fixed = QByteArray::fromHex("D15B050604070E");

// Twelve bytes: the address, function 0xC8 (the accepted vendor code 200), then 0x09, 0x00, the
// command byte and Fixed. ReferenceCrc::framed adds two CRC bytes, giving the 14-byte frames seen
// in the hex rows.
QByteArray commandBody(uint8_t address, uint8_t command) {
  QByteArray body;
  body += static_cast<char>(address);
  body += static_cast<char>(0xC8);
  body += static_cast<char>(0x09);
  body += static_cast<char>(0x00);
  body += static_cast<char>(command);
  return body + Fixed;
}
}  // namespace

void FramesTest::bytes_data() {
  QTest::addColumn<QByteArray>("frame");
  QTest::addColumn<QByteArray>("expected");
  QTest::newRow("status poll to 1") << Frames::commandFrame(1, Frames::CmdStatus)
                                    << QByteArray::fromHex("01C8090020D15B050604070E5F0E");
  QTest::newRow("status poll to 0 (master mode)")
      << Frames::commandFrame(0, Frames::CmdStatus) << QByteArray::fromHex("00C8090020D15B050604070EA2CD");
  QTest::newRow("read frame to 1") << Frames::readRegistersFrame(1) << QByteArray::fromHex("01030001000415C9");
  QTest::newRow("set address 5 -> 12") << Frames::setAddressFrame(5, 12) << QByteArray::fromHex("05060000000C884B");
  QTest::newRow("set address 1 -> 1") << Frames::setAddressFrame(1, 1) << QByteArray::fromHex("010600000001480A");
  QTest::newRow("setup write to 1") << Frames::setupWriteFrame(1, QByteArray::fromHex("452000000001000A"))
                                    << QByteArray::fromHex("01100001000408452000000001000A7FB3");
  // Expected CRCs below come from the tests' own CRC, not from the program's.
  QTest::newRow("BIT to 1") << Frames::commandFrame(1, Frames::CmdBit) << ReferenceCrc::framed(commandBody(1, 0x11));
  QTest::newRow("BIT to 247") << Frames::commandFrame(247, Frames::CmdBit)
                              << ReferenceCrc::framed(commandBody(247, 0x11));
  QTest::newRow("primary version to 1") << Frames::commandFrame(1, Frames::CmdPrimaryVersion)
                                        << ReferenceCrc::framed(commandBody(1, 0x14));
  QTest::newRow("secondary version to 1")
      << Frames::commandFrame(1, Frames::CmdSecondaryVersion) << ReferenceCrc::framed(commandBody(1, 0x15));
  QTest::newRow("secondary version to 0")
      << Frames::commandFrame(0, Frames::CmdSecondaryVersion) << ReferenceCrc::framed(commandBody(0, 0x15));
  QTest::newRow("read frame to 247") << Frames::readRegistersFrame(247) << ReferenceCrc::framedHex("F70300010004");
  QTest::newRow("setup write to 200") << Frames::setupWriteFrame(200, QByteArray::fromHex("0102030405060708"))
                                      << ReferenceCrc::framedHex("C81000010004080102030405060708");
}

void FramesTest::bytes() {
  QFETCH(QByteArray, frame);
  QFETCH(QByteArray, expected);
  // Spaced hex makes a failure show which byte differs, instead of just reporting two unequal
  // arrays.
  QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void FramesTest::acceptedFunctions_data() {
  QTest::addColumn<int>("function");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("read holding registers") << 0x03 << true;
  QTest::newRow("0") << 0x00 << true;
  QTest::newRow("127") << 0x7F << true;
  // From 0x80 up, only 200 is accepted. The rows at 199 and 201 bracket it from both sides.
  QTest::newRow("exception 128") << 0x80 << false;
  QTest::newRow("exception 0x83") << 0x83 << false;
  QTest::newRow("199") << 199 << false;
  QTest::newRow("vendor command 200") << 200 << true;
  QTest::newRow("201") << 201 << false;
  QTest::newRow("255") << 255 << false;
}

void FramesTest::acceptedFunctions() {
  QFETCH(int, function);
  QFETCH(bool, accepted);
  // The int column is narrowed to a byte here, because the 0–255 rows fit a uint8_t.
  QCOMPARE(Frames::isAcceptedFunction(static_cast<uint8_t>(function)), accepted);
}

void FramesTest::sentOnTheWire_data() {
  QTest::addColumn<QString>("routine");
  QTest::addColumn<QByteArray>("expected");
  QTest::addColumn<int>("frameLen");
  QTest::newRow("SendCommand") << "command" << QByteArray::fromHex("01C8090020D15B050604070E5F0E") << 14;
  QTest::newRow("SendReadRegisters") << "read" << QByteArray::fromHex("01030001000415C9") << 8;
  // A frame put in TxBuf by a command leaves FrameLen at the previous frame's.
  QTest::newRow("set-address frame after a status poll")
      << "setAddress" << QByteArray::fromHex("05060000000C884B") << 14;
}

void FramesTest::sentOnTheWire() {
  QFETCH(QString, routine);
  QFETCH(QByteArray, expected);
  QFETCH(int, frameLen);
  SimulatedLine line;
  QVERIFY(line.open());
  Communication comm(&line);
  if (routine == "command") {
    comm.SendCommand(1, Frames::CmdStatus);
  } else if (routine == "read") {
    comm.SendReadRegisters(1);
  } else {
    // The status poll first leaves FrameLen at 14. Waiting for RTS to drop ends that transmission,
    // and clearing the history keeps it out of the single-transmission check at 126. The 8-byte
    // set-address frame is then put straight into TxBuf, which leaves FrameLen at 14.
    comm.SendCommand(1, Frames::CmdStatus);
    QVERIFY(comm.waitRtsReleased());
    line.clearHistory();
    comm.TxBuf = Frames::setAddressFrame(5, 12);
    comm.transmitTxBuf(true);
  }
  QCOMPARE(comm.TxBuf.toHex(' '), expected.toHex(' '));
  QCOMPARE(int(comm.FrameLen), frameLen);
  // The transmission is only recorded whole once RTS is released, so the checks below must come
  // after this wait.
  QVERIFY(comm.waitRtsReleased());
  QCOMPARE(line.transmissions().size(), size_t(1));
  QCOMPARE(line.transmissions().back().bytes.toHex(' '), expected.toHex(' '));
  // Wait until the far end has judged the frame: all of it got across.
  VTRY_COMPARE_WITH_TIMEOUT(line.transmissions().back().delivered.toHex(' '), expected.toHex(' '), 500);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(FramesTest)
#include "tst_frames.moc"
