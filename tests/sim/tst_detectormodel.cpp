/*
 * Tests a single simulated detector: a DetectorModel is built from Settings, which start from
 * defaultsFor(family) and take per-test overrides, and answer() maps a parsed Request to reply
 * bytes or to no reply at all. Status and version replies are checked byte for byte and against
 * the program's own rules for telling the long layout from the short one, and validate must refuse
 * settings that the program would misread. A ManualClock passed at construction lets tests step
 * time forward, which drives BIT phases and scripted status changes. The remaining tests cover
 * setup register reads and writes, address changes, configured and protocol exceptions, ignored
 * requests and broadcast address 0.
 */
#include "link/Frames.h"
#include "sim/DetectorModel.h"
#include "sim/ManualClock.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Spaces are removed first, so expected frames can be written in readable groups of bytes.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Two zero bytes reserve the room that Frames::appendCrc fills, so hand-written payloads become
// frames that Request::parse accepts.
QByteArray withCrc(const char* text) {
  QByteArray frame = hex(text) + QByteArray(2, '\0');
  Frames::appendCrc(frame, int(frame.size()) - 1);
  return frame;
}

// A frame that fails to parse aborts the whole run through qFatal instead of letting a mistyped
// frame pass as a silent answer.
Request request(const QByteArray& frame) {
  const auto r = Request::parse(frame);
  if (!r) qFatal("test frame without a valid CRC");
  return *r;
}

// No reply becomes the literal bytes "none", so silence can be compared like any other answer.
QByteArray answerTo(DetectorModel& d, const QByteArray& frame) { return d.answer(request(frame)).value_or("none"); }

// The program's reading of a status reply, written out from its rules: the
// long layout from 42 bytes for family 145, from 44 for 146..148 and
// 150..153, from 49 for everything else.
bool programReadsLong(int family, int length) {
  // For example, family 146 is read as short at 43 bytes and as long from 44, while family 149
  // needs 49 bytes.
  if (family == 145) return length >= 42;
  if ((family >= 146 && family <= 148) || (family >= 150 && family <= 153)) return length >= 44;
  return length >= 49;
}

// A statusLength of 0 leaves the length to the model's default for the layout.
DetectorModel::Settings settings(int family, ReplyLayout layout, int statusLength = 0) {
  auto s = DetectorModel::defaultsFor(static_cast<uint8_t>(family));
  s.layout = layout;
  s.statusLength = statusLength;
  return s;
}

}  // namespace

class TestDetectorModel : public QObject {
  Q_OBJECT

 private slots:
  void defaultStatusReplyByteForByte() {
    DetectorModel d(DetectorModel::defaultsFor(144));
    // The 25-byte default short reply; byte 2 holds 0x14 = 20, the length minus 5, as every status
    // reply tested below does.
    QCOMPARE(answerTo(d, Frames::commandFrame(1, Frames::CmdStatus)),
             hex("01 C8 14 00 20 00 90 03 E9 00 4E 00 00 00 00 00 00 00 00 00 00 00 00 F3 93"));
  }

  // At 42 bytes family 145 reaches the long threshold exactly; byte 2 holds 0x25 = 37 = 42 - 5.
  void longStatusReplyByteForByte() {
    auto s = settings(145, ReplyLayout::Long, 42);
    s.address = 5;
    s.variant = 1;
    s.serialNumber = 0x04030201;  // goes out least significant byte first
    // A one-entry script holding status letter 'A' with level 7 for an hour, so the reply shows it
    // on the first poll.
    s.statusScript = {{{'A', 7}, 1h}};
    DetectorModel d(s);
    QCOMPARE(answerTo(d, Frames::commandFrame(5, Frames::CmdStatus)),
             hex("05 C8 25 00 20 01 91 01 02 03 04 07 41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                 "00 00 00 00 00 00 00 00 05 FB"));
  }

  void statusReplyFieldsAndLayoutThresholds_data() {
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("longLayout");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("serial");

    // 67305985 is 0x04030201, which tests that all four serial bytes land in order.
    QTest::newRow("VB long at its threshold 42") << 145 << 0 << true << 42 << 67305985;
    // 258 is 0x0102, so the two short serial bytes must not be swapped.
    QTest::newRow("VB short just below, 41") << 145 << 4 << false << 41 << 258;
    QTest::newRow("VC long at 44") << 146 << 1 << true << 44 << 1;
    // 65535 is the largest serial that the short layout's 16 bits can carry.
    QTest::newRow("VC short at 43") << 146 << 2 << false << 43 << 65535;
    QTest::newRow("VK long at 44") << 153 << 0 << true << 44 << 40000;
    QTest::newRow("VF needs 49 for long") << 149 << 0 << true << 49 << 12345678;
    QTest::newRow("VF short at 48") << 149 << 3 << false << 48 << 39999;
    QTest::newRow("VA long at 49") << 144 << 2 << true << 49 << 7;
    QTest::newRow("VN shortest short, 13") << 96 << 4 << false << 13 << 300;
    QTest::newRow("QD WC long at 49") << 113 << 0 << true << 49 << 99;
    QTest::newRow("unknown family long") << 200 << 0 << true << 60 << 5;
    QTest::newRow("default short length") << 150 << 0 << false << 0 << 4242;
    QTest::newRow("default long length") << 145 << 0 << true << 0 << 4242;
  }
  void statusReplyFieldsAndLayoutThresholds() {
    QFETCH(int, family);
    QFETCH(int, variant);
    QFETCH(bool, longLayout);
    QFETCH(int, length);
    QFETCH(int, serial);
    auto s = settings(family, longLayout ? ReplyLayout::Long : ReplyLayout::Short, length);
    s.address = 33;
    s.variant = static_cast<uint8_t>(variant);
    s.serialNumber = static_cast<uint32_t>(serial);
    // The script fixes level 8 and letter 'W', so both layouts show known bytes after the serial.
    s.statusScript = {{{'W', 8}, 1h}};
    QVERIFY2(DetectorModel::validate(s).isEmpty(), qPrintable(DetectorModel::validate(s)));
    DetectorModel d(s);
    const QByteArray r = answerTo(d, Frames::commandFrame(33, Frames::CmdStatus));
    const auto* b = reinterpret_cast<const uint8_t*>(r.constData());

    // A length of 0 means the model chose it, so only the other checks apply.
    if (length) QCOMPARE(int(r.size()), length);
    QVERIFY(r.size() >= 13);
    QVERIFY(Frames::hasValidCrc(r));
    QCOMPARE(programReadsLong(family, int(r.size())), longLayout);
    QCOMPARE(b[0], 33);
    QCOMPARE(b[1], 200);
    QCOMPARE(int(b[2]), int(r.size()) - 5);
    QCOMPARE(b[3], 0);
    QCOMPARE(b[4], 0x20);
    // Bytes 5 and 6 are read big-endian as family + 256 * variant: family 146 with variant 2 gives
    // 0x0292.
    QCOMPARE(b[5] * 256 + b[6], family + 256 * variant);
    // The long layout sends a 4-byte serial least significant byte first at bytes 7 to 10,
    // followed by level and letter; the short layout sends a 2-byte big-endian serial at 7 and 8,
    // then level at 9 and letter at 10.
    if (longLayout) {
      QCOMPARE(((b[10] * 256 + b[9]) * 256 + b[8]) * 256 + b[7], serial);
      QCOMPARE(b[11], 8);
      QCOMPARE(b[12], 'W');
    } else {
      QCOMPARE(b[7] * 256 + b[8], serial);
      QCOMPARE(b[9], 8);
      QCOMPARE(b[10], 'W');
    }
  }

  void validateRefusesWhatTheProgramWouldMisread_data() {
    QTest::addColumn<int>("family");
    QTest::addColumn<bool>("longLayout");
    QTest::addColumn<int>("statusLength");
    QTest::addColumn<QByteArray>("primary");
    QTest::addColumn<int>("primaryLength");
    QTest::addColumn<QByteArray>("secondary");
    QTest::addColumn<qint64>("serial");
    QTest::addColumn<QString>("problem");

    QTest::newRow("fine") << 144 << false << 0 << QByteArray("P1") << 0 << QByteArray("S1") << qint64(5) << "";
    QTest::newRow("long VB of 41 bytes") << 145 << true << 41 << QByteArray() << 0 << QByteArray() << qint64(1)
                                         << "statusLength: the long layout of family 145 needs at least 42";
    QTest::newRow("short VB of 42 bytes") << 145 << false << 42 << QByteArray() << 0 << QByteArray() << qint64(1)
                                          << "statusLength: the short layout of family 145 needs fewer than 42";
    QTest::newRow("short of 12 bytes") << 144 << false << 12 << QByteArray() << 0 << QByteArray() << qint64(1)
                                       << "statusLength: the short layout needs at least 13";
    QTest::newRow("short serial above 16 bits") << 144 << false << 0 << QByteArray() << 0 << QByteArray()
                                                << qint64(65536) << "serial: the short layout carries 16 bits";
    QTest::newRow("short primary text of 18") << 144 << false << 0 << QByteArray(18, 'x') << 0 << QByteArray()
                                              << qint64(1) << "primaryVersion: the short layout holds at most 17";
    QTest::newRow("long primary reply of 42") << 144 << true << 0 << QByteArray() << 42 << QByteArray() << qint64(1)
                                              << "primaryVersionLength: the long layout needs at least 43";
    QTest::newRow("short primary reply of 43") << 144 << false << 0 << QByteArray() << 43 << QByteArray() << qint64(1)
                                               << "primaryVersionLength: the short layout needs fewer";
    // A 40-byte reply has its text end at 40 - 17 = 23, and bytes 9 to 23 hold exactly 15
    // characters.
    QTest::newRow("text longer than its reply") << 144 << false << 0 << QByteArray(16, 'x') << 40 << QByteArray()
                                                << qint64(1) << "primaryVersion: a reply of 40 bytes holds at most 15";
    QTest::newRow("long secondary text of 19") << 144 << true << 0 << QByteArray() << 0 << QByteArray(19, 'x')
                                               << qint64(1) << "secondaryVersion: the long layout holds at most 18";
  }
  void validateRefusesWhatTheProgramWouldMisread() {
    QFETCH(int, family);
    QFETCH(bool, longLayout);
    QFETCH(int, statusLength);
    QFETCH(QByteArray, primary);
    QFETCH(int, primaryLength);
    QFETCH(QByteArray, secondary);
    QFETCH(qint64, serial);
    QFETCH(QString, problem);
    auto s = settings(family, longLayout ? ReplyLayout::Long : ReplyLayout::Short, statusLength);
    s.primaryVersion = primary;
    s.primaryVersionLength = primaryLength;
    s.secondaryVersion = secondary;
    s.serialNumber = static_cast<uint32_t>(serial);
    // An empty string means the settings are accepted; otherwise only the start of the message is
    // checked, so it can carry more detail after it.
    const QString found = DetectorModel::validate(s);
    if (problem.isEmpty())
      QCOMPARE(found, QString());
    else
      QVERIFY2(found.startsWith(problem), qPrintable(found));
  }

  void primaryVersionReply() {
    auto s = DetectorModel::defaultsFor(144);
    s.primaryVersion = "VA 2.14 11/2019";
    DetectorModel d(s);
    // 15 characters from byte 9 make the 40-byte reply whose text the
    // program reads from bytes 9 to 40 - 17 = 23.
    QCOMPARE(answerTo(d, Frames::commandFrame(1, Frames::CmdPrimaryVersion)),
             hex("01 C8 23 00 14 00 90 03 E9 56 41 20 32 2E 31 34 20 31 31 2F 32 30 31 39 00 00 00 00 00 00 00 00 00 "
                 "00 00 00 00 00 E2 74"));
  }

  void versionTextWhereTheProgramReadsIt_data() {
    QTest::addColumn<bool>("longLayout");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("configuredLength");
    QTest::addColumn<int>("length");
    // first and last are the byte indices where the program reads the text; shown is that slice,
    // padded with spaces up to its end.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QByteArray>("shown");

    // 4 characters from byte 9 end at 12, which makes the reply 12 + 17 = 29 bytes.
    QTest::newRow("primary short") << false << 0x14 << QByteArray("P1.0") << 0 << 29 << 9 << 12 << QByteArray("P1.0");
    QTest::newRow("primary short, longest")
        << false << 0x14 << QByteArray(17, 'a') << 0 << 42 << 9 << 25 << QByteArray(17, 'a');
    // Long primary replies are padded to 43 bytes, so the text field runs from 11 to 26: "P2" plus
    // 14 spaces.
    QTest::newRow("primary long padded to 43")
        << true << 0x14 << QByteArray("P2") << 0 << 43 << 11 << 26 << QByteArray("P2              ");
    QTest::newRow("primary long, text sets length")
        << true << 0x14 << QByteArray(20, 'b') << 0 << 47 << 11 << 30 << QByteArray(20, 'b');
    QTest::newRow("primary given length pads")
        << false << 0x14 << QByteArray("V9") << 30 << 30 << 9 << 13 << QByteArray("V9   ");
    // A 20-byte reply puts last at 3, before first at 9, so the slice is empty.
    QTest::newRow("primary too short for text") << false << 0x14 << QByteArray() << 20 << 20 << 9 << 3 << QByteArray();
    // Secondary text always ends at byte 28: 20 characters from byte 9 in the short layout, 18
    // from byte 11 in the long one.
    QTest::newRow("secondary short") << false << 0x15 << QByteArray("S1.07") << 0 << 31 << 9 << 28
                                     << QByteArray("S1.07               ");
    QTest::newRow("secondary long") << true << 0x15 << QByteArray(18, 's') << 0 << 31 << 11 << 28
                                    << QByteArray(18, 's');
    QTest::newRow("secondary longer reply")
        << false << 0x15 << QByteArray("S") << 40 << 40 << 9 << 28 << QByteArray("S                   ");
  }
  void versionTextWhereTheProgramReadsIt() {
    QFETCH(bool, longLayout);
    QFETCH(int, command);
    QFETCH(QByteArray, text);
    QFETCH(int, configuredLength);
    QFETCH(int, length);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QByteArray, shown);
    // Family 147 is used throughout, so only the layout and the text settings vary between rows.
    auto s = settings(147, longLayout ? ReplyLayout::Long : ReplyLayout::Short);
    if (command == 0x14) {
      s.primaryVersion = text;
      s.primaryVersionLength = configuredLength;
    } else {
      s.secondaryVersion = text;
      s.secondaryVersionLength = configuredLength;
    }
    QVERIFY2(DetectorModel::validate(s).isEmpty(), qPrintable(DetectorModel::validate(s)));
    DetectorModel d(s);
    const QByteArray r = answerTo(d, Frames::commandFrame(1, static_cast<uint8_t>(command)));
    QCOMPARE(int(r.size()), length);
    QVERIFY(Frames::hasValidCrc(r));
    QCOMPARE(uint8_t(r[1]), 200);
    QCOMPARE(uint8_t(r[4]), command);
    // The program's own rule for the end of the text.
    if (command == 0x14) QCOMPARE(last, length - 17);
    // std::max guards the case where last lies before first, which would otherwise give a negative
    // length.
    QCOMPARE(r.mid(first, std::max(0, last - first + 1)), shown);
    // It decides the layout from the primary reply too: long from 43 bytes.
    if (command == 0x14) QCOMPARE(length >= 43, longLayout);
  }

  // A BIT request is acknowledged at once, counted in bitRuns, and moves the status through 'M' at
  // once, 'E' after 2 s and back to 'N' after 4 s, as the ManualClock steps show.
  void bitAcknowledgesAndRunsTheTest() {
    ManualClock clock;
    DetectorModel d(DetectorModel::defaultsFor(144), clock.clock());
    QCOMPARE(answerTo(d, Frames::commandFrame(1, Frames::CmdBit)), hex("01 C8 09 00 11 D1 5B 05 06 04 07 0E 9D D6"));
    QCOMPARE(d.bitRuns(), 1);
    QCOMPARE(d.currentStatus(), (DetectorStatus{'M', 0}));
    clock.advance(2s);
    QCOMPARE(d.currentStatus(), (DetectorStatus{'E', 0}));
    clock.advance(2s);
    QCOMPARE(d.currentStatus(), (DetectorStatus{'N', 0}));
    // The status replies tell the same story.
    const QByteArray r = answerTo(d, Frames::commandFrame(1, Frames::CmdStatus));
    // Byte 10 is the status letter in the short layout that family 144 uses by default.
    QCOMPARE(r[10], 'N');
  }

  void bitPerFamily_data() {
    QTest::addColumn<int>("family");
    // Rows with -1 keep the family default, under which families 147, 148 and 151 have no BIT
    // while the others tried here do.
    QTest::addColumn<int>("supported");  // -1: the family's default
    QTest::addColumn<bool>("answers");
    QTest::newRow("VA") << 144 << -1 << true;
    QTest::newRow("VD has none") << 147 << -1 << false;
    QTest::newRow("VE has none") << 148 << -1 << false;
    QTest::newRow("VH has none") << 151 << -1 << false;
    QTest::newRow("QD WA") << 115 << -1 << true;
    QTest::newRow("unknown family") << 7 << -1 << true;
    QTest::newRow("VD given a BIT") << 147 << 1 << true;
    QTest::newRow("VA without") << 144 << 0 << false;
  }
  void bitPerFamily() {
    QFETCH(int, family);
    QFETCH(int, supported);
    QFETCH(bool, answers);
    ManualClock clock;
    auto s = DetectorModel::defaultsFor(static_cast<uint8_t>(family));
    if (supported >= 0) s.bitSupported = supported == 1;
    DetectorModel d(s, clock.clock());
    const auto reply = d.answer(request(Frames::commandFrame(1, Frames::CmdBit)));
    QCOMPARE(reply.has_value(), answers);
    // A detector without BIT stays silent and its status is untouched, still 'N'.
    QCOMPARE(d.currentStatus().letter, answers ? 'M' : 'N');
    if (reply) QCOMPARE(uint8_t(reply->at(4)), 0x11);
  }

  void readsTheSetupRegisters() {
    auto s = DetectorModel::defaultsFor(144);
    // The eight setup bytes come back unchanged in a register read, as a 03 reply carrying 8
    // bytes.
    s.setup = {0x45, 0x20, 0, 0, 0, 1, 0, 10};
    DetectorModel d(s);
    QCOMPARE(answerTo(d, Frames::readRegistersFrame(1)), hex("01 03 08 45 20 00 00 00 01 00 0A A1 DD"));
  }

  void setupWriteStoresAndAcknowledges_data() {
    QTest::addColumn<int>("family");
    // The same function-16 write is sent in every row; only the shape of the acknowledgement
    // differs, by family default or by explicit setting.
    QTest::addColumn<int>("shape");  // -1: the family's default, 6 or 16
    QTest::addColumn<QByteArray>("ack");
    const QByteArray ack6 = hex("01 06 00 01 45 20 EB 42");
    const QByteArray ack16 = hex("01 10 00 01 00 04 90 0A");
    QTest::newRow("VA: function 6 shape") << 144 << -1 << ack6;
    QTest::newRow("VJ: function 6 shape") << 152 << -1 << ack6;
    QTest::newRow("VK: function 16 shape") << 153 << -1 << ack16;
    QTest::newRow("VN: function 16 shape") << 96 << -1 << ack16;
    QTest::newRow("QD WB: function 16 shape") << 114 << -1 << ack16;
    QTest::newRow("VA made to answer function 16") << 144 << 16 << ack16;
    QTest::newRow("VK made to answer function 6") << 153 << 6 << ack6;
  }
  void setupWriteStoresAndAcknowledges() {
    QFETCH(int, family);
    QFETCH(int, shape);
    QFETCH(QByteArray, ack);
    auto s = DetectorModel::defaultsFor(static_cast<uint8_t>(family));
    if (shape == 6) s.setupAck = SetupAckShape::Function6;
    if (shape == 16) s.setupAck = SetupAckShape::Function16;
    DetectorModel d(s);
    const QByteArray write = hex("01 10 00 01 00 04 08 45 20 00 00 00 01 00 0A 7F B3");
    QCOMPARE(answerTo(d, write), ack);
    // Whichever ack shape is used, the written bytes are stored and read back identically.
    QCOMPARE(d.setupBytes(), (std::array<uint8_t, 8>{0x45, 0x20, 0, 0, 0, 1, 0, 10}));
    QCOMPARE(answerTo(d, Frames::readRegistersFrame(1)), hex("01 03 08 45 20 00 00 00 01 00 0A A1 DD"));
  }

  void addressChange() {
    auto s = DetectorModel::defaultsFor(144);
    s.address = 5;
    DetectorModel d(s);
    const QByteArray request = hex("05 06 00 00 00 0C 88 4B");
    // The echo is the request itself, from the old address.
    QCOMPARE(answerTo(d, request), request);
    QCOMPARE(int(d.address()), 12);
    // After the change the old address is silent, since the model now matches only 12.
    QCOMPARE(answerTo(d, Frames::commandFrame(5, Frames::CmdStatus)), QByteArray("none"));
    QCOMPARE(uint8_t(answerTo(d, Frames::commandFrame(12, Frames::CmdStatus))[0]), 12);
  }

  void addressOutsideTheRangeIsRefused_data() {
    QTest::addColumn<int>("value");
    QTest::newRow("0") << 0;
    QTest::newRow("248") << 248;
    QTest::newRow("255") << 255;
  }
  // 0, 248 and 255 each get an exception reply, and the detector keeps address 5.
  void addressOutsideTheRangeIsRefused() {
    QFETCH(int, value);
    auto s = DetectorModel::defaultsFor(144);
    s.address = 5;
    DetectorModel d(s);
    QCOMPARE(answerTo(d, Frames::setAddressFrame(5, static_cast<uint8_t>(value))), hex("05 86 03 43 A0"));
    QCOMPARE(int(d.address()), 5);
  }

  void configuredExceptions_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("register read") << Frames::readRegistersFrame(1) << "readRegisters" << hex("01 83 02 C0 F1");
    // The exception bit is already set in function 200.
    QTest::newRow("status") << Frames::commandFrame(1, Frames::CmdStatus) << "status" << QByteArray();
    QTest::newRow("setup write") << Frames::setupWriteFrame(1, QByteArray(8, '\0')) << "setupWrite" << QByteArray();
  }
  void configuredExceptions() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    auto s = DetectorModel::defaultsFor(144);
    // requestKindFromName is dereferenced without a check, so each row's kind must be a valid
    // name.
    s.exceptions[*requestKindFromName(kind)] = 2;
    s.setup = {1, 2, 3, 4, 5, 6, 7, 8};
    DetectorModel d(s);
    const QByteArray r = answerTo(d, frame);
    // Every configured exception has the same five-byte shape: address, function with bit 0x80
    // set, code 2, then the CRC.
    QCOMPARE(r.size(), 5);
    QVERIFY(Frames::hasValidCrc(r));
    QCOMPARE(uint8_t(r[1]), uint8_t(uint8_t(frame[1]) | 0x80));
    QCOMPARE(uint8_t(r[2]), 2);
    if (!reply.isEmpty()) QCOMPARE(r, reply);
    // Refused, not carried out.
    QCOMPARE(d.setupBytes(), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  }

  void requestsItDoesNotAnswer_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("another address") << Frames::commandFrame(2, Frames::CmdStatus) << QByteArray("none");
    QTest::newRow("unknown command code") << Frames::commandFrame(1, 0x12) << QByteArray("none");
    // A command frame cut to 13 bytes gets no answer even though its CRC is valid.
    QTest::newRow("command frame of 13 bytes") << withCrc("01 C8 09 00 20 D1 5B 05 06 04 07") << QByteArray("none");
    // A register read to address 0 gets no answer, unlike a status poll to address 0.
    QTest::newRow("register read to address 0") << Frames::readRegistersFrame(0) << QByteArray("none");
    // Unknown functions and out-of-range registers get Modbus exception replies instead of
    // silence.
    QTest::newRow("unknown function") << withCrc("01 04 00 01 00 04") << hex("01 84 01 82 C0");
    QTest::newRow("registers past 4") << withCrc("01 03 00 03 00 04") << hex("01 83 02 C0 F1");
    QTest::newRow("write to register 5") << withCrc("01 06 00 05 00 01") << hex("01 86 02 C3 A1");
  }
  void requestsItDoesNotAnswer() {
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    DetectorModel d(DetectorModel::defaultsFor(144));
    QCOMPARE(answerTo(d, frame), reply);
  }

  // Address 0 reaches the detector whatever its own address: a status poll is answered from 17,
  // and a set-address write is carried out silently.
  void addressZeroReachesWhoeverIsThere() {
    auto s = DetectorModel::defaultsFor(144);
    s.address = 17;
    DetectorModel d(s);
    const QByteArray r = answerTo(d, Frames::commandFrame(0, Frames::CmdStatus));
    QCOMPARE(uint8_t(r[0]), 17);
    QVERIFY(Frames::hasValidCrc(r));
    // A broadcast write is carried out without a reply, as in Modbus.
    QCOMPARE(answerTo(d, Frames::setAddressFrame(0, 40)), QByteArray("none"));
    QCOMPARE(int(d.address()), 40);
  }

  // The script alternates N0 and W8 every second, so the status changes at 1 s, 2 s and 3 s, three
  // changes in all. Only the changes that a poll saw count as answered: the first N0 and the W8 at
  // 1 s make 2, while the N0 at 2 s is never polled and the W8 at 3 s repeats what was last seen.
  void countsAnsweredStatusChanges() {
    ManualClock clock;
    auto s = DetectorModel::defaultsFor(144);
    s.statusScript = {{{'N', 0}, 1s}, {{'W', 8}, 1s}};
    DetectorModel d(s, clock.clock());
    const QByteArray poll = Frames::commandFrame(1, Frames::CmdStatus);
    answerTo(d, poll);  // N0, the first one counts
    answerTo(d, poll);  // N0 again
    clock.advance(1s);
    answerTo(d, poll);  // W8
    clock.advance(2s);  // N0 and back to W8 unseen
    answerTo(d, poll);  // W8
    QCOMPARE(d.answeredStatusChanges(), quint64(2));
    QCOMPARE(d.statusChanges(), quint64(3));
    QCOMPARE(d.requestCount(RequestKind::Status), quint64(4));
  }
};

QTEST_GUILESS_MAIN(TestDetectorModel)
#include "tst_detectormodel.moc"
