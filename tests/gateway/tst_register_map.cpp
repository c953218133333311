// The register image's arithmetic without a socket: how a status becomes a
// class and a NAMUR NE 107 state, where each value stands, 32-bit words
// high word first, the age of a silent detector, and the edges of the map.
#include "gateway/RegisterMap.h"

#include <QTest>

using namespace RegisterMap;

namespace {

// A fixed current time keeps the ages and the time words the same on every run.
constexpr qint64 Now = 1'800'000'000;  // 2027-01-15

// A detector at address 5 that answered with the given letter and number 3 s before Now, on a good
// link.
DetectorSnapshot answered(char letter, uint8_t number) {
  DetectorSnapshot s;
  s.address = 5;
  s.raw = {static_cast<uint8_t>(letter), number};
  s.link = DetectorSnapshot::Link::Good;
  s.lastGood = QDateTime::fromSecsSinceEpoch(Now - 3, Qt::UTC);
  return s;
}

// The addresses are the ones polled; snapshots are kept in a separate list and may cover fewer of
// them.
LineValues lineOf(const QList<DetectorSnapshot>& snapshots, const QList<uint8_t>& addresses) {
  LineValues v;
  v.addresses = addresses;
  v.snapshots = snapshots;
  return v;
}

}  // namespace

class TestRegisterMap : public QObject {
  Q_OBJECT

 private slots:
  void classes_data() {
    // The letter is the raw byte the detector sent, so rows with the same class can differ only in
    // the letter.
    QTest::addColumn<char>("letter");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("link");  // DetectorSnapshot::Link
    QTest::addColumn<int>("cls");
    QTest::addColumn<int>("namur");
    QTest::addColumn<QString>("bits");  // alarm warning fault lost stale
    const int good = int(DetectorSnapshot::Link::Good), bad = int(DetectorSnapshot::Link::Bad);
    QTest::newRow("normal") << 'N' << 0 << good << 1 << 0 << "00000";
    // An alarm sets the alarm bit and class 4, yet the device state stays 0.
    QTest::newRow("alarm is the process, the device is good") << 'A' << 7 << good << 4 << 0 << "10000";
    QTest::newRow("explosion") << 'X' << 1 << good << 4 << 0 << "10000";
    QTest::newRow("warning") << 'W' << 8 << good << 2 << 2 << "01000";
    QTest::newRow("gradient as sent") << 'G' << 7 << good << 2 << 2 << "01000";
    QTest::newRow("start-up") << 'S' << 0 << good << 2 << 1 << "01000";
    QTest::newRow("manual BIT") << 'M' << 0 << good << 6 << 1 << "00000";
    QTest::newRow("end of BIT") << 'E' << 0 << good << 6 << 1 << "00000";
    QTest::newRow("low voltage") << 'V' << 0 << good << 3 << 3 << "00100";
    QTest::newRow("BIT fault") << 'f' << 2 << good << 3 << 3 << "00100";
    QTest::newRow("fault") << 'F' << 4 << good << 3 << 4 << "00100";
    QTest::newRow("parameters") << 'P' << 1 << good << 3 << 4 << "00100";
    QTest::newRow("unknown letter") << 'Q' << 1 << good << 3 << 4 << "00100";
    // A bad link outranks the last letter: class 5, device state 4, and only the lost bit, with no
    // alarm bit. The data is not stale, since its last good reply was 3 s ago.
    QTest::newRow("silent after an alarm") << 'A' << 7 << bad << 5 << 4 << "00010";
  }

  // The whole register block of address 5 and its five bits are read, each at address times block
  // size.
  void classes() {
    QFETCH(char, letter);
    QFETCH(int, number);
    QFETCH(int, link);
    QFETCH(int, cls);
    QFETCH(int, namur);
    QFETCH(QString, bits);
    DetectorSnapshot s = answered(letter, static_cast<uint8_t>(number));
    s.link = DetectorSnapshot::Link(link);
    QCOMPARE(int(classOf(s)), cls);
    QCOMPARE(int(namurOf(s)), namur);
    const auto words = registers(lineOf({s}, {5}), 5 * BlockSize, BlockSize, Now, 0, {});
    QVERIFY(words);
    // The letter register holds the letter's byte value.
    QCOMPARE(int((*words)[StatusLetter]), int(uint8_t(letter)));
    QCOMPARE(int((*words)[StatusNumber]), number);
    QCOMPARE(int((*words)[Class]), cls);
    QCOMPARE(int((*words)[Namur]), namur);
    const auto in = inputs(lineOf({s}, {5}), 5 * BitBlockSize, 5, Now);
    QVERIFY(in);
    QString got;
    // Each bit comes back as one entry, in the order alarm, warning, fault, lost, stale.
    for (uint8_t b : *in) got += QChar(b ? '1' : '0');
    QCOMPARE(got, bits);
  }

  // Every 32-bit value high word first; counters past 32 bits stop at the
  // top instead of wrapping to a small number.
  void detectorBlockWords() {
    DetectorSnapshot s = answered('W', 8);
    s.modelCode = 0x0290;
    s.serialNo = 4000000000.0;
    s.changes = 0x12345;
    s.lastChange = QDateTime::fromSecsSinceEpoch(Now - 100, Qt::UTC);
    s.pollsOk = 70000;
    s.pollsFailed = 0x1'0000'0000ULL;
    s.failures = 2;
    // 18 words from the start of address 5's block: letter, number, class, device state, then two
    // more words (the 3 is the age, from the answered helper's Now - 3), then the 32-bit values.
    const auto w = registers(lineOf({s}, {5}), 5 * BlockSize, 18, Now, 0, {});
    QVERIFY(w);
    // 0x12345 splits into 0x0001 and 0x2345; 4000000000 is 0xEE6B2800; 70000 is 0x00011170; and
    // 0x1'0000'0000 does not fit in 32 bits, so it reads as 0xFFFF 0xFFFF.
    const std::vector<uint16_t> expected{'W',
                                         8,
                                         2,
                                         2,
                                         1,
                                         3,
                                         0x0001,
                                         0x2345,
                                         uint16_t(Now - 100 >> 16),
                                         uint16_t((Now - 100) & 0xFFFF),
                                         0x0290,
                                         0xEE6B,
                                         0x2800,
                                         0x0001,
                                         0x1170,
                                         0xFFFF,
                                         0xFFFF,
                                         2};
    QCOMPARE(*w, expected);
  }

  // age_s rises while a detector is silent, stops below 65535, which means
  // never; data stale above the bound.
  void ageAndStale_data() {
    QTest::addColumn<qint64>("silentS");  // -1: never answered
    QTest::addColumn<int>("age");
    QTest::addColumn<int>("stale");
    // At exactly StaleAfterS the data is not yet stale; one second more sets the stale bit.
    QTest::newRow("fresh") << qint64(0) << 0 << 0;
    QTest::newRow("at the bound") << qint64(StaleAfterS) << StaleAfterS << 0;
    QTest::newRow("past the bound") << qint64(StaleAfterS + 1) << StaleAfterS + 1 << 1;
    // A day of silence stops at 65534, since 65535 is kept for never.
    QTest::newRow("a day") << qint64(86400) << 65534 << 1;
    QTest::newRow("never") << qint64(-1) << 65535 << 1;
  }

  void ageAndStale() {
    QFETCH(qint64, silentS);
    QFETCH(int, age);
    QFETCH(int, stale);
    DetectorSnapshot s = answered('N', 0);
    // A default snapshot has never answered; the address is set afterwards so that it still
    // belongs to the polled address 5.
    if (silentS < 0)
      s = DetectorSnapshot{};
    else
      s.lastGood = QDateTime::fromSecsSinceEpoch(Now - silentS, Qt::UTC);
    s.address = 5;
    // A one-word read at offset AgeS in the block returns the age alone.
    QCOMPARE(int((*registers(lineOf({s}, {5}), 5 * BlockSize + AgeS, 1, Now, 0, {}))[0]), age);
    QCOMPARE(int((*inputs(lineOf({s}, {5}), 5 * BitBlockSize + StaleBit, 1, Now))[0]), stale);
  }

  void header() {
    DetectorSnapshot bad = answered('N', 0);
    bad.address = 7;
    bad.link = DetectorSnapshot::Link::Bad;
    // Addresses 5 and 7 are polled, but only 7 has a snapshot, and it is on a bad link.
    LineValues line = lineOf({bad}, {5, 7});
    line.pollCycles = 0x10002;
    auto w = *registers(line, 0, 13, Now, 65537, {0x20003, 4, 3});
    // 32-bit header values go high word first; the last word, 32, matches the 32-word blocks the
    // edges rows assume.
    const std::vector<uint16_t> expected{1, 2, 1, 2, 2, uint16_t(Now >> 16), uint16_t(Now & 0xFFFF), 2, 3, 0, 4, 3, 32};
    QCOMPARE(w, expected);
    // Once address 5 also answers on a good link, the line's link word reads 1.
    line.snapshots << answered('N', 0);
    QCOMPARE(int((*registers(line, LineLink, 1, Now, 0, {}))[0]), 1);
  }

  // Blocks of addresses not polled, the header's bits and the end of the
  // register space are outside the map; a read across two polled blocks is
  // inside.
  void edges_data() {
    QTest::addColumn<int>("function");
    // Function 3 reads registers and function 2 reads bits; served says whether a value comes back
    // at all.
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("served");
    QTest::newRow("header") << 3 << 0 << 32 << true;
    // A read may run from the header into address 1's block; with 32 words per block, as these
    // rows assume, address 1 starts at 32.
    QTest::newRow("header into 1") << 3 << 20 << 20 << true;
    QTest::newRow("1 and 2") << 3 << 32 << 64 << true;
    // Words 90 to 99 run past address 2's block, which ends at 95, into address 3, which is not
    // polled, so the whole read is refused.
    QTest::newRow("into 3") << 3 << 90 << 10 << false;
    QTest::newRow("247 is not polled") << 3 << 247 * 32 << 1 << false;
    QTest::newRow("past 247") << 3 << 248 * 32 << 1 << false;
    QTest::newRow("end") << 3 << 65535 << 2 << false;
    // Bit blocks are 8 bits per address, so 8 to 23 covers addresses 1 and 2 exactly; the header
    // has no bits.
    QTest::newRow("bits of 1 and 2") << 2 << 8 << 16 << true;
    QTest::newRow("header bits") << 2 << 0 << 1 << false;
    QTest::newRow("bits of 3") << 2 << 24 << 1 << false;
  }

  void edges() {
    QFETCH(int, function);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(bool, served);
    // A line polling addresses 1 and 2 with no snapshots, so only the layout is tested.
    const LineValues line = lineOf({}, {1, 2});
    const bool got = function == 3 ? registers(line, start, count, Now, 0, {}).has_value()
                                   : inputs(line, start, count, Now).has_value();
    QCOMPARE(got, served);
  }

  // The printed map: the header, then per address its registers and bits at
  // base + address x block size, each value once.
  void printedMap() {
    // The CSV for addresses 1 and 12 has the column line, 9 header rows, and 13 register rows and
    // 5 bit rows for each address.
    const QStringList lines = csv({1, 12}).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("address,name,function,register,count,type,description"));
    QCOMPARE(lines.size(), 1 + 9 + 2 * (13 + 5));
    // The serial is at 12 x 32 + 11 = 395, matching the serial's place in the block in
    // detectorBlockWords.
    QVERIFY(lines.contains(QStringLiteral("12,serial,3/4,395,2,u32,\"serial number\"")));
    // data_stale is at bit 12 x 8 + 4 = 100, the fifth bit after alarm, warning, fault and lost.
    QVERIFY(lines.contains(QStringLiteral("12,data_stale,2,100,1,bit,\"no good reply for more than 30 s, or never\"")));
    QVERIFY(lines.contains(
        QStringLiteral("line,time_utc,3/4,5,2,u32,\"the gateway's time, seconds since 1970-01-01 UTC\"")));
  }
};

QTEST_GUILESS_MAIN(TestRegisterMap)
#include "tst_register_map.moc"
