/*
 * Tests the simulated shared bus: a DetectorBus holds DetectorModel instances, and onFrame turns
 * one request frame into the timed answers (bytes plus delayUs) that would appear on the wire.
 * Every received frame is recorded and signalled, even when no detector answers it. Answers that
 * overlap in time are merged by OR-ing their bytes, and the result never passes the CRC check.
 * Fault rules added through faults() change, delay, duplicate or drop answers before they leave
 * the bus. Each test builds a fresh bus, adds detectors and then any rules, and only then sends
 * frames.
 */
#include "link/Frames.h"
#include "sim/DetectorBus.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Starts from the family's defaults and overrides address, answer delay and serial; the serial is
// 1000 + address, so detector(5) carries 1005 and detectors at different addresses never share a
// serial.
std::shared_ptr<DetectorModel> detector(int address, int family = 144, int delayUs = 2000) {
  auto s = DetectorModel::defaultsFor(static_cast<uint8_t>(family));
  s.address = static_cast<uint8_t>(address);
  s.answerDelayUs = delayUs;
  s.serialNumber = static_cast<uint32_t>(1000 + address);
  return std::make_shared<DetectorModel>(s);
}

QByteArray statusPoll(int address) { return Frames::commandFrame(static_cast<uint8_t>(address), Frames::CmdStatus); }

// everyNth of 1 makes the rule strike on each request it matches, which eachFault relies on when
// it expects struckCount to be 1 after a single poll.
FaultRule everyRequest(FaultKind kind) {
  FaultRule r = FaultRule::of(kind);
  r.everyNth = 1;
  return r;
}

}  // namespace

class TestDetectorBus : public QObject {
  Q_OBJECT

 private slots:
  // Byte 0 of an answer carries the answering detector's address and byte 6 the low byte of family
  // + 256 * variant, so 145 here; delayUs is that detector's own answerDelayUs. An address with no
  // detector on it, 9, gets an empty list: silence, not an error frame.
  void onlyTheAddressedDetectorAnswers() {
    DetectorBus bus;
    bus.addDetector(detector(1, 144, 3000));
    bus.addDetector(detector(5, 145, 7000));
    const auto to5 = bus.onFrame(statusPoll(5));
    QCOMPARE(to5.size(), 1);
    QCOMPARE(uint8_t(to5[0].bytes[0]), 5);
    QCOMPARE(uint8_t(to5[0].bytes[6]), 145);
    QCOMPARE(to5[0].delayUs, 7000);
    QVERIFY(Frames::hasValidCrc(to5[0].bytes));
    QCOMPARE(bus.onFrame(statusPoll(1))[0].delayUs, 3000);
    QVERIFY(bus.onFrame(statusPoll(9)).isEmpty());
  }

  // Frames that no detector can accept still reach the record: each one is appended to
  // receivedFrames in arrival order, counted and emitted through frameReceived, while onFrame
  // returns nothing for it.
  void aCorruptFrameGetsSilenceButIsRecorded() {
    DetectorBus bus;
    bus.addDetector(detector(1));
    QByteArray cut = statusPoll(1).left(13);  // RTS dropped before the last byte
    QByteArray flipped = statusPoll(1);
    // XOR with 0x10 flips a single bit of byte 6, enough for the CRC to stop matching.
    flipped[6] = static_cast<char>(flipped[6] ^ 0x10);
    QSignalSpy spy(&bus, &DetectorBus::frameReceived);
    QVERIFY(bus.onFrame(cut).isEmpty());
    QVERIFY(bus.onFrame(flipped).isEmpty());
    QVERIFY(bus.onFrame(QByteArray::fromHex("FFFF")).isEmpty());
    QCOMPARE(bus.receivedFrames(), (QList<QByteArray>{cut, flipped, QByteArray::fromHex("FFFF")}));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(bus.receivedFrameCount(), quint64(3));
    bus.clearReceivedFrames();
    QVERIFY(bus.receivedFrames().isEmpty());
  }

  // Address 0 reaches whichever detector is on the bus; a lone detector answers with its own
  // address, 17, and a valid CRC.
  void masterModeWithOneDetector() {
    DetectorBus bus;
    bus.addDetector(detector(17));
    const auto answers = bus.onFrame(statusPoll(0));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(uint8_t(answers[0].bytes[0]), 17);
    QVERIFY(Frames::hasValidCrc(answers[0].bytes));
  }

  // Both detectors take the address-0 poll as theirs, and equal delays put their answers on the
  // wire at the same moment, so the bus hands back a single merged answer.
  void masterModeWithSeveralDetectorsCollides() {
    DetectorBus bus;
    auto longOne = DetectorModel::defaultsFor(145);
    longOne.address = 2;
    longOne.layout = ReplyLayout::Long;
    // Answering as fast as the other: their answers meet on the wire.
    longOne.answerDelayUs = 2000;
    bus.addDetector(detector(1));
    bus.addDetector(std::make_shared<DetectorModel>(longOne));
    const QByteArray a = bus.detectors()[0]->statusReply({'N', 0});
    const QByteArray b = bus.detectors()[1]->statusReply({'N', 0});
    const auto answers = bus.onFrame(statusPoll(0));
    QCOMPARE(answers.size(), 1);
    const QByteArray garbled = answers[0].bytes;
    // The merged answer is as long as the longer reply, whose tail runs on past the shorter one.
    QCOMPARE(garbled.size(), std::max(a.size(), b.size()));
    // Byte-wise OR: addresses 1 | 2 give 3, and families 144 | 145 (0x90 | 0x91) give 145.
    QCOMPARE(uint8_t(garbled[0]), uint8_t(1 | 2));
    QCOMPARE(uint8_t(garbled[6]), uint8_t(144 | 145));
    QVERIFY(!Frames::hasValidCrc(garbled));
  }

  void identicalAnswersStillCollide() {
    // 01 | 04 is 05 and 02 | 00 is 02, so plain OR covers unequal inputs.
    QCOMPARE(DetectorBus::collide({QByteArray::fromHex("0102"), QByteArray::fromHex("0400")}),
             QByteArray::fromHex("0502"));
    const QByteArray reply = detector(3)->statusReply({'N', 0});
    // OR-ing a reply with itself would give the reply back unchanged, yet the CRC check below must
    // fail, so collide marks even identical answers as unreadable.
    const QByteArray both = DetectorBus::collide({reply, reply});
    QCOMPARE(both.size(), reply.size());
    QVERIFY(!Frames::hasValidCrc(both));
  }

  // Two detectors given one address: both take every request as theirs
  // and answer it, after their own delays. Where their answers overlap on
  // the wire the bytes collide where they fall in time; answers far enough
  // apart arrive one after the other, whole.
  void twoDetectorsAtOneAddress_data() {
    // Delays are in microseconds; offsetBytes is how many byte times after the earlier answer the
    // later one starts, one byte taking about 1042 us.
    QTest::addColumn<int>("firstDelayUs");
    QTest::addColumn<int>("secondDelayUs");
    QTest::addColumn<int>("offsetBytes");  // -1: no overlap, two whole answers

    QTest::newRow("same delay") << 80000 << 80000 << 0;
    // 10000 us is about 9.6 byte times, and the later answer is expected to start at byte 10.
    QTest::newRow("10 ms apart") << 80000 << 90000 << 10;
    // 24 byte times later puts the second answer's start under the last byte of a 25-byte status
    // reply.
    QTest::newRow("second starts under the last byte") << 80000 << 80000 + 24 * 1042 << 24;
    // 120 ms apart is far more than the roughly 26 ms a 25-byte answer takes, so the two never
    // overlap.
    QTest::newRow("apart by more than an answer") << 80000 << 200000 << -1;
    // Adding order does not decide which answer leads; the shorter delay does.
    QTest::newRow("the later one added first") << 90000 << 80000 << 10;
  }
  void twoDetectorsAtOneAddress() {
    QFETCH(int, firstDelayUs);
    QFETCH(int, secondDelayUs);
    QFETCH(int, offsetBytes);
    DetectorBus bus;
    bus.addDetector(detector(9, 144, firstDelayUs));
    auto other = detector(9, 145, secondDelayUs);
    bus.addDetector(other);
    const QByteArray a = bus.detectors()[0]->statusReply({'N', 0});
    const QByteArray b = other->statusReply({'N', 0});
    // On equal delays the first-added detector's reply counts as the earlier one.
    const QByteArray& early = firstDelayUs <= secondDelayUs ? a : b;
    const QByteArray& late = firstDelayUs <= secondDelayUs ? b : a;

    // Three polls in a row show that the collision repeats on each request and that both detectors
    // count every request, as checked after the loop.
    for (int request = 0; request < 3; ++request) {
      const auto answers = bus.onFrame(statusPoll(9));
      if (offsetBytes < 0) {
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers[0].bytes, early);
        QCOMPARE(answers[0].delayUs, std::min(firstDelayUs, secondDelayUs));
        QCOMPARE(answers[1].bytes, late);
        QCOMPARE(answers[1].delayUs, std::max(firstDelayUs, secondDelayUs));
        continue;
      }
      QCOMPARE(answers.size(), 1);
      QCOMPARE(answers[0].delayUs, std::min(firstDelayUs, secondDelayUs));
      const QByteArray garbled = answers[0].bytes;
      // The later answer, shifted by the offset, can reach past the earlier one: at offset 24 two
      // 25-byte replies span 24 + 25 = 49 bytes.
      QCOMPARE(garbled.size(), std::max(early.size(), late.size() + offsetBytes));
      // Before the later answer starts, the earlier one comes through as
      // it is; where both are on the wire, their bits are OR-ed.
      for (int i = 0; i < garbled.size() - 1; ++i) {
        const uint8_t e = i < early.size() ? uint8_t(early[i]) : 0;
        // The later answer contributes zero before its start offset and after its own end.
        const uint8_t l = i >= offsetBytes && i - offsetBytes < late.size() ? uint8_t(late[i - offsetBytes]) : 0;
        QCOMPARE(uint8_t(garbled[i]), uint8_t(e | l));
      }
      // Again and again: a conflict never reads clean.
      QVERIFY(!Frames::hasValidCrc(garbled));
    }
    QCOMPARE(bus.detectors()[0]->requestCount(RequestKind::Status), quint64(3));
    QCOMPARE(other->requestCount(RequestKind::Status), quint64(3));
  }

  // With only one answer there is nothing to collide: it passes through with its bytes and delay
  // untouched, and an empty input yields an empty result.
  void collisionsOnTheWireLeaveLoneAnswersAlone() {
    const QByteArray reply = detector(4)->statusReply({'W', 8});
    const auto one = DetectorBus::collideOnWire({{reply, 5000}});
    QCOMPARE(one.size(), 1);
    QCOMPARE(one[0].bytes, reply);
    QCOMPARE(one[0].delayUs, 5000);
    QVERIFY(DetectorBus::collideOnWire({}).isEmpty());
  }

  // The bus echoes the set-address request unchanged; afterwards the old address is silent, the
  // new one answers, and detectorAt(12) finds the same detector object.
  void addressChangeOnTheBus() {
    DetectorBus bus;
    bus.addDetector(detector(5));
    const QByteArray change = Frames::setAddressFrame(5, 12);
    const auto echo = bus.onFrame(change);
    QCOMPARE(echo.size(), 1);
    QCOMPARE(echo[0].bytes, change);
    QVERIFY(bus.onFrame(statusPoll(5)).isEmpty());
    QCOMPARE(uint8_t(bus.onFrame(statusPoll(12))[0].bytes[0]), 12);
    QCOMPARE(bus.detectorAt(12), bus.detectors()[0]);
  }

  void eachFault_data() {
    QTest::addColumn<int>("kind");
    for (auto kind : {FaultKind::NoAnswer, FaultKind::BadCrc, FaultKind::Exception, FaultKind::Truncate,
                      FaultKind::Slow, FaultKind::Garbage, FaultKind::Twice, FaultKind::Babble})
      QTest::newRow(qPrintable(faultKindName(kind))) << int(kind);
  }
  void eachFault() {
    QFETCH(int, kind);
    const auto fault = FaultKind(kind);
    DetectorBus bus;
    bus.addDetector(detector(1));
    const QByteArray good = bus.detectors()[0]->statusReply({'N', 0});
    // keepBytes and exceptionCode matter only to the kinds that read them, Truncate and Exception;
    // the others ignore them.
    FaultRule rule = everyRequest(fault);
    rule.keepBytes = 6;
    rule.exceptionCode = 6;
    bus.faults().addRule(rule);
    QSignalSpy babble(&bus, &DetectorBus::unsolicited);

    const auto answers = bus.onFrame(statusPoll(1));
    QCOMPARE(bus.faults().struckCount(fault), quint64(1));
    // Only Babble emits the unsolicited signal; every other kind stays within the answer list.
    QCOMPARE(babble.count(), fault == FaultKind::Babble ? 1 : 0);
    switch (fault) {
      case FaultKind::NoAnswer:
        QVERIFY(answers.isEmpty());
        break;
      case FaultKind::BadCrc:
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].bytes.size(), good.size());
        // All bytes but the last match the good reply, so BadCrc changes only the final byte while
        // keeping the length.
        QCOMPARE(answers[0].bytes.chopped(1), good.chopped(1));
        QVERIFY(!Frames::hasValidCrc(answers[0].bytes));
        break;
      case FaultKind::Exception:
        // 0xC8 | 0x80 is 0xC8 again: valid, but too short for a status.
        QCOMPARE(answers.size(), 1);
        // Address 1, the status function code and exception code 6 from the rule, followed by the
        // two CRC bytes taken from the answer itself.
        QCOMPARE(answers[0].bytes, QByteArray::fromHex("01C806") + answers[0].bytes.right(2));
        QVERIFY(Frames::hasValidCrc(answers[0].bytes));
        break;
      case FaultKind::Truncate:
        QCOMPARE(answers.size(), 1);
        // Truncate keeps the first keepBytes = 6 bytes of the good reply.
        QCOMPARE(answers[0].bytes, good.left(6));
        break;
      case FaultKind::Slow:
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].bytes, good);
        // Slow adds 1000000 us to the detector's own 2000 us delay and leaves the bytes alone.
        QCOMPARE(answers[0].delayUs, 2000 + 1000000);
        break;
      case FaultKind::Garbage:
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers[0].bytes, good);
        // Garbage keeps the good answer and adds a second one of 4 bytes, 300000 us after the
        // request.
        QCOMPARE(answers[1].bytes.size(), 4);
        QCOMPARE(answers[1].delayUs, 300000);
        break;
      case FaultKind::Twice:
        // The copy follows the first answer's 25 bytes (26.0 ms) after 20 ms.
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers[1].bytes, good);
        QCOMPARE(answers[1].delayUs, 2000 + 26042 + 20000);
        break;
      case FaultKind::Babble:
        QCOMPARE(answers.size(), 1);
        // Babble leaves one answer in the list and sends 300 bytes through unsolicited, with 1000
        // as the signal's second argument.
        QCOMPARE(babble[0][0].toByteArray().size(), 300);
        QCOMPARE(babble[0][1].toInt(), 1000);
        break;
    }
  }

  void exceptionFaultOnAModbusRequest() {
    DetectorBus bus;
    bus.addDetector(detector(1));
    // No exceptionCode is set here, so the fixed five-byte exception frame below is what a
    // register read gets under this rule.
    bus.faults().addRule(everyRequest(FaultKind::Exception));
    const auto answers = bus.onFrame(Frames::readRegistersFrame(1));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].bytes, QByteArray::fromHex("01830440F3"));
  }

  // everyNth 3 strikes on the 3rd, 6th and 9th matching requests, so nine polls give two answers
  // and then one silence, three times over.
  void everyNthStrikesOnlyThose() {
    DetectorBus bus;
    bus.addDetector(detector(1));
    FaultRule rule = FaultRule::of(FaultKind::NoAnswer);
    rule.everyNth = 3;
    bus.faults().addRule(rule);
    QString pattern;
    for (int i = 0; i < 9; ++i) pattern += bus.onFrame(statusPoll(1)).isEmpty() ? '-' : 'A';
    QCOMPARE(pattern, QStringLiteral("AA-AA-AA-"));
  }

  void faultsFilterByRequestAndAddress_data() {
    QTest::addColumn<QList<RequestKind>>("requests");
    QTest::addColumn<int>("address");
    // Each character stands for one request in this order; X means the request got no answer, and
    // a dot means it was answered.
    QTest::addColumn<QString>("silenced");  // status 1, read 1, status 2, read 2
    // An empty request list matches any request, and address -1 matches any address.
    QTest::newRow("any request, any address") << QList<RequestKind>{} << -1 << "XXXX";
    QTest::newRow("register reads") << QList<RequestKind>{RequestKind::ReadRegisters} << -1 << ".X.X";
    QTest::newRow("address 2") << QList<RequestKind>{} << 2 << "..XX";
    QTest::newRow("status at 1") << QList<RequestKind>{RequestKind::Status} << 1 << "X...";
    QTest::newRow("status and reads at 2")
        << QList<RequestKind>{RequestKind::Status, RequestKind::ReadRegisters} << 2 << "..XX";
  }
  void faultsFilterByRequestAndAddress() {
    QFETCH(QList<RequestKind>, requests);
    QFETCH(int, address);
    QFETCH(QString, silenced);
    DetectorBus bus;
    bus.addDetector(detector(1));
    bus.addDetector(detector(2));
    FaultRule rule = everyRequest(FaultKind::NoAnswer);
    rule.requests = requests;
    rule.address = address;
    bus.faults().addRule(rule);
    QString seen;
    // Address in the outer loop and request kind in the inner loop give the order status 1, read
    // 1, status 2, read 2 that the silenced strings follow.
    for (int a : {1, 2})
      for (const QByteArray& f : {statusPoll(a), Frames::readRegistersFrame(static_cast<uint8_t>(a))})
        seen += bus.onFrame(f).isEmpty() ? 'X' : '.';
    QCOMPARE(seen, silenced);
  }

  // The same seed must reproduce the same 1000-poll pattern exactly, and a different seed must
  // change it; the count of silent polls must stay near 30 percent.
  void probabilityIsSeededAndRepeatable() {
    const auto run = [](quint32 seed) {
      DetectorBus bus;
      bus.addDetector(detector(1));
      bus.faults().setSeed(seed);
      FaultRule rule = FaultRule::of(FaultKind::NoAnswer);
      rule.probability = 0.3;
      bus.faults().addRule(rule);
      QString pattern;
      for (int i = 0; i < 1000; ++i) pattern += bus.onFrame(statusPoll(1)).isEmpty() ? '-' : 'A';
      return pattern;
    };
    const QString first = run(42);
    QCOMPARE(run(42), first);
    QVERIFY(run(43) != first);
    // 300 expected; 1000 draws stray from it by about 14.
    const auto silent = first.count('-');
    // The accepted band of 240 to 360 is about four standard deviations either side of 300.
    QVERIFY2(silent > 240 && silent < 360, qPrintable(QString::number(silent)));
  }

  // The bus starts with a required hold of 0 and reports whatever value was set on its fault
  // injector.
  void requiredHoldComesFromTheFaults() {
    DetectorBus bus;
    QCOMPARE(bus.requiredHoldUs(), 0);
    bus.faults().setRequiredHoldUs(4500);
    QCOMPARE(bus.requiredHoldUs(), 4500);
  }
};

QTEST_GUILESS_MAIN(TestDetectorBus)
#include "tst_detectorbus.moc"
