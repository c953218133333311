// The line scan on the simulated wire and the virtual clock: who it finds,
// what it sends, and exactly how long each address costs.

#include "ScanLine.h"
#include "commands/LineScan.h"
#include "common/ClockTimer.h"
#include "tests/support/VirtualTime.h"

#include <QSignalSpy>
#include <QtTest>
#include <chrono>

using namespace std::chrono;

namespace {

struct Sent {
  QByteArray frame;
  TimeSource::TimePoint at;
};

// Every frame the program wrote, with the time it was written.
struct Recorder {
  QList<Sent> sent;
  explicit Recorder(Communication& comm) {
    QObject::connect(&comm, &Communication::frameSent, &comm, [this](const QByteArray& f) {
      sent << Sent{f, TimeSource::current().now()};
    });
  }
  QList<QByteArray> frames() const {
    QList<QByteArray> out;
    for (const Sent& s : sent) out << s.frame;
    return out;
  }
  int indexOf(const QByteArray& frame, int from = 0) const {
    for (int i = from; i < sent.size(); ++i)
      if (sent[i].frame == frame) return i;
    return -1;
  }
};

QString describe(const ScanEntry& e) {
  const char* kind = e.kind == ScanEntry::Kind::Detector   ? "detector"
                     : e.kind == ScanEntry::Kind::Conflict ? "conflict"
                                                           : "refusal";
  return QStringLiteral("%1 %2 %3|%4|%5|%6|%7")
      .arg(e.address)
      .arg(QLatin1String(kind), e.model, e.serial, e.status, e.description, e.version.trimmed());
}

QStringList describe(const QList<ScanEntry>& entries) {
  QStringList out;
  for (const ScanEntry& e : entries) out << describe(e);
  return out;
}

constexpr double Lead = 5;
constexpr double ByteMs = 1.041667;
// 1000 us a character after the 14-byte status request.
constexpr double Hold = 17;

// Every request to address (all kinds) answered in two pieces: the first
// keep bytes, then the rest gapMs later, as a USB converter hands them over.
void chunkAnswersOf(ScanLine& r, int address, int gapMs, int keep = 10) {
  FaultRule rule = FaultRule::of(FaultKind::Chunked);
  rule.everyNth = 1;
  rule.address = address;
  rule.keepBytes = keep;
  rule.gapMs = gapMs;
  r.bus.faults().addRule(rule);
}

void useReplyEnd(ScanLine& r, LineSettings::ReplyEnd replyEnd, int usbSilenceMs = LineSettings::DefaultUsbSilenceMs) {
  LineSettings settings = r.comm.lineSettings();
  settings.replyEnd = replyEnd;
  settings.usbSilenceMs = usbSilenceMs;
  r.comm.setLineSettings(settings);
}

}  // namespace

class LineScanTest : public QObject {
  Q_OBJECT

 private slots:
  void scansACommissioningLine();
  void emptyLineCostsLeadHoldAndWait_data();
  void emptyLineCostsLeadHoldAndWait();
  void slowDetectorIsListedUnderItsOwnAddress_data();
  void slowDetectorIsListedUnderItsOwnAddress();
  void twoDetectorsAtOneAddressAreAConflict_data();
  void twoDetectorsAtOneAddressAreAConflict();
  void stopKeepsWhatWasFound();
  void aDetectorThatRefusesIsNeitherDetectorNorEmpty();
  void aReplyInTwoPiecesIsOneDetector_data();
  void aReplyInTwoPiecesIsOneDetector();
  void oneDetectorIsNeverAConflict_data();
  void oneDetectorIsNeverAConflict();
  void checkAgainAsksOneAddressAlone_data();
  void checkAgainAsksOneAddressAlone();
  void foundListAsCsv();
  void quietReceive_data();
  void quietReceive();
  void quietReceiveStopsAtOnce();
};

void LineScanTest::scansACommissioningLine() {
  ScanLine r;
  r.commissioningLine();
  Recorder rec(r.comm);
  LineScan scan(r.comm);
  QSignalSpy tried(&scan, &LineScan::addressTried);
  const auto start = TimeSource::current().now();

  QVERIFY(scan.run());

  QCOMPARE(describe(scan.found()),
           (QStringList{"3 detector QF VA-3|1203|N0|Normal|VA 2.14 11/2019", "9 conflict |||address conflict|",
                        "17 detector QF VB-4|67305985|N0|Normal|VB 3.02 05/2020 R2",
                        "40 detector QF VD-1|40040|N0|Normal|P2.14 11-04-2019",
                        "64 detector QD WC|5000064|N0|Normal|P2.14 11-04-2019",
                        "200 detector QF VK-1|200|N0|Normal|P2.14 11-04-2019"}));

  // On the wire: every address once, in order; the conflict three times;
  // each detector's version once, straight after its status. 40 answers
  // after its turn: its reply, cut by the request to 41, garbles 41's
  // first turn; 41 asked again is silent, so 40 is asked once more with
  // the full time-out.
  QList<QByteArray> expected;
  for (int a = 1; a <= 247; ++a) {
    expected << ScanLine::status(a);
    if (a == 9) expected << ScanLine::status(9) << ScanLine::status(9);
    if (a == 41) expected << ScanLine::status(41) << ScanLine::status(40) << ScanLine::version(40);
    if (a == 3 || a == 17 || a == 64 || a == 200) expected << ScanLine::version(a);
  }
  QCOMPARE(rec.frames(), expected);
  QCOMPARE(r.bus.receivedFrames(), expected);
  QCOMPARE(tried.count(), 247);

  // A poll's reply that may be on its way gets the hold and the wait; then
  // the first request after the 5 ms lead.
  QCOMPARE(VirtualTime::msBetween(start, rec.sent[0].at), Hold + 80 + Lead);
  // Two empty addresses follow each other after lead, hold and wait.
  const int a100 = rec.indexOf(ScanLine::status(100));
  QCOMPARE(VirtualTime::msBetween(rec.sent[a100].at, rec.sent[a100 + 1].at), Lead + Hold + 80);
  // With the fixed reply end (no LineSettings.ini) a detector's reply is
  // read 150 ms after its first byte, as every reply of the program: 14
  // request bytes, its 80 ms, the first reply byte, the settle; then the
  // version request after its lead.
  const int a3 = rec.indexOf(ScanLine::status(3));
  const double replyEnd = 14 * ByteMs + 80 + ByteMs + Communication::SettleMs;
  QVERIFY(qAbs(scan.found()[0].replyMs - replyEnd) < 0.001);
  QVERIFY(qAbs(VirtualTime::msBetween(rec.sent[a3].at, rec.sent[a3 + 1].at) - (replyEnd + Lead)) < 0.001);
}

void LineScanTest::emptyLineCostsLeadHoldAndWait_data() {
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("last");
  QTest::addColumn<int>("waitMs");
  QTest::addColumn<double>("charTimeUs");

  QTest::newRow("1..247, defaults") << 1 << 247 << 80 << 1000.0;
  QTest::newRow("10..20") << 10 << 20 << 80 << 1000.0;
  QTest::newRow("one address, shortest wait") << 5 << 5 << 10 << 1000.0;
  QTest::newRow("1..247, 200 ms wait") << 1 << 247 << 200 << 1000.0;
  QTest::newRow("1..247, a slow converter's hold") << 1 << 247 << 80 << 4000.0;
}

void LineScanTest::emptyLineCostsLeadHoldAndWait() {
  QFETCH(int, first);
  QFETCH(int, last);
  QFETCH(int, waitMs);
  QFETCH(double, charTimeUs);
  ScanLine r;
  r.comm.g_CharTime = charTimeUs;
  Recorder rec(r.comm);
  LineScan scan(r.comm);
  scan.setRange(first, last);
  scan.setWaitMs(waitMs);
  QSignalSpy tried(&scan, &LineScan::addressTried);
  QSignalSpy finished(&scan, &LineScan::finished);

  const double hold = charTimeUs * 17 / 1000;
  const double perAddress = Lead + hold + waitMs;
  QCOMPARE(scan.emptyAddressMs(), perAddress);
  const int n = last - first + 1;

  const auto start = TimeSource::current().now();
  QVERIFY(scan.run());
  const double took = VirtualTime::msBetween(start, TimeSource::current().now());

  // The time grows by lead + hold + wait for each address; the start waits
  // once for a poll's reply that may be on its way.
  QVERIFY2(qAbs(took - ((hold + waitMs) + n * perAddress)) < 1e-6, qPrintable(QString::number(took)));
  QList<QByteArray> expected;
  for (int a = first; a <= last; ++a) expected << ScanLine::status(a);
  QCOMPARE(rec.frames(), expected);
  QVERIFY(scan.found().isEmpty());
  QCOMPARE(tried.count(), n);
  for (int i = 0; i < n; ++i) {
    QCOMPARE(tried[i][0].toInt(), first + i);
    QCOMPARE(tried[i][1].toDouble(), (n - i) * perAddress);
  }
  QCOMPARE(finished.count(), 1);
  QCOMPARE(finished[0][0].toBool(), true);
  // Each request goes out after the 5 ms lead: RTS rises that long before.
  for (int i = 1; i < n; ++i) QCOMPARE(VirtualTime::msBetween(rec.sent[i - 1].at, rec.sent[i].at), perAddress);
}

void LineScanTest::slowDetectorIsListedUnderItsOwnAddress_data() {
  QTest::addColumn<int>("delayMs");
  QTest::addColumn<int>("lateTurn");  // the address whose turn the reply lands in
  // 85 and 100 ms: the reply starts while the next request holds RTS and is
  // cut; 150 and 850 ms: it lands whole in a later turn and carries its
  // own address; 400 ms: cut again, three turns on.
  QTest::newRow("85 ms") << 85 << 41;
  QTest::newRow("100 ms") << 100 << 41;
  QTest::newRow("150 ms") << 150 << 41;
  QTest::newRow("400 ms") << 400 << 44;
  QTest::newRow("850 ms") << 850 << 48;
}

void LineScanTest::slowDetectorIsListedUnderItsOwnAddress() {
  QFETCH(int, delayMs);
  QFETCH(int, lateTurn);
  ScanLine r;
  r.add(40, 144, 4040, false, delayMs);
  r.add(60, 145, 6060, true, 80, 0, 42);
  Recorder rec(r.comm);
  LineScan scan(r.comm);
  scan.setRange(35, 65);
  QVERIFY(scan.run());

  QCOMPARE(describe(scan.found()), (QStringList{"40 detector QF VA-1|4040|N0|Normal|P2.14 11-04-2019",
                                                "60 detector QF VB-1|6060|N0|Normal|P2.14 11-04-2019"}));
  // Nobody else was taken for a detector or a conflict, every address was
  // asked, and 40 was asked for its version once.
  for (int a = 35; a <= 65; ++a) QVERIFY2(rec.indexOf(ScanLine::status(a)) >= 0, qPrintable(QString::number(a)));
  QCOMPARE(rec.frames().count(ScanLine::version(40)), 1);
  // It was found in the turn its reply landed in, or in the look back
  // straight after it.
  const int versionAt = rec.indexOf(ScanLine::version(40));
  QVERIFY(versionAt > rec.indexOf(ScanLine::status(lateTurn)));
  QVERIFY(versionAt < rec.indexOf(ScanLine::status(lateTurn + 1)));
}

void LineScanTest::twoDetectorsAtOneAddressAreAConflict_data() {
  QTest::addColumn<int>("secondDelayMs");
  QTest::addColumn<int>("attempts");
  QTest::addColumn<int>("detectors");  // at address 9, the third and fourth as fast as the first
  QTest::addColumn<QString>("note");   // as the scan window's row says it
  const QString unknown =
      "2 or more detectors answer here: switch off all but one detector, then give it its own address";
  // Same firmware, same speed: the answers collide byte on byte, and
  // nobody can tell how many there are.
  QTest::newRow("answering together") << 80 << 3 << 2 << unknown;
  QTest::newRow("10 ms apart") << 90 << 3 << 2 << unknown;
  // Four factory-fresh detectors, all left at one address.
  QTest::newRow("four answering together") << 80 << 3 << 4 << unknown;
  // Far enough apart to arrive one after the other, each whole: both are
  // known by their serial numbers.
  QTest::newRow("answering apart")
      << 200 << 1 << 2
      << "2 detectors (serial numbers 901, 902) answer here: switch off all but one detector, then give it its own "
         "address";
}

void LineScanTest::twoDetectorsAtOneAddressAreAConflict() {
  QFETCH(int, secondDelayMs);
  QFETCH(int, attempts);
  QFETCH(int, detectors);
  QFETCH(QString, note);
  ScanLine r;
  r.add(8, 144, 800);
  r.add(9, 144, 901);
  r.add(9, 144, 902, false, secondDelayMs);
  for (int i = 3; i <= detectors; ++i) r.add(9, 144, 900 + i);
  r.add(11, 144, 1100);
  Recorder rec(r.comm);
  LineScan scan(r.comm);
  scan.setRange(1, 15);
  QVERIFY(scan.run());

  QCOMPARE(describe(scan.found()),
           (QStringList{"8 detector QF VA-1|800|N0|Normal|P2.14 11-04-2019", "9 conflict |||address conflict|",
                        "11 detector QF VA-1|1100|N0|Normal|P2.14 11-04-2019"}));
  QCOMPARE(rec.frames().count(ScanLine::status(9)), attempts);
  for (int a : {1, 2, 10, 12, 15}) QVERIFY(rec.indexOf(ScanLine::status(a)) >= 0);
  QCOMPARE(LineScan::conflictNote(scan.found()[1]), note);
}

void LineScanTest::stopKeepsWhatWasFound() {
  ScanLine r;
  r.add(3, 144, 300);
  r.add(17, 144, 1700);
  r.add(30, 144, 3000);
  Recorder rec(r.comm);
  LineScan scan(r.comm);
  // Address 20 is asked at 97 + 5 + 19 x 102 ms plus 2 x 399.25 ms for the
  // two detectors' replies and versions, each read 150 ms after its first
  // byte (2838.5 ms): stopped while it waits.
  TimeSource::TimePoint stopAt{};
  ClockTimer::singleShot(2900, &scan, [&] {
    stopAt = TimeSource::current().now();
    scan.stop();
  });
  QVERIFY(!scan.run());
  const auto returnedAt = TimeSource::current().now();

  QVERIFY(scan.wasStopped());
  QCOMPARE(VirtualTime::msBetween(stopAt, returnedAt), 0.0);
  QCOMPARE(describe(scan.found()), (QStringList{"3 detector QF VA-1|300|N0|Normal|P2.14 11-04-2019",
                                                "17 detector QF VA-1|1700|N0|Normal|P2.14 11-04-2019"}));
  QVERIFY(rec.sent.last().at <= stopAt);
  QCOMPARE(rec.sent.last().frame, ScanLine::status(20));
  // Nothing more goes out once it has stopped.
  VirtualTime::run(1000);
  QCOMPARE(rec.sent.last().frame, ScanLine::status(20));
}

void LineScanTest::aDetectorThatRefusesIsNeitherDetectorNorEmpty() {
  ScanLine r;
  auto d = r.add(5, 144, 500);
  (void)d;
  auto s = DetectorModel::defaultsFor(144);
  s.address = 6;
  s.exceptions[RequestKind::Status] = 4;
  r.bus.addDetector(std::make_shared<DetectorModel>(s));
  LineScan scan(r.comm);
  scan.setRange(4, 7);
  QVERIFY(scan.run());
  QCOMPARE(describe(scan.found()), (QStringList{"5 detector QF VA-1|500|N0|Normal|P2.14 11-04-2019",
                                                "6 refusal |||refuses the status request (exception 4)|"}));
}

void LineScanTest::aReplyInTwoPiecesIsOneDetector_data() {
  QTest::addColumn<int>("replyEnd");
  QTest::addColumn<int>("gapMs");
  QTest::addColumn<double>("replyMs");  // from the request's send to the reply's end
  const int fixed = int(LineSettings::ReplyEnd::Fixed);
  const int fast = int(LineSettings::ReplyEnd::Fast);
  // Fixed: the reply is read 150 ms after its first byte (14 request bytes,
  // 80 ms, one reply byte), whatever pauses inside it.
  const double settled = 15 * ByteMs + 80 + 150;
  for (int gap : {16, 22, 30})
    QTest::newRow(qPrintable(QStringLiteral("fixed, %1 ms between the pieces").arg(gap))) << fixed << gap << settled;
  // Fast: the 10 bytes of the first piece are no frame, so the reply waits
  // for the rest, also past the USB silence (20 ms); it ends 3.5 characters
  // after its last byte, once that character has come whole.
  for (int gap : {16, 22, 30})
    QTest::newRow(qPrintable(QStringLiteral("fast, %1 ms between the pieces").arg(gap)))
        << fast << gap << 14 * ByteMs + 80 + 25 * ByteMs + gap + 4.5 * ByteMs;
}

void LineScanTest::aReplyInTwoPiecesIsOneDetector() {
  QFETCH(int, replyEnd);
  QFETCH(int, gapMs);
  QFETCH(double, replyMs);
  ScanLine r;
  useReplyEnd(r, LineSettings::ReplyEnd(replyEnd));
  r.add(2, 144, 202);
  r.add(4, 144, 404);
  chunkAnswersOf(r, 2, gapMs);
  Recorder rec(r.comm);
  LineScan scan(r.comm);
  scan.setRange(1, 5);
  QVERIFY(scan.run());

  // Found once, with its version (that reply came in pieces too), and
  // asked once: no second attempt, no look back.
  QCOMPARE(describe(scan.found()), (QStringList{"2 detector QF VA-1|202|N0|Normal|P2.14 11-04-2019",
                                                "4 detector QF VA-1|404|N0|Normal|P2.14 11-04-2019"}));
  QCOMPARE(rec.frames(),
           (QList<QByteArray>{ScanLine::status(1), ScanLine::status(2), ScanLine::version(2), ScanLine::status(3),
                              ScanLine::status(4), ScanLine::version(4), ScanLine::status(5)}));
  QVERIFY2(qAbs(scan.found()[0].replyMs - replyMs) < 0.001, qPrintable(QString::number(scan.found()[0].replyMs)));
}

void LineScanTest::oneDetectorIsNeverAConflict_data() {
  QTest::addColumn<int>("replyEnd");
  QTest::addColumn<int>("usbSilenceMs");
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QStringList>("found");
  const int fixed = int(LineSettings::ReplyEnd::Fixed);
  const int fast = int(LineSettings::ReplyEnd::Fast);
  const QString one = "2 detector QF VA-1|202|N0|Normal|P2.14 11-04-2019";
  const QString other = "4 detector QF VA-1|404|N0|Normal|P2.14 11-04-2019";
  // A USB silence set far too short: the pieces are put together.
  QTest::newRow("fast, 4 ms USB silence, 30 ms between the pieces")
      << fast << 4 << "chunked" << QStringList{one, other};
  QTest::newRow("fixed, a 12-byte first piece, 40 ms") << fixed << 20 << "chunked12" << QStringList{one, other};
  // The same reply twice in one read: one detector said it twice.
  QTest::newRow("fixed, every answer twice") << fixed << 20 << "twice" << QStringList{one, other};
  // Always cut after 10 bytes: something is there, but no second detector.
  QTest::newRow("fixed, every answer cut short") << fixed << 20 << "truncate" << QStringList{other};
  QTest::newRow("fast, every answer cut short") << fast << 20 << "truncate" << QStringList{other};
}

void LineScanTest::oneDetectorIsNeverAConflict() {
  QFETCH(int, replyEnd);
  QFETCH(int, usbSilenceMs);
  QFETCH(QString, fault);
  QFETCH(QStringList, found);
  ScanLine r;
  useReplyEnd(r, LineSettings::ReplyEnd(replyEnd), usbSilenceMs);
  r.add(2, 144, 202);
  r.add(4, 144, 404);
  if (fault == "chunked") {
    chunkAnswersOf(r, 2, 30);
  } else if (fault == "chunked12") {
    chunkAnswersOf(r, 2, 40, 12);
  } else {
    FaultRule rule = FaultRule::of(fault == "twice" ? FaultKind::Twice : FaultKind::Truncate);
    rule.everyNth = 1;
    rule.address = 2;
    rule.keepBytes = 10;
    r.bus.faults().addRule(rule);
  }
  LineScan scan(r.comm);
  scan.setRange(1, 5);
  QVERIFY(scan.run());
  QCOMPARE(describe(scan.found()), found);
}

void LineScanTest::checkAgainAsksOneAddressAlone_data() {
  QTest::addColumn<int>("address");
  QTest::addColumn<QString>("change");  // what happened on the line since the scan
  QTest::addColumn<QString>("entry");   // "" when nobody answers any more
  QTest::addColumn<QString>("signal");
  QTest::newRow("the detector moved away") << 3 << "3 to 33"
                                           << ""
                                           << "gone";
  QTest::newRow("a detector came") << 33 << "3 to 33"
                                   << "33 detector QF VA-1|300|N0|Normal|P2.14 11-04-2019"
                                   << "found";
  QTest::newRow("all but one switched off") << 9 << "902 off"
                                            << "9 detector QF VA-1|901|N0|Normal|P2.14 11-04-2019"
                                            << "found";
  QTest::newRow("still two") << 9 << ""
                             << "9 conflict |||address conflict|"
                             << "found";
}

void LineScanTest::checkAgainAsksOneAddressAlone() {
  QFETCH(int, address);
  QFETCH(QString, change);
  QFETCH(QString, entry);
  QFETCH(QString, signal);
  ScanLine r;
  auto at3 = r.add(3, 144, 300);
  r.add(9, 144, 901);
  auto second = r.add(9, 144, 902);
  LineScan scan(r.comm);
  scan.setRange(1, 40);
  QVERIFY(scan.run());
  QCOMPARE(describe(scan.found()),
           (QStringList{"3 detector QF VA-1|300|N0|Normal|P2.14 11-04-2019", "9 conflict |||address conflict|"}));
  if (change == "3 to 33") at3->setAddress(33);
  if (change == "902 off") second->setAddress(248);

  Recorder rec(r.comm);
  QSignalSpy found(&scan, &LineScan::entryFound);
  QSignalSpy gone(&scan, &LineScan::entryGone);
  const auto now = scan.checkAgain(static_cast<uint8_t>(address));
  QCOMPARE(now ? describe(*now) : QString(), entry);
  // Only that address was asked: its status (three times at a conflict),
  // then a detector's version.
  for (const QByteArray& f : rec.frames())
    QVERIFY2(f == ScanLine::status(address) || f == ScanLine::version(address), qPrintable(f.toHex(' ')));
  QCOMPARE(rec.frames().count(ScanLine::version(address)), entry.contains("detector") ? 1 : 0);
  QCOMPARE(found.count(), signal == "found" ? 1 : 0);
  QCOMPARE(gone.count(), signal == "gone" ? 1 : 0);
  if (signal == "gone") QCOMPARE(gone[0][0].toInt(), address);
  // The rest of the list stands; the address checked takes its place in it.
  QStringList expected{"3 detector QF VA-1|300|N0|Normal|P2.14 11-04-2019", "9 conflict |||address conflict|"};
  expected.removeIf([&](const QString& e) { return e.startsWith(QString::number(address) + " "); });
  if (!entry.isEmpty()) expected << entry;
  std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
    return a.section(' ', 0, 0).toInt() < b.section(' ', 0, 0).toInt();
  });
  QCOMPARE(describe(scan.found()), expected);
  QVERIFY(scan.hasRun());
}

void LineScanTest::foundListAsCsv() {
  ScanEntry a;
  a.address = 3;
  a.model = "QF VA-3";
  a.serial = "1203";
  a.status = "W9";
  a.description = "Dirty window, cleaning needed";
  a.version = "VA 2.14 \"R\"";
  a.answeredAt = QDateTime(QDate(2024, 5, 17), QTime(14, 3, 7));
  ScanEntry b;
  b.address = 9;
  b.kind = ScanEntry::Kind::Conflict;
  b.description = LineScan::ConflictText;
  b.answeredAt = QDateTime(QDate(2024, 5, 17), QTime(14, 3, 9));
  QCOMPARE(
      LineScan::toCsv({a, b}),
      QStringLiteral("address,model,serial,status,description,version,time\r\n"
                     "3,QF VA-3,1203,W9,\"Dirty window, cleaning needed\",\"VA 2.14 \"\"R\"\"\",2024-05-17 14:03:07\r\n"
                     "9,,,,address conflict,,2024-05-17 14:03:09\r\n"));
}

void LineScanTest::quietReceive_data() {
  QTest::addColumn<QByteArray>("first");
  QTest::addColumn<int>("pauseUs");  // -1: one part only
  QTest::addColumn<int>("expectedBytes");
  QTest::addColumn<int>("result");
  QTest::addColumn<int>("count");
  QTest::addColumn<double>("endsAfterMs");  // from the start of the wait

  const QByteArray reply = Frames::commandFrame(7, Frames::CmdStatus);  // 14 bytes with a good CRC
  const double lastByte = 2 + 14 * ByteMs;
  QTest::newRow("ends on silence") << reply << -1 << 0 << 1 << 14 << lastByte + LineScan::SilenceMs;
  QTest::newRow("ends at its known length") << reply << -1 << 14 << 1 << 14 << lastByte;
  // A converter that hands the bytes over in two bursts: the pause is
  // shorter than the silence, so it is one reply.
  QTest::newRow("a 10 ms pause inside") << reply << 10000 << 0 << 1 << 14 << lastByte + 10 + LineScan::SilenceMs;
  // Longer than the silence: the first part is all there is, and fails.
  QTest::newRow("a 30 ms pause inside") << reply << 30000 << 0 << 0 << 7 << 2 + 7 * ByteMs + LineScan::SilenceMs;
  QTest::newRow("nothing") << QByteArray() << -1 << 0 << 0 << 0 << 80.0;
}

void LineScanTest::quietReceive() {
  QFETCH(QByteArray, first);
  QFETCH(int, pauseUs);
  QFETCH(int, expectedBytes);
  QFETCH(int, result);
  QFETCH(int, count);
  QFETCH(double, endsAfterMs);
  SimulatedLine line;
  line.open();
  Communication comm(&line);
  comm.TxBuf = Frames::commandFrame(7, Frames::CmdStatus);
  if (!first.isEmpty()) {
    if (pauseUs < 0) {
      line.injectFromFarEnd(first, 2000);
    } else {
      line.injectFromFarEnd(first.left(7), 2000);
      line.injectFromFarEnd(first.mid(7), 2000 + qRound(7 * ByteMs * 1000) + pauseUs);
    }
  }
  const auto start = TimeSource::current().now();
  QCOMPARE(int(comm.receiveUntilQuiet(80, LineScan::SilenceMs, expectedBytes)), result);
  const double took = VirtualTime::msBetween(start, TimeSource::current().now());
  QVERIFY2(qAbs(took - endsAfterMs) < 0.002, qPrintable(QString::number(took, 'f', 4)));
  QCOMPARE(int(comm.RxCount), count);
  const ExchangeOutcome outcome = first.isEmpty() ? ExchangeOutcome::TimeOut
                                  : result == 1   ? ExchangeOutcome::Accepted
                                                  : ExchangeOutcome::BadCheck;
  QCOMPARE(comm.lastExchange().outcome, outcome);
  QCOMPARE(comm.exchangeCounts().total(7), 1u);
}

void LineScanTest::quietReceiveStopsAtOnce() {
  SimulatedLine line;
  line.open();
  Communication comm(&line);
  bool stop = false;
  ClockTimer::singleShot(30, &line, [&] {
    stop = true;
    EventWait::wakeAll();
  });
  const auto start = TimeSource::current().now();
  QCOMPARE(int(comm.receiveUntilQuiet(900, LineScan::SilenceMs, 0, [&] { return stop; })), 0);
  QCOMPARE(VirtualTime::msBetween(start, TimeSource::current().now()), 30.0);
  // A stop is not an exchange: nothing is counted against the address.
  QCOMPARE(comm.exchangeCounts().total(0), 0u);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(LineScanTest)
#include "tst_line_scan.moc"
