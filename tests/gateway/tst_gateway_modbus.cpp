// The real gateway serving Modbus TCP on loopback, its lines simulated
// in-process, read by clients nobody here wrote: mbpoll and pymodbus. The
// values are the simulator's detectors; unit N is the N-th line; every row
// of the printed map is served; writes and unknown units get their
// exceptions; broken frames cost only their own connection and are
// counted; the connection bound, the allowed networks and the idle
// time-out hold.
#include "BrokerRig.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace BrokerRig;

namespace {

// Line A: a QF VA-3 that stays in warning W8 and a QF VD in the long
// layout with a 17-bit serial. Line B: the built-in QF VA-1 at address 1.
const QByteArray Scenario = R"({ "detectors": [
  { "address": 1, "family": "VA", "variant": 2, "serial": 1201, "status": [ {"letter":"W","number":8,"ms":600000} ] },
  { "address": 2, "family": "VD", "serial": 70000, "layout": "long", "statusLength": 44 } ] })";

const QString Python = QStringLiteral("/usr/bin/python3");
const QString Client = QStringLiteral(FLAMEDESK_SOURCE_DIR "/tests/gateway/modbus_client.py");

QByteArray request(int unit, int function, int start, int count, int protocol = 0, int length = 6) {
  QByteArray f;
  for (int v : {0x12, 0x34, protocol >> 8, protocol & 0xFF, length >> 8, length & 0xFF, unit, function, start >> 8,
                start & 0xFF, count >> 8, count & 0xFF})
    f.append(static_cast<char>(v));
  return f;
}

// Reads count registers by function 3 on a raw connection; empty when no
// whole answer came.
QList<int> readRaw(QTcpSocket& s, int unit, int start, int count) {
  s.write(request(unit, 3, start, count));
  QByteArray answer;
  const int expected = 9 + 2 * count;
  while (answer.size() < expected && s.waitForReadyRead(2000)) answer += s.readAll();
  QList<int> out;
  if (answer.size() != expected || uint8_t(answer[7]) != 3) return out;
  for (int i = 0; i < count; ++i) out << (uint8_t(answer[9 + 2 * i]) << 8 | uint8_t(answer[10 + 2 * i]));
  return out;
}

std::unique_ptr<QTcpSocket> connectFrom(const QString& local, int port) {
  auto s = std::make_unique<QTcpSocket>();
  s->bind(QHostAddress(local));
  s->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  s->waitForConnected(2000);
  return s;
}

// A connection the server closed (or never kept): the peer sees the end.
bool closedByServer(QTcpSocket& s, int ms) {
  if (s.state() == QAbstractSocket::UnconnectedState) return true;
  return s.waitForDisconnected(ms) || s.state() == QAbstractSocket::UnconnectedState;
}

}  // namespace

class TestGatewayModbus : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString scenario_;
  int port_ = 0;
  std::unique_ptr<QProcess> gateway_;
  QHash<QString, int> refusals_;

  std::unique_ptr<QProcess> start(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(gatewayPath(), args + QStringList{"--data-dir", dir_.path()});
    return p;
  }

  // mbpoll's values of count registers (type 3: input, 4: holding, as
  // mbpoll numbers its tables), protocol addresses (-0).
  QList<int> mbpoll(int unit, int start, int count, int type, QString* text = nullptr) {
    QProcess p;
    p.start("mbpoll",
            {"-m", "tcp", "-a", QString::number(unit), "-0", "-r", QString::number(start), "-c", QString::number(count),
             "-t", QString::number(type), "-1", "-p", QString::number(port_), "127.0.0.1"});
    p.waitForFinished(5000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    if (text) *text = out;
    QList<int> values;
    static const QRegularExpression re(QStringLiteral("^\\[(\\d+)\\]:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    for (auto it = re.globalMatch(out); it.hasNext();) values << it.next().captured(2).toInt();
    return values;
  }

  QStringList python(const QStringList& args) {
    QProcess p;
    p.start(Python, QStringList{Client} + args);
    if (!p.waitForFinished(20000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    scenario_ = dir_.filePath("line.json");
    QFile f(scenario_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Scenario);
    f.close();
    port_ = freePort();
    gateway_ = start({"--line", "A=simulate:" + scenario_, "--line", "B=simulate", "--addresses", "1,2", "--modbus-tcp",
                      QString::number(port_)});
    QVERIFY(waitListening(port_, 5000));
    // Every detector has answered once its link is good.
    QTRY_VERIFY_WITH_TIMEOUT(mbpoll(1, 32 + 4, 1, 4) == QList<int>{1} && mbpoll(1, 2 * 32 + 4, 1, 4) == QList<int>{1} &&
                                 mbpoll(2, 32 + 4, 1, 4) == QList<int>{1},
                             10000);
    for (const QString& line : python({"requests", "127.0.0.1", QString::number(port_)})) {
      const QStringList parts = line.split(' ');
      refusals_.insert(parts.value(0), parts.value(1).toInt());
    }
  }

  void cleanupTestCase() {
    if (!gateway_) return;
    QCOMPARE(gateway_->state(), QProcess::Running);
    gateway_->terminate();
    QVERIFY(gateway_->waitForFinished(5000));
    QCOMPARE(gateway_->exitCode(), 0);
  }

  // Holding (mbpoll -t 4) and input registers (-t 3) alike: the status as
  // sent, class and NE 107 state, link, model code and the 32-bit serial.
  void detectorBlocks_data() {
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("expected");  // letter number class namur link; model serial-hi serial-lo
    QTest::newRow("A 1 holding") << 1 << 1 << 4 << QList<int>{'W', 8, 2, 2, 1, 656, 0, 1201};
    QTest::newRow("A 1 input") << 1 << 1 << 3 << QList<int>{'W', 8, 2, 2, 1, 656, 0, 1201};
    QTest::newRow("A 2 holding") << 1 << 2 << 4 << QList<int>{'N', 0, 1, 0, 1, 147, 1, 70000 - 65536};
    QTest::newRow("B 1 input") << 2 << 1 << 3 << QList<int>{'N', 0, 1, 0, 1, 144, 0, 1001};
  }

  void detectorBlocks() {
    QFETCH(int, unit);
    QFETCH(int, address);
    QFETCH(int, type);
    QFETCH(QList<int>, expected);
    QString text;
    const QList<int> v = mbpoll(unit, address * 32, 18, type, &text);
    QVERIFY2(v.size() == 18 && v[0] != 0, qPrintable(text));
    QCOMPARE((QList<int>{v[0], v[1], v[2], v[3], v[4], v[10], v[11], v[12]}), expected);
    QVERIFY2(v[5] <= 2, "age_s of a detector that answers");
    QVERIFY(v[13] * 65536 + v[14] >= 1);  // polls_ok
  }

  // The header of a line: the alive counter moves every second, the time
  // is the machine's, the poll cycles go on.
  void lineHeader() {
    const QList<int> a = mbpoll(1, 0, 13, 3);
    QCOMPARE(a.size(), 13);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(qAbs((qint64(a[5]) << 16 | a[6]) - now) <= 2);
    QCOMPARE(a[1], 2);    // detectors
    QCOMPARE(a[4], 1);    // line_link
    QCOMPARE(a[12], 32);  // block_size
    QTest::qWait(1100);
    const QList<int> b = mbpoll(1, 0, 13, 3);
    QCOMPARE(b.size(), 13);
    QVERIFY2(b[0] - a[0] >= 1 && b[0] - a[0] <= 2, qPrintable(QStringLiteral("alive %1 -> %2").arg(a[0]).arg(b[0])));
    QVERIFY((b[2] << 16 | b[3]) > (a[2] << 16 | a[3]));
  }

  void refusedRequests_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    for (const char* write :
         {"read_coils", "write_coil", "write_register", "write_coils", "write_registers", "mask_write_register",
          "readwrite_registers", "diagnostic", "read_device_information", "report_slave_id"})
      QTest::newRow(write) << write << 1;
    for (const char* unit : {"holding_unit_3", "input_unit_0", "input_unit_255"}) QTest::newRow(unit) << unit << 0x0A;
    QTest::newRow("unpolled block") << "holding_unpolled_block" << 2;
    QTest::newRow("unpolled inputs") << "inputs_unpolled_block" << 2;
    QTest::newRow("126 registers") << "holding_126" << 3;
    QTest::newRow("a read after them") << "holding_ok" << 0;
  }

  // pymodbus's requests, in one connection: what the client received.
  void refusedRequests() {
    QFETCH(QString, name);
    QFETCH(int, code);
    QVERIFY2(refusals_.contains(name), qPrintable(QStringList(refusals_.keys()).join(' ')));
    QCOMPARE(refusals_.value(name), code);
  }

  // Writes reach nothing: the block reads as before.
  void writesChangeNothing() {
    QString text;
    const QList<int> v = mbpoll(1, 32, 1, 4, &text);
    QCOMPARE(v, QList<int>{'W'});
    QCOMPARE(mbpoll(1, 32 + 11, 2, 4), (QList<int>{0, 1201}));
  }

  // Every row of the printed map, read by pymodbus by the functions the
  // row names: served, holding equal to input, and the values where the
  // simulator fixes them.
  void everyRowOfTheMapIsServed() {
    QProcess p;
    p.start(gatewayPath(), {"--line", "A=simulate:" + scenario_, "--addresses", "1,2", "--print-register-map"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray map = p.readAllStandardOutput();
    const int rows = map.count('\n') - 1;
    QVERIFY(rows > 30);
    QFile f(dir_.filePath("map.csv"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(map);
    f.close();
    const QStringList lines = python({"map", "127.0.0.1", QString::number(port_), "1", f.fileName()});
    QHash<QString, QStringList> holding;
    int registerRows = 0, bitRows = 0;
    for (const QString& line : lines) {
      const QStringList parts = line.split(' ');
      QVERIFY2(parts.size() >= 5 && parts[3] == "0", qPrintable(line));
      const QString key = parts[0] + ' ' + parts[1];
      if (parts[2] == "3") {
        holding.insert(key, parts.mid(4));
        ++registerRows;
      } else if (parts[2] == "4") {
        if (!QStringList{"line alive", "line time_utc", "line poll_cycles"}.contains(key))
          QCOMPARE(parts.mid(4), holding.value(key));
      } else {
        ++bitRows;
      }
    }
    QCOMPARE(registerRows + bitRows, rows);
    QCOMPARE(holding.value("1 serial"), (QStringList{"0", "1201"}));
    QCOMPARE(holding.value("2 serial"), (QStringList{"1", "4464"}));
    QCOMPARE(holding.value("1 model_code"), QStringList{"656"});
    QCOMPARE(holding.value("line detectors"), QStringList{"2"});
    QCOMPARE(holding.value("line block_size"), QStringList{"32"});
  }

  // A broken frame closes its own connection and is counted; a connection
  // opened before it is answered before and after; a frame split over two
  // segments is whole.
  void brokenFrames_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");  // sent 150 ms apart
    QTest::addColumn<bool>("answered");
    const QByteArray good = request(1, 3, 32 + 11, 2);  // the serial
    QTest::newRow("split frame") << QList<QByteArray>{good.left(5), good.mid(5)} << true;
    QTest::newRow("split after the header") << QList<QByteArray>{good.left(8), good.mid(8)} << true;
    QTest::newRow("wrong protocol id") << QList<QByteArray>{request(1, 3, 32, 2, 1)} << false;
    QTest::newRow("length too long") << QList<QByteArray>{request(1, 3, 32, 2, 0, 40)} << false;
    QTest::newRow("length too short") << QList<QByteArray>{request(1, 3, 32, 2, 0, 3)} << false;
    QTest::newRow("half a frame, then nothing") << QList<QByteArray>{good.left(5)} << false;
    QByteArray garbage(1 << 20, 0);
    QRandomGenerator dice(7);
    for (char& c : garbage) c = static_cast<char>(dice.bounded(256));
    QTest::newRow("a megabyte of garbage") << QList<QByteArray>{garbage} << false;
  }

  void brokenFrames() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, answered);
    QTcpSocket bystander;
    bystander.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
    QVERIFY(bystander.waitForConnected(2000));
    const QList<int> before = readRaw(bystander, 1, 7, 2);
    QCOMPARE(before.size(), 2);

    QTcpSocket broken;
    broken.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
    QVERIFY(broken.waitForConnected(2000));
    for (int i = 0; i < chunks.size(); ++i) {
      if (i > 0) QTest::qWait(150);
      broken.write(chunks[i]);
      broken.waitForBytesWritten(2000);
    }
    if (answered) {
      QByteArray reply;
      while (reply.size() < 13 && broken.waitForReadyRead(2000)) reply += broken.readAll();
      QCOMPARE(reply.size(), 13);
      QCOMPARE(reply.left(9).toHex(), QByteArray("123400000007010304"));
      QCOMPARE(uint8_t(reply[11]) << 8 | uint8_t(reply[12]), 1201);
      QVERIFY(broken.state() == QAbstractSocket::ConnectedState);
    } else {
      QVERIFY(closedByServer(broken, 3000));
    }

    const QList<int> after = readRaw(bystander, 1, 7, 2);
    QCOMPARE(after.size(), 2);
    QCOMPARE((after[0] << 16 | after[1]) - (before[0] << 16 | before[1]), answered ? 0 : 1);
    QCOMPARE(readRaw(bystander, 1, 32 + 11, 2), (QList<int>{0, 1201}));
    QCOMPARE(gateway_->state(), QProcess::Running);
  }

  // A second gateway, for PLCs at 127.0.0.2 only, two connections at most,
  // closing those silent for a second: the third and one from 127.0.0.1
  // are refused and counted, a silent one is closed after its second.
  void boundAllowedAndIdle() {
    const int port = freePort();
    auto gw = start({"--line", "A=simulate", "--addresses", "1", "--modbus-tcp", "127.0.0.1:" + QString::number(port),
                     "--modbus-tcp-allow", "127.0.0.2/32,10.0.0.0/8", "--modbus-tcp-connections", "2",
                     "--modbus-tcp-idle", "1"});
    QVERIFY(waitListening(port, 5000));
    auto first = connectFrom("127.0.0.2", port);
    auto second = connectFrom("127.0.0.2", port);
    QCOMPARE(readRaw(*first, 1, 1, 1), QList<int>{1});
    QCOMPARE(readRaw(*second, 1, 1, 1), QList<int>{1});
    // The probe that found the port listening came from 127.0.0.1.
    const QList<int> refused = readRaw(*first, 1, 9, 2);
    QCOMPARE(refused.size(), 2);
    auto third = connectFrom("127.0.0.2", port);
    QVERIFY(closedByServer(*third, 2000));
    auto stranger = connectFrom("127.0.0.1", port);
    QVERIFY(closedByServer(*stranger, 2000));
    QCOMPARE(readRaw(*first, 1, 9, 3), (QList<int>{0, refused[1] + 2, 2}));  // refused, open

    QElapsedTimer silent;
    silent.start();
    QVERIFY(closedByServer(*second, 3000));
    QVERIFY2(silent.elapsed() >= 500, "closed before its idle time");
    QVERIFY(closedByServer(*first, 2000));
    auto again = connectFrom("127.0.0.2", port);
    QCOMPARE(readRaw(*again, 1, 11, 1), QList<int>{1});
    gw->terminate();
    QVERIFY(gw->waitForFinished(5000));
    QCOMPARE(gw->exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestGatewayModbus)
#include "tst_gateway_modbus.moc"
