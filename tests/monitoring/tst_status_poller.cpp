// The polling loop over the simulated wire: what reaches the wire, what the
// window is told, and how failures, commands, master and network mode,
// tuning and a lost port play out.

#include "RecordingView.h"
#include "ScriptedDetector.h"
#include "common/TextFile.h"
#include "link/CommTuning.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LineKeeper.h"
#include "link/SimulatedLine.h"
#include "monitoring/NetFile.h"
#include "monitoring/StatusPoller.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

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

  Rig() {
    params.dataDir = dir.path();
    line.open();
  }

  // Waits for n more cycles; returns their outcomes.
  QList<bool> run(int n) {
    const int start = cycles.count();
    const int budgetMs = n * 1300 + 2000;
    QElapsedTimer t;
    t.start();
    while (cycles.count() < start + n && t.elapsed() < budgetMs) cycles.wait(budgetMs - int(t.elapsed()));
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
  void titleLayout();
};

void StatusPollerTest::activationAsksOnceThenPolls() {
  Rig r;
  r.params.IdentDone = true;
  r.detector.family = 146;
  r.detector.longLayout = true;
  r.detector.statusLength = 44;
  r.view.address = "1";
  r.poller.Form_Activate();
  // The activation's own exchange is over when it returns and has set the
  // layout from its reply; no cycle has finished yet.
  QCOMPARE(r.detector.polledAddresses(), QList<int>{1});
  QVERIFY(r.params.LongStatusReply);
  QCOMPARE(r.cycles.count(), 0);
  QCOMPARE(r.run(2), (QList<bool>{true, true}));
  QCOMPARE(r.detector.polledAddresses(), (QList<int>{1, 1, 1}));
  QCOMPARE(r.view.model, QString("QF VC-1"));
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
  r.poller.PollDetector();
  r.run(1);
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
  QVERIFY(stopped.wait(2000));
  QVERIFY(!r.poller.isRunning());
  const int cyclesThen = r.cycles.count();
  const int framesThen = r.detector.frames.size();
  r.view.title = "unchanged";
  QTest::qWait(1200);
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
  QElapsedTimer t;
  t.start();
  r.poller.PollDetector();
  QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
  // Each refused cycle still waits out the reply time, so a wrong entry
  // does not spin the processor.
  QVERIFY2(t.elapsed() >= 2700, qPrintable(QString::number(t.elapsed())));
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
  QVERIFY(sent.wait(1000));  // the next status request is on its way
  uint8_t commandResult = 0;
  {
    CommandScope scope(r.comm);
    commandResult = r.comm.ReceiveReply();
    // While the command runs, the poll neither finishes nor sends.
    QTest::qWait(400);
    QCOMPARE(sent.count(), 1);
  }
  QCOMPARE(int(commandResult), 1);
  QCOMPARE(r.run(1), QList<bool>{false});  // the command took the poll's reply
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
  // than 17 x 1000 us, so the start value cuts the requests; about 1160
  // (19.7 ms) is enough. The hold starts when the send event is handled, a
  // little after the write, and on a busy machine that delay lets a smaller
  // value through now and then; the search saves whichever value worked
  // first. The detector answers late enough for the longer holds of the
  // search not to swallow its answer.
  r.detector.holdNeededUs = 5000;
  r.detector.answerDelayUs = 30000;
  r.comm.g_CharTime = 1000;
  r.tuning.start();
  r.poller.PollDetector();
  QList<bool> outcomes;
  while (outcomes.size() < 23 && !outcomes.contains(true)) outcomes << r.run(1);
  QVERIFY2(outcomes.contains(true), "the search found no working value");
  const double found = r.comm.g_CharTime;
  qInfo("found %.0f us per character after %d failed polls", found, int(outcomes.size()) - 1);
  QVERIFY2(found > 1000 && found <= 1220, qPrintable(QString::number(found)));
  QCOMPARE(r.commTune(), QString::number(found));
  QVERIFY(!r.params.TuneActive);
  QVERIFY(!r.view.tuningLabel);
}

void StatusPollerTest::lostPortRecoversWhenItReturns() {
  Rig r;
  r.params.IdentDone = true;
  LineKeeper keeper(&r.line);
  r.poller.PollDetector();
  r.run(2);
  r.line.unplug();
  QCOMPARE(r.run(3), (QList<bool>{false, false, false}));
  QCOMPARE(r.view.lamp, Colors::Red);
  QVERIFY(keeper.lost());
  QElapsedTimer back;
  r.line.plugIn();
  back.start();
  QTRY_COMPARE_WITH_TIMEOUT(r.view.lamp, Colors::Green, 3000);
  QVERIFY2(back.elapsed() < 2000, qPrintable(QString("green %1 ms after the port returned").arg(back.elapsed())));
  QVERIFY(!keeper.lost());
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

QTEST_GUILESS_MAIN(StatusPollerTest)
#include "tst_status_poller.moc"
