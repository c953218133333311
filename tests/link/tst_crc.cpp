#include "ReferenceCrc.h"
#include "link/Communication.h"
#include "link/Crc.h"

#include <QtTest>

// The CRC-16/MODBUS every frame and reply is protected with, and the two
// buffer routines that place and check it.
class CrcTest : public QObject {
  Q_OBJECT

 private slots:
  void checkValue();
  void crcUpdateReturnsAndStores_data();
  void crcUpdateReturnsAndStores();
  void agreesWithReference_data();
  void agreesWithReference();
  void appendTxCrcWritesLowThenHigh();
  void checkRxCrc_data();
  void checkRxCrc();
};

void CrcTest::checkValue() {
  // The published check value of CRC-16/MODBUS.
  QCOMPARE(Crc::crc16(QByteArrayView("123456789")), uint16_t(0x4B37));
  QCOMPARE(ReferenceCrc::of("123456789"), uint16_t(0x4B37));
  const QByteArray digits("123456789");
  QCOMPARE(Crc::crc16(reinterpret_cast<const uint8_t*>(digits.constData()), 9), uint16_t(0x4B37));
  QCOMPARE(Crc::crc16(QByteArrayView()), Crc::Initial);
}

void CrcTest::crcUpdateReturnsAndStores_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("check string") << QByteArray("123456789");
  QTest::newRow("status poll body") << QByteArray::fromHex("01C8090020D15B050604070E");
  QTest::newRow("all ones") << QByteArray::fromHex("FFFFFF");
  QTest::newRow("zeros") << QByteArray(5, '\0');
}

void CrcTest::crcUpdateReturnsAndStores() {
  QFETCH(QByteArray, bytes);
  uint16_t crc = Crc::Initial;
  QByteArray sofar;
  for (char c : bytes) {
    sofar += c;
    const uint16_t returned = Crc::CrcUpdate(crc, static_cast<uint8_t>(c));
    QCOMPARE(returned, crc);
    QCOMPARE(crc, ReferenceCrc::of(sofar));
  }
}

void CrcTest::agreesWithReference_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("one byte") << QByteArray::fromHex("01");
  QTest::newRow("read frame body") << QByteArray::fromHex("010300010004");
  QByteArray all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  QTest::newRow("every byte value") << all;
  // Every table entry is reached from many running values, not only from
  // the start value.
  QByteArray mixed;
  uint32_t x = 2463534242u;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    mixed += static_cast<char>(x & 0xFF);
  }
  QTest::newRow("4 KiB of mixed bytes") << mixed;
}

void CrcTest::agreesWithReference() {
  QFETCH(QByteArray, bytes);
  QCOMPARE(Crc::crc16(QByteArrayView(bytes)), ReferenceCrc::of(bytes));
}

void CrcTest::appendTxCrcWritesLowThenHigh() {
  Communication comm;
  const QByteArray body = QByteArray::fromHex("010300010004");
  comm.TxBuf = body + QByteArray::fromHex("0000AAAA");
  comm.AppendTxCrc(7);
  // CRC over 0..5 into 6 (low) and 7 (high); what lies beyond is left alone.
  QCOMPARE(comm.TxBuf, QByteArray::fromHex("01030001000415C9AAAA"));
}

void CrcTest::checkRxCrc_data() {
  QTest::addColumn<QByteArray>("buffer");
  QTest::addColumn<int>("count");
  QTest::addColumn<bool>("valid");
  const QByteArray reply = ReferenceCrc::framedHex("010308112233445566778899");
  // Stale bytes above the count are those of an earlier, longer reply.
  const QByteArray stale = reply + QByteArray::fromHex("DEADBEEF");
  QTest::newRow("whole reply") << reply << int(reply.size()) << true;
  QTest::newRow("stale bytes above the count are ignored") << stale << int(reply.size()) << true;
  QTest::newRow("count one short") << reply << int(reply.size()) - 1 << false;
  QTest::newRow("count one long") << stale << int(reply.size()) + 1 << false;
  QByteArray flipped = reply;
  flipped[4] = static_cast<char>(flipped[4] ^ 0x01);
  QTest::newRow("one bit flipped") << flipped << int(reply.size()) << false;
  QByteArray swapped = reply;
  std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
  QTest::newRow("CRC bytes swapped") << swapped << int(reply.size()) << false;
  QTest::newRow("one byte") << reply << 1 << false;
  QTest::newRow("nothing") << reply << 0 << false;
  // The CRC of no bytes is FFFF, so two FF bytes pass the CRC check on
  // their own (and are refused for their function byte elsewhere).
  QTest::newRow("two bytes FF FF") << QByteArray::fromHex("FFFF") << 2 << true;
  QTest::newRow("beyond the buffer") << QByteArray(300, '\0') << 258 << false;
}

void CrcTest::checkRxCrc() {
  QFETCH(QByteArray, buffer);
  QFETCH(int, count);
  QFETCH(bool, valid);
  Communication comm;
  for (int i = 0; i < buffer.size() && i < Communication::RxBufSize; ++i)
    comm.RxBuf[i] = static_cast<uint8_t>(buffer[i]);
  QCOMPARE(comm.CheckRxCrc(count), valid);
}

QTEST_GUILESS_MAIN(CrcTest)
#include "tst_crc.moc"
