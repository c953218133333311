// Model names, event descriptions, status decoding, the reply layout rule
// and the network ring: the tables the main window's texts come from.

#include "common/Colors.h"
#include "monitoring/EventTable.h"
#include "monitoring/ModelTable.h"
#include "monitoring/NetworkRing.h"
#include "monitoring/StatusDecoder.h"

#include <QtTest>

// Checks the lookup tables behind the window's texts directly, with no line or poller. Each slot
// builds its own Parameters, so no state carries from one slot to the next.
class TablesTest : public QObject {
  Q_OBJECT

 private slots:
  void modelNames_data();
  void modelNames();
  void unknownVariantDoesNotKeepEarlierName();
  void everyQfFamilyHasFiveVariants();

  void eventDescriptions_data();
  void eventDescriptions();
  void eventTableIsComplete();
  void letterHints_data();
  void letterHints();

  void layoutThreshold_data();
  void layoutThreshold();

  void decoderFields_data();
  void decoderFields();
  void warningAfterAlarmKeepsTextColour();
  void masterModeFollowsAnsweringDetector();

  void ringOrder_data();
  void ringOrder();
};

// A model code is variant * 256 + family: 1120 is 96 + 4 * 256, the fifth VN, and 625 is 113 + 2 *
// 256. The QD W families give one name whatever the variant, even variant 200. A QF family past
// its fifth variant (1376 = 96 + 5 * 256) and codes whose family has no entry both fall to
// "Unknown Detector".
void TablesTest::modelNames_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("name");
  QTest::newRow("VN-1") << 96 << "QF VN-1";
  QTest::newRow("VN-5") << 1120 << "QF VN-5";
  QTest::newRow("WC low") << 113 << "QD WC";
  QTest::newRow("WC variant 1") << 369 << "QD WC";
  QTest::newRow("WC variant 2") << 625 << "QD WC";
  QTest::newRow("WB") << 114 << "QD WB";
  QTest::newRow("WA high variant") << (115 + 256 * 200) << "QD WA";
  QTest::newRow("VA-3") << 656 << "QF VA-3";
  QTest::newRow("VK-5") << 1177 << "QF VK-5";
  QTest::newRow("zero") << 0 << "Unknown Detector";
  QTest::newRow("100 inside the span") << 100 << "Unknown Detector";
  QTest::newRow("200") << 200 << "Unknown Detector";
  QTest::newRow("65535") << 65535 << "Unknown Detector";
  QTest::newRow("VN variant 5") << 1376 << "Unknown Detector";
}

// ModelName both returns the name and stores it in g_ModelName, so both are compared.
void TablesTest::modelNames() {
  QFETCH(int, code);
  QFETCH(QString, name);
  Parameters p;
  QCOMPARE(ModelName(p, code), name);
  QCOMPARE(p.g_ModelName, name);
}

// The unknown lookup must overwrite the name left by the known one, not skip the store.
void TablesTest::unknownVariantDoesNotKeepEarlierName() {
  Parameters p;
  QCOMPARE(ModelName(p, 656), QString("QF VA-3"));
  QCOMPARE(ModelName(p, 1376), QString("Unknown Detector"));
  QCOMPARE(p.g_ModelName, QString("Unknown Detector"));
}

// The letters run VN, then VA to VK with no VI. Variant v (0 to 4) becomes the suffix v + 1, so
// 147 + 3 * 256 reads "QF VD-4".
void TablesTest::everyQfFamilyHasFiveVariants() {
  const QList<QPair<int, QString>> families = {{96, "VN"},  {144, "VA"}, {145, "VB"}, {146, "VC"},
                                               {147, "VD"}, {148, "VE"}, {149, "VF"}, {150, "VG"},
                                               {151, "VH"}, {152, "VJ"}, {153, "VK"}};
  for (const auto& [family, letters] : families)
    for (int v = 0; v < 5; ++v)
      QCOMPARE(ModelTable::name(family + 256 * v), QString("QF %1-%2").arg(letters).arg(v + 1));
}

// Lookups are whole-code and case-sensitive, with no trimming. S90 has an entry, but neither its
// prefix S9 nor S900 does, and a leading blank misses N0.
void TablesTest::eventDescriptions_data() {
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("description");  // empty: no entry
  QTest::newRow("N0") << "N0"
                      << "Normal";
  QTest::newRow("S90") << "S90"
                       << "Startup";
  QTest::newRow("E7") << "E7"
                      << "END of manual BIT";
  QTest::newRow("F46") << "F46"
                       << "IR sensor circuit stuck at 1 (constant 5V)";
  QTest::newRow("G7") << "G7"
                      << "Temperature gradient";
  QTest::newRow("K9") << "K9"
                      << "Fast temperature gradient";
  QTest::newRow("B7") << "B7"
                      << "Automatic BIT";
  QTest::newRow("F36 keeps its wording") << "F36"
                                         << "Noisy sensor 5 circuit fail";
  QTest::newRow("N2 none") << "N2"
                           << "";
  QTest::newRow("lower-case f0 none") << "f0"
                                      << "";
  QTest::newRow("lower-case n0 none") << "n0"
                                      << "";
  QTest::newRow("prefix S9 none") << "S9"
                                  << "";
  QTest::newRow("longer S900 none") << "S900"
                                    << "";
  QTest::newRow("T7 none") << "T7"
                           << "";
  QTest::newRow("blank around none") << " N0"
                                     << "";
}

// An empty expected description stands for an absent optional and is checked as absent, not as an
// empty string.
void TablesTest::eventDescriptions() {
  QFETCH(QString, code);
  QFETCH(QString, description);
  const auto found = EventTable::description(code);
  if (description.isEmpty())
    QVERIFY(!found.has_value());
  else
    QCOMPARE(found.value_or(QString()), description);
}

// Scanning every letter in the string with numbers 0 to 99 finds 46 different texts. That is fewer
// than the 76 codes the table reports, so several codes share a description.
void TablesTest::eventTableIsComplete() {
  QCOMPARE(EventTable::codeCount(), 76);
  QSet<QString> descriptions;
  for (const QChar letter : QString("SVPBFGKNMEIUWALXZ"))
    for (int n = 0; n < 100; ++n)
      if (const auto d = EventTable::description(QString(letter) + QString::number(n))) descriptions.insert(*d);
  QCOMPARE(descriptions.size(), 46);
}

// Hints are keyed on the caption letter exactly: lower-case f has one while F does not, and
// lower-case n gets none.
void TablesTest::letterHints_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("hint");
  QTest::newRow("D") << "D"
                     << "Disconnection";
  QTest::newRow("f") << "f"
                     << "BIT fault";
  QTest::newRow("S") << "S"
                     << "start up";
  QTest::newRow("E") << "E"
                     << "End of manual BIT";
  QTest::newRow("C") << "C"
                     << "IR Calibration state";
  QTest::newRow("F none") << "F"
                          << "";
  QTest::newRow("T none") << "T"
                          << "";
  QTest::newRow("G none") << "G"
                          << "";
  QTest::newRow("lower n none") << "n"
                                << "";
}

void TablesTest::letterHints() {
  QFETCH(QString, caption);
  QFETCH(QString, hint);
  const auto found = EventTable::letterHint(caption);
  if (hint.isEmpty())
    QVERIFY(!found.has_value());
  else
    QCOMPARE(found.value_or(QString()), hint);
}

// Whether a reply uses the long layout depends on its length and on the family byte. Family 145
// needs 42 bytes, 146 to 148 and 150 to 153 need 44, and every other family tried needs 49. Each
// family gets one row exactly at its threshold and one a byte below.
void TablesTest::layoutThreshold_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<int>("length");
  QTest::addColumn<bool>("longLayout");
  QTest::newRow("145 at 42") << 145 << 42 << true;
  QTest::newRow("145 at 41") << 145 << 41 << false;
  for (int f : {146, 147, 148, 150, 151, 152, 153}) {
    QTest::addRow("%d at 44", f) << f << 44 << true;
    QTest::addRow("%d at 43", f) << f << 43 << false;
  }
  for (int f : {149, 144, 96, 113, 0, 255}) {
    QTest::addRow("%d at 49", f) << f << 49 << true;
    QTest::addRow("%d at 48", f) << f << 48 << false;
  }
}

void TablesTest::layoutThreshold() {
  QFETCH(int, family);
  QFETCH(int, length);
  QFETCH(bool, longLayout);
  StatusDecoder::RxBuffer rx{};
  rx[6] = static_cast<uint8_t>(family);
  Parameters p;
  // The flag starts at the opposite of the expected value, so the case passes only if
  // DetectReplyFormat writes it in both directions.
  p.LongStatusReply = !longLayout;
  DetectReplyFormat(rx, length, p);
  QCOMPARE(p.LongStatusReply, longLayout);
}

namespace {

// Builds a status reply by hand. Byte 0 is the answering address, 5 the variant and 6 the family;
// serial bytes start at 7. Number and letter sit at 11 and 12 in the long layout, or at 9 and 10
// in the short one.
StatusDecoder::RxBuffer reply(bool longLayout, QList<int> serial, int number, char letter, int variant, int family) {
  StatusDecoder::RxBuffer rx{};
  rx[0] = 1;
  rx[1] = 200;
  rx[5] = static_cast<uint8_t>(variant);
  rx[6] = static_cast<uint8_t>(family);
  for (int i = 0; i < serial.size(); ++i) rx[7 + i] = static_cast<uint8_t>(serial[i]);
  rx[longLayout ? 11 : 9] = static_cast<uint8_t>(number);
  rx[longLayout ? 12 : 10] = static_cast<uint8_t>(letter);
  return rx;
}

}  // namespace

void TablesTest::decoderFields_data() {
  QTest::addColumn<bool>("longLayout");
  QTest::addColumn<QList<int>>("serial");
  QTest::addColumn<int>("number");
  QTest::addColumn<char>("letter");
  QTest::addColumn<int>("variant");
  QTest::addColumn<int>("family");
  QTest::addColumn<QString>("letterCaption");
  QTest::addColumn<QString>("numberCaption");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QString>("serialText");
  QTest::addColumn<QString>("model");
  QTest::addColumn<uint>("background");

  // Serial bytes read low byte first in the long layout, so {1, 2, 3, 4} gives 0x04030201 =
  // 67305985. The short layout reads high byte first: {1, 2} gives 258 and {0, 1} gives 1.
  QTest::newRow("long N0") << true << QList<int>{1, 2, 3, 4} << 0 << 'N' << 2 << 144 << "N"
                           << "0"
                           << "Normal"
                           << "67305985"
                           << "QF VA-3" << uint(Colors::White);
  QTest::newRow("short serial 258") << false << QList<int>{1, 2} << 0 << 'N' << 0 << 96 << "N"
                                    << "0"
                                    << "Normal"
                                    << "258"
                                    << "QF VN-1" << uint(Colors::White);
  // Letters G and J show as T, but the description still comes from the received letter. So G7 is
  // described as a temperature gradient, while J0 has no entry. A lower-case g is shown unchanged.
  QTest::newRow("G shown as T, described as G") << true << QList<int>{0, 0, 0, 0} << 7 << 'G' << 0 << 145 << "T"
                                                << "7"
                                                << "Temperature gradient"
                                                << "0"
                                                << "QF VB-1" << uint(Colors::White);
  QTest::newRow("J shown as T") << false << QList<int>{0, 0} << 0 << 'J' << 0 << 145 << "T"
                                << "0"
                                << ""
                                << "0"
                                << "QF VB-1" << uint(Colors::White);
  QTest::newRow("lower-case g kept") << false << QList<int>{0, 0} << 7 << 'g' << 0 << 145 << "g"
                                     << "7"
                                     << ""
                                     << "0"
                                     << "QF VB-1" << uint(Colors::White);
  // A and X get a red background, W yellow, and all other rows white. With 255 in every serial
  // byte, the short layout reaches 65535 and the long one 4294967295.
  QTest::newRow("alarm red") << false << QList<int>{0xFF, 0xFF} << 255 << 'A' << 0 << 113 << "A"
                             << "255"
                             << ""
                             << "65535"
                             << "QD WC" << uint(Colors::Red);
  QTest::newRow("explosion red") << false << QList<int>{0, 1} << 7 << 'X' << 4 << 153 << "X"
                                 << "7"
                                 << "Explosion"
                                 << "1"
                                 << "QF VK-5" << uint(Colors::Red);
  QTest::newRow("warning yellow") << true << QList<int>{255, 255, 255, 255} << 8 << 'W' << 0 << 146 << "W"
                                  << "8"
                                  << "Warning"
                                  << "4294967295"
                                  << "QF VC-1" << uint(Colors::Yellow);
}

void TablesTest::decoderFields() {
  QFETCH(bool, longLayout);
  QFETCH(QList<int>, serial);
  QFETCH(int, number);
  QFETCH(char, letter);
  QFETCH(int, variant);
  QFETCH(int, family);
  Parameters p;
  const auto rx = reply(longLayout, serial, number, letter, variant, family);
  const DecodedStatus d = longLayout ? StatusDecoder::DecodeStatusLong(rx, p) : StatusDecoder::DecodeStatusShort(rx, p);
  QTEST(d.letter, "letterCaption");
  QTEST(d.number, "numberCaption");
  QFETCH(QString, description);
  if (description.isEmpty())
    QVERIFY(!d.description);
  else
    QCOMPARE(d.description.value_or(QString()), description);
  QTEST(d.serialText, "serialText");
  QTEST(d.modelName, "model");
  // A missing background becomes a value no row expects, so it fails the comparison instead of
  // passing as some colour.
  QTEST(uint(d.letterBackground.value_or(0xDEADBEEF)), "background");
  // Decoding also records the model code and serial in Parameters; variant 4 of family 153, for
  // example, gives 1177. The address text stays absent outside master mode.
  QCOMPARE(d.modelCode, variant * 256 + family);
  QCOMPARE(p.g_ModelCode, variant * 256 + family);
  QCOMPARE(p.g_SerialNo, d.serialNo);
  QVERIFY(!d.addressText);
}

// The same Parameters is reused, but each decode here depends only on its letter. An alarm sets
// white text and a warning changes only the background. White text from an earlier alarm therefore
// stays until a normal status sets black.
void TablesTest::warningAfterAlarmKeepsTextColour() {
  Parameters p;
  const auto alarm = StatusDecoder::DecodeStatusShort(reply(false, {0, 0}, 0, 'A', 0, 144), p);
  QCOMPARE(alarm.letterForeground.value_or(0), Colors::White);
  const auto warning = StatusDecoder::DecodeStatusShort(reply(false, {0, 0}, 0, 'W', 0, 144), p);
  QCOMPARE(warning.letterBackground.value_or(0), Colors::Yellow);
  QVERIFY2(!warning.letterForeground, "a warning leaves the text colour as it was");
  const auto normal = StatusDecoder::DecodeStatusShort(reply(false, {0, 0}, 0, 'N', 0, 144), p);
  QCOMPARE(normal.letterForeground.value_or(0xFF), Colors::Black);
}

// Byte 0 carries the address of the detector that answered. Only in master mode does the decoder
// hand it on as text, here "17", so the address box can follow the detector.
void TablesTest::masterModeFollowsAnsweringDetector() {
  Parameters p;
  auto rx = reply(false, {0, 0}, 0, 'N', 0, 144);
  rx[0] = 17;
  QVERIFY(!StatusDecoder::DecodeStatusShort(rx, p).addressText);
  p.MasterMode = true;
  QCOMPARE(StatusDecoder::DecodeStatusShort(rx, p).addressText.value_or(QString()), QString("17"));
}

// Selected index i stands for address i + 1. The first address polled is the second selected one,
// and the order then wraps: {5, 10, 21} gives 10, 21, 5, 10. A single address repeats, and none
// selected falls back to 1. Address 248 (index 247) is never polled, even when it is the only one
// selected.
void TablesTest::ringOrder_data() {
  QTest::addColumn<QList<int>>("selectedIndices");
  QTest::addColumn<QList<int>>("addresses");
  QTest::newRow("5, 10, 21") << QList<int>{4, 9, 20} << QList<int>{10, 21, 5, 10, 21, 5, 10};
  QTest::newRow("one selected") << QList<int>{16} << QList<int>{17, 17, 17};
  QTest::newRow("none selected") << QList<int>{} << QList<int>{1, 1, 1};
  QTest::newRow("address 248 never") << QList<int>{2, 247} << QList<int>{3, 3, 3};
  QTest::newRow("only address 248") << QList<int>{247} << QList<int>{1, 1};
  QTest::newRow("first and last") << QList<int>{0, 246} << QList<int>{247, 1, 247, 1};
}

void TablesTest::ringOrder() {
  QFETCH(QList<int>, selectedIndices);
  QFETCH(QList<int>, addresses);
  Parameters p;
  p.NetMode = 1;
  for (int i : selectedIndices) p.NetSel[i] = 1;
  NetworkRing::build(p);
  QList<int> polled;
  // Each NextNetAddr call advances the ring and stores the address in DetAddr, which is checked
  // below against the last address polled.
  for (int i = 0; i < addresses.size(); ++i) polled << NetworkRing::NextNetAddr(p);
  QCOMPARE(polled, addresses);
  QCOMPARE(int(p.DetAddr), addresses.last());
}

QTEST_GUILESS_MAIN(TablesTest)
#include "tst_tables.moc"
