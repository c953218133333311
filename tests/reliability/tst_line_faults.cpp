// A noisy line under the polling loop: replies lost, corrupted, refused,
// cut short, surrounded by stray bytes, repeated, drowned by a babbling
// device, with operator commands pressed in between and the log running.
// Whatever the line does, the window shows only what a detector really
// said, the lamp follows the failure rule, the log holds one record per
// status change, and the loop neither stops nor freezes the window. On the
// virtual clock; how late a real timer gets while the line floods is
// measured on the real one in tst_line_faults_realtime.cpp.

#include "PollingRig.h"
#include "commands/VersionText.h"
#include "common/ClockTimer.h"
#include "link/RTDelay.h"
#include "tests/support/VirtualTime.h"

#include <QtTest>
#include <algorithm>

namespace {

const QHash<uint8_t, QString> Models{{1, "QF VA-3"}, {5, "QF VB-1"}, {10, "QD WC"}};

QByteArray scenario(const QByteArray& faults, bool network) {
  QByteArray detectors = R"({"address": 1, "family": "QF VA", "variant": 2, "serial": 20417,
      "primaryVersion": "VA 2.14 11/2019", "secondaryVersion": "DSP 1.07 03/2019",
      "setup": [69, 32, 0, 0, 0, 1, 0, 10],
      "status": [{"letter": "N", "number": 0, "ms": 3000}, {"letter": "W", "number": 8, "ms": 2000},
                 {"letter": "A", "number": 7, "ms": 2000}]})";
  if (network)
    detectors += R"(, {"address": 5, "family": 145, "serial": 67305985, "layout": "long", "statusLength": 42,
        "status": [{"letter": "N", "number": 0, "ms": 4000}, {"letter": "F", "number": 31, "ms": 1500}]},
      {"address": 10, "family": "QD WC", "serial": 777,
        "status": [{"letter": "X", "number": 9, "ms": 2500}, {"letter": "N", "number": 0, "ms": 2500}]})";
  return R"({"seed": 11, "detectors": [)" + detectors + R"(], "faults": )" + faults + "}";
}

// Record lines of the log: (status, serial) from their columns.
QList<QPair<QString, QString>> logRecords(const QByteArray& file) {
  QList<QPair<QString, QString>> out;
  for (const QByteArray& raw : file.split('\n')) {
    const QString line = QString::fromUtf8(raw).remove('\r');
    if (line.isEmpty() || line.startsWith(QLatin1String("Addr.")) || line.startsWith('-')) continue;
    out.append({line.mid(29, 8).trimmed(), line.mid(37).trimmed()});
  }
  return out;
}

QString pattern(const QList<bool>& outcomes) {
  QString s;
  for (bool b : outcomes) s += b ? 'T' : 'F';
  return s;
}

}  // namespace

class LineFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RTDelay::Init(); }
  void pollingThroughFaults_data();
  void pollingThroughFaults();
  void floodedLineKeepsTheWindowResponsive();
};

void LineFaultsTest::pollingThroughFaults_data() {
  QTest::addColumn<QByteArray>("faults");
  QTest::addColumn<bool>("network");
  QTest::addColumn<int>("polls");
  // Failed cycles expected at fixed places: cycle i (from 1) fails when
  // i > shift and (i - shift) is a multiple of every. 0: no fixed pattern.
  QTest::addColumn<int>("every");
  QTest::addColumn<int>("shift");
  QTest::addColumn<int>("minFailures");
  // Pressed one after the other once polling runs: bit, version,
  // secondary, setup.
  QTest::addColumn<QStringList>("commands");
  QTest::addColumn<int>("setupWindows");  // -1: any number

  QTest::newRow("replies lost at random")
      << QByteArray(R"([{"type": "noAnswer", "probability": 0.35, "requests": ["status"]}])") << false << 24 << 0 << 0
      << 4 << QStringList{"bit", "version"} << -1;
  QTest::newRow("CRC errors") << QByteArray(R"([{"type": "badCrc", "every": 4, "requests": ["status"]},
                        {"type": "badCrc", "every": 2, "requests": ["primaryVersion", "secondaryVersion"]}])")
                              << false << 18 << 4 << 0 << 4 << QStringList{"version", "version", "secondary"} << -1;
  QTest::newRow("CRC errors in bursts") << QByteArray(
                                               R"([{"type": "badCrc", "probability": 0.6, "requests": ["status"]}])")
                                        << false << 18 << 0 << 0 << 6 << QStringList{"secondary"} << -1;
  QTest::newRow("exception replies") << QByteArray(R"([{"type": "exception", "every": 3, "requests": ["status"]},
                        {"type": "exception", "every": 2, "requests": ["readRegisters", "bit"]}])")
                                     << false << 18 << 3 << 0 << 6 << QStringList{"setup", "setup", "bit"} << 1;
  QTest::newRow("truncated replies") << QByteArray(
                                            R"([{"type": "truncate", "every": 3, "keep": 12, "requests": ["status"]},
                        {"type": "truncate", "every": 2, "requests": ["readRegisters"]}])")
                                     << false << 18 << 3 << 0 << 6 << QStringList{"setup", "setup", "setup"} << 2;
  QTest::newRow("garbage inside the reply")
      << QByteArray(R"([{"type": "garbage", "every": 3, "bytes": 6, "delayMs": 90, "requests": ["status"]}])") << false
      << 24 << 3 << 0 << 8 << QStringList{"version"} << -1;
  QTest::newRow("garbage between frames")
      << QByteArray(R"([{"type": "garbage", "every": 3, "bytes": 6, "requests": ["status"]},
                        {"type": "garbage", "every": 2, "bytes": 3, "requests": ["readRegisters", "primaryVersion"]}])")
      << false << 18 << 0 << 0 << 3 << QStringList{"setup", "version", "setup"} << -1;
  QTest::newRow("a detector that answers twice")
      << QByteArray(R"([{"type": "twice", "every": 3, "requests": ["status"]},
                        {"type": "twice", "every": 1, "requests": ["bit", "readRegisters"]}])")
      << false << 18 << 3 << 0 << 6 << QStringList{"bit", "setup"} << 0;
  QTest::newRow("a detector that answers twice, late")
      << QByteArray(R"([{"type": "twice", "every": 3, "gapMs": 200, "requests": ["status"]}])") << false << 18 << 0 << 0
      << 4 << QStringList{"secondary"} << -1;
  QTest::newRow("network, one detector gone silent, replies lost")
      << QByteArray(R"([{"type": "noAnswer", "every": 1, "address": 10, "requests": ["status"]},
                        {"type": "noAnswer", "probability": 0.2, "requests": ["status"]}])")
      << true << 24 << 0 << 0 << 8 << QStringList{"version"} << -1;
}

void LineFaultsTest::pollingThroughFaults() {
  QFETCH(QByteArray, faults);
  QFETCH(bool, network);
  QFETCH(int, polls);
  QFETCH(int, every);
  QFETCH(int, shift);
  QFETCH(int, minFailures);
  QFETCH(QStringList, commands);
  QFETCH(int, setupWindows);

  PollingRig r(scenario(faults, network), Models);
  if (network) r.networkOf({1, 5, 10});
  QSignalSpy minuteTicks(&r.log.minuteTimer(), &ClockTimer::timeout);
  r.log.cmdLog_Click();
  QVERIFY(r.params.g_LogOn);
  r.poller.PollDetector();

  const QList<bool> first = r.run(polls);
  QCOMPARE(first.size(), polls);  // the loop never stalls
  const int failures = int(first.count(false));
  QVERIFY2(failures >= minFailures, qPrintable(pattern(first)));
  QVERIFY2(first.contains(true), qPrintable(pattern(first)));
  if (every > 0) {
    QList<bool> expected;
    for (int i = 1; i <= polls; ++i) expected << !(i > shift && (i - shift) % every == 0);
    QCOMPARE(pattern(first), pattern(expected));
  }

  for (const QString& command : commands) {
    if (command == "bit") r.bit.cmdBIT_Click();
    if (command == "version") r.versions.cmdVer_Click();
    if (command == "secondary") r.versions.cmdSecVer_Click();
    if (command == "setup") r.setup.cmdSetio_Click();
    QCOMPARE(r.comm.activeCommands(), 0);
    QVERIFY(r.window.mainVisible);
    QCOMPARE(r.run(3).size(), 3);
  }
  if (setupWindows >= 0) QCOMPARE(r.window.setupWindows, setupWindows);

  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
  QVERIFY(r.window.statusesShown > 0);
  // No failure of the line is reported in a message; the only box allowed
  // is the refusal of a BIT pressed while the detector is in alarm.
  for (const QString& m : r.window.messages)
    QVERIFY2(m.endsWith(QString::fromLatin1(ManualBit::AlarmText)), qPrintable(m));

  // The log: one record per status change shown (plus any minute record),
  // each naming a status and serial number that one detector really has.
  const auto records = logRecords(r.logFile());
  QCOMPARE(int(records.size()), r.window.changesShown + int(minuteTicks.count()));
  for (const auto& [status, serial] : records) {
    bool known = status == "DD" && serial.isEmpty();
    for (uint8_t a : {1, 5, 10})
      if (const DetectorTruth* t = r.window.truthFor(a))
        known = known || (t->statuses.contains(status) && serial == QString::number(qulonglong(t->serialNo)));
    QVERIFY2(known, qPrintable(status + " " + serial));
  }
}

void LineFaultsTest::floodedLineKeepsTheWindowResponsive() {
  PollingRig r(scenario("[]", false), Models);
  r.log.cmdLog_Click();
  r.poller.PollDetector();
  QCOMPARE(r.run(6), (QList<bool>{true, true, true, true, true, true}));

  // A 10 ms timer stands for the window's input: how late does it get? On
  // the virtual clock only a step that blocks on purpose makes it late.
  ClockTimer tick;
  tick.setInterval(10);
  double worstLateMs = 0;
  int ticks = 0;
  TimeSource::TimePoint due{};
  QObject::connect(&tick, &ClockTimer::timeout, &tick, [&] {
    worstLateMs = std::max(worstLateMs, VirtualTime::msBetween(due, TimeSource::current().now()));
    due = tick.deadline();
    ++ticks;
  });

  // Another device on the line talks without pause: every request sets off
  // 1200 bytes (1.25 s of wire), far more than fits between two polls.
  FaultRule babble = FaultRule::of(FaultKind::Babble);
  babble.everyNth = 1;
  babble.byteCount = 1200;
  r.bus->faults().addRule(babble);
  const int shownBefore = r.window.statusesShown;
  tick.start();
  due = tick.deadline();
  const QList<bool> flooded = r.run(16);
  // A command pressed in the middle of it has nothing to show.
  r.versions.cmdSecVer_Click();
  const QList<bool> floodedAfterCommand = r.run(4);
  tick.stop();
  r.bus->faults().clearRules();

  qInfo("flooded line: %d cycles, worst lateness of a 10 ms timer tick %.3f ms over %d ticks",
        int(flooded.size() + floodedAfterCommand.size()), worstLateMs, ticks);
  QCOMPARE(flooded.size(), 16);
  QCOMPARE(floodedAfterCommand.size(), 4);
  QVERIFY2(flooded.count(true) <= 1, qPrintable(pattern(flooded)));
  QCOMPARE(floodedAfterCommand, (QList<bool>{false, false, false, false}));
  QCOMPARE(r.window.lamp, Colors::Red);
  QCOMPARE(r.window.versionText, QString::fromLatin1(VersionText::NoReply));
  QVERIFY(ticks > 100);
  // Nothing the flood sets off blocks the loop longer than the steps that
  // block on purpose: the 5 ms lead and the RTS hold right after it.
  const double blockingMs = (Communication::LeadUs + r.comm.holdTimeUs()) / 1000.0;
  QVERIFY2(worstLateMs <= blockingMs, qPrintable(QString::number(worstLateMs)));

  // Once the device is quiet the detector is read again.
  // The flood's last 1200 bytes take 1.25 s to pass.
  const QList<bool> after = r.run(12, 6000);
  QVERIFY2(after.mid(after.size() - 3) == (QList<bool>{true, true, true}), qPrintable(pattern(after)));
  QCOMPARE(r.window.lamp, Colors::Green);
  QVERIFY(r.window.statusesShown > shownBefore);
  QVERIFY2(r.window.wrong.isEmpty(), qPrintable(r.window.wrong.join('\n')));
  QVERIFY(r.window.messages.isEmpty());
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(LineFaultsTest)
#include "tst_line_faults.moc"
