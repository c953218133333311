// The polling loop over the simulated wire: what reaches the wire, what the
// window is told, and how failures, commands, master and network mode,
// tuning and a lost port play out. On the virtual clock every cycle lasts
// exactly as long as its waits: 5 ms lead, then the first byte or 0.9 s +
// 1 us, then 150 ms, and the next cycle at once.

#include "RecordingView.h"
#include "ScriptedDetector.h"
#include "common/TextFile.h"
#include "link/CommTuning.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LineKeeper.h"
#include "link/LineSettings.h"
#include "link/SimulatedLine.h"
#include "monitoring/NetFile.h"
#include "monitoring/StatusPoller.h"

#include "tests/support/VirtualTime.h"

#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>

using namespace std::chrono;
using TimePoint = TimeSource::TimePoint;

namespace {

TimePoint now() { return TimeSource::current().now(); }
// Nanoseconds, so that a byte's 1041667 ns on the wire compares exactly.
qint64 nsBetween(TimePoint from, TimePoint to) { return duration_cast<nanoseconds>(to - from).count(); }
qint64 ns(nanoseconds d) { return d.count(); }
constexpr auto ByteTime = SimulatedLine::ByteTime;
constexpr auto Lead = microseconds(Communication::LeadUs);
constexpr auto Settle = milliseconds(Communication::SettleMs);
constexpr auto TimeOut = milliseconds(Communication::FirstByteTimeoutMs) + microseconds(1);

struct Rig {
  QTemporaryDir dir;
  ScriptedDetector detector;
  SimulatedLine line{&detector};
  Communication comm{&line};
  Parameters params;
  CommTuning tuning{params, comm};
  RecordingView view;
  StatusPoller poller{params, comm, tuning, view};
  QSignalSpy cycles{&poller, &StatusPoller::cycleFinished};
  QList<TimePoint> finishedAt;  // when each cycle ended
  QList<TimePoint> readAt;      // when each reply was read

  Rig() {
    params.dataDir = dir.path();
    line.open();
    // A wait looks at its condition again when one of these happened, so it
    // ends at that very moment.
    const auto wake = [] { EventWait::wakeAll(); };
    QObject::connect(&poller, &StatusPoller::cycleFinished, &poller, [this, wake] {
      finishedAt << now();
      wake();
    });
    QObject::connect(&poller, &StatusPoller::stopped, &poller, wake);
    QObject::connect(&comm, &Communication::frameSent, &comm, wake);
    QObject::connect(&comm, &Communication::replyCollected, &comm, [this] { readAt << now(); });
  }

  // Lets the loop run for n more cycles (on virtual time); returns their
  // outcomes.
  QList<bool> run(int n) {
    const int start = cycles.count();
    EventWait::forMs(n * 1300 + 2000, [&] { return cycles.count() >= start + n; });
    QList<bool> out;
    for (int i = start; i < cycles.count() && i < start + n; ++i) out << cycles.at(i).at(0).toBool();
    return out;
  }

  QString commTune() const {
    const auto lines = TextFile::readLines(params.filePath(DataFiles::CommTune));
    return lines ? lines->join('|') : QStringLiteral("<missing>");
  }
};

}  // namespace

class StatusPollerTest : public QObject {
  Q_OBJECT

 private slots:
  void activationAsksOnceThenPolls();
  void cycleTimesAreExact_data();
  void cycleTimesAreExact();
  void nestedActivationHoldsThePollUntilTheOuterOneEnds_data();
  void nestedActivationHoldsThePollUntilTheOuterOneEnds();
  void answeringDetectorFillsTheWindow();
  void firstContactReadsVersionOnce();
  void removedDetectorShowsDisconnectionFromThirdFailure();
  void masterModePollsZeroAndFollowsDetector();
  void networkModePollsTheRingOnTheWire();
  void emptyAddressBoxStopsPolling();
  void shortValidReplyIsAFailedCycle();
  void addressAboveByteSendsNothing();
  void statusChangesAskForLogRecords();
  void commandTakesTheReplyAndPollingResumes();
  void tuningGivesUpAfterTwentyThreeFailures();
  void tuningWrapsAboveCeiling();
  void tuningSavesTheFirstWorkingValue();
  void tuningFindsHoldForSlowConverter();
  void lostPortRecoversWhenItReturns();
  void fastReplyEnd_data();
  void fastReplyEnd();
  void titleLayout();
  void titleFollowsTheClock();
};

void StatusPollerTest::activationAsksOnceThenPolls() {
  Rig r;
  r.params.IdentDone = true;
  r.detector.family = 146;
  r.detector.longLayout = true;
  r.detector.statusLength = 44;
  r.view.address = "1";
  const auto start = now();
  r.poller.Form_Activate();
  // The activation's own exchange is over when it returns and has set the
  // layout from its reply; no cycle has finished yet.
  QCOMPARE(r.detector.polledAddresses(), QList<int>{1});
  QVERIFY(r.params.LongStatusReply);
  QCOMPARE(r.cycles.count(), 0);
  const auto exchange = Lead + ByteTime * 15 + microseconds(r.detector.answerDelayUs) + Settle;
  QCOMPARE(nsBetween(start, now()), ns(exchange));
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QCOMPARE(r.detector.polledAddresses(), (QList<int>{1, 1, 1}));
  QCOMPARE(r.view.model, QString("QF VC-1"));
  // Polling started as soon as the activation's exchange was over.
  QCOMPARE(nsBetween(start, r.finishedAt[0]), ns(2 * exchange));
  QCOMPARE(nsBetween(start, r.finishedAt[1]), ns(3 * exchange));
}

void StatusPollerTest::cycleTimesAreExact_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<bool>("silent");
  QTest::addColumn<int>("statusLength");
  QTest::addColumn<bool>("success");
  QTest::newRow("answered: 5 ms lead, 14 + 1 bytes and 20 ms to the first byte, 150 ms settle")
      << "1" << false << 20 << true;
  QTest::newRow("long reply, same cycle: the settle does not grow with the reply") << "1" << false << 44 << true;
  QTest::newRow("short valid reply: the full cycle, then a failure") << "1" << false << 11 << false;
  QTest::newRow("no answer: 5 ms lead, 0.9 s + 1 us") << "1" << true << 20 << false;
  QTest::newRow("address that is no byte: 0.9 s + 1 us, nothing sent") << "300" << false << 20 << false;
}

void StatusPollerTest::cycleTimesAreExact() {
  QFETCH(QString, address);
  QFETCH(bool, silent);
  QFETCH(int, statusLength);
  QFETCH(bool, success);
  Rig r;
  r.params.IdentDone = true;
  r.view.address = address;
  r.detector.silent = silent;
  r.detector.statusLength = statusLength;
  const bool sends = address == "1";
  const bool answered = sends && !silent;
  r.line.clearHistory();
  const auto start = now();
  r.poller.PollDetector();
  QCOMPARE(r.run(4), (QList<bool>(4, success)));
  QCOMPARE(r.finishedAt.size(), 4);

  const auto cycle = !sends ? nanoseconds(TimeOut)
                            : (answered ? Lead + ByteTime * 15 + microseconds(r.detector.answerDelayUs) + Settle
                                        : Lead + TimeOut);
  const auto& edges = r.line.rtsEdges();
  const auto& sent = r.line.transmissions();
  QCOMPARE(int(sent.size()), sends ? 4 : 0);
  // clearHistory() left the resting state; then RTS up and down per frame.
  QCOMPARE(int(edges.size()), 1 + 2 * int(sent.size()));
  for (int i = 0; i < 4; ++i) {
    // Each cycle begins the moment the one before ended.
    const auto began = i == 0 ? start : r.finishedAt[i - 1];
    QCOMPARE(nsBetween(began, r.finishedAt[i]), ns(cycle));
    if (!sends) continue;
    QVERIFY(edges[1 + 2 * i].on);
    QCOMPARE(edges[1 + 2 * i].at, began);
    QCOMPARE(nsBetween(began, sent[i].written), ns(Lead));
    if (answered) {
      // The reply is read 150 ms after its first byte, and the cycle ends
      // with that read.
      const auto firstByte = sent[i].lastEnd + microseconds(r.detector.answerDelayUs) + ByteTime;
      QCOMPARE(nsBetween(firstByte, r.readAt[i]), ns(Settle));
      QCOMPARE(r.readAt[i], r.finishedAt[i]);
    } else {
      // "More than 0.9 s" after the request went out.
      QCOMPARE(nsBetween(sent[i].written, r.finishedAt[i]), ns(TimeOut));
    }
  }
  QCOMPARE(r.readAt.size(), answered ? 4 : 0);
}

void StatusPollerTest::nestedActivationHoldsThePollUntilTheOuterOneEnds_data() {
  QTest::addColumn<int>("innerAtMs");
  QTest::newRow("second activation 100 ms into the first one's wait") << 100;
  QTest::newRow("second activation 800 ms in: its exchange outlasts the first one's time-out") << 800;
}

void StatusPollerTest::nestedActivationHoldsThePollUntilTheOuterOneEnds() {
  // The window is activated while its first activation still waits for its
  // reply (hidden and shown again, or activated from a timer that fires in
  // that wait). The second activation's exchange ends first; until the first
  // one's has ended too, the polling loop must not move: a poll request now
  // would go out in the middle of the first activation's receive.
  QFETCH(int, innerAtMs);
  Rig r;
  r.params.IdentDone = true;
  r.view.address = "1";
  r.detector.silent = true;  // the first request finds no answer
  const auto start = now();
  TimePoint innerReturned{};
  int framesWhenInnerReturned = -1;
  ClockTimer::singleShot(innerAtMs, &r.poller, [&] {
    r.detector.silent = false;
    r.poller.Form_Activate();
    innerReturned = now();
    framesWhenInnerReturned = int(r.line.transmissions().size());
  });
  r.poller.Form_Activate();
  const auto outerReturned = now();

  const auto& sent = r.line.transmissions();
  QCOMPARE(framesWhenInnerReturned, 2);
  // Nothing went out between the second activation's end and the first's.
  QCOMPARE(int(sent.size()), 2);
  QCOMPARE(r.cycles.count(), 0);
  QCOMPARE(nsBetween(start, sent[0].written), ns(Lead));
  QCOMPARE(nsBetween(start, sent[1].written), ns(milliseconds(innerAtMs) + Lead));
  // The second activation: its answer's first byte, then the settle.
  const auto innerExchange = Lead + ByteTime * 15 + microseconds(r.detector.answerDelayUs) + Settle;
  QCOMPARE(nsBetween(start, innerReturned), ns(milliseconds(innerAtMs) + innerExchange));
  // The first one saw that byte too, but only once the second had returned;
  // then it settled for its own 150 ms.
  QCOMPARE(nsBetween(innerReturned, outerReturned), ns(Settle));

  // Polling starts when the first activation is over, and only then.
  QCOMPARE(r.run(1), QList<bool>{true});
  QCOMPARE(int(sent.size()), 3);
  QCOMPARE(nsBetween(outerReturned, sent[2].written), ns(Lead));
  QCOMPARE(nsBetween(outerReturned, r.finishedAt[0]), ns(innerExchange));
  QCOMPARE(r.detector.polledAddresses(), (QList<int>{1, 1, 1}));
}

void StatusPollerTest::answeringDetectorFillsTheWindow() {
  Rig r;
  r.detector.serial = 4321;
  r.detector.variant = 2;
  r.poller.PollDetector();
  const auto outcomes = r.run(3);
  QCOMPARE(outcomes, (QList<bool>{true, true, true}));
  QCOMPARE(r.view.lamp, Colors::Green);
  QCOMPARE(r.view.linkText, QString("Good"));
  QCOMPARE(r.view.letter, QString("N"));
  QCOMPARE(r.view.number, QString("0"));
  QCOMPARE(r.view.description, QString("Normal"));
  QCOMPARE(r.view.serial, QString("4321"));
  QCOMPARE(r.view.model, QString("QF VA-3"));
  QVERIFY(r.view.title.startsWith("Vigilis QF Series - D58301Gb" + QString(22, ' ')));
  QCOMPARE(int(r.params.FailCount[1]), 0);
}

void StatusPollerTest::firstContactReadsVersionOnce() {
  Rig r;
  const auto start = now();
  r.poller.PollDetector();
  r.run(1);
  // The read is part of the first cycle: its receive of anything pending
  // waits out 0.9 s + 1 us, then three version exchanges follow.
  const auto exchange = Lead + ByteTime * 15 + microseconds(r.detector.answerDelayUs) + Settle;
  QCOMPARE(nsBetween(start, r.finishedAt[0]), ns(exchange + TimeOut + 3 * exchange));
  QCOMPARE(r.view.clears, 1);
  QCOMPARE(r.detector.countCommands(Frames::CmdPrimaryVersion), 3);
  QVERIFY(r.params.IdentDone);
  // The labels were emptied after the first reply was shown ...
  QCOMPARE(r.view.events.mid(0, 3), (QStringList{"status N0", "good", "clear"}));
  r.run(3);
  // ... and are filled again by the next cycles, without another read.
  QCOMPARE(r.view.clears, 1);
  QCOMPARE(r.detector.countCommands(Frames::CmdPrimaryVersion), 3);
  QCOMPARE(r.view.letter, QString("N"));
}

void StatusPollerTest::removedDetectorShowsDisconnectionFromThirdFailure() {
  Rig r;
  r.params.IdentDone = true;
  r.poller.PollDetector();
  r.run(1);
  r.detector.silent = true;
  for (int failure = 1; failure <= 2; ++failure) {
    QCOMPARE(r.run(1), QList<bool>{false});
    QCOMPARE(r.view.lamp, Colors::Green);
    QCOMPARE(r.view.linkText, QString("Good"));
    QCOMPARE(r.view.letter, QString("N"));
  }
  QCOMPARE(r.run(1), QList<bool>{false});
  QCOMPARE(r.view.lamp, Colors::Red);
  QCOMPARE(r.view.linkText, QString("Bad"));
  QCOMPARE(r.view.letter, QString("D"));
  QCOMPARE(r.view.number, QString("D"));
  QCOMPARE(r.view.description, QString("Disconnection"));
  QCOMPARE(r.view.serial, QString());
  QCOMPARE(r.view.model, QString());
  QCOMPARE(r.view.disconnections, 1);
  r.run(1);
  QCOMPARE(r.view.disconnections, 2);
  QCOMPARE(int(r.params.FailCount[1]), 4);
  r.detector.silent = false;
  QCOMPARE(r.run(1), QList<bool>{true});
  QCOMPARE(r.view.lamp, Colors::Green);
  QCOMPARE(int(r.params.FailCount[1]), 0);
}

void StatusPollerTest::masterModePollsZeroAndFollowsDetector() {
  Rig r;
  r.params.IdentDone = true;
  r.detector.address = 17;
  r.params.MasterMode = true;
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>{true, true, true}));
  QCOMPARE(r.detector.polledAddresses(), (QList<int>{0, 0, 0}));
  QCOMPARE(r.view.address, QString("17"));

  r.detector.frames.clear();
  r.params.MasterMode = false;
  r.poller.PollDetector();
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QCOMPARE(r.detector.polledAddresses(), (QList<int>{17, 17}));
  QCOMPARE(int(r.params.DetAddr), 17);
}

void StatusPollerTest::networkModePollsTheRingOnTheWire() {
  Rig r;
  r.params.IdentDone = true;
  r.detector.anyAddress = true;
  QStringList lines = NetFile::defaultLines();
  lines[0] = "1";
  for (int index : {4, 9, 20}) lines[1 + index] = "1";
  QVERIFY(TextFile::writeLines(r.params.filePath(DataFiles::NetFile), lines));
  r.poller.PollDetector();
  r.run(6);
  QCOMPARE(r.detector.polledAddresses(), (QList<int>{10, 21, 5, 10, 21, 5}));
  QCOMPARE(r.view.address, QString("1"));
}

void StatusPollerTest::emptyAddressBoxStopsPolling() {
  Rig r;
  r.params.IdentDone = true;
  QSignalSpy stopped(&r.poller, &StatusPoller::stopped);
  r.poller.PollDetector();
  r.run(2);
  r.view.address.clear();
  // The cycle running when the box was emptied ends as usual; the next one
  // finds the box empty and stops at once.
  VTRY_VERIFY_WITH_TIMEOUT(!r.poller.isRunning(), 2000);
  QCOMPARE(now(), r.finishedAt.last());
  QCOMPARE(stopped.count(), 1);
  const int cyclesThen = r.cycles.count();
  const int framesThen = r.detector.frames.size();
  r.view.title = "unchanged";
  VirtualTime::run(1200);
  QCOMPARE(r.cycles.count(), cyclesThen);
  QCOMPARE(r.detector.frames.size(), framesThen);
  QCOMPARE(r.view.title, QString("unchanged"));
}

void StatusPollerTest::shortValidReplyIsAFailedCycle() {
  Rig r;
  r.params.IdentDone = true;
  r.detector.statusLength = 11;
  r.poller.PollDetector();
  QCOMPARE(r.run(1), QList<bool>{false});
  QCOMPARE(r.comm.RxCount, int16_t(11));
  QVERIFY(r.view.lamp != Colors::Green);
  QCOMPARE(r.view.letter, QString("D"));
}

void StatusPollerTest::addressAboveByteSendsNothing() {
  Rig r;
  r.params.IdentDone = true;
  r.view.address = "300";
  const auto start = now();
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
  // Each refused cycle still waits out the reply time, so a wrong entry
  // does not spin the processor: 0.9 s + 1 us each, back to back.
  QCOMPARE(r.finishedAt.size(), 3);
  QCOMPARE(nsBetween(start, r.finishedAt[0]), ns(TimeOut));
  QCOMPARE(nsBetween(r.finishedAt[0], r.finishedAt[1]), ns(TimeOut));
  QCOMPARE(nsBetween(r.finishedAt[1], r.finishedAt[2]), ns(TimeOut));
  QCOMPARE(r.line.transmissions().size(), size_t(0));
  QCOMPARE(r.view.lamp, Colors::Red);
}

void StatusPollerTest::statusChangesAskForLogRecords() {
  Rig r;
  r.params.IdentDone = true;
  QSignalSpy records(&r.poller, &StatusPoller::logRecordDue);
  r.poller.PollDetector();
  r.run(2);
  QCOMPARE(records.count(), 1);  // from nothing to N0, once
  r.detector.letter = 'A';
  r.run(2);
  QCOMPARE(records.count(), 2);
  r.detector.number = 7;
  r.run(1);
  QCOMPARE(records.count(), 3);  // the number alone changed
  r.detector.letter = '#';
  r.run(2);
  QCOMPARE(records.count(), 3);  // not a letter: remembered, not logged
  QCOMPARE(int(r.params.LastStatus[0]), int('#'));
  QCOMPARE(int(r.params.LastStatus[1]), 7);
  r.detector.letter = 'N';
  r.run(1);
  QCOMPARE(records.count(), 4);
}

void StatusPollerTest::commandTakesTheReplyAndPollingResumes() {
  Rig r;
  r.params.IdentDone = true;
  r.poller.PollDetector();
  r.run(2);
  QSignalSpy sent(&r.comm, &Communication::frameSent);
  VTRY_VERIFY_WITH_TIMEOUT(sent.count() == 1, 1000);  // the next status request is on its way
  const auto pollSent = r.line.transmissions().back().written;
  uint8_t commandResult = 0;
  {
    CommandScope scope(r.comm);
    commandResult = r.comm.ReceiveReply();
    // While the command runs, the poll neither finishes nor sends.
    VirtualTime::run(400);
    QCOMPARE(sent.count(), 1);
  }
  QCOMPARE(int(commandResult), 1);
  QCOMPARE(r.run(1), QList<bool>{false});  // the command took the poll's reply
  // The poll's receive went on from its own start: it failed at its time-out.
  QCOMPARE(nsBetween(pollSent, r.finishedAt.last()), ns(TimeOut));
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QCOMPARE(r.view.lamp, Colors::Green);
}

void StatusPollerTest::tuningGivesUpAfterTwentyThreeFailures() {
  Rig r;
  r.params.IdentDone = true;
  QVERIFY(TextFile::writeLines(r.params.filePath(DataFiles::CommTune), {"1000"}));
  r.detector.silent = true;
  r.tuning.start();
  r.view.tuningLabel = true;
  r.poller.PollDetector();
  r.run(22);
  QVERIFY(r.params.TuneActive);
  QVERIFY(r.view.tuningLabel);
  r.run(1);
  QCOMPARE(r.comm.g_CharTime, 1230.0);
  QVERIFY(!r.params.TuneActive);
  QVERIFY(!r.view.tuningLabel);
  QCOMPARE(r.commTune(), QString("1000"));
  r.run(1);
  QCOMPARE(r.comm.g_CharTime, 1230.0);  // the search is over
}

void StatusPollerTest::tuningWrapsAboveCeiling() {
  Rig r;
  r.params.IdentDone = true;
  r.detector.silent = true;
  r.comm.g_CharTime = 24995;
  r.tuning.start();
  r.poller.PollDetector();
  r.run(1);
  QCOMPARE(r.comm.g_CharTime, 1000.0);
  r.run(1);
  QCOMPARE(r.comm.g_CharTime, 1010.0);
}

void StatusPollerTest::tuningSavesTheFirstWorkingValue() {
  Rig r;
  r.params.IdentDone = true;
  r.detector.silent = true;
  r.comm.g_CharTime = 1000;
  r.tuning.start();
  r.poller.PollDetector();
  r.run(5);
  r.detector.silent = false;
  QCOMPARE(r.run(1), QList<bool>{true});
  QCOMPARE(r.commTune(), QString("1050"));
  QVERIFY(!r.params.TuneActive);
  QVERIFY(!r.view.tuningLabel);
  // Later successes write nothing.
  QVERIFY(TextFile::writeLines(r.params.filePath(DataFiles::CommTune), {"777"}));
  r.run(1);
  QCOMPARE(r.commTune(), QString("777"));
}

void StatusPollerTest::tuningFindsHoldForSlowConverter() {
  Rig r;
  r.params.IdentDone = true;
  // The converter needs RTS 5 ms past the last byte: 14.6 ms + 5 ms is more
  // than 17 x 1000 us, so the start value cuts the requests. The detector
  // answers late enough for the longer holds of the search not to swallow
  // its answer.
  r.detector.holdNeededUs = 5000;
  r.detector.answerDelayUs = 30000;
  r.comm.g_CharTime = 1000;
  r.tuning.start();
  r.poller.PollDetector();
  QList<bool> outcomes;
  while (outcomes.size() < 23 && !outcomes.contains(true)) outcomes << r.run(1);
  QVERIFY2(outcomes.contains(true), "the search found no working value");
  // The hold runs from the send event, which comes as the bytes are taken:
  // 14 bytes (14.583338 ms) and 5 ms need 19.583338 ms, 17 x 1152 us. The
  // search goes up by 10 from 1000, so 1160 (19.72 ms) is the first that
  // works, after 16 failed polls; 1150 (19.55 ms) still cuts the last byte.
  QCOMPARE(r.comm.g_CharTime, 1160.0);
  QCOMPARE(int(outcomes.size()), 17);
  QCOMPARE(r.commTune(), QString("1160"));
  QVERIFY(!r.params.TuneActive);
  QVERIFY(!r.view.tuningLabel);
}

void StatusPollerTest::lostPortRecoversWhenItReturns() {
  Rig r;
  r.params.IdentDone = true;
  LineKeeper keeper(&r.line);
  r.poller.PollDetector();
  r.run(2);
  TimePoint restoredAt{};
  QObject::connect(&keeper, &LineKeeper::lineRestored, &keeper, [&] { restoredAt = now(); });
  const auto lostAt = now();
  r.line.unplug();
  QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
  QCOMPARE(r.view.lamp, Colors::Red);
  QVERIFY(keeper.lost());
  const auto pluggedAt = now();
  r.line.plugIn();
  VTRY_VERIFY_WITH_TIMEOUT(r.view.lamp == Colors::Green, 3000);
  QCOMPARE(r.cycles.last().at(0).toBool(), true);
  QVERIFY(!keeper.lost());
  // The keeper reopened the port on its once-a-second retry after the loss,
  // the first one after the port came back ...
  const qint64 sinceLoss = nsBetween(lostAt, restoredAt);
  QCOMPARE(sinceLoss % ns(milliseconds(LineKeeper::RetryMs)), qint64(0));
  QVERIFY(restoredAt > pluggedAt);
  QVERIFY(nsBetween(pluggedAt, restoredAt) <= ns(milliseconds(LineKeeper::RetryMs)));
  // ... the cycle that could not send ended right then, and the next one was
  // answered: green within one exchange of the port's return.
  const auto exchange = Lead + ByteTime * 15 + microseconds(r.detector.answerDelayUs) + Settle;
  QCOMPARE(r.finishedAt[r.finishedAt.size() - 2], restoredAt);
  QCOMPARE(nsBetween(restoredAt, r.finishedAt.last()), ns(exchange));
}

void StatusPollerTest::fastReplyEnd_data() {
  QTest::addColumn<int>("direction");
  QTest::addColumn<int>("pauseAfter");
  QTest::addColumn<int>("pauseUs");
  QTest::addColumn<bool>("success");
  const int program = int(LineSettings::Direction::Program);
  const int converter = int(LineSettings::Direction::Converter);
  QTest::newRow("program: 5 ms lead, read 3.5 + 1 characters after the last byte") << program << 0 << 0 << true;
  QTest::newRow("automatic converter: no lead") << converter << 0 << 0 << true;
  QTest::newRow("reply paused 15 ms in the middle: read whole") << program << 9 << 15000 << true;
  QTest::newRow("pause longer than the USB silence: cut, a failed cycle") << converter << 9 << 25000 << false;
}

void StatusPollerTest::fastReplyEnd() {
  QFETCH(int, direction);
  QFETCH(int, pauseAfter);
  QFETCH(int, pauseUs);
  QFETCH(bool, success);
  Rig r;
  LineSettings settings;
  settings.replyEnd = LineSettings::ReplyEnd::Fast;
  settings.direction = LineSettings::Direction(direction);
  r.line.setAutomaticConverter(settings.direction == LineSettings::Direction::Converter);
  r.comm.setLineSettings(settings);
  r.params.IdentDone = true;
  r.detector.serial = 4321;
  r.detector.pauseAfter = pauseAfter;
  r.detector.pauseUs = pauseUs;
  r.view.address = "1";
  r.line.clearHistory();
  const auto start = now();
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>(3, success)));
  const auto lead = settings.direction == LineSettings::Direction::Program ? nanoseconds(Lead) : nanoseconds(0);
  const auto& sent = r.line.transmissions();
  QCOMPARE(int(sent.size()), 3);
  const int length = r.detector.statusLength;
  for (int i = 0; i < 3; ++i) {
    const auto began = i == 0 ? start : r.finishedAt[i - 1];
    QCOMPARE(nsBetween(began, sent[i].written), ns(lead));
    // The reply's last byte came, and 3.5 characters of silence (and the
    // one character a byte started in them would take) ended it; a cut
    // reply ends the USB silence after its last byte.
    const auto lastByte = success ? sent[i].lastEnd + microseconds(r.detector.lastPieceDelayUs()) +
                                        ByteTime * (length - pauseAfter)
                                  : sent[i].lastEnd + microseconds(r.detector.answerDelayUs) + ByteTime * pauseAfter;
    const auto silence = success ? nanoseconds(Frames::FrameEndSilence)
                                 : nanoseconds(milliseconds(LineSettings::DefaultUsbSilenceMs));
    QCOMPARE(nsBetween(lastByte, r.readAt[i]), ns(silence + Frames::CharTime));
    QCOMPARE(r.readAt[i], r.finishedAt[i]);
  }
  if (success) {
    QCOMPARE(r.view.linkText, QString("Good"));
    QCOMPARE(r.view.serial, QString("4321"));
    QCOMPARE(int(r.params.FailCount[1]), 0);
    // With no lead and no hold, polls follow each other as fast as the
    // wire allows: the request, the answer, the end of the reply.
    if (pauseAfter == 0)
      QCOMPARE(nsBetween(start, r.finishedAt[0]),
               ns(lead + ByteTime * (Frames::CommandFrameLength + length) + microseconds(r.detector.answerDelayUs) +
                  Frames::FrameEndSilence + Frames::CharTime));
  } else {
    QCOMPARE(int(r.params.FailCount[1]), 3);
  }
}

void StatusPollerTest::titleLayout() {
  const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
  const QString title = StatusPoller::titleFor(when);
  const QLocale locale = QLocale::system();
  const QString date = locale.toString(when.date(), QLocale::ShortFormat);
  QCOMPARE(title.left(28 + 22 + date.size() + 6),
           QString("Vigilis QF Series - D58301Gb") + QString(22, ' ') + date + QString(6, ' '));
  QVERIFY2(title.contains("07"), qPrintable(title));  // the seconds are shown
}

void StatusPollerTest::titleFollowsTheClock() {
  // The title is formatted once per second shown; every cycle must still
  // show its own second and its own date.
  Rig r;
  auto* clock = dynamic_cast<VirtualClock*>(&TimeSource::current());
  QVERIFY(clock);
  QStringList shown, due;
  QObject::connect(&r.poller, &StatusPoller::cycleFinished, &r.poller, [&] {
    shown << r.view.title;
    due << StatusPoller::titleFor(TimeSource::current().currentDateTime());
  });
  r.poller.PollDetector();
  QCOMPARE(r.run(12).size(), 12);
  QCOMPARE(shown, due);
  // Cycles of about a quarter of a second: several share a second, and the
  // seconds move on.
  QVERIFY2(QSet<QString>(shown.begin(), shown.end()).size() >= 2, qPrintable(shown.join('\n')));
  QVERIFY(QSet<QString>(shown.begin(), shown.end()).size() < shown.size());

  // The same second of the next day: the same time, another date.
  const auto cycle = r.finishedAt.last() - r.finishedAt.at(r.finishedAt.size() - 2);
  const auto sinceLast = now() - r.finishedAt.last();
  clock->advance(std::chrono::hours(24) - cycle - sinceLast);
  shown.clear();
  due.clear();
  QCOMPARE(r.run(1).size(), 1);
  QCOMPARE(r.finishedAt.last() - r.finishedAt.at(r.finishedAt.size() - 2), std::chrono::nanoseconds(std::chrono::hours(24)));
  QCOMPARE(shown, due);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(StatusPollerTest)
#include "tst_status_poller.moc"
