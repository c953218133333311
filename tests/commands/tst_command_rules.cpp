// The logic of the commands without a line: version texts, address entry
// rules, acknowledgements and the setup write request.

#include "commands/AddressEntry.h"
#include "commands/NewAddress.h"
#include "commands/SetupCodec.h"
#include "commands/VersionText.h"

#include <QtTest>
#include <array>

namespace {

// Removes the spaces before parsing, so frames can be written in readable byte groups: "01 10"
// becomes the two bytes 0x01 and 0x10.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// The parse functions take a raw pointer and a length, so each reply is copied into a zero-filled
// 257-byte array. Bytes past the reply stay zero.
std::array<uint8_t, 257> buffer(const QByteArray& bytes) {
  std::array<uint8_t, 257> b{};
  for (int i = 0; i < bytes.size(); ++i) b[i] = static_cast<uint8_t>(bytes[i]);
  return b;
}

// A reply whose byte i is the character 'A' + i % 26, so that a text names
// the bytes it came from.
QByteArray lettered(int length) {
  // Byte 9 is 'J', byte 23 is 'X' and byte 27 is 'B', so a wrong start or end shows up as the
  // wrong letters in the compared text.
  QByteArray r(length, '\0');
  for (int i = 0; i < length; ++i) r[i] = static_cast<char>('A' + i % 26);
  return r;
}

}  // namespace

// Data-driven checks of the pure rules behind the commands: version text slicing, address filters
// and ranges, acknowledgement shapes and setup frame encoding. No window is opened.
class CommandRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void primaryVersionText_data();
  void primaryVersionText();
  void secondaryVersionText_data();
  void secondaryVersionText();
  void versionBytesAbove127AreLatin1();

  void newAddressFilter_data();
  void newAddressFilter();
  void newAddressValidity_data();
  void newAddressValidity();
  void addressListEntry_data();
  void addressListEntry();
  void steppingStopsAtTheEnds_data();
  void steppingStopsAtTheEnds();
  void newAddressAck_data();
  void newAddressAck();

  void setupWriteFrameByteForByte();
  void setupWriteNeedsAByteAddress();
  void setupWriteBytes_data();
  void setupWriteBytes();
  void setupAck_data();
  void setupAck();
  void listContentsInOrder();
};

// Short replies start the text at byte 9 and long ones at byte 11. In every row the text ends 17
// bytes before the reply's end. For example, 40 bytes short gives bytes 9 to 23, the 15 letters
// "JKLMNOPQRSTUVWX". With 25 bytes short the end would be byte 8, which is before the start, so
// the text is empty.
void CommandRulesTest::primaryVersionText_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<bool>("longLayout");
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("last");  // -1: empty text
  QTest::newRow("40 bytes short") << 40 << false << 9 << 23;
  QTest::newRow("40 bytes long") << 40 << true << 11 << 23;
  QTest::newRow("26 bytes short: one character") << 26 << false << 9 << 9;
  QTest::newRow("25 bytes short: empty") << 25 << false << 9 << -1;
  QTest::newRow("28 bytes long: one character") << 28 << true << 11 << 11;
  QTest::newRow("27 bytes long: empty") << 27 << true << 11 << -1;
  QTest::newRow("2 bytes: empty") << 2 << false << 9 << -1;
}

void CommandRulesTest::primaryVersionText() {
  QFETCH(int, length);
  QFETCH(bool, longLayout);
  QFETCH(int, first);
  QFETCH(int, last);
  const QByteArray reply = lettered(length);
  const auto rx = buffer(reply);
  // Builds the expected text from the same reply bytes, read as Latin-1, so the two sides differ
  // only if the slice does.
  const QString expected = last < 0 ? QString() : QString::fromLatin1(reply.mid(first, last - first + 1));
  QCOMPARE(VersionText::primary(rx.data(), length, longLayout), expected);
}

// In both layouts the rows end the text at byte 28: 9 plus 20, or 11 plus 18. It ends earlier when
// the reply is short, and then it stops 2 bytes before the reply's end. For example, 20 bytes
// leaves bytes 9 to 17, which is 9 characters. 11 bytes leaves none.
void CommandRulesTest::secondaryVersionText_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<bool>("longLayout");
  QTest::addColumn<int>("characters");
  QTest::newRow("31 bytes short: 20") << 31 << false << 20;
  QTest::newRow("31 bytes long: 18") << 31 << true << 18;
  QTest::newRow("60 bytes short: still 20") << 60 << false << 20;
  // Never the CRC or what an older reply left behind.
  QTest::newRow("20 bytes short: up to the CRC") << 20 << false << 9;
  QTest::newRow("11 bytes short: nothing") << 11 << false << 0;
}

void CommandRulesTest::secondaryVersionText() {
  QFETCH(int, length);
  QFETCH(bool, longLayout);
  QFETCH(int, characters);
  const QByteArray reply = lettered(length);
  // Bytes past the reply, as an older longer reply would have left them.
  auto rx = buffer(lettered(100));
  // Both arrays come from lettered, so this copy leaves the same letters in place. What the row
  // tests is that the bytes after the length are letters rather than zeros, so any read past the
  // length would show up as extra characters.
  for (int i = 0; i < length; ++i) rx[i] = static_cast<uint8_t>(reply[i]);
  const int first = longLayout ? 11 : 9;
  // A count of 0 gives an empty expected text, which is the "nothing" row.
  QCOMPARE(VersionText::secondary(rx.data(), length, longLayout), QString::fromLatin1(reply.mid(first, characters)));
}

// 0xB0 and 0xE9 are not valid UTF-8 on their own. Expecting U+00B0 and U+00E9 proves each byte
// maps to the code point of the same value.
void CommandRulesTest::versionBytesAbove127AreLatin1() {
  QByteArray reply(40, 'x');
  reply[9] = static_cast<char>(0xB0);  // degree sign
  reply[10] = static_cast<char>(0xE9);
  const auto rx = buffer(reply);
  QCOMPARE(VersionText::primary(rx.data(), 40, false).left(2), QString::fromUtf8("\u00B0\u00E9"));
}

// The filter empties anything above 247 and anything that is not a number, including "12a" and a
// lone "-". It lets 0, 2.5 and -5 through, so the lower bound is enforced by the validity check,
// not while typing.
void CommandRulesTest::newAddressFilter_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("kept");
  QTest::newRow("12") << "12"
                      << "12";
  QTest::newRow("247") << "247"
                       << "247";
  QTest::newRow("248 emptied") << "248"
                               << "";
  QTest::newRow("999 emptied") << "999"
                               << "";
  QTest::newRow("0 passes") << "0"
                            << "0";
  QTest::newRow("2.5 passes") << "2.5"
                              << "2.5";
  QTest::newRow("-5 passes") << "-5"
                             << "-5";
  QTest::newRow("letters emptied") << "ab"
                                   << "";
  QTest::newRow("number then letter emptied") << "12a"
                                              << "";
  QTest::newRow("lone minus emptied") << "-"
                                      << "";
  QTest::newRow("empty stays empty") << ""
                                     << "";
}

void CommandRulesTest::newAddressFilter() {
  QFETCH(QString, typed);
  QFETCH(QString, kept);
  QCOMPARE(AddressEntry::filterNewAddress(typed), kept);
}

// The rows accept a value from 1 to 247 that need not be whole: 2.5 passes but 0.5 fails. Empty
// text is invalid.
void CommandRulesTest::newAddressValidity_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::newRow("0") << "0" << false;
  QTest::newRow("-5") << "-5" << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("1") << "1" << true;
  QTest::newRow("247") << "247" << true;
  QTest::newRow("248") << "248" << false;
  QTest::newRow("2.5") << "2.5" << true;
  QTest::newRow("0.5") << "0.5" << false;
}

void CommandRulesTest::newAddressValidity() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  // The text goes through newAddressValue first, so the empty row tests what the parse gives for
  // empty text as well as the range check.
  QCOMPARE(AddressEntry::isValidNewAddress(AddressEntry::newAddressValue(text)), valid);
}

// The address list takes any number up to 65535, fractions included. Letters and empty text are
// refused.
void CommandRulesTest::addressListEntry_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("kept");
  QTest::newRow("12") << "12" << true;
  QTest::newRow("65535") << "65535" << true;
  QTest::newRow("65536") << "65536" << false;
  QTest::newRow("letters") << "abc" << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("2.5") << "2.5" << true;
}

void CommandRulesTest::addressListEntry() {
  QFETCH(QString, typed);
  QFETCH(bool, kept);
  QCOMPARE(AddressEntry::listTextAccepted(typed), kept);
}

// One step up or down, held at the ends of 1 to 247: up at 247 stays at 247 and down at 1 stays at
// 1.
void CommandRulesTest::steppingStopsAtTheEnds_data() {
  QTest::addColumn<QString>("current");
  QTest::addColumn<bool>("up");
  QTest::addColumn<double>("next");
  QTest::newRow("up from 5") << "5" << true << 6.0;
  QTest::newRow("down from 5") << "5" << false << 4.0;
  QTest::newRow("up at 247") << "247" << true << 247.0;
  QTest::newRow("down at 1") << "1" << false << 1.0;
  QTest::newRow("down from 2") << "2" << false << 1.0;
  QTest::newRow("up from 246") << "246" << true << 247.0;
}

void CommandRulesTest::steppingStopsAtTheEnds() {
  QFETCH(QString, current);
  QFETCH(bool, up);
  QFETCH(double, next);
  QCOMPARE(AddressEntry::stepped(current, up), next);
}

// In these rows an acknowledgement is exactly 8 bytes with function 6 and register 0 in bytes 2
// and 3. The address, the value and the last two bytes are not compared, since the second row has
// other values and zeros at the end and still passes.
void CommandRulesTest::newAddressAck_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<bool>("ack");
  QTest::newRow("exact echo") << hex("05 06 00 00 00 0C 88 4B") << true;
  QTest::newRow("other address and value") << hex("07 06 00 00 00 99 00 00") << true;
  QTest::newRow("register 1") << hex("05 06 00 01 00 0C 00 00") << false;
  QTest::newRow("function 16") << hex("05 10 00 00 00 0C 00 00") << false;
  QTest::newRow("7 bytes") << hex("05 06 00 00 00 0C 88") << false;
  QTest::newRow("9 bytes") << hex("05 06 00 00 00 0C 88 4B 00") << false;
}

void CommandRulesTest::newAddressAck() {
  QFETCH(QByteArray, reply);
  QFETCH(bool, ack);
  const auto rx = buffer(reply);
  QCOMPARE(NewAddress::IsNewAddressAck(rx.data(), reply.size()), ack);
}

// The expected frame is 17 bytes: address 01, function 0x10, start register 1, 4 registers, byte
// count 8, eight data bytes and two trailing bytes. Data byte 0 is 0x45: 0x01 for the alarm latch,
// 0x04 for automatic BIT, and 0x40 for "45", which is index 2 of the sensitivity list shifted left
// 5. Delay "3" is index 2 of the delay list shifted left 4, giving 0x20. Heat mode "AUTO" is index
// 1. Heat on 10 is written as 0x0A.
void CommandRulesTest::setupWriteFrameByteForByte() {
  SetupChoices c;
  c.family = 144;
  c.address = "1";
  c.sens = "45";
  c.alarmL = true;
  c.autoBit = true;
  c.delay = "3";
  c.heatMode = "AUTO";
  c.heatOn = "10";
  const auto frame = SetupCodec::SendSetupFrame(c);
  QVERIFY(frame);
  QCOMPARE(*frame, hex("01 10 00 01 00 04 08 45 20 00 00 00 01 00 0A 7F B3"));
}

// An address that does not fit a byte (300 or -1) gives no frame at all. 12 becomes the first byte
// of the frame.
void CommandRulesTest::setupWriteNeedsAByteAddress() {
  SetupChoices c;
  c.family = 144;
  c.address = "300";
  QVERIFY(!SetupCodec::SendSetupFrame(c));
  c.address = "-1";
  QVERIFY(!SetupCodec::SendSetupFrame(c));
  c.address = "12";
  QCOMPARE(uint8_t((*SetupCodec::SendSetupFrame(c))[0]), uint8_t(12));
}

// Expected bytes follow the list positions. Delay "30" is index 7, so 0x70. "A" is index 1, so
// 0x10. Heat mode is its index in OFF, AUTO, ON, and heat on is the number itself. Empty text, and
// text not in a list ("7", "HOT", "12"), all write 0.
void CommandRulesTest::setupWriteBytes_data() {
  QTest::addColumn<QString>("delay");
  QTest::addColumn<QString>("heatMode");
  QTest::addColumn<QString>("heatOn");
  QTest::addColumn<int>("delayByte");
  QTest::addColumn<int>("heatModeByte");
  QTest::addColumn<int>("heatOnByte");
  QTest::newRow("30, ON, 30") << "30"
                              << "ON"
                              << "30" << 0x70 << 2 << 30;
  QTest::newRow("A, OFF, 0") << "A"
                             << "OFF"
                             << "0" << 0x10 << 0 << 0;
  QTest::newRow("20, AUTO, 25") << "20"
                                << "AUTO"
                                << "25" << 0x60 << 1 << 25;
  QTest::newRow("no choices") << ""
                              << ""
                              << "" << 0 << 0 << 0;
  QTest::newRow("text outside the lists") << "7"
                                          << "HOT"
                                          << "12" << 0 << 0 << 0;
}

void CommandRulesTest::setupWriteBytes() {
  QFETCH(QString, delay);
  QFETCH(QString, heatMode);
  QFETCH(QString, heatOn);
  QFETCH(int, delayByte);
  QFETCH(int, heatModeByte);
  QFETCH(int, heatOnByte);
  SetupChoices c;
  c.family = 144;
  c.address = "1";
  c.delay = delay;
  c.heatMode = heatMode;
  c.heatOn = heatOn;
  const QByteArray data = SetupCodec::dataBytes(c);
  // The data block is always 8 bytes. Bytes 2, 3, 4 and 6 carry no choice here and must stay zero.
  QCOMPARE(data.size(), 8);
  QCOMPARE(int(uint8_t(data[1])), delayByte);
  QCOMPARE(int(uint8_t(data[5])), heatModeByte);
  QCOMPARE(int(uint8_t(data[7])), heatOnByte);
  for (int i : {2, 3, 4, 6}) QCOMPARE(int(data[i]), 0);
}

// Families 144, 148 and 152 accept only the function 6 shape, and the four other families listed
// accept only the function 16 shape. The last three rows show that function 6 needs register 1 and
// exactly 8 bytes, and that function 16 needs a register count of 4.
void CommandRulesTest::setupAck_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<bool>("ack");
  const QByteArray f6 = hex("01 06 00 01 45 20 00 00");
  const QByteArray f16 = hex("01 10 00 01 00 04 00 00");
  for (int family : {144, 148, 152}) {
    QTest::addRow("%d function 6 shape", family) << family << f6 << true;
    QTest::addRow("%d function 16 shape", family) << family << f16 << false;
  }
  for (int family : {96, 113, 153, 200}) {
    QTest::addRow("%d function 16 shape", family) << family << f16 << true;
    QTest::addRow("%d function 6 shape", family) << family << f6 << false;
  }
  QTest::newRow("144 register 0") << 144 << hex("01 06 00 00 45 20 00 00") << false;
  QTest::newRow("144 nine bytes") << 144 << hex("01 06 00 01 45 20 00 00 00") << false;
  QTest::newRow("96 three registers") << 96 << hex("01 10 00 01 00 03 00 00") << false;
}

void CommandRulesTest::setupAck() {
  QFETCH(int, family);
  QFETCH(QByteArray, reply);
  QFETCH(bool, ack);
  const auto rx = buffer(reply);
  // All the families used fit a byte, so the cast keeps their value.
  QCOMPARE(SetupCodec::IsSetupAck(uint8_t(family), rx.data(), reply.size()), ack);
}

// The order matters because a choice is written as its position in its list. For example, "A" at
// position 1 of the delay list becomes 0x10.
void CommandRulesTest::listContentsInOrder() {
  QCOMPARE(SetupCodec::sensItems(), (QStringList{"15", "30", "45", "65"}));
  QCOMPARE(SetupCodec::sensVNItems(), (QStringList{"20", "40", "60", "90"}));
  QCOMPARE(SetupCodec::sensSingleItems(), (QStringList{"5", "15"}));
  QCOMPARE(SetupCodec::vjItems(), QStringList{"28"});
  QCOMPARE(SetupCodec::vkItems(), QStringList{"20"});
  QCOMPARE(SetupCodec::delayItems(), (QStringList{"0", "A", "3", "5", "10", "15", "20", "30"}));
  QCOMPARE(SetupCodec::heatModeItems(), (QStringList{"OFF", "AUTO", "ON"}));
  QCOMPARE(SetupCodec::heatOnItems(), (QStringList{"0", "5", "10", "15", "20", "25", "30"}));
}

// These rules need no widgets, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(CommandRulesTest)
#include "tst_command_rules.moc"
