// Why an exchange failed, as the link records it below ReceiveReply's 1/0:
// each cause made real on the simulated wire (virtual clock), with the
// tally per address and the reason in the frame dump.

#include "link/Communication.h"
#include "link/Frames.h"
#include "link/LinkLogging.h"
#include "link/SimulatedLine.h"
#include "sim/DetectorBus.h"
#include "sim/Scenario.h"
#include "tests/support/VirtualTime.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(ExchangeOutcome)

namespace {

QStringList dumped;

void captureDump(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (context.category && QByteArray(context.category) == "flamedesk.link.frames") dumped << message;
}

// The test runner switches the frame dump off in the environment, which a
// filter rule set here could not override; a category filter can.
QLoggingCategory::CategoryFilter previousFilter = nullptr;
void framesOn(QLoggingCategory* category) {
  if (previousFilter) previousFilter(category);
  if (qstrcmp(category->categoryName(), "flamedesk.link.frames") == 0) category->setEnabled(QtDebugMsg, true);
}

std::unique_ptr<DetectorBus> oneDetector() {
  QString error;
  return Scenario::parse(R"({"detectors": [{"address": 7, "family": 144}]})", &error);
}

}  // namespace

class ExchangeOutcomeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qRegisterMetaType<ExchangeResult>("ExchangeResult"); }

  void eachCauseIsNamed_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("address");
    QTest::addColumn<uint8_t>("received");
    QTest::addColumn<ExchangeOutcome>("outcome");
    QTest::addColumn<QString>("text");
    QTest::newRow("good reply") << "none" << 7 << uint8_t(1) << ExchangeOutcome::Accepted << "good reply";
    QTest::newRow("nobody at the address") << "none" << 9 << uint8_t(0) << ExchangeOutcome::TimeOut << "time-out";
    QTest::newRow("detector stays silent") << "noAnswer" << 7 << uint8_t(0) << ExchangeOutcome::TimeOut
                                           << "time-out";
    QTest::newRow("CRC spoiled") << "badCrc" << 7 << uint8_t(0) << ExchangeOutcome::BadCheck << "bad CRC";
    // A register read: the exception of function 200 would carry 200
    // again, since its high bit is set already.
    QTest::newRow("exception reply") << "exception" << 7 << uint8_t(0) << ExchangeOutcome::Exception
                                     << "exception 4";
    QTest::newRow("two babbling devices") << "flood" << 7 << uint8_t(0) << ExchangeOutcome::TooLong << "too long";
    QTest::newRow("port closed") << "closed" << 7 << uint8_t(0) << ExchangeOutcome::LineClosed << "line closed";
  }

  void eachCauseIsNamed() {
    QFETCH(QString, cause);
    QFETCH(int, address);
    QFETCH(uint8_t, received);
    QFETCH(ExchangeOutcome, outcome);
    QFETCH(QString, text);

    auto bus = oneDetector();
    if (cause == "noAnswer" || cause == "badCrc" || cause == "exception") {
      FaultRule rule = FaultRule::of(*faultKindFromName(cause));
      rule.everyNth = 1;
      bus->faults().addRule(rule);
    }
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);
    QSignalSpy finished(&comm, &Communication::exchangeFinished);

    if (cause == "flood") {
      // 2 x 200 bytes arrive together; within the 150 ms settle far more
      // than the 257 a reply can hold are waiting.
      line.injectFromFarEnd(QByteArray(200, 'x'), 0);
      line.injectFromFarEnd(QByteArray(200, 'y'), 0);
      VirtualTime::run(250);
    }
    if (cause == "closed") line.close();

    const auto previous = qInstallMessageHandler(captureDump);
    previousFilter = QLoggingCategory::installFilter(framesOn);
    dumped.clear();
    if (cause == "exception")
      comm.SendReadRegisters(uint8_t(address));
    else
      comm.SendCommand(uint8_t(address), Frames::CmdStatus);
    const auto sent = TimeSource::current().now();
    const uint8_t result = comm.ReceiveReply();
    const double tookMs = VirtualTime::msBetween(sent, TimeSource::current().now());
    QLoggingCategory::installFilter(previousFilter);
    qInstallMessageHandler(previous);

    QCOMPARE(result, received);
    QCOMPARE(comm.lastExchange().outcome, outcome);
    QCOMPARE(comm.lastExchange().text(), text);
    QCOMPARE(int(comm.lastExchange().address), address);
    QCOMPARE(comm.lastExchange().ok(), received == 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<ExchangeResult>().outcome, outcome);
    QCOMPARE(comm.exchangeCounts().count(uint8_t(address), outcome), 1u);
    QCOMPARE(comm.exchangeCounts().total(uint8_t(address)), 1u);
    if (outcome == ExchangeOutcome::TimeOut || outcome == ExchangeOutcome::LineClosed) {
      // No first byte: the wait ends just past 0.9 s.
      QCOMPARE(tookMs, 900.001);
    }
    if (outcome != ExchangeOutcome::Accepted) {
      // The dump says why, on the line that reports the exchange's end.
      const QString why = "(" + text + ")";
      bool found = false;
      for (const QString& line : dumped) found = found || line.contains(why) || line.contains(": " + text);
      QVERIFY2(found, qPrintable(dumped.join('\n')));
    }
  }

  void tallyIsKeptPerAddress() {
    auto bus = oneDetector();
    FaultRule rule = FaultRule::of(FaultKind::BadCrc);
    rule.everyNth = 3;
    bus->faults().addRule(rule);
    SimulatedLine line;
    bus->serveOn(line);
    QVERIFY(line.open());
    Communication comm(&line);
    for (int i = 0; i < 6; ++i) {
      comm.SendCommand(7, Frames::CmdStatus);
      comm.ReceiveReply();
      comm.SendCommand(8, Frames::CmdStatus);
      comm.ReceiveReply();
    }
    QCOMPARE(comm.exchangeCounts().count(7, ExchangeOutcome::Accepted), 4u);
    QCOMPARE(comm.exchangeCounts().count(7, ExchangeOutcome::BadCheck), 2u);
    QCOMPARE(comm.exchangeCounts().count(8, ExchangeOutcome::TimeOut), 6u);
    QCOMPARE(comm.exchangeCounts().total(8), 6u);
    QCOMPARE(comm.exchangeCounts().total(9), 0u);
    comm.clearExchangeCounts();
    QCOMPARE(comm.exchangeCounts().total(7), 0u);
  }
};

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(ExchangeOutcomeTest)
#include "tst_exchange_outcome.moc"
