// The gateway with its journal on a recording publisher and the virtual
// clock: events and conditions written before they are handed over, handed
// over in the journal's order once the broker is there, sent again after a
// restart until acknowledged and then never again, sequences that go on;
// the control room's acknowledgements and shelves, and those ignored.

#include "JournalDir.h"
#include "RecordingPublisher.h"
#include "alarms/Condition.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayMessages.h"
#include "tests/support/VirtualTime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace Alarms;

namespace {

const QDateTime T0(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

StatusChange change(const QString& line, int address, const QString& previous, const QString& status, int second) {
  StatusChange c;
  c.line = line;
  c.address = static_cast<uint8_t>(address);
  c.previous = previous;
  c.status = status;
  c.raw = status;
  c.description = QStringLiteral("described");
  c.sequence = 99;  // the line's own count; the journal's replaces it
  c.time = T0.addSecs(second);
  return c;
}

QJsonObject json(const QByteArray& b) { return QJsonDocument::fromJson(b).object(); }

}  // namespace

class TestGatewayJournal : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_ = std::make_unique<JournalDir>();
    pub_.reset();
  }
  void cleanup() { close(); }
  void eventsJournaledSentInOrderOnce();
  void requests_data();
  void requests();

 private:
  void open(bool allowAcks = false) {
    QString message;
    journal_ = Journal::open(dir_->filePath("journal.db"), {}, &message);
    QVERIFY2(message.isEmpty(), qPrintable(message));
    pub_ = std::make_unique<RecordingPublisher>();
    Gateway::Config config;
    config.site = QStringLiteral("p1");
    config.lines = QStringList{"L1"};
    config.allowAcks = allowAcks;
    gw_ = std::make_unique<Gateway>(config, *pub_);
    gw_->useJournal(*journal_);
  }
  void close() {
    gw_.reset();
    journal_.reset();
  }
  // The events handed to the broker: "L1/1#3" each.
  QStringList eventsSent() const {
    QStringList out;
    for (const Sent& s : pub_->sent) {
      if (!s.topic.endsWith("/event")) continue;
      out << s.topic.section('/', 2, 3) + '#' + QString::number(json(s.payload).value("sequence").toInt());
    }
    return out;
  }

  std::unique_ptr<JournalDir> dir_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<RecordingPublisher> pub_;
  std::unique_ptr<Gateway> gw_;
};

void TestGatewayJournal::eventsJournaledSentInOrderOnce() {
  open();
  // The broker is away: written, not handed over.
  gw_->onStatusChange(change("L1", 1, "", "N0", 0));
  gw_->onStatusChange(change("L1", 2, "", "N0", 1));
  gw_->onStatusChange(change("L1", 1, "N0", "W8", 2));
  gw_->onStatusChange(change("L1", 1, "W8", "A7", 3));
  QVERIFY(pub_->sent.isEmpty());
  // Killed while it waits; started again, it numbers on.
  close();
  open();
  gw_->onStatusChange(change("L1", 2, "N0", "F3", 4));
  pub_->goUp();
  QCOMPARE(eventsSent(), (QStringList{"L1/1#1", "L1/2#1", "L1/1#2", "L1/1#3", "L1/2#2"}));
  // Each is the event as the gateway words it, its sequence the journal's.
  StatusChange third = change("L1", 1, "N0", "W8", 2);
  third.sequence = 2;
  QCOMPARE(pub_->on("flamedesk/p1/L1/1/event").value(1), GatewayMessages::eventPayload(third));
  const QList<QByteArray> firstSend = pub_->on("flamedesk/p1/L1/1/event");

  // The broker acknowledges the first two; the rest die with the gateway.
  pub_->ack(1);
  pub_->ack(2);
  VirtualTime::run(1100);  // the marks are committed
  close();
  open();
  pub_->goUp();
  QCOMPARE(eventsSent(), (QStringList{"L1/1#2", "L1/1#3", "L1/2#2"}));
  // Sent again byte for byte.
  QCOMPARE(pub_->on("flamedesk/p1/L1/1/event"), firstSend.mid(1));
  const auto stats = json(pub_->on("flamedesk/p1/gateway/stats").last());
  QCOMPARE(stats.value("journal").toObject().value("pending").toInt(), 3);

  for (int id = 1; id <= pub_->lastId; ++id) pub_->ack(id);
  close();  // the marks are committed on the way out too
  open();
  pub_->goUp();
  QCOMPARE(eventsSent(), QStringList());
  gw_->onStatusChange(change("L1", 1, "A7", "N0", 9));
  QCOMPARE(eventsSent(), QStringList{"L1/1#4"});
}

void TestGatewayJournal::requests_data() {
  QTest::addColumn<bool>("allowAcks");
  QTest::addColumn<bool>("retained");
  QTest::addColumn<QString>("leaf");
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<QString>("state");  // the alarm's published state after it
  QTest::addColumn<int>("ignored");
  QTest::addColumn<QString>("stateLater");  // after the next 10 minutes

  const QByteArray ack = R"({"user":"anna","comment":"seen"})";
  QTest::newRow("ack") << true << false << "alarm/ack" << ack << "acked" << 0 << "acked";
  QTest::newRow("ack without --allow-acks") << false << false << "alarm/ack" << ack << "unacked" << 1 << "unacked";
  QTest::newRow("retained ack") << true << true << "alarm/ack" << ack << "unacked" << 1 << "unacked";
  QTest::newRow("oversized ack") << true << false << "alarm/ack"
                                 << (QByteArray(R"({"user":"anna","comment":")") + QByteArray(2000, 'x') + "\"}")
                                 << "unacked" << 1 << "unacked";
  QTest::newRow("ack naming nobody") << true << false << "alarm/ack" << QByteArray(R"({"comment":"x"})") << "unacked"
                                     << 1 << "unacked";
  QTest::newRow("ack of a normal fault changes nothing")
      << true << false << "fault/ack" << ack << "unacked" << 0 << "unacked";
  QTest::newRow("shelve for 5 minutes") << true << false << "alarm/shelve"
                                        << QByteArray(R"({"user":"bo","minutes":5,"comment":"repair"})") << "shelved"
                                        << 0 << "unacked";
}

void TestGatewayJournal::requests() {
  QFETCH(bool, allowAcks);
  QFETCH(bool, retained);
  QFETCH(QString, leaf);
  QFETCH(QByteArray, payload);
  QFETCH(QString, state);
  QFETCH(int, ignored);
  QFETCH(QString, stateLater);
  open(allowAcks);
  pub_->goUp();
  QVERIFY(pub_->subscriptions.contains(requestFilter("p1")));
  DetectorSnapshot s;
  s.line = "L1";
  s.address = 3;
  s.raw = {'A', 1};
  s.letter = "A";
  s.link = DetectorSnapshot::Link::Good;
  s.lastGood = TimeSource::current().currentDateTime().toUTC();
  gw_->onSnapshot(s);
  const QString alarm = conditionTopic("p1", "L1", 3, ConditionClass::Alarm);
  QCOMPARE(json(pub_->on(alarm).last()).value("state").toString(), QStringLiteral("unacked"));
  QVERIFY(pub_->sent.last().retain);

  emit pub_->messageReceived("flamedesk/p1/L1/3/condition/" + leaf, payload, retained);
  const QJsonObject now = json(pub_->on(alarm).last());
  QCOMPARE(now.value("state").toString(), state);
  if (state == "acked") {
    QCOMPARE(now.value("ackedBy").toString(), QStringLiteral("anna"));
    QCOMPARE(now.value("ackComment").toString(), QStringLiteral("seen"));
  }
  QCOMPARE(gw_->acksIgnored(), quint64(ignored));
  // A request never reaches a detector.
  QSignalSpy commands(gw_.get(), &Gateway::commandRequested);
  VirtualTime::run(10 * 60 * 1000);
  QCOMPARE(json(pub_->on(alarm).last()).value("state").toString(), stateLater);
  QCOMPARE(commands.count(), 0);
  // The stats (at most once a second) count what was ignored.
  QCOMPARE(json(pub_->on("flamedesk/p1/gateway/stats").last()).value("journal").toObject().value("acksIgnored").toInt(),
           ignored);
}

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(TestGatewayJournal)
#include "tst_gateway_journal.moc"
