// The traffic recorder on the real Communication over the simulated line,
// on the virtual clock: what it keeps (and drops), its times, the meanings
// of what went over the wire, the figures per address with exact
// latencies, the saved text, and the frame dump with its meanings.

#include "TrafficLine.h"
#include "common/EventWait.h"
#include "link/LinkLogging.h"
#include "sim/FaultRule.h"
#include "tests/support/VirtualTime.h"
#include "traffic/FrameDump.h"
#include "traffic/TrafficRecorder.h"
#include "traffic/TrafficText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The meaning of every kept frame, oldest first, because index 0 holds the lowest serial kept.
QStringList meanings(const TrafficRing& ring) {
  QStringList out;
  for (int i = 0; i < ring.size(); ++i) out << ring.at(i).meaning();
  return out;
}

// Equal within a thousandth of a millisecond, which is one microsecond and enough to tell the
// 900.001 ms time-out from 900.
bool near(double actual, double expected) { return std::abs(actual - expected) < 0.001; }

// Filled by keepDump across the test; frameDumpCarriesTheMeaning clears it between its stages.
QStringList dumped;
// A message handler that keeps only the link's frame-dump lines and drops every other message
// while it is installed.
void keepDump(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (context.category && qstrcmp(context.category, "flamedesk.link.frames") == 0) dumped << message;
}

}  // namespace

class TrafficRecorderTest : public QObject {
  Q_OBJECT

 private slots:
  void recordsEveryFrameWithItsMeaningAndTime();
  void ringKeepsTheLastFrames_data();
  void ringKeepsTheLastFrames();
  void pauseStopsTheListNotTheFigures();
  void figuresPerAddress();
  void pollsPerSecond();
  void savesTheFramesAsText();
  void saveKeepsWhatWasThereWhileTheFullRingMovesOn();
  void frameDumpCarriesTheMeaning();
};

void TrafficRecorderTest::recordsEveryFrameWithItsMeaningAndTime() {
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficRecorder recorder(l.comm);
  // ask returns 1 for an accepted reply and 0 for a time-out or a closed line; the recorder sees
  // every frame the exchange puts on the wire.
  QCOMPARE(l.ask(3), uint8_t(1));
  QCOMPARE(l.ask(3, Frames::CmdPrimaryVersion), uint8_t(1));
  QCOMPARE(l.ask(5), uint8_t(0));
  l.line.unplug();
  QCOMPARE(l.ask(3), uint8_t(0));

  const TrafficRing& ring = recorder.ring();
  // Seven entries: two for each of the three exchanges, and one for the unplugged line, where
  // nothing was sent and a single entry names the request.
  QCOMPARE(meanings(ring), (QStringList{"status request to 3", "status reply from 3: N0 Normal, QF VA-1, serial 1203",
                                        "version read to 3", "version reply from 3: P2.14 11-04-2019",
                                        "status request to 5", "time-out: no reply to the status request to 5",
                                        "line closed: the status request to 3 was not sent"}));
  QStringList directions;
  for (int i = 0; i < ring.size(); ++i) directions << ring.at(i).directionText();
  // TX marks a sent request, RX a reply, and -- an exchange that ended without one.
  QCOMPARE(directions, (QStringList{"TX", "RX", "TX", "RX", "TX", "--", "--"}));
  QCOMPARE(ring.at(0).hex(), Frames::toHex(Frames::commandFrame(3, Frames::CmdStatus)));
  // The time-out entry has no bytes but keeps the address of the request it belongs to.
  QCOMPARE(ring.at(5).address, uint8_t(5));
  // Written after the 5 ms lead; the reply read 150 ms after its first
  // byte; the time-out 0.9 s after its request (and a microsecond).
  QVERIFY2(near(ring.at(0).timeMs(), 5.0), qPrintable(QString::number(ring.at(0).timeMs(), 'f', 6)));
  // Worked: 5 + 95.625 + 150 = 250.625 ms, the same time that the saved text shows for a reply.
  QVERIFY(near(ring.at(1).timeMs(), 5.0 + TrafficLine::statusLatencyMs(80) + 150));
  QVERIFY(near(ring.at(5).timeMs() - ring.at(4).timeMs(), 900.001));
}

// Each exchange adds a request and a reply, with serials starting at 0. So kept is the smaller of
// the capacity and twice the exchanges, and firstKept is twice the exchanges minus kept: 5
// exchanges into 4 places keep serials 6 to 9.
void TrafficRecorderTest::ringKeepsTheLastFrames_data() {
  QTest::addColumn<int>("capacity");
  QTest::addColumn<int>("exchanges");
  QTest::addColumn<int>("kept");
  QTest::addColumn<quint64>("firstKept");
  QTest::newRow("room to spare") << 100 << 3 << 6 << quint64(0);
  QTest::newRow("exactly full") << 6 << 3 << 6 << quint64(0);
  QTest::newRow("N + 1") << 5 << 3 << 5 << quint64(1);
  QTest::newRow("N + k") << 4 << 5 << 4 << quint64(6);
  QTest::newRow("one frame") << 1 << 2 << 1 << quint64(3);
}

void TrafficRecorderTest::ringKeepsTheLastFrames() {
  QFETCH(int, capacity);
  QFETCH(int, exchanges);
  QFETCH(int, kept);
  QFETCH(quint64, firstKept);
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficRecorder recorder(l.comm);
  recorder.setCapacity(capacity);
  for (int i = 0; i < exchanges; ++i) l.ask(3);
  const TrafficRing& ring = recorder.ring();
  QCOMPARE(ring.size(), kept);
  QCOMPARE(ring.firstSerial(), firstKept);
  // nextSerial counts every frame appended, whether it was dropped or not.
  QCOMPARE(ring.nextSerial(), quint64(2 * exchanges));
  // The newest is always the last reply, and the serials run on unbroken.
  QCOMPARE(ring.at(ring.size() - 1).direction, FrameDirection::Received);
  for (int i = 0; i < ring.size(); ++i) {
    QCOMPARE(ring.at(i).serial, firstKept + i);
    // Even serials are requests and odd ones are replies, because every exchange appends its
    // request first.
    QCOMPARE(ring.at(i).direction, (firstKept + i) % 2 == 0 ? FrameDirection::Sent : FrameDirection::Received);
  }
  // The frame before the oldest kept one can no longer be found; with firstKept 0 the serial
  // before it wraps round, so only the second clause matters.
  QVERIFY(!ring.find(firstKept - 1) || firstKept == 0);
  // Made smaller, it keeps the newest.
  recorder.setCapacity(1);
  QCOMPARE(ring.size(), 1);
  // Shrinking keeps the newest frame: serial 2 x exchanges - 1, the last reply.
  QCOMPARE(ring.at(0).serial, quint64(2 * exchanges - 1));
}

void TrafficRecorderTest::pauseStopsTheListNotTheFigures() {
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficRecorder recorder(l.comm);
  l.ask(3);
  l.ask(3);
  recorder.setPaused(true);
  l.ask(3);
  l.ask(5);
  // Only the two exchanges before the pause are listed; the four frames of the paused exchanges
  // are counted as missed.
  QCOMPARE(recorder.ring().size(), 4);
  QCOMPARE(recorder.missedWhilePaused(), quint64(4));
  const auto now = TimeSource::current().now();
  // The figures keep counting while the list is paused: three requests to 3 and the time-out at 5.
  QCOMPARE(recorder.statistics().of(3, now).requests, quint64(3));
  QCOMPARE(recorder.statistics().of(5, now).timeOuts, quint64(1));
  recorder.setPaused(false);
  l.ask(3);
  QCOMPARE(recorder.ring().size(), 6);
  // The first frame after the pause takes serial 4, so frames missed while paused use up no
  // serials.
  QCOMPARE(recorder.ring().at(4).serial, quint64(4));
  recorder.clear();
  QCOMPARE(recorder.ring().size(), 0);
  QCOMPARE(recorder.missedWhilePaused(), quint64(0));
  // clear empties the list, the missed count and the per-address figures alike.
  QCOMPARE(recorder.statistics().addresses(), QList<uint8_t>());
}

void TrafficRecorderTest::figuresPerAddress() {
  TrafficLine l;
  l.add(3, 144, 1203);
  l.add(4, 144, 1204, 20);
  // Every second request to 4 is answered 40 ms late.
  FaultRule slow = FaultRule::of(FaultKind::Slow);
  slow.everyNth = 2;
  slow.address = 4;
  slow.delayMs = 40;
  l.bus.faults().addRule(slow);
  // Two detectors left at one address answer together.
  l.add(9, 144, 2001);
  l.add(9, 144, 2002);
  auto refuses = l.add(6, 144, 1206);
  Q_UNUSED(refuses);
  TrafficRecorder recorder(l.comm);

  // A register read to 6, outside the polling, so the recorder counts an address it never polled.
  auto readRegistersOf6 = [&] {
    l.comm.SendReadRegisters(6);
    return l.comm.ReceiveReply();
  };
  auto figures = [&](uint8_t a) { return recorder.statistics().of(a, TimeSource::current().now()); };

  // Four rounds: 3 answers after 80 ms, 4 after 20 or 60 ms in turn, and 5 has no detector and
  // times out.
  for (int i = 0; i < 4; ++i) {
    l.ask(3);
    l.ask(4);
    l.ask(5);
  }
  l.ask(9);
  l.ask(9);
  // Two colliding replies in a row count only as bad CRCs.
  QCOMPARE(figures(9).badCrc, quint64(2));
  QCOMPARE(figures(9).conflicts, quint64(0));
  l.ask(9);
  // The third in a row turns the whole run into conflicts at once, so the count jumps from 0 to 3
  // and then rises one at a time.
  QCOMPARE(figures(9).conflicts, quint64(3));
  l.ask(9);
  QCOMPARE(figures(9).conflicts, quint64(4));
  QCOMPARE(figures(9).badCrc, quint64(4));
  QCOMPARE(figures(9).good, quint64(0));
  // A bad CRC on its own is no conflict; one good reply ends the run.
  FaultRule once = FaultRule::of(FaultKind::BadCrc);
  once.everyNth = 2;
  once.address = 3;
  l.bus.faults().addRule(once);
  // Every second reply from 3 is corrupted, so bad and good replies alternate: two bad CRCs, never
  // three in a row, and no conflict.
  for (int i = 0; i < 4; ++i) l.ask(3);
  QCOMPARE(figures(3).badCrc, quint64(2));
  QCOMPARE(figures(3).conflicts, quint64(0));
  // Removes both fault rules, including the slow one on 4.
  l.bus.faults().clearRules();
  QCOMPARE(readRegistersOf6(), uint8_t(1));

  const AddressStatistics three = figures(3);
  // Four polls in the rounds and four under the fault make eight requests, six of them good.
  QCOMPARE(three.requests, quint64(8));
  QCOMPARE(three.good, quint64(6));
  QCOMPARE(three.timeOuts, quint64(0));
  // Every reply from 3 came 80 ms after its request's last byte, so both percentiles are 95.625
  // ms.
  QVERIFY(near(*three.latencyP50Ms, TrafficLine::statusLatencyMs(80)));
  QVERIFY(near(*three.latencyP99Ms, TrafficLine::statusLatencyMs(80)));

  const AddressStatistics four = figures(4);
  QCOMPARE(four.requests, quint64(4));
  QCOMPARE(four.good, quint64(4));
  // Two replies came at 20 ms and two at 60 ms: the median is the faster one and the 99th
  // percentile the slower one.
  QVERIFY2(near(*four.latencyP50Ms, TrafficLine::statusLatencyMs(20)), qPrintable(QString::number(*four.latencyP50Ms)));
  QVERIFY2(near(*four.latencyP99Ms, TrafficLine::statusLatencyMs(60)), qPrintable(QString::number(*four.latencyP99Ms)));

  const AddressStatistics five = figures(5);
  QCOMPARE(five.requests, quint64(4));
  QCOMPARE(five.timeOuts, quint64(4));
  // With no reply there is no latency, so the percentile stays empty rather than zero.
  QVERIFY(!five.latencyP50Ms);
  // Addresses are listed in ascending order, with 6 included for its register read alone.
  QCOMPARE(recorder.statistics().addresses(), (QList<uint8_t>{3, 4, 5, 6, 9}));

  // An exception reply to the register read (function 0x83).
  auto s = DetectorModel::defaultsFor(144);
  s.address = 7;
  // Detector 7 answers a register read with exception code 2; it joins the bus after the recorder
  // exists.
  s.exceptions[RequestKind::ReadRegisters] = 2;
  l.bus.addDetector(std::make_shared<DetectorModel>(s));
  l.comm.SendReadRegisters(7);
  QCOMPARE(l.comm.ReceiveReply(), uint8_t(0));
  QCOMPARE(figures(7).exceptions, quint64(1));
  // The newest frame is the exception reply, described with the name of its code and the request
  // it refused.
  QCOMPARE(recorder.ring().at(recorder.ring().size() - 1).meaning(),
           QString("exception 2 from 7 (illegal data address) to the register read to 7"));
}

void TrafficRecorderTest::pollsPerSecond() {
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficRecorder recorder(l.comm);
  // Back to back: 5 ms lead, the answer's first byte, 150 ms of settle.
  const double cycleMs = 5 + TrafficLine::statusLatencyMs(80) + 150;
  for (int i = 0; i < 5; ++i) l.ask(3);
  const auto figures = recorder.statistics().of(3, TimeSource::current().now());
  QVERIFY2(std::abs(figures.pollsPerSecond - 1000 / cycleMs) < 1e-4,
           qPrintable(QString::number(figures.pollsPerSecond, 'f', 6)));
  // Other requests are not polls.
  l.ask(3, Frames::CmdPrimaryVersion);
  // The rate counts status requests only, so the version read leaves it unchanged.
  QVERIFY(std::abs(recorder.statistics().of(3, TimeSource::current().now()).pollsPerSecond - 1000 / cycleMs) < 1e-4);
  // A line that stopped polling drops to nothing once the window has passed.
  VirtualTime::run(LineStatistics::RateWindowMs + 1000);
  QCOMPARE(recorder.statistics().of(3, TimeSource::current().now()).pollsPerSecond, 0.0);
}

void TrafficRecorderTest::savesTheFramesAsText() {
  TrafficLine l;
  l.add(3, 144, 1203);
  TrafficRecorder recorder(l.comm);
  l.ask(3);
  l.ask(5);
  QTemporaryDir dir;
  // The heading takes the recorder's start date, so the expected text is built from the same
  // value.
  const QDateTime start = recorder.startedAtDate();
  const QString heading = TrafficText::heading(start, l.line.description(), {});
  QVERIFY(TrafficText::save(recorder.ring(), {}, dir.filePath("all.txt"), heading));
  QFile all(dir.filePath("all.txt"));
  QVERIFY(all.open(QIODevice::ReadOnly));
  // Lines end in CRLF, and the time column counts from the recorder's start with three decimals.
  // Worked: the reply is at 5 + 95.625 + 150 = 250.625, the next request 5 ms later at 255.625,
  // and its time-out 900.001 ms after that at 1155.626. The reply's hex comes from the ring
  // because its bytes are the model's.
  const QByteArray expected =
      "Traffic on simulated detector line, recorded from " + start.toString("yyyy-MM-dd HH:mm:ss").toLatin1() +
      "\r\n"
      "     time ms  dir  adr  bytes | meaning\r\n"
      "       5.000  TX     3  03 C8 09 00 20 D1 5B 05 06 04 07 0E A6 C9 | status request to 3\r\n"
      "     250.625  RX     3  " +
      Frames::toHex(recorder.ring().at(1).bytes).toLatin1() +
      " | status reply from 3: N0 Normal, QF VA-1, serial 1203\r\n"
      "     255.625  TX     5  05 C8 09 00 20 D1 5B 05 06 04 07 0E AE C1 | status request to 5\r\n"
      "    1155.626  --     5  | time-out: no reply to the status request to 5\r\n";
  const QByteArray written = all.readAll();
  // Line by line first, so that a difference shows where it is.
  QCOMPARE(QString::fromLatin1(written).split("\r\n"), QString::fromLatin1(expected).split("\r\n"));
  QCOMPARE(written, expected);

  // One address only, and a stop half way leaves no file.
  const QString only5 = dir.filePath("five.txt");
  // Only frames to or from 5, with a heading that says so.
  QVERIFY(TrafficText::save(recorder.ring(), uint8_t(5), only5, TrafficText::heading(start, "x", uint8_t(5))));
  QFile five(only5);
  QVERIFY(five.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = five.readAll().split('\n');
  QCOMPARE(lines.size(), 5);  // heading, columns, two frames, the end
  // Splitting at LF leaves each CR in place.
  QVERIFY(lines[0].endsWith(", address 5 only\r"));
  QVERIFY(lines[2].contains("| status request to 5"));
  QString error;
  // A progress callback that returns false stops the save, sets the error text and leaves no
  // partial file.
  QVERIFY(!TrafficText::save(recorder.ring(), {}, dir.filePath("stopped.txt"), heading, &error,
                             [](int, int) { return false; }));
  QCOMPARE(error, QString("stopped"));
  QVERIFY(!QFile::exists(dir.filePath("stopped.txt")));
}

void TrafficRecorderTest::saveKeepsWhatWasThereWhileTheFullRingMovesOn() {
  // A full ring drops its oldest frame for each new one, and polling goes
  // on while a long save lets events run: the file holds the frames of the
  // moment the save began, none skipped, none from later.
  TrafficRing ring(5000);
  // Frame n goes to address 1 or 2 in turn, odd n to 2, at a time of n ms.
  const auto frame = [](int n) {
    TrafficFrame f;
    f.timeNs = qint64(n) * 1000000;
    f.address = uint8_t(1 + n % 2);
    f.bytes = Frames::commandFrame(f.address, Frames::CmdStatus);
    return f;
  };
  int next = 0;
  // 6000 frames go into 5000 places, so frames 1000 to 5999 stay.
  for (; next < 6000; ++next) ring.append(frame(next));
  QCOMPARE(ring.size(), 5000);
  QTemporaryDir dir;
  // First all frames, then address 2 only, on the ring as the first save left it.
  for (const TrafficText::AddressFilter filter : {TrafficText::AddressFilter{}, TrafficText::AddressFilter{uint8_t(2)}}) {
    const QString path = dir.filePath(filter ? "two.txt" : "all.txt");
    int calls = 0;
    int written = -1;
    QVERIFY(TrafficText::save(ring, filter, path, QString(), nullptr,
                              [&](int, int) {
                                ++calls;
                                for (int i = 0; i < 300; ++i) ring.append(frame(next++));
                                return true;
                              },
                              &written));
    // At least two calls, so the ring moved on while the save was under way.
    QVERIFY(calls >= 2);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    // The file ends in a line break, which leaves an empty last piece.
    QCOMPARE(lines.takeLast(), QByteArray());
    // The first save began with frames 1000 to 5999; the second with the
    // ring as the first one left it.
    const int first = filter ? next - calls * 300 - 5000 : 1000;
    QList<QByteArray> expected;
    for (int n = first; n < first + 5000; ++n)
      if (!filter || frame(n).address == *filter) expected << TrafficText::line(frame(n)).toUtf8().chopped(1);
    QCOMPARE(lines.size(), expected.size());
    QCOMPARE(lines.first(), expected.first());
    QCOMPARE(lines.last(), expected.last());
    QCOMPARE(lines, expected);
    // written reports the number of frames written, the same as the number of lines in the file;
    // the empty heading adds no line.
    QCOMPARE(written, int(expected.size()));
  }
}

void TrafficRecorderTest::frameDumpCarriesTheMeaning() {
  TrafficLine l;
  l.add(3, 144, 1203);
  // Frame dumps are debug messages of the link's category and stay off unless enabled; the handler
  // installed next collects them.
  const_cast<QLoggingCategory&>(lcFrames()).setEnabled(QtDebugMsg, true);
  // The previous handler is kept so it can be put back at the end.
  const QtMessageHandler before = qInstallMessageHandler(keepDump);
  const QString request3 = Frames::toHex(Frames::commandFrame(3, Frames::CmdStatus));

  // Without a describer the dump is as it always was.
  l.ask(3);
  QCOMPARE(dumped.size(), 2);
  QCOMPARE(dumped[0], "TX " + request3);
  // Without a describer, the received line carries no bar and no meaning.
  QVERIFY(dumped[1].startsWith("RX 03 C8"));
  QVERIFY(!dumped[1].contains('|'));

  dumped.clear();
  // Installs the describer whose text the link's dump now appends after two spaces and a bar.
  FrameDump::install();
  QVERIFY(LinkLogging::hasFrameDescriber());
  l.ask(3);
  l.ask(5);
  FaultRule bad = FaultRule::of(FaultKind::BadCrc);
  bad.everyNth = 1;
  l.bus.faults().addRule(bad);
  l.ask(3);
  l.bus.faults().clearRules();
  l.comm.SendCommand(3, Frames::CmdPrimaryVersion);
  l.comm.ReceiveReply();
  l.line.unplug();
  l.ask(3);
  // Ten lines, two per exchange: the status to 3, the time-out at 5, the bad CRC from 3, the
  // version read, and the closed line, which dumps both its unsent request and the missing reply.
  QCOMPARE(dumped.size(), 10);
  QCOMPARE(dumped[0], "TX " + request3 + "  | status request to 3");
  QVERIFY(dumped[1].startsWith("RX 03 C8"));
  QVERIFY(dumped[1].endsWith("  | status reply from 3: N0 Normal, QF VA-1, serial 1203"));
  QCOMPARE(dumped[3], QString("RX none: time-out  | time-out: no reply to the status request to 5"));
  QVERIFY(dumped[5].startsWith("RX rejected (bad CRC) 03 C8"));
  // The rejected reply keeps its 25 bytes in the dump, and the meaning gives the same count.
  QVERIFY2(dumped[5].endsWith("  | bad CRC: 25 bytes in reply to the status request to 3"), qPrintable(dumped[5]));
  QVERIFY(dumped[7].endsWith("  | version reply from 3: P2.14 11-04-2019"));
  QCOMPARE(dumped[8], "TX (line closed, not sent) " + request3 + "  | status request to 3, not sent: line closed");
  QCOMPARE(dumped[9], QString("RX none: line closed  | line closed: the status request to 3 was not sent"));

  // Taken away, the dump is plain again.
  LinkLogging::setFrameDescriber({});
  dumped.clear();
  // The line unplugged above is plugged in and opened again before the last exchange.
  l.line.plugIn();
  l.line.open();
  l.ask(3);
  // value(0) gives an empty string rather than failing if nothing was dumped.
  QCOMPARE(dumped.value(0), "TX " + request3);
  qInstallMessageHandler(before);
}

// Installs the virtual clock before the test object, so every 0.9 s time-out and 150 ms settle
// here passes in virtual time and the asserted times are exact.
FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TrafficRecorderTest)
#include "tst_traffic_recorder.moc"
